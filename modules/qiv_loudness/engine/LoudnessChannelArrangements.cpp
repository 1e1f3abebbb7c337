/*
 * Builds the per-channel arrangement that decides which channels are metered and which are heard.
 * update merges defaults from the layout or the engine's channel count with either the override or
 * the defaults document, then derives types and flags. Each result is a new immutable Arrangement
 * whose pointer is stored atomically. The previous one is moved to a retired list and freed only
 * when no AudioReader is registered. Set the layout, defaults document or override before calling
 * update, because update reads them only at that moment.
 */
#include <qiv_loudness/engine/LoudnessChannelArrangements.h>

#include <cmath>
#include <limits>

namespace
{
const juce::Identifier channelsId { "channels" };
const juce::Identifier typeId { "type" };
const juce::Identifier enabledId { "enabled" };
const juce::Identifier soloId { "solo" };
const juce::Identifier muteId { "mute" };
const juce::Identifier countsId { "counts" };
const juce::Identifier channelCountId { "channelCount" };
const juce::Identifier arrangementId { "arrangement" };
const juce::Identifier allId { "all" };

// Non-finite input gives 0, and values outside int saturate, so 3e9 becomes INT_MAX. Other values
// truncate toward zero: 2.7 becomes 2 and -2.7 becomes -2.
int clampToInt (double value)
{
    if (! std::isfinite (value))
        return 0;
    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) value;
}

/** Numbers as they are, numeric strings by their leading integer; anything else 0. */
int readChannelType (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return clampToInt ((double) (juce::int64) value);
    if (value.isDouble())
        return clampToInt ((double) value);
    if (value.isString())
        return value.toString().getIntValue();
    return 0;
}

// A missing key yields the fallback, so an entry with no "enabled" stays enabled. A present value
// goes through var's bool conversion.
bool readFlag (juce::DynamicObject& object, const juce::Identifier& key, bool fallback)
{
    return object.hasProperty (key) ? (bool) object.getProperty (key) : fallback;
}

bool isNumberEqualTo (const juce::var& value, int expected)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value == expected;
    if (value.isDouble())
        return (double) value == (double) expected;
    return false;
}
} // namespace

//==============================================================================
LoudnessChannelArrangements::LoudnessChannelArrangements (Loudness* owningEngine)
    : engine (owningEngine), latest (std::make_unique<Arrangement>())
{
    // Publishing the empty arrangement at once means an AudioReader always loads a non-null
    // pointer, even before the first update.
    published.store (latest.get());
}

LoudnessChannelArrangements::~LoudnessChannelArrangements() = default;

//==============================================================================
std::optional<LoudnessChannelArrangements::States> LoudnessChannelArrangements::readChannels (const juce::var& arrangement)
{
    auto* object = arrangement.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    // A "channels" value that is not an array also yields nullptr here.
    const auto* entries = object->getProperty (channelsId).getArray();
    if (entries == nullptr || entries->isEmpty())
        return std::nullopt;

    States states;
    for (const auto& entry : *entries)
    {
        auto* channel = entry.getDynamicObject();
        // Non-object entries are dropped, which shifts later channels down: [5, {...}] yields a
        // single state at index 0.
        if (channel == nullptr)
            continue;

        LoudnessChannelState state;
        state.type = readChannelType (channel->getProperty (typeId));
        state.enabled = readFlag (*channel, enabledId, true);
        state.solo = readFlag (*channel, soloId, false);
        state.mute = readFlag (*channel, muteId, false);
        states.push_back (state);
    }

    // A list made only of non-objects is treated like a missing list.
    if (states.empty())
        return std::nullopt;
    return states;
}

