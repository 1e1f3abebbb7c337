/*
 * Builds the images of a capture run: a window image at render scale and, for each enabled
 * fixed-size kind, a background scaled from a base image plus a composed frame showing the window
 * image zoomed and shadowed over it. create allocates every image from a Frame. setBaseBackground,
 * showBackgroundFrame and composeAll act only on kinds whose image create made valid, so they need
 * create first. Per frame, copyReadBack fills kind 0 and composeAll then draws the other kinds
 * from it. release drops every image and forgets the background file shown.
 */
#include <qiv_loudness/editor/LoudnessCaptureImages.h>

#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/gui/PluginTextureFile.h>

#include <algorithm>

namespace
{
// Pixel sizes of the fixed-output kinds; any other kind, the window kind included, gets (0, 0)
// here.
juce::Point<int> fixedSize (int kind)
{
    switch (kind)
    {
        case CAPTURE_TYPE_720P: return { 1280, 720 };
        case CAPTURE_TYPE_RDA_LANDSCAPE: return { 1920, 1080 };
        case CAPTURE_TYPE_RDA_SQUARE: return { 1080, 1080 };
        case CAPTURE_TYPE_RDA_VERTICAL: return { 1080, 1920 };
        default: return {};
    }
}

float smoothstep (float s)
{
    s = juce::jlimit (0.0f, 1.0f, s);
    return s * s * (3.0f - 2.0f * s);
}
} // namespace

juce::Point<int> LoudnessCaptureImages::getKindSize (int kind, const Frame& frame)
{
    if (kind != CAPTURE_TYPE_NORMAL)
        return fixedSize (kind);
    const float s = frame.renderScale;
    const auto& border = frame.windowFrame;
    // Editor and border are each scaled and summed before truncating. For example, scale 2, editor
    // 800 x 600 and borders 4, 4, 30, 4 give 1616 x 1268.
    return { (int) ((float) frame.editorSize.x * s + (float) (border.getLeft() + border.getRight()) * s),
             (int) ((float) frame.editorSize.y * s + (float) (border.getTop() + border.getBottom()) * s) };
}

float LoudnessCaptureImages::getVerticalAnchor (int kind)
{
    switch (kind)
    {
        case CAPTURE_TYPE_RDA_LANDSCAPE: return 0.48f;
        case CAPTURE_TYPE_RDA_SQUARE: return 0.46f;
        case CAPTURE_TYPE_RDA_VERTICAL: return 0.4f;
        default: return 0.5f;
    }
}

// Counts frames. For example, with n = 600, frame 210 gives 0.5, frame 500 gives 1 -
// smoothstep(1/3), about 0.74, and frames from 540 on give 0.
float LoudnessCaptureImages::getZoomWeight (unsigned frameNumber, unsigned frameCount, int backgroundFrameCount)
{
    if (backgroundFrameCount == 0)
        return 1.0f;
    const auto t = (double) frameNumber;
    const auto n = (double) frameCount;
    if (t < 180.0)
        return 0.0f;
    if (t < 240.0)
        return smoothstep ((float) ((t - 180.0) / 60.0));
    if (t < n - 120.0)
        return 1.0f;
    if (t < n - 60.0)
        return 1.0f - smoothstep ((float) ((t - (n - 120.0)) / 60.0));
    return 0.0f;
}

