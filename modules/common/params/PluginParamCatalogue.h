// The parameter catalogue: id, names, description, factory default and host range of every
// parameter, the choice texts of the int parameters, and the loudness enumeration conversions.
#pragma once

#include <common/params/PluginParamIds.h>
#include <juce_core/juce_core.h>

/** Static-only base of the parameter store; every member is reachable as PluginParams::... */
struct PluginParamCatalogue
{
    /** Marks of a host parameter. */
    enum HostFlags : unsigned
    {
        notAutomatable = 1,
        pluginsOnly = 2,    ///< created in the plug-in builds only, not in the standalone program
        symmetricSkew = 4,  ///< skew 0.5 symmetric about the middle of the range
        meta = 8            ///< juce::AudioProcessorParameter::isMetaParameter
    };

    struct FloatInfo
    {
        const char* id;
        const char* name;
        const char* shortName;
        const char* description;
        bool hasDefault;    ///< false: the factory reset leaves the value alone
        float defaultValue;
        bool isHost;
        float hostMin, hostMax, hostStep;
        unsigned flags;     ///< HostFlags
    };

    struct IntInfo
    {
        const char* id;
        const char* name;
        const char* description;
        bool hasDefault;
        int defaultValue;
        bool isHost;
        int hostMax;        ///< host range 0..hostMax
        unsigned flags;     ///< HostFlags
        int choiceCount;    ///< entries of getIntParamChoices, -1 for none
    };

    struct BoolInfo
    {
        const char* id;
        const char* name;
        const char* shortName;
        const char* description;
        bool hasDefault;
        bool defaultValue;  ///< hostBPM: the plug-in default; the standalone program resets it to false
        bool isHost;
        unsigned flags;     ///< HostFlags
    };

    /** Rows of the three tables; the index must be in range. */
    static const FloatInfo& getFloatInfo (int index);
    static const IntInfo& getIntInfo (int index);
    static const BoolInfo& getBoolInfo (int index);

    static int getNumFloatParams() noexcept;
    static int getNumIntParams() noexcept;
    static int getNumBoolParams() noexcept;

    //==============================================================================
    // Text services. Each returns a constant UTF-8 text that lives as long as the program;
    // an index out of range (negative included) gives the fallback noted in the source.
    static const char* getFloatParamId (int index) noexcept;
    static const char* getFloatParamName (int index) noexcept;
    static const char* getFloatParamShortName (int index) noexcept;
    static const char* getFloatParamDescription (int index) noexcept;

    static const char* getIntParamId (int index) noexcept;
    static const char* getIntParamName (int index) noexcept;
    static const char* getIntParamDescription (int index) noexcept;

    static const char* getBoolParamId (int index) noexcept;
    static const char* getBoolParamName (int index) noexcept;
    static const char* getBoolParamShortName (int index) noexcept;
    static const char* getBoolParamDescription (int index) noexcept;

    //==============================================================================
    // Loudness enumeration conversions.
    static constexpr bool isLinkedLoudnessType (LoudnessWindowType type) noexcept
    {
        switch (type)
        {
            case LOUDNESS_TYPE_MOMENTARY_LINKED:
            case LOUDNESS_TYPE_SHORT_TERM_LINKED:
            case LOUDNESS_TYPE_RMS_LINKED:
            case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            case LOUDNESS_TYPE_PEAK_LINKED:
            case LOUDNESS_TYPE_INTEGRATED_LINKED:
                return true;
            default:
                return false;
        }
    }

    static constexpr LoudnessWindowType toLoudnessWindowType (LoudnessAlgorithmType algorithm, bool linked) noexcept
    {
        switch (algorithm)
        {
            case LOUDNESS_ALGORITHM_SHORT_TERM: return linked ? LOUDNESS_TYPE_SHORT_TERM_LINKED : LOUDNESS_TYPE_SHORT_TERM;
            case LOUDNESS_ALGORITHM_RMS: return linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS;
            case LOUDNESS_ALGORITHM_TRUE_PEAK: return linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK;
            case LOUDNESS_ALGORITHM_PEAK: return linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK;
            case LOUDNESS_ALGORITHM_INTEGRATED: return linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED;
            default: return linked ? LOUDNESS_TYPE_MOMENTARY_LINKED : LOUDNESS_TYPE_MOMENTARY;
        }
    }

