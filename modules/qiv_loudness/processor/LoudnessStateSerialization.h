// Writes and reads the parameter properties of the processor's state tree. With a processor
// (found through the engine's interface table) only the parameters it publishes to the host
// take part, and the written values are the host parameters' plain values.
#pragma once

#include <common/params/PluginParamKind.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_data_structures/juce_data_structures.h>

class Loudness;

class LoudnessStateSerializationCommon
{
public:
    virtual ~LoudnessStateSerializationCommon() = default;

    /** Floats that carry the current block's values and are never stored: gainReduction, gainChangeWrite. */
    static bool isTransientFloat (int index) noexcept;
};

template <int Kind>
class LoudnessStateSerializationBase;

/** One pass over the state tree, built on the stack. */
template <>
class LoudnessStateSerializationBase<0> : public LoudnessInterfaces<true, false, false, false>,
                                          public LoudnessStateSerializationCommon
{
public:
    explicit LoudnessStateSerializationBase (Loudness* engine);

    /** One property per taking-part parameter; transient floats are removed. */
    void writeParameters (juce::ValueTree& tree, Loudness* engine, juce::ValueTree::Listener* listenerToExclude,
                          juce::UndoManager* undoManager);

    /** Reads the properties into the engine with notify tag 1, latency parameters first, then
        carries legacy keys into their successors. A property that holds no usable number keeps
        the parameter's current value, and its key is added to `ignored`. */
    void readParameters (const juce::ValueTree& tree, juce::StringArray& ignored);

    /** True when the parameter takes part: every parameter without a processor, else the published ones. */
    bool takesPart (int kind, int index) const;
};
