// The shared texture images: the built-in pictures, redrawing only on a new key, per-context
// copies on an OpenGL thread, drawing from a file or the built-in data, and the texture fill.
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include "GlThreadRunner.h"
#include "TempFolder.h"
#include <common/params/PluginParams.h>

#include <gtest/gtest.h>

namespace
{
juce::Image builtin (int slot)
{
    const auto data = PluginTextures::getBuiltinImageData (slot);
    return juce::ImageFileFormat::loadFrom (data.data(), data.size());
}

float meanBrightness (const juce::Image& image)
{
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7, ++count)
            sum += image.getPixelAt (x, y).getBrightness();
    return (float) (sum / count);
}

bool setBuiltin (PluginLookAndFeelManager& manager, int slot, const juce::String& key = {})
{
    const auto data = PluginTextures::getBuiltinImageData (slot);
    return manager.setImage (slot, key, PluginTextures::getSlotHeight (slot), data.data(), data.size());
}

void setDarkTheme (PluginLookAndFeelManager& manager, bool dark)
{
    PluginParams params;
    for (int c = 0; c < 3; ++c)
        params.setFloat ((PluginParamFloat) (PLUGIN_PARAM_FLOAT_NORMAL_R + c), dark ? 30.0f : 240.0f);
    manager.setColoursFromParameters (params, false);
}
} // namespace

TEST (PluginTextures, BuiltInImagesAreMidToBrightSurfacesOfTheSlotSizes)
{
    const int heights[] { 1024, 576, 1024, 1024 };
    for (int slot = 0; slot < 4; ++slot)
    {
        const auto image = builtin (slot);
        ASSERT_TRUE (image.isValid()) << slot;
        EXPECT_EQ (image.getWidth(), 1024) << slot;
        EXPECT_EQ (image.getHeight(), heights[slot]) << slot;
        EXPECT_EQ (PluginTextures::getSlotHeight (slot), heights[slot]) << slot;
        const float mean = meanBrightness (image);
        EXPECT_GT (mean, 0.45f) << slot;
        EXPECT_LT (mean, 0.85f) << slot;
    }
    EXPECT_TRUE (PluginTextures::getBuiltinImageData (4).empty());
}

TEST (PluginLookAndFeelManager, SlotImagesAreRedrawnOnlyForANewKeyOrAfterInvalidation)
{
    PluginLookAndFeelManager manager;
    EXPECT_FALSE (manager.getImage (1, false).isValid());
    EXPECT_TRUE (setBuiltin (manager, 1));
    EXPECT_FALSE (setBuiltin (manager, 1));
    const auto image = manager.getImage (1, false);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1024);
    EXPECT_EQ (image.getHeight(), 576);
    EXPECT_EQ (image.getPixelAt (10, 10), builtin (1).getPixelAt (10, 10));
    EXPECT_FALSE (manager.getImage (1, true).isValid()); // no OpenGL context on this thread

    manager.invalidateImages();
    EXPECT_TRUE (setBuiltin (manager, 1));
    EXPECT_TRUE (setBuiltin (manager, 1, "/no/such/file.png")); // another key
    EXPECT_FALSE (manager.setImage (7, {}, 10, nullptr, 0));
    EXPECT_FALSE (manager.setImage (0, {}, 0, nullptr, 0));
}