    static constexpr LoudnessAlgorithmType toLoudnessAlgorithmType (LoudnessWindowType type) noexcept
    {
        switch (type)
        {
            case LOUDNESS_TYPE_SHORT_TERM:
            case LOUDNESS_TYPE_SHORT_TERM_LINKED: return LOUDNESS_ALGORITHM_SHORT_TERM;
            case LOUDNESS_TYPE_RMS:
            case LOUDNESS_TYPE_RMS_LINKED: return LOUDNESS_ALGORITHM_RMS;
            case LOUDNESS_TYPE_TRUE_PEAK:
            case LOUDNESS_TYPE_TRUE_PEAK_LINKED: return LOUDNESS_ALGORITHM_TRUE_PEAK;
            case LOUDNESS_TYPE_PEAK:
            case LOUDNESS_TYPE_PEAK_LINKED: return LOUDNESS_ALGORITHM_PEAK;
            case LOUDNESS_TYPE_INTEGRATED:
            case LOUDNESS_TYPE_INTEGRATED_LINKED: return LOUDNESS_ALGORITHM_INTEGRATED;
            default: return LOUDNESS_ALGORITHM_MOMENTARY;
        }
    }

    //==============================================================================
    // Choice texts of the int parameters.

    /** What a combo box of an int parameter offers. */
    struct ChoiceList
    {
        juce::StringArray choices;              ///< in choice order; empty when the parameter has no list
        juce::String textWhenNothingSelected;
        bool highlight = false;
    };

    /** Built anew on each call; empty for an index out of range or a parameter without a list. */
    static ChoiceList getIntParamChoices (int index);

    // One text per choice number; a number outside the list gives the first text unless noted.
    static const char* getLookaheadModeName (int mode) noexcept;
    static const char* getGateModeName (int mode) noexcept;
    static const char* getRasterTypeName (int type) noexcept;
    static const char* getLoudnessTypeName (LoudnessWindowType type) noexcept;   ///< "Auto" outside 0..11
    static const char* getSyncModeName (int mode) noexcept;
    static const char* getSyncThresholdModeName (int mode) noexcept;
    static const char* getDetectorEQMidBandShapeName (int shape) noexcept;
    static const char* getDetectorEQMonitorModeName (int mode) noexcept;
    static const char* getLayoutSourceModeName (int mode) noexcept;
    static const char* getLayoutTargetModeName (int mode) noexcept;
    static const char* getLayoutOutputModeName (int mode) noexcept;
    static const char* getBallisticsTypeName (int type) noexcept;
    static const char* getLimiterModeName (int mode) noexcept;
    static const char* getToleranceModeName (int mode) noexcept;
    static const char* getCompensationModeName (int mode) noexcept;
    static const char* getOptimizerCompensationModeName (int mode) noexcept;
    static const char* getSidechainModeName (int mode) noexcept;
    static const char* getResponseModeName (int mode) noexcept;
    static const char* getTimingModeName (int mode) noexcept;
    static const char* getGuardModeName (int mode) noexcept;
    static const char* getDistributionRangeTypeName (int type) noexcept;        ///< every nonzero number: "Loudness/Range"
    static const char* getFftWindowSizeName (int size) noexcept;
    static const char* getFftWindowTypeName (int type) noexcept;
    static const char* getFftScaleTypeName (int type) noexcept;
    static const char* getChannelModeName (int mode) noexcept;
    static const char* getRasterOrientationName (int orientation) noexcept;
    static const char* getLoudnessContourTypeName (int type) noexcept;          ///< "Unknown" outside the list
    static const char* getIIRContourTypeName (int type) noexcept;
    static const char* getSPLContourTypeName (int type) noexcept;
    static const char* getPhaseModeName (int mode) noexcept;
    static const char* getCalibrationSignalTypeName (int type) noexcept;
    static const char* getTrueGainModeName (int mode) noexcept;
    static const char* getGainChangeWriteModeName (int mode) noexcept;

    /** " dBFS", " dBTP" or " LUFS", ready to append to a number. */
    static const char* getLoudnessUnitSuffix (LoudnessWindowType type) noexcept;

    /** Name of an output meter type; full adds the definition of the ratio types 8-10. */
    static const char* getMeterTypeStr (int meterType, bool full) noexcept;

    /** Unit suffix of a meter type's value, which for types 1-7 depends on the loudness type. */
    static const char* getMeterTypeUnitsStr (int meterType, LoudnessWindowType type) noexcept;
};
