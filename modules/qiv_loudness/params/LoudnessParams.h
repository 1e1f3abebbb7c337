// The loudness meter's view of the parameter store: typed accessors, LUFS/dBFS picks,
// duration conversions into samples, window lengths and the last-touched-parameter tracker.
#pragma once

#include <common/params/PluginParams.h>

#include <atomic>
#include <chrono>

// Bool parameters with a plain virtual getter and setter: (accessor suffix, enumerator suffix).
#define QIV_LOUDNESS_BOOL_ACCESSORS(X)                           \
    X (Sidechain, SIDECHAIN)                                     \
    X (Bypass, BYPASS)                                           \
    X (DelayCompensation, DELAY_COMPENSATION)                    \
    X (DeltaField, DELTA_FIELD)                                  \
    X (HistogramHold, HISTOGRAM_HOLD)                            \
    X (RangeAuto, RANGE_AUTO)                                    \
    X (RangePerPanel, RANGE_PER_PANEL)                           \
    X (MiniMode, MINI_MODE)                                      \
    X (Breath, BREATH)                                           \
    X (DetectorEQLowPassEnabled, DETECTOR_EQ_LOW_PASS_ENABLED)   \
    X (DetectorEQMidBandEnabled, DETECTOR_EQ_MID_BAND_ENABLED)   \
    X (DetectorEQHighPassEnabled, DETECTOR_EQ_HIGH_PASS_ENABLED) \
    X (ShowThresholds, SHOW_THRESHOLDS)                          \
    X (ShowTransfer, SHOW_TRANSFER)                              \
    X (ShowDetectorEQ, SHOW_DETECTOR_EQ)                         \
    X (ShowContour, SHOW_CONTOUR)                                \
    X (ShowPeakMeter, SHOW_PEAK_METER)                           \
    X (ShowHistoryPeak, SHOW_HISTORY_PEAK)                       \
    X (ShowSpectrumPeak, SHOW_SPECTRUM_PEAK)                     \
    X (ShowCompanion, SHOW_COMPANION)                            \
    X (PlaybackLoop, PLAYBACK_LOOP)                              \
    X (AnalyzeAll, ANALYZE_ALL)                                  \
    X (PlayCalibrationSignal, PLAY_CALIBRATION_SIGNAL)           \
    X (AdaptiveSPL, ADAPTIVE_SPL)                                \
    X (LearnSource, LEARN_SOURCE)                                \
    X (LearnTarget, LEARN_TARGET)                                \
    X (ShowStats, SHOW_STATS)                                    \
    X (CompensationLearn, COMPENSATION_LEARN)                    \
    X (ShowAxis, SHOW_AXIS)                                      \
    X (ShowAxisLines, SHOW_AXIS_LINES)                           \
    X (ShowAltAxis, SHOW_ALT_AXIS)                               \
    X (ShowAltAxisLines, SHOW_ALT_AXIS_LINES)                    \
    X (ShowParamContext, SHOW_PARAM_CONTEXT)                     \
    X (VibeCheck, VIBE_CHECK)                                    \
    X (MilkMode, MILK_MODE)                                      \
    X (BarMode, BAR_MODE)                                        \
    X (HostBPM, HOST_BPM)                                        \
    X (AdaptiveStartup, ADAPTIVE_STARTUP)                        \
    X (AdaptiveEdges, ADAPTIVE_EDGES)                            \
    X (LiveMonitoring, LIVE_MONITORING)                          \
    X (ResetOnPlay, RESET_ON_PLAY)                               \
    X (EnableGainCorrection, ENABLE_GAIN_CORRECTION)             \
    X (EnableMakeupGain, ENABLE_MAKEUP_GAIN)                     \
    X (ApplyGain, APPLY_GAIN)

/** Output meter types of "meterTypeV2" that are ratios of a peak over a level, in dB. */
enum LoudnessPeakRatioMeterType
{
    METER_TYPE_PSR = 8,   ///< true peak over the short-term window minus short-term loudness
    METER_TYPE_PLR = 9,   ///< true peak since the reset minus integrated loudness
    METER_TYPE_CREST = 10 ///< sample peak over the RMS window minus RMS level
};

class LoudnessParams : public PluginParams
{
public:
    LoudnessParams();

#define QIV_DECLARE_BOOL_ACCESSOR(Name, ENUM)                                     \
    virtual bool get##Name() const { return getBool (PLUGIN_PARAM_BOOL_##ENUM); } \
    virtual void set##Name (bool value) { setBool (PLUGIN_PARAM_BOOL_##ENUM, value, 0, nullptr); }
    QIV_LOUDNESS_BOOL_ACCESSORS (QIV_DECLARE_BOOL_ACCESSOR)
#undef QIV_DECLARE_BOOL_ACCESSOR

