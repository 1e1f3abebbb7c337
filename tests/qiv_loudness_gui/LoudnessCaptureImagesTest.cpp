// Capture image composition: kind sizes, the zoom weight's fades, the read-back copy and the
// zoomed, shadowed window image on its background, from a known window picture.
#include <qiv_loudness/editor/LoudnessCaptureImages.h>
#include <common/gui/PluginFonts.h>

#include "HostileInputs.h"
#include "Mutator.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
LoudnessCaptureImages::Frame testFrame()
{
    LoudnessCaptureImages::Frame frame;
    frame.renderScale = 1.5f;
    frame.windowFrame = juce::BorderSize<int> (30, 4, 4, 4);
    frame.editorSize = { 400, 200 };
    return frame;
}

/** A window image of the frame's size: blue, with a red 20 x 20 square (editor pixels) at
    editor position (300, 50), i.e. its centre at (310, 60). */
juce::Image knownWindowImage (const LoudnessCaptureImages::Frame& frame)
{
    const auto size = LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_NORMAL, frame);
    juce::Image image (juce::Image::ARGB, size.x, size.y, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::blue);
    const float s = frame.renderScale;
    g.setColour (juce::Colours::red);
    g.fillRect (juce::Rectangle<float> (((float) frame.windowFrame.getLeft() + 300.0f) * s, ((float) frame.windowFrame.getTop() + 50.0f) * s,
                                        20.0f * s, 20.0f * s));
    return image;
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 40 && std::abs (a.getGreen() - b.getGreen()) < 40 && std::abs (a.getBlue() - b.getBlue()) < 40;
}
} // namespace

TEST (LoudnessCaptureImages, EveryKindHasItsSizeAndOnlyEnabledKindsAreMade)
{
    const auto frame = testFrame();
    // (400 + 8) * 1.5 by (200 + 34) * 1.5
    EXPECT_EQ (LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_NORMAL, frame), juce::Point<int> (612, 351));
    EXPECT_EQ (LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_720P, frame), juce::Point<int> (1280, 720));
    EXPECT_EQ (LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_RDA_LANDSCAPE, frame), juce::Point<int> (1920, 1080));
    EXPECT_EQ (LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_RDA_SQUARE, frame), juce::Point<int> (1080, 1080));
    EXPECT_EQ (LoudnessCaptureImages::getKindSize (CAPTURE_TYPE_RDA_VERTICAL, frame), juce::Point<int> (1080, 1920));

    LoudnessCaptureImages images;
    images.create (frame, { false, true, false, true, false }, "no/such/background.png");
    for (int kind = 0; kind < CAPTURE_TYPE_COUNT; ++kind)
    {
        SCOPED_TRACE (kind);
        const bool expected = kind == CAPTURE_TYPE_NORMAL || kind == CAPTURE_TYPE_720P || kind == CAPTURE_TYPE_RDA_SQUARE;
        ASSERT_EQ (images.isEnabled (kind), expected);
        if (expected)
        {
            const auto size = LoudnessCaptureImages::getKindSize (kind, frame);
            EXPECT_EQ (images.getImage (kind).getWidth(), size.x);
            EXPECT_EQ (images.getImage (kind).getHeight(), size.y);
        }
    }
}

TEST (LoudnessCaptureImages, TheZoomFadesInAndOutOnlyWithBackgroundFrames)
{
    const unsigned n = 1200;
    struct Case
    {
        unsigned frame;
        int backgrounds;
        float weight;
    };
    const Case cases[] {
        { 0, 0, 1.0f },
        { 100, 0, 1.0f },
        { n - 1, 0, 1.0f },
        { 100, 5, 0.0f },
        { 179, 5, 0.0f },
        { 180, 5, 0.0f },
        { 210, 5, 0.5f },
        { 240, 5, 1.0f },
        { 600, 5, 1.0f },
        { n - 120, 5, 1.0f },
        { n - 90, 5, 0.5f },
        { n - 60, 5, 0.0f },
        { n - 1, 5, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frame) + " " + juce::String (c.backgrounds));
        EXPECT_NEAR (LoudnessCaptureImages::getZoomWeight (c.frame, n, c.backgrounds), c.weight, 1e-5);
    }
    EXPECT_NEAR (LoudnessCaptureImages::getZoomWeight (195, n, 5), 0.15625f, 1e-5); // smoothstep (0.25)
}