juce::var LoudnessChannelArrangements::writeChannels (const States& states)
{
    juce::Array<juce::var> channels;
    for (const auto& state : states)
    {
        auto* channel = new juce::DynamicObject();
        channel->setProperty (typeId, state.type);
        channel->setProperty (enabledId, state.enabled);
        channel->setProperty (soloId, state.solo);
        channel->setProperty (muteId, state.mute);
        channels.add (juce::var (channel));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty (channelsId, channels);
    return juce::var (root);
}

std::optional<LoudnessChannelArrangements::States> LoudnessChannelArrangements::readDefaults (int channelCount) const
{
    auto* document = defaultsDocument.getDynamicObject();
    // A count of 0 occurs when no layout is set and the engine reports no channels.
    if (channelCount <= 0 || document == nullptr)
        return std::nullopt;

    if (const auto* counts = document->getProperty (countsId).getArray())
    {
        for (const auto& entry : *counts)
        {
            auto* object = entry.getDynamicObject();
            if (object == nullptr || ! isNumberEqualTo (object->getProperty (channelCountId), channelCount))
                continue;
            // A matching entry whose arrangement fails to parse does not stop the search; later
            // entries and then "all" are still tried.
            if (auto states = readChannels (object->getProperty (arrangementId)))
                return states;
        }
    }

    return readChannels (document->getProperty (allId));
}

//==============================================================================
LoudnessChannelArrangements::States LoudnessChannelArrangements::makeLayoutDefaults() const
{
    States defaults;
    if (layout.has_value())
    {
        const int count = layout->size();
        defaults.resize ((std::size_t) count);
        for (int i = 0; i < count; ++i)
            defaults[(std::size_t) i].type = (int) layout->getTypeOfChannel (i);
        return defaults;
    }

    const int count = getEngineChannelCount();
    if (count > 0)
        defaults.resize ((std::size_t) count);
    return defaults;
}

void LoudnessChannelArrangements::update (bool notify)
{
    auto next = std::make_unique<Arrangement>();
    next->layout = layout;
    auto defaults = makeLayoutDefaults();

    // An override replaces the defaults document entirely. The document is looked up by the
    // default channel count.
    std::optional<States> source = overrideStates.has_value() ? overrideStates : readDefaults ((int) defaults.size());

    if (! source.has_value())
    {
        next->current = std::move (defaults);
    }
    else
    {
        // With no defaults, the source is used as is, at its own length. Otherwise the length
        // follows the defaults and extra source entries are ignored. A source type of 0 keeps the
        // layout's type. Example: a 6-channel layout with 4 source entries leaves channels 4 and 5
        // disabled, unsoloed and unmuted.
        next->current = defaults.empty() ? *source : std::move (defaults);
        for (std::size_t i = 0; i < next->current.size(); ++i)
        {
            auto& channel = next->current[i];
            if (i < source->size())
            {
                const auto& given = (*source)[i];
                if (given.type != 0)
                    channel.type = given.type;
                channel.enabled = given.enabled;
                channel.solo = given.solo;
                channel.mute = given.mute;
            }
            else
            {
                channel.enabled = false;
                channel.solo = false;
                channel.mute = false;
            }
        }
    }

    next->channelTypes.ensureStorageAllocated ((int) next->current.size());
    for (const auto& channel : next->current)
    {
        next->channelTypes.add (channel.type);
        next->anySolo = next->anySolo || channel.solo;
    }

    next->channelFlags.reserve (next->current.size());
    for (const auto& channel : next->current)
    {
        // Once any channel is soloed, the unsoloed channels are neither active nor audible. A
        // soloed, muted, enabled channel is active but not audible.
        const bool selected = ! next->anySolo || channel.solo;
        next->channelFlags.push_back ({ channel.enabled && selected, ! channel.mute && selected });
    }

    // Publishing before notifying lets channelArrangementChanged read the new arrangement through
    // the getters.
    publish (std::move (next));

    if (notify)
        channelArrangementChanged();
}

void LoudnessChannelArrangements::publish (std::unique_ptr<Arrangement> next)
{
    // The store comes first so new readers get the new arrangement. The old one is retired rather
    // than freed, because a live AudioReader may still point at it.
    published.store (next.get());
    retired.push_back (std::move (latest));
    latest = std::move (next);
    // While a reader is active, retired arrangements accumulate until a later publish finds no
    // readers.
    releaseRetired();
}

void LoudnessChannelArrangements::releaseRetired()
{
    // A reader registers before it loads the pointer; with no reader registered after the new
    // pointer was stored, nobody can still hold a retired arrangement.
    if (activeReaders.load() == 0)
        retired.clear();
}

void LoudnessChannelArrangements::setOverride (States states)
{
    overrideStates = std::move (states);
    update (true);
}

void LoudnessChannelArrangements::clearOverride()
{
    overrideStates.reset();
    update (true);
}

void LoudnessChannelArrangements::setFromJson (const juce::var& arrangement)
{
    if (auto states = readChannels (arrangement))
    {
        setOverride (std::move (*states));
        return;
    }
    // An unreadable arrangement takes the same path as clearOverride.
    overrideStates.reset();
    update (true);
}

//==============================================================================
LoudnessChannelArrangements::AudioReader::AudioReader (const LoudnessChannelArrangements& arrangements) noexcept
    : owner (arrangements)
{
    owner.activeReaders.fetch_add (1);
    arrangement = owner.published.load();
}

LoudnessChannelArrangements::AudioReader::~AudioReader()
{
    // Until this decrement, every publish keeps retired arrangements, so a reader must not outlive
    // one audio callback for long.
    owner.activeReaders.fetch_sub (1);
}

bool LoudnessChannelArrangements::AudioReader::isActive (int channel) const noexcept
{
    // getNumChannels counts channelFlags, which update builds with one entry per state in current,
    // so the index check covers channelFlags.
    return channel >= 0 && channel < getNumChannels() && arrangement->channelFlags[(std::size_t) channel].active;
}

bool LoudnessChannelArrangements::AudioReader::isAudible (int channel) const noexcept
{
    return channel >= 0 && channel < getNumChannels() && arrangement->channelFlags[(std::size_t) channel].audible;
}