    // By measurement set: Source, Target and Output have switches; Normal reads false and ignores sets.
    virtual bool getSnapshotEnable (MeasurementType type) const;
    virtual void setSnapshotEnable (MeasurementType type, bool value);
    virtual bool getSnapshotFill (MeasurementType type) const;
    virtual void setSnapshotFill (MeasurementType type, bool value);
    virtual bool getSnapshotShow (MeasurementType type) const;
    virtual void setSnapshotShow (MeasurementType type, bool value);

    // By algorithm, through the index maps below.
    virtual bool getChannelLink (LoudnessAlgorithmType type) const;
    virtual void setChannelLink (LoudnessAlgorithmType type, bool value);
    virtual bool getThresholdLink() const;
    virtual bool getThresholdLink (LoudnessAlgorithmType type) const;
    virtual void setThresholdLink (bool value);
    virtual void setThresholdLink (LoudnessAlgorithmType type, bool value);
    virtual bool getEnable (LoudnessAlgorithmType type) const;
    virtual void setEnable (LoudnessAlgorithmType type, bool value);

    static PluginParamBool channelLinkIndex (LoudnessAlgorithmType type);
    static PluginParamBool thresholdLinkIndex (LoudnessAlgorithmType type);
    static PluginParamBool enableIndex (LoudnessAlgorithmType type);
    static PluginParamFloat limiterCeilingIndex (LoudnessAlgorithmType type);

    // LUFS or dBFS parameter by loudness type (13 = the current loudnessTypeV2).
    LoudnessWindowType resolveLoudnessType (int type) const;
    bool isDbfsLoudnessType (int type) const;
    float getSourceMin (int type) const;
    float getSourceMax (int type) const;
    float getTargetMin (int type) const;
    float getTargetMax (int type) const;
    void setSourceMin (float value, int type);
    void setSourceMax (float value, int type);
    void setTargetMin (float value, int type);
    void setTargetMax (float value, int type);
    float getThreshold() const;
    void setThreshold (float value);

    void setAttackMs (float value);
    void setReleaseMs (float value);
    void setKnee (float value);
    void setAttackUnits (int value);
    void setReleaseUnits (int value);
    void setLoudnessType (int value);
    void setDynamicsType (int value);

    static bool isDeltaRasterType (int rasterType);
    static bool isPeakRatioMeter (int meterType) noexcept;
    /** Floats that are neither kept in comparison slots nor written into the processor state. */
    static bool isTransientParamFloat (int index) noexcept;

    /** Equal, or closer than 0.001 (0.01 for equalUI); minus infinity equals itself, NaN nothing. */
    static bool equal (float a, float b) noexcept;
    static bool equal (double a, double b) noexcept;
    static bool equalUI (double a, double b) noexcept;
    /** Closer than the tolerance; with gateLow, values that are not finite or lie below -70
        count as minus infinity first. The kind does not change the comparison. */
    static bool equal (float a, float b, int kind, float tolerance, bool gateLow) noexcept;

    // Value maps from legacy parameters to their successors, for the engine's change handlers
    // and for state written by older versions.
    static int timingModeFromV1 (int value);
    static int timingModeFromV2 (int value);
    /** 0 -> 0, 1 -> 2, 2 -> 3; else 0. */
    static int lowLevelTypeFromLegacy (int value) noexcept;
    /** 0 -> 0, 1 -> 1, 2 -> 3; else 0. */
    static int historyLengthUnitsFromV1 (int value) noexcept;
    /** v -> v + 1 for v >= 1; else v unchanged. */
    static int iirContourTypeFromV1 (int value) noexcept;

    // Durations in whole samples, never negative; beat conversions treat an unusable tempo as 128 BPM.
    int getLookaheadBudgetSamples() const;
    int getAttackBudgetSamples() const;
    int getHistoryLengthSamples() const;
    int getAttackSamples() const;
    int getReleaseSamples() const;
    int getAttackHoldSamples() const;
    int getLookaheadSamples() const;

    /** Window of a loudness type in ms; peak types use the block length. */
    float getWindowLengthMs (int type) const;

    /** Remembers the parameter touched last (a PluginParamSelectionKind; index -1 clears). */
    void trackTimedSelection (int kind, int index);

    std::atomic<int> selectedParamKind { selectionNone };
    std::atomic<int> selectedParamIndex { -1 };
    std::atomic<int> selectionExpiryMs { 0 };
    std::atomic<int> selectionStartMs { 0 };
    std::atomic<int> selectionHoldMs { 3000 };

protected:
    /** The steady clock's now; tests shift it to pass the start-up grace period. */
    virtual std::chrono::steady_clock::time_point steadyNow() const { return std::chrono::steady_clock::now(); }
    /** The engine clock in ms. */
    virtual double engineTimeMs() const;

private:
    std::chrono::steady_clock::time_point creationTime;
};