TEST (LoudnessCaptureImages, ReadBackRowsAreCopiedUprightAndOpaque)
{
    juce::Image window (juce::Image::ARGB, 6, 5, true, juce::SoftwareImageType());
    // 2 x 2 read-back: bottom row first; each pixel BGRA with alpha 0.
    const std::uint8_t bgra[] { 1, 2, 3, 0, 4, 5, 6, 0, /* top row: */ 7, 8, 9, 0, 10, 11, 12, 0 };
    LoudnessCaptureImages::copyReadBack (window, bgra, 2, 2, { 3, 2 });
    EXPECT_EQ (window.getPixelAt (3, 2), juce::Colour (9, 8, 7));
    EXPECT_EQ (window.getPixelAt (4, 2), juce::Colour (12, 11, 10));
    EXPECT_EQ (window.getPixelAt (3, 3), juce::Colour (3, 2, 1));
    EXPECT_EQ (window.getPixelAt (4, 3), juce::Colour (6, 5, 4));
    EXPECT_EQ (window.getPixelAt (2, 2).getAlpha(), 0);
    // Rows that would fall outside the image are left out.
    LoudnessCaptureImages::copyReadBack (window, bgra, 2, 2, { 5, 4 });
    EXPECT_EQ (window.getPixelAt (5, 4), juce::Colour (9, 8, 7));
}

TEST (LoudnessCaptureImages, TheZoomRegionLandsAtEachKindsAnchorOverItsBackground)
{
    const auto frame = testFrame();
    const auto window = knownWindowImage (frame);
    const auto accent = juce::Colours::green;
    const juce::Rectangle<float> region (290.0f, 40.0f, 40.0f, 40.0f); // centred on the red square

    for (int kind = 1; kind < CAPTURE_TYPE_COUNT; ++kind)
    {
        SCOPED_TRACE (kind);
        const auto size = LoudnessCaptureImages::getKindSize (kind, frame);
        juce::Image target (juce::Image::ARGB, size.x, size.y, true, juce::SoftwareImageType());
        const juce::Image transparent (juce::Image::ARGB, 16, 16, true);

        // Without the zoom: only the accent (the background is transparent).
        LoudnessCaptureImages::composeKind (target, kind, frame, window, transparent, accent, region, 0.0f);
        EXPECT_EQ (target.getPixelAt (size.x / 2, size.y / 2), accent);

        // Fully zoomed: the region's centre lands at the horizontal centre and at the anchor
        // height of the centred window-sized area.
        LoudnessCaptureImages::composeKind (target, kind, frame, window, transparent, accent, region, 1.0f);
        const int b = (int) (612 / 1.5f), a = (int) (351 / 1.5f);
        const int x = b / 2 + (size.x - b) / 2;
        const int y = (int) ((float) a * LoudnessCaptureImages::getVerticalAnchor (kind)) + (size.y - a) / 2;
        EXPECT_TRUE (near (target.getPixelAt (x, y), juce::Colours::red)) << target.getPixelAt (x, y).toString();
        // The region fills the area's height (zoom a / 60): the red square's edge is 0.25 of
        // that from the centre, so 0.375 of it away the window is blue.
        const int offset = (int) (0.375f * (float) a);
        EXPECT_TRUE (near (target.getPixelAt (x, y - offset), juce::Colours::blue));
        EXPECT_TRUE (near (target.getPixelAt (x - offset, y), juce::Colours::blue));
        EXPECT_TRUE (near (target.getPixelAt (x + (int) (0.2f * (float) a), y), juce::Colours::red));

        // At half weight the window shows half over the accent.
        LoudnessCaptureImages::composeKind (target, kind, frame, window, transparent, accent, region, 0.5f);
        const auto half = target.getPixelAt (x, y);
        EXPECT_NEAR (half.getRed(), 128, 12);
        EXPECT_NEAR (half.getGreen(), 64, 12);
    }
    EXPECT_FLOAT_EQ (LoudnessCaptureImages::getVerticalAnchor (CAPTURE_TYPE_RDA_VERTICAL), 0.4f);
}

