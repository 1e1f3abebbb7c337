// The two-thumb sliders of the loudness ranges: source and target range (one pair of sliders for
// the LUFS types, one for the dBFS types), the loudness, delta and sample display ranges. Each
// edits a pair of float parameters (minimum, maximum): a thumb, the band between the thumbs or
// both thumbs together can be dragged (values in steps of 0.1); with shift or control the band
// widens or narrows by vertical movement; a double click restores the slider's default pair. An
// empty or inverted pair is never written: the slider goes back to the stored pair. The page set
// owns the object, keeps the sliders in step with the parameters and places them on its pages.
#pragma once

#include <common/params/PluginParamsListener.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LoudnessGuiRanges : public LoudnessInterfaceObserver, public PluginParamsListener
{
public:
    /** The grab zones of a press: nothing, the min thumb, both thumbs on one pixel, the band, the
        max thumb. */
    enum GrabZone
    {
        grabNone = 0,
        grabMin = 1,
        grabBoth = 2,
        grabBand = 3,
        grabMax = 4
    };
    /** Pixels either side of a thumb that still grab it. */
    static constexpr int grabReach = 6;

    /** The zone a press at x grabs, with the thumbs at the pixels minPosition and maxPosition. */
    static GrabZone getGrabZone (int x, int minPosition, int maxPosition, bool shiftOrControl) noexcept;

    class RangeSlider : public juce::Slider
    {
    public:
        RangeSlider (juce::Component& parent, int minIndex, int maxIndex, float defaultMin, float defaultMax);

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;
        void mouseMove (const juce::MouseEvent& event) override;
        /** The description of the thumb last hovered or dragged (the min thumb's at first). */
        juce::String getTooltip() override;

        int getMinIndex() const noexcept { return minIndex; }
        int getMaxIndex() const noexcept { return maxIndex; }
        float getDefaultMin() const noexcept { return defaultMin; }
        float getDefaultMax() const noexcept { return defaultMax; }
        int getGrabZone() const noexcept { return zone; }
        /** A value's thumb position, truncated to a pixel. */
        int getThumbPosition (double value);

    private:
        bool isDisabled() const;
        GrabZone zoneAt (int x, const juce::ModifierKeys& mods);
        void nameThumb (int grabbed) noexcept;

        juce::Component& owner;
        const int minIndex, maxIndex;
        const float defaultMin, defaultMax;
        int zone = grabNone;
        int namedIndex;
        double minAtPress = 0.0, maxAtPress = 0.0, valueAtPress = 0.0;
        bool controlHeld = false;
        juce::Point<int> reference;
        juce::Point<int> press;
    };

    enum SliderId
    {
        sourceLufs = 0,
        targetLufs,
        sourceDbfs,
        targetDbfs,
        loudness,
        delta,
        sample,
        numSliders
    };

    /** Creates the seven sliders as visible children of the page set's component. */
    explicit LoudnessGuiRanges (juce::Component& pageSet);
    ~LoudnessGuiRanges() override;

    /** Installs the sliders' value-change handlers. */
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void interfacesWillChange() override;

    /** Each slider takes its min parameter's host range; then the object listens to the engine. */
    void setupRanges();
    /** Variant 0 on the source sliders and the display ranges, 2 on the target sliders. */
    void applyLookAndFeel();

    /** The page set's widget refresh (message thread). */
    void floatChanged (float value, int index);
    void intChanged (int index, int value);
    /** The loudness, delta and sample sliders follow "rangeAuto" (enabled while it is off). */
    void setAutoRangeDependentsEnabled (bool enabled);

    RangeSlider* getSlider (SliderId id) const noexcept { return sliders[(size_t) id].get(); }
    /** The source or target slider of a loudness type's unit. */
    RangeSlider* getTargetSlider (int loudnessType) const noexcept;
    RangeSlider* getSourceSlider (int loudnessType) const noexcept;

    static bool isDbfsType (int loudnessType) noexcept { return loudnessType == 3 || loudnessType == 4 || loudnessType == 8 || loudnessType == 9; }

    /** Capture runs: the changed range parameter's slider area goes to the editor. */
    void paramFloatChanged (PluginParamFloat index, float oldValue, float newValue, int notifyTag) override;

private:
    void writePair (RangeSlider& slider);
    void setPair (RangeSlider* slider, float min, float max);
    void stopListening();

    std::array<std::unique_ptr<RangeSlider>, numSliders> sliders;
    Loudness* listened = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiRanges)
};