juce::AffineTransform LoudnessCaptureImages::getZoomTransform (int kind, const Frame& frame, juce::Rectangle<float> region)
{
    const float s = frame.renderScale;
    const auto window = getKindSize (CAPTURE_TYPE_NORMAL, frame);
    const auto size = getKindSize (kind, frame);
    // b x a is the window image size back in logical pixels, and offX/offY centre that area in the
    // kind's image. For example, 1920 x 1080 with the 1616 x 1268 window at scale 2 gives b = 808,
    // a = 634, offX = 556 and offY = 223.
    const int b = (int) ((float) window.x / s);
    const int a = (int) ((float) window.y / s);
    const int offX = (size.x - b) / 2;
    const int offY = (size.y - a) / 2;

    // The region is in editor coordinates; adding the border's top-left and scaling puts it in
    // window-image pixels.
    float x0 = ((float) frame.windowFrame.getLeft() + region.getX()) * s;
    float y0 = ((float) frame.windowFrame.getTop() + region.getY()) * s;
    float rw = region.getWidth() * s;
    float rh = region.getHeight() * s;
    if (rw < 1.0f || rh < 1.0f)
    {
        x0 = y0 = 0.0f;
        rw = (float) window.x;
        rh = (float) window.y;
    }
    // The region is fitted into the b x a area with its aspect kept. For the whole 1616 x 1268
    // window this gives zoom 0.5. The translation then moves the region's centre to the area's
    // horizontal centre and to fraction f of its height.
    const float zoom = std::min ((float) b / rw, (float) a / rh);
    const float f = getVerticalAnchor (kind);
    return juce::AffineTransform::scale (zoom).translated ((float) b * 0.5f + (float) offX - (rw * 0.5f + x0) * zoom,
                                                           (float) a * f + (float) offY - (rh * 0.5f + y0) * zoom);
}

juce::Image LoudnessCaptureImages::makeBaseBackground (const juce::String& path)
{
    // Created cleared, so any part the file does not cover stays transparent.
    juce::Image base (juce::Image::ARGB, baseBackgroundSize, baseBackgroundSize, true);
    drawImageFromFileOrData (base, nullptr, 0, path);
    return base;
}

juce::Image LoudnessCaptureImages::loadBackgroundFrame (const juce::File& file)
{
    // If the file does not yield a valid image, the built-in image data is decoded instead.
    if (auto loaded = PluginTextureFile::load (file, maximumBackgroundPixels).image; loaded.isValid())
        return loaded;
    const auto data = PluginTextures::getBuiltinImageData (1);
    return juce::ImageFileFormat::loadFrom (data.data(), data.size());
}