TEST (LoudnessCaptureImages, ABackgroundFileFillsEachKindAndASmallRegionMeansTheWholeWindow)
{
    qiv::test::TempFolder temp;
    const auto file = temp.file ("capture-background.png");
    {
        juce::Image picture (juce::Image::RGB, 64, 32, false);
        picture.clear (picture.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    const auto frame = testFrame();
    LoudnessCaptureImages images;
    images.create (frame, { true, true, true, true, true }, file.getFullPathName());
    images.getImage (CAPTURE_TYPE_NORMAL) = knownWindowImage (frame);

    std::array<juce::Rectangle<float>, CAPTURE_TYPE_COUNT> regions {};
    images.composeAll (juce::Colours::green, regions, 1.0f);
    for (int kind = 1; kind < CAPTURE_TYPE_COUNT; ++kind)
    {
        SCOPED_TRACE (kind);
        auto& image = images.getImage (kind);
        EXPECT_TRUE (near (image.getPixelAt (1, 1), juce::Colours::orange));
        // The whole window image is shown: its centre (blue) sits at the kind's anchor.
        const auto size = LoudnessCaptureImages::getKindSize (kind, frame);
        const int b = (int) (612 / 1.5f), a = (int) (351 / 1.5f);
        EXPECT_TRUE (near (image.getPixelAt (b / 2 + (size.x - b) / 2, (int) ((float) a * LoudnessCaptureImages::getVerticalAnchor (kind)) + (size.y - a) / 2),
                           juce::Colours::blue));
    }
    // A missing file leaves the base transparent.
    EXPECT_EQ (LoudnessCaptureImages::makeBaseBackground ("no/such/file.png").getPixelAt (5, 5).getAlpha(), 0);
    EXPECT_EQ (LoudnessCaptureImages::makeBaseBackground (file.getFullPathName()).getWidth(), 2048);
}

// A numbered background frame that stays the same (one frame for the whole run) was decoded and
// drawn again for every video frame: 0.7 s each for a 4096 x 4096 image at 720p.
TEST (LoudnessCaptureImages, ABackgroundFrameIsDecodedOnceWhileItIsShown)
{
    qiv::test::TempFolder folder;
    const auto write = [&folder] (const char* name, juce::Colour colour) {
        juce::Image picture (juce::Image::RGB, 64, 32, false);
        picture.clear (picture.getBounds(), colour);
        const auto file = folder.file (name);
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
        return file;
    };
    const auto orange = write ("000001.png", juce::Colours::orange), purple = write ("000002.png", juce::Colours::purple);
    LoudnessCaptureImages images;
    const auto background = [&images] (juce::Colour expected) {
        images.composeAll (juce::Colours::green, {}, 0.0f);
        return near (images.getImage (CAPTURE_TYPE_720P).getPixelAt (1, 1), expected);
    };

    images.create (testFrame(), { true, true, false, false, false });
    EXPECT_TRUE (images.showBackgroundFrame (orange));
    EXPECT_TRUE (background (juce::Colours::orange));
    EXPECT_FALSE (images.showBackgroundFrame (orange)) << "the frame shown: not decoded again";
    EXPECT_TRUE (background (juce::Colours::orange));
    EXPECT_TRUE (images.showBackgroundFrame (purple));
    EXPECT_TRUE (background (juce::Colours::purple));
    // Images made anew have their backgrounds drawn anew.
    images.create (testFrame(), { true, true, false, false, false });
    EXPECT_TRUE (images.showBackgroundFrame (purple));
    EXPECT_TRUE (background (juce::Colours::purple));
}

// Numbered background frames are outside files read on the renderer's thread: they are read as
// the user's textures are, within a pixel bound, and one that does not load gives way to the
// built-in panel image. A seeded mutation loop runs the read over damaged frames
// (QIV_MUTATION_RUNS sets the count; run it in the ASan + UBSan build).
TEST (LoudnessCaptureImages, BackgroundFramesThatDoNotLoadGiveWayToTheBuiltInImage)
{
    qiv::test::TempFolder folder;
    const auto data = PluginTextures::getBuiltinImageData (1);
    const auto builtIn = juce::ImageFileFormat::loadFrom (data.data(), data.size());
    ASSERT_TRUE (builtIn.isValid());
    const auto isBuiltIn = [&builtIn] (const juce::Image& image) {
        if (image.getBounds() != builtIn.getBounds())
            return false;
        for (const auto point : { juce::Point<int> (0, 0), juce::Point<int> (builtIn.getWidth() / 2, builtIn.getHeight() / 3),
                                  juce::Point<int> (builtIn.getWidth() - 1, builtIn.getHeight() - 1) })
            if (image.getPixelAt (point.x, point.y) != builtIn.getPixelAt (point.x, point.y))
                return false;
        return true;
    };
    const auto write = [&folder] (const std::string& name, const std::string& bytes) {
        const auto file = folder.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    };

    const auto sound = LoudnessCaptureImages::loadBackgroundFrame (write ("sound.png", qiv::test::hostile::pngImage (64, 48)));
    EXPECT_EQ (sound.getBounds(), juce::Rectangle<int> (64, 48));

    auto cases = qiv::test::hostile::damagedImageCases();
    // Within a texture's sides, above a frame's pixels.
    cases.push_back ({ "8000x4000", qiv::test::hostile::pngImage (8000, 4000, 1) });
    for (const auto& c : cases)
        EXPECT_TRUE (isBuiltIn (LoudnessCaptureImages::loadBackgroundFrame (write (c.name + ".png", c.bytes)))) << c.name;
    EXPECT_TRUE (isBuiltIn (LoudnessCaptureImages::loadBackgroundFrame (folder.file ("missing.png"))));
    ASSERT_TRUE (folder.file ("folder.png").createDirectory().wasOk());
    EXPECT_TRUE (isBuiltIn (LoudnessCaptureImages::loadBackgroundFrame (folder.file ("folder.png"))));

    // A FIFO without a writer is never opened for reading.
    const auto fifo = folder.file ("fifo.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto load = std::async (std::launch::async, [&fifo] { return LoudnessCaptureImages::loadBackgroundFrame (fifo); });
    if (load.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the read waits for a writer of the FIFO";
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }
    EXPECT_TRUE (isBuiltIn (load.get()));

    qiv::test::Mutator mutator (62, { "IHDR", "IDAT", "IEND", std::string ("\xff\xff\xff\xff", 4), std::string (4, '\0') });
    const auto seed = qiv::test::hostile::pngImage (48, 32);
    const int runs = qiv::test::mutationRuns (300);
    int decoded = 0, replaced = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto image = LoudnessCaptureImages::loadBackgroundFrame (write ("mutated.png", mutator.mutate (seed)));
        ASSERT_TRUE (image.isValid());
        if (isBuiltIn (image))
        {
            ++replaced;
        }
        else
        {
            ++decoded;
            EXPECT_LE ((juce::int64) image.getWidth() * image.getHeight(), LoudnessCaptureImages::maximumBackgroundPixels);
        }
    }
    std::printf ("background frame mutation loop: %d frames, %d decoded, %d replaced by the built-in image\n", runs, decoded, replaced);
    EXPECT_GT (decoded, 0);
    EXPECT_GT (replaced, 0);
}
