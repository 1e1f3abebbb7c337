// The parameter-bound widgets of the toolkit: toggles for every bool parameter, combo boxes from
// the choice lists or the host range, and the three attachment modes (none, set up once, kept)
// with a GUI change reaching the value store with notify tag 0.
#include <common/gui/PluginGuiParameterComponents.h>
#include <common/processor/PluginAudioProcessor.h>

#include "AllocationCounter.h"
#include "GuiTestEnvironment.h"
#include "ParamRecorder.h"
#include "MessageLoopWaits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

[[maybe_unused]] static auto* const parameterWidgetsDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
using Mode = PluginGuiParameterComponents::AttachmentMode;

/** The toolkit's holder with plain sliders, as a product subclass would make them. */
struct Widgets : PluginGuiParameterComponents
{
    explicit Widgets (juce::Component* parent) : PluginGuiParameterComponents (parent)
    {
        for (auto& slider : floatWidgets)
            slider = std::make_unique<juce::Slider>();
    }
    void attachAll (PluginAudioParameterState& host, const ModeFunction& mode = {})
    {
        attachSliders (floatWidgets, floatAttachments, mode, host);
        attachComboBoxes (intWidgets, intAttachments, mode, host);
        attachButtons (boolWidgets, boolAttachments, mode, host);
    }
};

/** The write system calls of the calling thread so far: a message posted to the toolkit's queue
    is one. */
long writeCallsOfThisThread()
{
    std::ifstream io ("/proc/thread-self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscw:")
            return value;
    return -1;
}

struct PluginGuiParameterWidgets : ::testing::Test
{
    PluginGuiParameterWidgets()
    {
        widgets.createComboBoxes (processor, &parent);
        processor.getParams().addListener (&recorder);
    }
    ~PluginGuiParameterWidgets() override { processor.getParams().removeListener (&recorder); }

    PluginAudioProcessor processor;
    juce::Component parent;
    Widgets widgets { &parent };
    qiv::test::ParamRecorder recorder;
};

} // namespace

TEST_F (PluginGuiParameterWidgets, EveryBoolParameterHasItsToggleAndEveryIntParameterItsComboBox)
{
    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        auto* toggle = widgets.getBoolWidget (i);
        ASSERT_NE (toggle, nullptr) << i;
        EXPECT_EQ (toggle->getButtonText(), juce::String::fromUTF8 (PluginParams::getBoolParamShortName (i)));
        EXPECT_EQ (toggle->getTooltip(), juce::String::fromUTF8 (PluginParams::getBoolParamDescription (i)));
        EXPECT_EQ (toggle->getParentComponent(), &parent);
    }
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        auto* box = widgets.getIntWidget (i);
        ASSERT_NE (box, nullptr) << i;
        EXPECT_EQ (box->getParentComponent(), &parent);
        // A kept attachment maps the parameter's range onto the item positions: a published
        // parameter needs exactly one item per value.
        if (auto* host = PluginGuiParameterComponents::getIntHostParameter (processor, i))
        {
            EXPECT_EQ (box->getNumItems(), (int) host->getNormalisableRange().end + 1) << PluginParams::getIntParamId (i);
        }
    }
}