juce::Image LoudnessCaptureImages::makeKindBackground (const juce::Image& base, int kind, const Frame& frame)
{
    const auto size = getKindSize (kind, frame);
    // max(1, …) keeps the image at least 1 x 1 when the size is zero.
    juce::Image background (juce::Image::ARGB, std::max (1, size.x), std::max (1, size.y), true);
    juce::Graphics g (background);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // fillDestination scales the base, aspect kept, until it covers the whole image, and crops
    // what overflows.
    g.drawImage (base, background.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
    return background;
}

void LoudnessCaptureImages::copyReadBack (juce::Image& windowImage, const std::uint8_t* bgra, int width, int height, juce::Point<int> offset)
{
    if (! windowImage.isValid() || bgra == nullptr)
        return;
    // Only the part of the read-back that overlaps the window image is written; an offset partly
    // off the image is clipped.
    const auto area = juce::Rectangle<int> (offset.x, offset.y, width, height).getIntersection (windowImage.getBounds());
    if (area.isEmpty())
        return;
    juce::Image::BitmapData pixels (windowImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
    {
        // Row y of the image is row (height - 1 - y) of the read-back, counted from the bottom.
        const int sourceRow = height - 1 - (area.getY() - offset.y + y);
        // Rows are width pixels of 4 bytes; the column start skips the columns that clipping
        // removed on the left.
        const auto* source = bgra + ((size_t) sourceRow * (size_t) width + (size_t) (area.getX() - offset.x)) * 4;
        for (int x = 0; x < area.getWidth(); ++x, source += 4)
            pixels.setPixelColour (x, y, juce::Colour (source[2], source[1], source[0], (juce::uint8) 255));
    }
}

void LoudnessCaptureImages::composeKind (juce::Image& target, int kind, const Frame& frame, const juce::Image& windowImage,
                                         const juce::Image& background, juce::Colour accent, juce::Rectangle<float> region, float weight)
{
    // Only the fixed kinds are composed; the window kind and out-of-range kinds are left
    // untouched.
    if (! target.isValid() || kind <= CAPTURE_TYPE_NORMAL || kind >= CAPTURE_TYPE_COUNT)
        return;
    juce::Graphics g (target);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (1.0f);
    // The accent shows wherever the background is missing or transparent.
    g.fillAll (accent);
    if (background.isValid())
        g.drawImage (background, target.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);

    // At zero weight, or with no window image, the frame shows only the background.
    if (weight <= 0.0f || ! windowImage.isValid())
        return;
    const auto transform = getZoomTransform (kind, frame, region);
    const float opacity = std::min (1.0f, weight);
    juce::Path outline;
    outline.addRectangle (windowImage.getBounds().toFloat());
    // The outline is the window image's bounds after the zoom, so the shadow follows the zoomed
    // window.
    outline.applyTransform (transform);
    // The shadow sets its own colour: its alpha carries the opacity.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x33).withMultipliedAlpha (opacity), 2, { 2, 2 }).drawForPath (g, outline);
    g.setOpacity (opacity);
    if (! g.isClipEmpty())
        g.drawImageTransformed (windowImage, transform);
}

//==============================================================================
void LoudnessCaptureImages::create (const Frame& newFrame, const std::array<bool, CAPTURE_TYPE_COUNT>& enabled, const juce::String& path)
{
    // Releasing first keeps images of kinds that are now disabled from surviving an earlier run.
    // Kind 0 is always made, so isEnabled(0) holds after create.
    release();
    frame = newFrame;
    baseBackground = makeBaseBackground (path);
    for (int kind = 0; kind < CAPTURE_TYPE_COUNT; ++kind)
    {
        if (kind != CAPTURE_TYPE_NORMAL && ! enabled[(size_t) kind])
            continue;
        const auto size = getKindSize (kind, frame);
        images[(size_t) kind] = juce::Image (juce::Image::ARGB, std::max (1, size.x), std::max (1, size.y), true, juce::SoftwareImageType());
        if (kind != CAPTURE_TYPE_NORMAL)
            backgrounds[(size_t) kind] = makeKindBackground (baseBackground, kind, frame);
    }
}

void LoudnessCaptureImages::release()
{
    baseBackground = {};
    // Forgetting the file makes the next showBackgroundFrame load again, even for the same file.
    shownBackgroundFrame = juce::File();
    for (auto& image : images)
        image = {};
    for (auto& image : backgrounds)
        image = {};
}

void LoudnessCaptureImages::setBaseBackground (const juce::Image& base)
{
    // An invalid base leaves the existing backgrounds as they are. The loop starts at 1 because
    // the window kind has no background.
    if (! base.isValid())
        return;
    for (int kind = 1; kind < CAPTURE_TYPE_COUNT; ++kind)
        if (isEnabled (kind))
            backgrounds[(size_t) kind] = makeKindBackground (base, kind, frame);
}

bool LoudnessCaptureImages::showBackgroundFrame (const juce::File& file)
{
    // A frame decoded once stays drawn while it is the one shown (a 4096 x 4096 image takes
    // most of a second to decode and draw).
    if (file == shownBackgroundFrame)
        return false;
    setBaseBackground (loadBackgroundFrame (file));
    // The file is recorded even when it fell back to the built-in image, so repeating it does not
    // retry the load.
    shownBackgroundFrame = file;
    return true;
}

void LoudnessCaptureImages::composeAll (juce::Colour accent, const std::array<juce::Rectangle<float>, CAPTURE_TYPE_COUNT>& regions, float weight)
{
    // Every kind reads images[0], so the window image must be filled for the frame before this
    // call.
    for (int kind = 1; kind < CAPTURE_TYPE_COUNT; ++kind)
        if (isEnabled (kind))
            composeKind (images[(size_t) kind], kind, frame, images[CAPTURE_TYPE_NORMAL], backgrounds[(size_t) kind], accent,
                         regions[(size_t) kind], weight);
}
