// User texture files: only PNG, JPEG and GIF images up to 8192 x 8192 are decoded; broken,
// huge or non-image files are refused with a message and the built-in picture is drawn instead.
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/gui/PluginTextureFile.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (const int v : values)
    {
        const auto byte = (juce::uint8) v;
        block.append (&byte, 1);
    }
    return block;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream stream;
    format.writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

/** A PNG header (signature and IHDR) claiming the size, followed by junk. */
juce::MemoryBlock pngHeader (int width, int height)
{
    auto block = bytes ({ 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                          (width >> 24) & 255, (width >> 16) & 255, (width >> 8) & 255, width & 255,
                          (height >> 24) & 255, (height >> 16) & 255, (height >> 8) & 255, height & 255, 8, 2, 0, 0, 0 });
    block.append ("junkjunkjunkjunk", 16);
    return block;
}

/** A GIF whose screen is small but whose first frame claims the size. */
juce::MemoryBlock gifWithFrame (int width, int height)
{
    return bytes ({ 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
                    '!', 0xf9, 4, 0, 0, 0, 0, 0,
                    ',', 0, 0, 0, 0, width & 255, (width >> 8) & 255, height & 255, (height >> 8) & 255, 0, 2, 2, 0x44, 0, ';' });
}

/** A JPEG start with a frame header claiming the size. */
juce::MemoryBlock jpegHeader (int width, int height)
{
    return bytes ({ 0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, (height >> 8) & 255, height & 255, (width >> 8) & 255, width & 255,
                    1, 1, 0x11, 0 });
}
} // namespace

TEST (PluginTextureFile, HeadersGiveTheSizeBeforeAnythingIsDecoded)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    struct Case { const char* what; juce::MemoryBlock data; bool known; int width, height; };
    const Case cases[] = {
        { "png", encode (png, 37, 5), true, 37, 5 },
        { "jpeg", encode (jpeg, 40, 16), true, 40, 16 },
        { "png header", pngHeader (9000, 10), true, 9000, 10 },
        { "gif frame larger than the screen", gifWithFrame (60000, 3), true, 60000, 10 },
        { "jpeg header", jpegHeader (100, 20000), true, 100, 20000 },
        { "text", bytes ({ 'h', 'e', 'l', 'l', 'o' }), false, 0, 0 },
        { "bmp", bytes ({ 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0 }), false, 0, 0 },
        { "png cut in the header", bytes ({ 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0 }), false, 0, 0 },
        { "jpeg without a frame", bytes ({ 0xff, 0xd8, 0xff, 0xd9 }), false, 0, 0 },
        { "empty", {}, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        int width = 0, height = 0;
        EXPECT_EQ (PluginTextureFile::readDimensions (c.data.getData(), c.data.getSize(), width, height), c.known) << c.what;
        if (c.known)
        {
            EXPECT_EQ (width, c.width) << c.what;
            EXPECT_EQ (height, c.height) << c.what;
        }
    }
}

TEST (PluginTextureFile, BrokenHugeOrNonImageFilesAreRefusedWithAMessage)
{
    qiv::test::TempFolder folder;
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;

    auto corruptPng = encode (png, 64, 64);
    for (size_t i = 40; i < corruptPng.getSize(); i += 3)
        corruptPng[i] = (char) (corruptPng[i] ^ 0x5a);
    auto cutJpeg = encode (jpeg, 64, 64);
    cutJpeg.setSize (cutJpeg.getSize() / 3);

    struct Case { const char* name; juce::MemoryBlock data; const char* message; };
    const Case cases[] = {
        { "huge.png", pngHeader (8193, 16), "at most 8192 x 8192" },
        { "tall.png", pngHeader (16, 100000), "at most 8192 x 8192" },
        { "frame.gif", gifWithFrame (65535, 65535), "at most 8192 x 8192" },
        { "huge.jpg", jpegHeader (9000, 9000), "at most 8192 x 8192" },
        { "empty.png", pngHeader (0, 16), "no pixels" },
        { "notes.png", bytes ({ 'n', 'o', 't', 'e', 's' }), "not a PNG, JPEG or GIF" },
        { "picture.bmp", bytes ({ 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0 }), "not a PNG, JPEG or GIF" },
        { "junk.png", pngHeader (16, 16), "could not be decoded" },
        { "corrupt.png", corruptPng, "could not be decoded" },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));
        const auto result = PluginTextureFile::load (file);
        EXPECT_FALSE (result.image.isValid()) << c.name;
        EXPECT_TRUE (result.error.contains (c.message)) << c.name << ": " << result.error;
        EXPECT_TRUE (result.error.contains (c.name)) << c.name << ": " << result.error;
    }

    // A JPEG cut short: the decoder may recover part of it, but nothing crashes and a result
    // is either an image or a message.
    const auto cut = folder.file ("cut.jpg");
    ASSERT_TRUE (cut.replaceWithData (cutJpeg.getData(), cutJpeg.getSize()));
    const auto partial = PluginTextureFile::load (cut);
    EXPECT_NE (partial.image.isValid(), partial.error.isNotEmpty());

    const auto missing = PluginTextureFile::load (folder.file ("gone.png"));
    EXPECT_TRUE (missing.error.contains ("does not exist"));

    const auto good = folder.file ("good.png");
    const auto goodData = encode (png, 8192, 2);
    ASSERT_TRUE (good.replaceWithData (goodData.getData(), goodData.getSize()));
    const auto loaded = PluginTextureFile::load (good);
    EXPECT_TRUE (loaded.error.isEmpty()) << loaded.error;
    EXPECT_EQ (loaded.image.getWidth(), 8192);
}

TEST (PluginTextureFile, ARefusedFileLeavesTheBuiltInPictureInItsSlot)
{
    qiv::test::TempFolder folder;
    const auto data = PluginTextures::getBuiltinImageData (0);
    const auto builtIn = juce::ImageFileFormat::loadFrom (data.data(), data.size());
    ASSERT_TRUE (builtIn.isValid());

    const juce::MemoryBlock files[] { pngHeader (20000, 20000), gifWithFrame (60000, 60000), bytes ({ 1, 2, 3 }), pngHeader (32, 32) };
    int n = 0;
    for (const auto& content : files)
    {
        const auto file = folder.file ("texture" + juce::String (n++) + ".png");
        ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        PluginLookAndFeelManager manager;
        manager.setImage (0, file.getFullPathName(), PluginTextures::getSlotHeight (0), data.data(), data.size());
        const auto image = manager.getImage (0, false);
        ASSERT_TRUE (image.isValid());
        for (const auto point : { juce::Point<int> (10, 10), juce::Point<int> (500, 300), juce::Point<int> (1000, 1000) })
            EXPECT_EQ (image.getPixelAt (point.x, point.y), builtIn.getPixelAt (point.x, point.y)) << file.getFileName();
    }
}