TEST (PluginLookAndFeelManager, ImagesComeFromTheFileWhenItLoadsElseFromTheBuiltInData)
{
    qiv::test::TempFolder folder;
    const auto file = folder.file ("red.png");
    {
        juce::Image red (juce::Image::RGB, 4, 2, false);
        red.clear (red.getBounds(), juce::Colours::red);
        juce::PNGImageFormat png;
        auto stream = file.createOutputStream();
        ASSERT_TRUE (stream != nullptr && png.writeImageToStream (red, *stream));
    }

    // A file loads and is stretched over the whole target.
    juce::Image target (juce::Image::RGB, 64, 32, true);
    drawImageFromFileOrData (target, nullptr, 0, file.getFullPathName());
    EXPECT_EQ (target.getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (target.getPixelAt (60, 28), juce::Colours::red);

    // A file that does not load: the built-in data at its own size at the origin.
    const auto data = PluginTextures::getBuiltinImageData (2);
    juce::Image fallback (juce::Image::RGB, 1024, 1024, true);
    drawImageFromFileOrData (fallback, data.data(), data.size(), folder.file ("missing.png").getFullPathName());
    EXPECT_EQ (fallback.getPixelAt (100, 100), builtin (2).getPixelAt (100, 100));

    // Data that does not decode leaves the target as it was made.
    juce::Image cleared (juce::Image::RGB, 8, 8, true);
    const char junk[] = "not an image";
    drawImageFromFileOrData (cleared, junk, sizeof (junk), {});
    EXPECT_EQ (cleared.getPixelAt (3, 3).getARGB(), 0xff000000u);
}

TEST (PluginLookAndFeelManager, TexturesAreDrawnOnlyOnDarkThemes)
{
    PluginLookAndFeelManager manager;
    const auto fill = [&manager] (int shape) {
        juce::Image canvas (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (canvas);
        manager.fillWithTexture (g, { 0.0f, 0.0f, 40.0f, 40.0f }, false, 1.0f, 3, shape, false);
        return canvas;
    };

    setDarkTheme (manager, true);
    EXPECT_EQ (fill (0).getPixelAt (20, 20).getAlpha(), 0); // no image in the slot yet

    ASSERT_TRUE (setBuiltin (manager, 3));
    const auto drawn = fill (0);
    EXPECT_EQ (drawn.getPixelAt (20, 20), builtin (3).getPixelAt (20, 20));
    EXPECT_EQ (drawn.getPixelAt (0, 0).getAlpha(), 255);
    const auto ellipse = fill (2);
    EXPECT_EQ (ellipse.getPixelAt (20, 20).getAlpha(), 255);
    EXPECT_EQ (ellipse.getPixelAt (0, 0).getAlpha(), 0); // outside the ellipse

    setDarkTheme (manager, false);
    EXPECT_EQ (fill (0).getPixelAt (20, 20).getAlpha(), 0);
}

TEST (PluginLookAndFeelManager, EachOpenGLContextKeepsItsOwnUpToDateCopy)
{
    PluginLookAndFeelManager manager;
    qiv::test::GlThreadRunner gl;

    bool first = false, second = false, hasCopy = false;
    ASSERT_TRUE (gl.run ([&] {
        first = setBuiltin (manager, 2);
        second = setBuiltin (manager, 2);
        hasCopy = manager.getImage (2, true).isValid();
    }));
    EXPECT_TRUE (first);
    EXPECT_FALSE (second);
    EXPECT_TRUE (hasCopy);
    EXPECT_TRUE (manager.getImage (2, false).isValid());

    // Invalidated on the message thread: the copy is stale and not handed out; the next
    // setImage on the context draws both again.
    manager.invalidateImages();
    bool staleHidden = false, redrawn = false, fresh = false;
    ASSERT_TRUE (gl.run ([&] {
        staleHidden = ! manager.getImage (2, true).isValid();
        redrawn = setBuiltin (manager, 2);
        fresh = manager.getImage (2, true).isValid();
    }));
    EXPECT_TRUE (staleHidden);
    EXPECT_TRUE (redrawn);
    EXPECT_TRUE (fresh);

    // Invalidated on the context's own thread: its copy is dropped, the software image stays.
    bool dropped = false, redrawnCopyOnly = false;
    ASSERT_TRUE (gl.run ([&] {
        manager.invalidateImages();
        dropped = ! manager.getImage (2, true).isValid();
        redrawnCopyOnly = setBuiltin (manager, 2);
    }));
    EXPECT_TRUE (dropped);
    EXPECT_TRUE (redrawnCopyOnly);
    EXPECT_FALSE (setBuiltin (manager, 2)); // the software image was never invalidated

    // As when the context closes: its copies go with it.
    ASSERT_TRUE (gl.run ([&] { manager.invalidateImages(); }));
}
