// Publishes catalogue entries as host parameters of a juce::AudioProcessor and keeps the
// store, the host parameters and the state tree equal both ways, with undo grouping.
#pragma once

#include <common/params/PluginParams.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class PluginAudioParameterState : public juce::AudioProcessorParameter::Listener,
                                  public juce::ValueTree::Listener
{
public:
    PluginAudioParameterState (juce::AudioProcessor& owner, int floatCount, int intCount, int boolCount);
    ~PluginAudioParameterState() override;

    /** The normalised accessors are private in the typed parameter classes. */
    static const juce::AudioProcessorParameter& asBase (const juce::AudioProcessorParameter* parameter) { return *parameter; }

    void parameterValueChanged (int hostIndex, float normalisedValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Applies the host parameter's value to the store; the processor base implements it. */
    virtual void applyHostParameter (int /*hostIndex*/) {}
    /** Told after every host change. */
    virtual void hostParameterChanged (int /*hostIndex*/, float /*normalisedValue*/) {}
    /** By PluginParamKind and index: true keeps the parameter out of the tree and the undo history. */
    virtual bool isExcludedFromState (int /*kind*/, int /*catalogueIndex*/) { return false; }

    void resetStateTree (const juce::Identifier& type);

    void registerFloatParameter (PluginParams& store, int index, float min, float max, float step,
                                 bool automatable, float centre, bool symmetricSkew);
    void registerIntParameter (PluginParams& store, int index, int max, bool automatable);
    void registerBoolParameter (PluginParams& store, int index, bool automatable);
    /** Publishes the host list in host order; some entries only in the plug-ins. */
    void registerHostParameters (PluginParams& store);

    /** Limits on state blocks read from a host or a file. The largest block the processor
        writes (snapshots of 64 channels in every set) stays below 20 MiB. */
    static constexpr int maxStateXmlDepth = 32;
    static constexpr std::int64_t maxStateBinaryBytes = 64 * 1024 * 1024;
    static constexpr std::int64_t maxStateBytes = 32 * 1024 * 1024;

    /** The XML of a state block from a host or a file, through the checks of the untrusted-XML
        reader and the limits above; null when the block is not a sound state block. */
    static std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

    /** Tells the host the values a refused host value (NaN) left in place: the set-back runs
        inside the host's own parameter callback, where the wrapper passes nothing back, so it is
        told here, from the next block (lock-free; nothing to do in almost every block). */
    void announceRestoredValues() noexcept;

    void writeValuesToTree();
    void readValuesFromTree (const void* data, int size);
    bool applyTreeProperty (const juce::Identifier& name, const juce::var& value);

    bool relayFloatToHost (int index, float value, int notifyTag);
    bool relayIntToHost (int index, int value, int notifyTag);
    bool relayBoolToHost (int index, bool value, int notifyTag);

    float getHostFloatDefault (int index, float fallback) const;

    /** True when the published float's host value is what `storeValue` becomes through the host
        parameter's normalised range: both stand for the same setting. A host echoing the store's
        value (the same normalised float) is no change, and the store's exact value is the one to
        keep and save; the host parameter's plain value may have lost digits on the way. */
    bool hostFloatStandsFor (int index, float storeValue) const;
    /** Undoes the last transaction under the tree lock and starts a new undo group; the host
        parameters follow after the lock is released. */
    bool undo();
    bool redo();

    static bool isMeterCategory (juce::AudioProcessorParameter::Category category);

    /** Host ids in host order; standalone leaves out the plug-in-only entries. */
    struct HostEntry
    {
        PluginParamKind kind;
        const char* id;
        bool pluginsOnly;
    };
    static const std::vector<HostEntry>& getHostOrder();

    /** True when the catalogue parameter is published to the host. */
    bool hasFloatParameter (int index) const noexcept { return index >= 0 && index < (int) floatParameters.size() && floatParameters[(std::size_t) index] != nullptr; }
    bool hasIntParameter (int index) const noexcept { return index >= 0 && index < (int) intParameters.size() && intParameters[(std::size_t) index] != nullptr; }
    bool hasBoolParameter (int index) const noexcept { return index >= 0 && index < (int) boolParameters.size() && boolParameters[(std::size_t) index] != nullptr; }

    juce::ValueTree& getStateTree() { return valueTreeState.state; }
    /** Held by every writer of the state tree: hosts may save on a thread of their own while
        the message thread records a parameter change. Never taken on the audio thread, and
        never held while a host parameter is set (a parameter's listeners take it under the
        parameter's own lock). */
    std::recursive_mutex& getTreeLock() noexcept { return treeLock; }

    std::vector<juce::AudioParameterFloat*> floatParameters;
    std::vector<juce::AudioParameterInt*> intParameters;
    std::vector<juce::AudioParameterBool*> boolParameters;
    juce::Array<int> hostIndexToFloat, hostIndexToInt, hostIndexToBool;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::atomic<juce::uint32> lastTransactionMs { 0 };

    /** The notify tag being relayed to the host by this thread, 0 otherwise. */
    int getRelayNotifyTag() const;
    /** True while this thread relays a change of the store to the host parameters. */
    bool isRelaying() const;
    /** True while this thread applies state-tree values to the host parameters. */
    bool isApplyingTree() const;
    /** Marks this thread as writing the tree for its lifetime (the previous mark comes back after). */
    class ScopedWritingTree
    {
    public:
        explicit ScopedWritingTree (PluginAudioParameterState& state);
        ~ScopedWritingTree();
        ScopedWritingTree (const ScopedWritingTree&) = delete;
        ScopedWritingTree& operator= (const ScopedWritingTree&) = delete;

    private:
        const void* saved;
    };

protected:
    /** Millisecond counter of the undo grouping; tests replace it. */
    virtual juce::uint32 getMillisecondCounter() const { return juce::Time::getMillisecondCounter(); }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

private:
    std::recursive_mutex treeLock;
    /** Where an undo in progress collects the properties it changed (under the tree lock). */
    std::vector<std::pair<juce::Identifier, juce::var>>* undoneProperties = nullptr;

    /** A published float's value for the tree: the store's exact value while the host
        parameter stands for it, else the host parameter's. */
    float exactFloatValue (int index) const;

    struct Lookup
    {
        int kind = -1;
        int index = -1;
    };
    Lookup lookUp (int hostIndex) const;
    /** Gives the host parameter the store's value again (a relay, which the store ignores). */
    void restoreFromStore (int hostIndex);
    /** The store's value of a published parameter, normalised; false when it has none. */
    bool storedNormalised (int hostIndex, float& normalised) const;
    void beginTransactionIfDue (const juce::String& name);
    void setHostNormalised (juce::AudioProcessorParameter& parameter, float normalised);

    juce::AudioProcessor& owner;
    /** The store the host parameters were published from; its exact values go into the tree. */
    const PluginParams* publishedStore = nullptr;
    /** By host index: set back from a refused value, the host not yet told (announceRestoredValues). */
    std::unique_ptr<std::atomic<bool>[]> restoredUntold;
    int restoredUntoldCount = 0;
    std::atomic<bool> anyRestoredUntold { false };

    JUCE_DECLARE_NON_COPYABLE (PluginAudioParameterState)
};