TEST (PluginGuiParameterComponents, ComboBoxItemsComeFromTheChoicesOrTheHostRange)
{
    PluginAudioProcessor processor;
    // "loudnessType" lists no choices and is published with the range 0..9: its integers.
    const int loudnessType = PluginParams::findIntIndex ("loudnessType");
    ASSERT_GE (loudnessType, 0);
    ASSERT_TRUE (PluginParams::getIntParamChoices (loudnessType).choices.isEmpty());
    auto box = PluginGuiParameterComponents::createComboBox();
    PluginGuiParameterComponents::fillComboBox (*box, PluginParams::getIntParamChoices (loudnessType),
                                                PluginGuiParameterComponents::getIntHostParameter (processor, loudnessType));
    ASSERT_EQ (box->getNumItems(), 10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (box->getItemText (i), juce::String (i));
        EXPECT_EQ (box->getItemId (i), i + 1);
    }
    EXPECT_EQ (box->getTextWhenNothingSelected(), "default");

    // An empty choice adds no item: ids 1 and 3 only.
    PluginParams::ChoiceList gapped;
    gapped.choices = { "first", "", "third" };
    gapped.textWhenNothingSelected = "Disabled";
    gapped.highlight = true;
    auto withGap = PluginGuiParameterComponents::createComboBox();
    PluginGuiParameterComponents::fillComboBox (*withGap, gapped, nullptr);
    ASSERT_EQ (withGap->getNumItems(), 2);
    EXPECT_EQ (withGap->getItemId (0), 1);
    EXPECT_EQ (withGap->getItemId (1), 3);
    EXPECT_EQ (withGap->getTextWhenNothingSelected(), "Disabled");
    EXPECT_TRUE ((bool) withGap->getProperties()["highlight"]);

    // No choices and no host parameter: nothing to choose.
    auto empty = PluginGuiParameterComponents::createComboBox();
    PluginGuiParameterComponents::fillComboBox (*empty, {}, nullptr);
    EXPECT_EQ (empty->getNumItems(), 0);
    EXPECT_EQ (empty->getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_FALSE (empty->isTextEditable());
}

TEST_F (PluginGuiParameterWidgets, AGuiChangeOfEachKindReachesTheStoreWithTagZero)
{
    const int f = PluginParams::findFloatIndex ("loudnessMax");
    const int i = PluginParams::findIntIndex ("rasterType");
    const int b = PluginParams::findBoolIndex ("showAxis");
    ASSERT_TRUE (f >= 0 && i >= 0 && b >= 0);
    widgets.attachAll (processor);
    auto& store = processor.getParams();

    struct Case
    {
        char kind;
        int index;
        std::function<void()> edit;
        std::function<double()> stored;
        double expected;
    };
    const bool axis = store.getBool ((PluginParamBool) b);
    const std::vector<Case> cases {
        { 'f', f, [&] { widgets.getFloatWidget (f)->setValue (-7.0, juce::sendNotificationSync); },
          [&] { return store.getFloat ((PluginParamFloat) f); }, -7.0 },
        { 'i', i, [&] { widgets.getIntWidget (i)->setSelectedItemIndex (4, juce::sendNotificationSync); },
          [&] { return store.getInt ((PluginParamInt) i); }, 4.0 },
        { 'b', b, [&] { widgets.getBoolWidget (b)->triggerClick(); }, [&] { return store.getBool ((PluginParamBool) b) ? 1.0 : 0.0; },
          axis ? 0.0 : 1.0 },
    };
    for (const auto& c : cases)
    {
        recorder.events.clear();
        c.edit();
        // A click is posted.
        qiv::test::waitUntil ([&] { return std::abs (c.stored() - c.expected) <= 1e-4 && ! recorder.events.empty(); });
        EXPECT_NEAR (c.stored(), c.expected, 1e-4) << c.kind;
        ASSERT_FALSE (recorder.events.empty()) << c.kind;
        EXPECT_EQ (recorder.events.back().kind, c.kind);
        EXPECT_EQ (recorder.events.back().index, c.index);
        EXPECT_EQ (recorder.events.back().tag, 0) << c.kind;
    }
}

TEST_F (PluginGuiParameterWidgets, AttachmentModesDecideWhatFlowsWhere)
{
    const int f = PluginParams::findFloatIndex ("loudnessMax");
    auto& store = processor.getParams();
    auto* slider = widgets.getFloatWidget (f);
    const float start = store.getFloat ((PluginParamFloat) f);
    auto* host = PluginGuiParameterComponents::getFloatHostParameter (processor, f);
    ASSERT_NE (host, nullptr);

    // Set up once: range and value from the host parameter, then nothing flows.
    widgets.attachAll (processor, [f] (int index) { return index == f ? Mode::initialiseOnly : Mode::attached; });
    EXPECT_FALSE (widgets.hasFloatAttachment (f));
    EXPECT_TRUE (widgets.hasFloatAttachment (PluginParams::findFloatIndex ("loudnessMin")));
    EXPECT_EQ (slider->getMinimum(), host->getNormalisableRange().start);
    EXPECT_EQ (slider->getMaximum(), host->getNormalisableRange().end);
    EXPECT_NEAR (slider->getValue(), start, 1e-4);
    slider->setValue (start - 5.0, juce::sendNotificationSync);
    EXPECT_EQ (store.getFloat ((PluginParamFloat) f), start);

    // Kept: twice in a row still leaves one attachment, and the widget follows the host.
    widgets.attachAll (processor);
    widgets.attachAll (processor);
    EXPECT_TRUE (widgets.hasFloatAttachment (f));
    EXPECT_NEAR (slider->getValue(), start, 1e-4) << "the parameter's value is sent to the new attachment";
    host->setValueNotifyingHost (host->convertTo0to1 (start - 3.0f));
    EXPECT_NEAR (slider->getValue(), start - 3.0, 1e-3);

    // None: the old attachment goes and the slider is left alone.
    widgets.attachAll (processor, [] (int) { return Mode::none; });
    EXPECT_FALSE (widgets.hasFloatAttachment (f));
    EXPECT_FALSE (widgets.hasIntAttachment (0));
    EXPECT_FALSE (widgets.hasBoolAttachment (0));
    slider->setValue (start - 8.0, juce::sendNotificationSync);
    EXPECT_NEAR (store.getFloat ((PluginParamFloat) f), start - 3.0, 1e-3);
    host->setValueNotifyingHost (host->convertTo0to1 (start - 1.0f));
    EXPECT_NEAR (slider->getValue(), start - 8.0, 1e-6);

    // A parameter the build does not publish gets no attachment in any mode.
    for (int index = 0; index < PluginParams::numBools; ++index)
        if (PluginGuiParameterComponents::getBoolHostParameter (processor, index) == nullptr)
        {
            widgets.attachAll (processor);
            EXPECT_FALSE (widgets.hasBoolAttachment (index)) << PluginParams::getBoolParamId (index);
            break;
        }
}

// A host's audio thread changes parameters (automation): the attached widgets are only marked
// there, without an allocation or a message posted to the toolkit's queue, and one refresh on
// the message thread shows every value.
TEST_F (PluginGuiParameterWidgets, AChangeOnAnotherThreadOnlyMarksTheWidgetUntilTheRefresh)
{
    processor.getParams().removeListener (&recorder); // it records into a growing list
    widgets.attachAll (processor);
    std::vector<juce::RangedAudioParameter*> hosts;
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (widgets.hasFloatAttachment (i))
            hosts.push_back (PluginGuiParameterComponents::getFloatHostParameter (processor, i));
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (widgets.hasIntAttachment (i))
            hosts.push_back (PluginGuiParameterComponents::getIntHostParameter (processor, i));
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (widgets.hasBoolAttachment (i))
            hosts.push_back (PluginGuiParameterComponents::getBoolHostParameter (processor, i));
    ASSERT_GT (hosts.size(), 50u);
    // A value away from each parameter's current one.
    std::vector<float> targets;
    for (auto* host : hosts)
        targets.push_back (host->getValue() < 0.5f ? 1.0f : 0.0f);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // an empty queue: a post would write
    int allocations = -1;
    long writes = -1;
    std::thread audio ([&] {
        const long before = writeCallsOfThisThread();
        {
            const qiv::test::AllocationScope count;
            for (size_t k = 0; k < hosts.size(); ++k)
                hosts[k]->setValueNotifyingHost (targets[k]);
            allocations = count.count();
        }
        writes = writeCallsOfThisThread() - before;
    });
    audio.join();
    EXPECT_EQ (allocations, 0) << "allocations on the changing thread";
    EXPECT_EQ (writes, 0) << "messages posted from the changing thread";

    // Nothing was posted for the message loop to show (it would show the values now); one
    // refresh shows every value.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto shown = [&] (int i, juce::RangedAudioParameter* host) {
        const float value = host->convertFrom0to1 (host->getValue());
        if (i < PluginParams::numFloats)
            return std::abs (widgets.getFloatWidget (i)->getValue() - value) < 1e-3;
        if (i < PluginParams::numFloats + PluginParams::numInts)
        {
            auto* box = widgets.getIntWidget (i - PluginParams::numFloats);
            return box->getSelectedItemIndex() == juce::roundToInt (host->getValue() * (float) (box->getNumItems() - 1));
        }
        return widgets.getBoolWidget (i - PluginParams::numFloats - PluginParams::numInts)->getToggleState() == (value >= 0.5f);
    };
    std::vector<int> catalogue; // the catalogue position of each host, floats, ints, bools in turn
    for (int i = 0; i < PluginParams::numFloats + PluginParams::numInts + PluginParams::numBools; ++i)
    {
        const bool attached = i < PluginParams::numFloats ? widgets.hasFloatAttachment (i)
                            : i < PluginParams::numFloats + PluginParams::numInts
                                ? widgets.hasIntAttachment (i - PluginParams::numFloats)
                                : widgets.hasBoolAttachment (i - PluginParams::numFloats - PluginParams::numInts);
        if (attached)
            catalogue.push_back (i);
    }
    ASSERT_EQ (catalogue.size(), hosts.size());
    int stale = 0;
    for (size_t k = 0; k < hosts.size(); ++k)
        stale += shown (catalogue[k], hosts[k]) ? 0 : 1;
    EXPECT_GT (stale, 0) << "the message loop showed the values: a message was posted";
    widgets.refreshAttachments();
    for (size_t k = 0; k < hosts.size(); ++k)
        EXPECT_TRUE (shown (catalogue[k], hosts[k])) << hosts[k]->getName (64);
}
