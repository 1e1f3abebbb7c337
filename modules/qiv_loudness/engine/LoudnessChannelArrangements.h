// Which speaker type each channel has and which channels are metered and heard: the layout's
// defaults, the per-count defaults document and a per-state override, merged into one
// arrangement that the audio thread reads without locks.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class Loudness;

/** One channel of an arrangement; type is a juce::AudioChannelSet::ChannelType (0: no particular speaker). */
struct LoudnessChannelState
{
    int type = 0;
    bool enabled = true;
    bool solo = false;
    bool mute = false;

    bool operator== (const LoudnessChannelState&) const = default;
};

/** Derived per-channel flags: active channels are metered, audible ones are heard. */
struct LoudnessChannelFlags
{
    bool active = true;
    bool audible = true;

    bool operator== (const LoudnessChannelFlags&) const = default;
};

/** Base of the engine. update, the setters and the plain getters run on the message thread or
    under the engine's locks; AudioReader is the lock-free, allocation-free view for the audio
    thread. Every update builds a complete new arrangement and publishes it with one atomic
    store, so a reader sees either the old or the new arrangement, never a mixture. */
class LoudnessChannelArrangements
{
public:
    using States = std::vector<LoudnessChannelState>;

    /** One published, immutable result of update. */
    struct Arrangement
    {
        States current;
        juce::Array<int> channelTypes;
        std::vector<LoudnessChannelFlags> channelFlags;
        bool anySolo = false;
        std::optional<juce::AudioChannelSet> layout; ///< the layout the arrangement was made for
    };

    explicit LoudnessChannelArrangements (Loudness* engine = nullptr);
    virtual ~LoudnessChannelArrangements();

    LoudnessChannelArrangements (const LoudnessChannelArrangements&) = delete;
    LoudnessChannelArrangements& operator= (const LoudnessChannelArrangements&) = delete;

    /** Called after every update that asks for notification. */
    virtual void channelArrangementChanged() {}

    /** Recomputes and publishes the arrangement; with notify, calls channelArrangementChanged. */
    void update (bool notify);

    void setOverride (States states);
    void clearOverride();

    /** An arrangement object becomes the override; anything unreadable drops the override. */
    void setFromJson (const juce::var& arrangement);

    /** Parses an arrangement object; empty when it holds no channel object. Never throws. */
    static std::optional<States> readChannels (const juce::var& arrangement);

    /** {"channels": [{"type", "enabled", "solo", "mute"}, ...]} */
    static juce::var writeChannels (const States& states);

    /** The defaults document's arrangement for channelCount: the first matching "counts" entry
        that parses, else "all"; empty when neither applies. */
    std::optional<States> readDefaults (int channelCount) const;

    /** Stores the layout the engine works with; the engine calls update afterwards. */
    void setLayout (std::optional<juce::AudioChannelSet> newLayout) { layout = std::move (newLayout); }
    const std::optional<juce::AudioChannelSet>& getLayout() const noexcept { return layout; }

    /** The "channelArrangementDefaults" document of the global settings; void reads as none. */
    void setDefaultsDocument (const juce::var& document) { defaultsDocument = document; }
    const juce::var& getDefaultsDocument() const noexcept { return defaultsDocument; }

    const std::optional<States>& getOverride() const noexcept { return overrideStates; }

    Loudness* getEngine() const noexcept { return engine; }
    void setEngine (Loudness* newEngine) noexcept { engine = newEngine; }

    // Message-thread readers; references stay valid until the next update.
    const Arrangement& getArrangement() const noexcept { return *latest; }
    const States& getCurrent() const noexcept { return latest->current; }
    const juce::Array<int>& getChannelTypes() const noexcept { return latest->channelTypes; }
    const std::vector<LoudnessChannelFlags>& getChannelFlags() const noexcept { return latest->channelFlags; }
    bool getAnySolo() const noexcept { return latest->anySolo; }

    /** Scoped view of the published arrangement for the audio thread: while it lives, the
        arrangement it holds is neither changed nor freed. Never blocks, never allocates. */
    class AudioReader
    {
    public:
        explicit AudioReader (const LoudnessChannelArrangements& owner) noexcept;
        ~AudioReader();

        AudioReader (const AudioReader&) = delete;
        AudioReader& operator= (const AudioReader&) = delete;

        const Arrangement& get() const noexcept { return *arrangement; }
        int getNumChannels() const noexcept { return (int) arrangement->channelFlags.size(); }
        /** False for a channel outside the arrangement. */
        bool isActive (int channel) const noexcept;
        bool isAudible (int channel) const noexcept;
        bool anySolo() const noexcept { return arrangement->anySolo; }

    private:
        const LoudnessChannelArrangements& owner;
        const Arrangement* arrangement;
    };

protected:
    /** The engine's channel count, used when no layout is set; 0 without an engine. */
    virtual int getEngineChannelCount() const { return 0; }

private:
    States makeLayoutDefaults() const;
    void publish (std::unique_ptr<Arrangement> next);
    void releaseRetired();

    Loudness* engine = nullptr;
    std::optional<juce::AudioChannelSet> layout;
    std::optional<States> overrideStates;
    juce::var defaultsDocument;

    std::unique_ptr<Arrangement> latest;
    std::vector<std::unique_ptr<Arrangement>> retired;
    std::atomic<const Arrangement*> published { nullptr };
    mutable std::atomic<int> activeReaders { 0 };
};
