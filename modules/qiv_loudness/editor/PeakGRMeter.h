// The narrow peak and gain-reduction meter beside the visualization: the output peak as a
// column of LEDs over 40 dB, a red strip while the held output peak is above 0 dBFS, and at the
// right edge a thin strip with the gain change of the engine. A click resets the engine's output
// peak hold.
//
// The visualization's 16 ms timer writes the engine's values into the latch and then lets the
// meter take them over (setLevels), which repaints only on a visible change (with the frame the
// timer asks for, so the toolkit draws both at once). What a paint draws
// is decided by layout (), a function of the size and the shown values alone.
#pragma once

#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

class LoudnessAudioProcessorEditor;

class PeakGRMeter : public LoudnessInterfaceObserver, public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    /** dB the LED column and the gain strip span. */
    static constexpr float rangeDb = 40.0f;

    /** The five values, in latch order. */
    struct Levels
    {
        float outputPeak = minusInfinity;  ///< dBFS
        float peakHold = minusInfinity;    ///< dBFS
        float ceiling = minusInfinity;     ///< limiter ceiling in dB; -inf while there is none
        float gainDelta = 0.0f;            ///< dB applied by the engine, positive raises the level
        float limiterReduction = 0.0f;     ///< dB taken by the built-in limiter, positive
    };

    explicit PeakGRMeter (LoudnessAudioProcessorEditor& editor);
    ~PeakGRMeter() override;

    /** The latch write (any thread): stores the values and marks them new. */
    void latchLevels (const Levels& levels);
    /** The engine's four values for this meter (read without a lock) and no limiter reduction. */
    static Levels readEngineLevels (const Loudness& engine) noexcept;
    /** Takes new latched values over for display; true when they differ visibly from what was
        shown. The meter repaints then, or with repaintNow false at the next repaintIfChanged
        (the timer lets it go with the frame it asks for). */
    bool setLevels (bool repaintNow = true);
    void repaintIfChanged();
    /** Whether repaintIfChanged would repaint the meter on the screen. */
    bool isRepaintDue() const { return repaintDue && isShowing() && ! getLocalBounds().isEmpty(); }
    Levels getShownLevels() const noexcept { return shown; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void updateTooltip();

    //==============================================================================
    /** The colours of a paint, from the effective source, normal and output colours. */
    struct Colours
    {
        juce::Colour hot, over, delta, off, frame, ceilingLine, ceilingShade, source, normal;
    };
    static Colours deriveColours (juce::Colour source, juce::Colour normal, juce::Colour output);

    enum class LedColour
    {
        off,
        hot,   ///< lit at -6 dB and above
        source ///< lit below -6 dB
    };
    struct Led
    {
        juce::Rectangle<int> area;
        float levelDb;
        LedColour colour;
    };
    /** Everything a paint of a width x height meter showing these values draws besides the
        background and the outline, top LED first. */
    struct Layout
    {
        int ledCount = 0;
        float dbPerLed = 0.0f;
        std::vector<Led> leds;
        std::optional<juce::Rectangle<int>> overStrip;
        std::optional<juce::Rectangle<float>> ceilingShade;
        std::optional<juce::Line<float>> ceilingLine;
        std::optional<juce::Rectangle<int>> gainRaise;      ///< grows up from 4 pixels above the bottom
        std::optional<juce::Rectangle<int>> limiterStrip;   ///< grows down from the top
        std::optional<juce::Rectangle<int>> gainReduction;  ///< grows down below the limiter part
    };
    static Layout layout (int width, int height, const Levels& shown);

private:
    LoudnessAudioProcessorEditor& owner;

    std::mutex latchLock;
    Levels latch;
    bool hasNewValues = false;
    bool repaintDue = false; ///< message thread

    Levels shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakGRMeter)
};
