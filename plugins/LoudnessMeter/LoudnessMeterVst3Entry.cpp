// The VST3 entry point. It hands out the toolkit's factory, whose wrapper is compiled with its
// entry point renamed, and puts one layer over the edit controllers it makes: their int
// parameters, which are choices with value names, are marked as lists, so a host offers them as
// menus of names instead of numbered positions. Everything else goes to the toolkit's objects.
#include <common/params/PluginParamCatalogue.h>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API QivJuceGetPluginFactory();

// The SDK's interfaces have no virtual destructor: each layer deletes itself, as its own type.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

namespace
{
using namespace Steinberg;

bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

/** Whether a host parameter id is one of the int parameters. The wrapper's id of a parameter is
    the hash of its text id; the top bit is compared masked, as the wrapper may clear it. */
bool isListParameter (Vst::ParamID id)
{
    static const std::vector<Vst::ParamID> ids = [] {
        std::vector<Vst::ParamID> list;
        for (int i = 0; i < PluginParamCatalogue::getNumIntParams(); ++i)
            if (PluginParamCatalogue::getIntInfo (i).isHost)
                list.push_back ((Vst::ParamID) juce::String (PluginParamCatalogue::getIntParamId (i)).hashCode() & 0x7fffffffu);
        std::sort (list.begin(), list.end());
        return list;
    }();
    return std::binary_search (ids.begin(), ids.end(), id & 0x7fffffffu);
}

/** Reference counting of the layers; they delete themselves at the last release. */
template <typename Self>
struct Counted
{
    std::atomic<uint32> references { 1 };

    uint32 add() noexcept { return ++references; }
    uint32 drop (Self* self) noexcept
    {
        const auto left = --references;
        if (left == 0)
            delete self;
        return left;
    }
};

/** The toolkit's edit controller with its int parameters marked as lists. Interfaces other than
    the edit controller's are the toolkit object's own. */
class ListingController final : public Vst::IEditController
{
public:
    explicit ListingController (Vst::IEditController* controllerToWrap) : inner (controllerToWrap) {}
    virtual ~ListingController() { inner->release(); }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (sameId (wanted, FUnknown::iid) || sameId (wanted, IPluginBase::iid) || sameId (wanted, Vst::IEditController::iid))
        {
            addRef();
            *object = static_cast<Vst::IEditController*> (this);
            return kResultOk;
        }
        return inner->queryInterface (wanted, object);
    }
    uint32 PLUGIN_API addRef() override { return count.add(); }
    uint32 PLUGIN_API release() override { return count.drop (this); }

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }

    tresult PLUGIN_API setComponentState (IBStream* state) override { return inner->setComponentState (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }
    int32 PLUGIN_API getParameterCount() override { return inner->getParameterCount(); }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        const auto result = inner->getParameterInfo (index, info);
        if (result == kResultOk && info.stepCount > 0 && (info.flags & Vst::ParameterInfo::kIsReadOnly) == 0
            && isListParameter (info.id))
            info.flags |= Vst::ParameterInfo::kIsList;
        return result;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return inner->getParamStringByValue (id, value, text);
    }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return inner->getParamValueByString (id, text, value);
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->normalizedParamToPlain (id, value);
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->plainParamToNormalized (id, value);
    }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return inner->getParamNormalized (id); }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->setParamNormalized (id, value);
    }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        return inner->setComponentHandler (handler);
    }
    IPlugView* PLUGIN_API createView (FIDString name) override { return inner->createView (name); }

private:
    Vst::IEditController* const inner;
    Counted<ListingController> count;
};

/** The toolkit's factory; an edit controller it makes comes wrapped in a ListingController. */
class ListingFactory final : public IPluginFactory3
{
public:
    explicit ListingFactory (IPluginFactory* factoryToWrap) : inner (factoryToWrap)
    {
        inner->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&inner2));
        inner->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&inner3));
        for (int32 i = 0; i < inner->countClasses(); ++i)
            if (PClassInfo info; inner->getClassInfo (i, &info) == kResultOk
                                 && std::strcmp (info.category, kVstComponentControllerClass) == 0)
                std::memcpy (controllerClass, info.cid, sizeof (TUID));
    }
    virtual ~ListingFactory()
    {
        if (inner3 != nullptr)
            inner3->release();
        if (inner2 != nullptr)
            inner2->release();
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (sameId (wanted, FUnknown::iid) || sameId (wanted, IPluginFactory::iid) || (sameId (wanted, IPluginFactory2::iid) && inner2 != nullptr)
            || (sameId (wanted, IPluginFactory3::iid) && inner3 != nullptr))
        {
            addRef();
            *object = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return count.add(); }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString wanted, void** object) override
    {
        const auto result = inner->createInstance (cid, wanted, object);
        if (result != kResultOk || *object == nullptr || ! sameId (reinterpret_cast<const char*> (cid), controllerClass))
            return result;

        // Every interface the toolkit hands out starts with FUnknown's table.
        auto* made = static_cast<FUnknown*> (*object);
        Vst::IEditController* controller = nullptr;
        const auto found = made->queryInterface (Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
        made->release();
        *object = nullptr;
        if (found != kResultOk || controller == nullptr)
            return kNoInterface;

        auto* layer = new ListingController (controller);
        const auto answer = layer->queryInterface (wanted, object);
        layer->release();
        return answer;
    }

private:
    IPluginFactory* const inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    TUID controllerClass {};
    Counted<ListingFactory> count;
};

std::mutex factoryMutex;
ListingFactory* factory = nullptr;

uint32 PLUGIN_API ListingFactory::release()
{
    const std::lock_guard lock (factoryMutex);
    const auto left = count.drop (this);
    if (left == 0)
        factory = nullptr;
    return left;
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard lock (factoryMutex);
    if (factory == nullptr)
    {
        if (auto* toolkit = QivJuceGetPluginFactory())
            factory = new ListingFactory (toolkit);
    }
    else
        factory->addRef();
    return factory;
}
