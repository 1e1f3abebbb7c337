// The images of a capture run: the window image (kind 0: the editor's frame inside the painted
// window frame) and four kinds shown on a background, zoomed onto a region of the GUI with a
// drop shadow (720p, rda-landscape, rda-square, rda-vertical). Software images; the frame
// pipeline fills the window image from its read-back pixels and composes the other kinds.
#pragma once

#include <common/processor/PluginCaptureType.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

class LoudnessCaptureImages
{
public:
    static constexpr int baseBackgroundSize = 2048;
    /** The most pixels a numbered background frame may have (a 4096 x 4096 image). */
    static constexpr juce::int64 maximumBackgroundPixels = 4096 * 4096;
    static constexpr const char* backgroundPath = "images/capture-background.png";

    /** What one frame's composition needs. */
    struct Frame
    {
        /** Render pixels per logical pixel. */
        float renderScale = 1.0f;
        /** Border widths of the window around the editor, logical pixels. */
        juce::BorderSize<int> windowFrame;
        /** Editor size, logical pixels. */
        juce::Point<int> editorSize;
    };

    /** Size of a kind's image; kind 0 is the window with its frame at the render scale. */
    static juce::Point<int> getKindSize (int kind, const Frame& frame);
    /** Where the zoom region's centre lands, as a fraction of the window-sized area's height. */
    static float getVerticalAnchor (int kind);
    /** 0..1: fades in over frames 180-240 and out over the second-to-last second when background
        frames are configured; always 1 without. */
    static float getZoomWeight (unsigned frameNumber, unsigned frameCount, int backgroundFrameCount);

    /** The zoom transform of a kind: the region (editor pixels) centred horizontally and at the
        kind's vertical anchor of the centred window-sized area. A region under one pixel in
        either dimension stands for the whole window image. */
    static juce::AffineTransform getZoomTransform (int kind, const Frame& frame, juce::Rectangle<float> region);

    /** A cleared 2048 x 2048 image with the file (relative to the working folder) stretched over
        it when it loads; transparent otherwise. */
    static juce::Image makeBaseBackground (const juce::String& path = backgroundPath);
    /** A numbered background frame: the file as the user's texture files are read (a regular
        file, decoded on the safe paths, at most maximumBackgroundPixels), or the built-in panel
        image when it does not load. */
    static juce::Image loadBackgroundFrame (const juce::File& file);
    /** A kind's background: the base filling the kind's size, what overflows cropped. */
    static juce::Image makeKindBackground (const juce::Image& base, int kind, const Frame& frame);

    /** Copies read-back rows (BGRA, bottom row first as OpenGL reads them) into the window image
        at the offset, upright and opaque. */
    static void copyReadBack (juce::Image& windowImage, const std::uint8_t* bgra, int width, int height, juce::Point<int> offset);

    /** Composes a kind: accent fill, background, then (weight > 0) the shadowed window image
        with the zoom transform at that opacity. */
    static void composeKind (juce::Image& target, int kind, const Frame& frame, const juce::Image& windowImage,
                             const juce::Image& background, juce::Colour accent, juce::Rectangle<float> region, float weight);

    //==============================================================================
    /** Makes the images of the enabled kinds (kind 0 always) and their backgrounds. */
    void create (const Frame& frame, const std::array<bool, CAPTURE_TYPE_COUNT>& enabled, const juce::String& path = backgroundPath);
    void release();
    /** Draws every enabled kind's background anew from `base` (a numbered background frame). */
    void setBaseBackground (const juce::Image& base);
    /** The kinds' backgrounds from a numbered background frame (loadBackgroundFrame), decoded
        and drawn only when it is another file than the one shown last; true when it was. */
    bool showBackgroundFrame (const juce::File& file);

    /** Composes every enabled kind 1-4 from the window image; regions are per kind. */
    void composeAll (juce::Colour accent, const std::array<juce::Rectangle<float>, CAPTURE_TYPE_COUNT>& regions, float weight);

    bool isEnabled (int kind) const noexcept { return kind >= 0 && kind < CAPTURE_TYPE_COUNT && images[(size_t) kind].isValid(); }
    juce::Image& getImage (int kind) { return images[(size_t) kind]; }
    const Frame& getFrame() const noexcept { return frame; }

private:
    Frame frame;
    juce::Image baseBackground;
    juce::File shownBackgroundFrame;
    std::array<juce::Image, CAPTURE_TYPE_COUNT> images, backgrounds;
};
