// User texture files: only PNG, JPEG and GIF images up to 8192 x 8192 are decoded; broken,
// huge or non-image files are refused with a message and the built-in picture is drawn instead.
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/gui/PluginTextureFile.h>

#include "Mutator.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
// Builds a block from integer byte values, each cut to its low 8 bits by the cast, so the helpers
// below can pass the results of shifts and masks directly; an empty list gives an empty block.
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

// Encodes a solid red RGB image of the given size with the given format and returns the encoded
// bytes, giving the tests real files whose size is known in advance.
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
    // Width and height are written as four bytes each, most significant first, so pngHeader (9000,
    // 10) puts 0, 0, 35, 40 for the width; the header is complete, so the size can be read while a
    // full decode fails.
    auto block = bytes ({ 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                          (width >> 24) & 255, (width >> 16) & 255, (width >> 8) & 255, width & 255,
                          (height >> 24) & 255, (height >> 16) & 255, (height >> 8) & 255, height & 255, 8, 2, 0, 0, 0 });
    // Sixteen bytes of text stand where the image data would be, which is why loading pngHeader
    // (16, 16) is refused as undecodable rather than by its size.
    block.append ("junkjunkjunkjunk", 16);
    return block;
}

/** A GIF whose screen is small but whose first frame claims the size. */
juce::MemoryBlock gifWithFrame (int width, int height)
{
    // The screen is 10 x 10 while the frame's width and height follow in the descriptor, low byte
    // first: gifWithFrame (60000, 3) writes 96, 234 and 3, 0, and the first test expects 60000 x
    // 10, the frame's width with the screen's height.
    return bytes ({ 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
                    '!', 0xf9, 4, 0, 0, 0, 0, 0,
                    ',', 0, 0, 0, 0, width & 255, (width >> 8) & 255, height & 255, (height >> 8) & 255, 0, 2, 2, 0x44, 0, ';' });
}

/** A JPEG start with a frame header claiming the size. */
juce::MemoryBlock jpegHeader (int width, int height)
{
    // The frame header gives the height before the width, each high byte first, so jpegHeader
    // (100, 20000) writes 78, 32 for the height and then 0, 100 for the width; nothing follows the
    // header.
    return bytes ({ 0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, (height >> 8) & 255, height & 255, (width >> 8) & 255, width & 255,
                    1, 1, 0x11, 0 });
}
} // namespace

// readDimensions must report whether a size is known and, only then, the right width and height;
// sizes far past the 8192 limit are still reported here, since refusing them is left to load.
TEST (PluginTextureFile, HeadersGiveTheSizeBeforeAnythingIsDecoded)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        // known is the expected return value; width and height are compared only when it is true.
        bool known;
        int width, height;
    };
    // Real encoded files give their true sizes, the hand-made headers give sizes past 8192 on one
    // side, and the last five must be unknown: plain text, a BMP start, a PNG signature cut before
    // its header, a JPEG with no frame header and no bytes at all.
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

// Each bad file is written to a temporary folder and loaded; no image may come back, and the error
// must contain both the expected reason and the file's name.
TEST (PluginTextureFile, BrokenHugeOrNonImageFilesAreRefusedWithAMessage)
{
    qiv::test::TempFolder folder;
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;

    // Every third byte from offset 40 on is changed, leaving the PNG signature and header chunk in
    // the first 40 bytes intact, so the size still reads 64 x 64 while the pixel data is damaged.
    auto corruptPng = encode (png, 64, 64);
    for (size_t i = 40; i < corruptPng.getSize(); i += 3)
        corruptPng[i] = (char) (corruptPng[i] ^ 0x5a);
    // Only the first third of a real JPEG is kept; it is checked apart from the table because a
    // decoder may still recover part of it.
    auto cutJpeg = encode (jpeg, 64, 64);
    cutJpeg.setSize (cutJpeg.getSize() / 3);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        const char* message;
    };
    // The size checks come first: 8193 wide is one past the limit and 100000 tall far past it, a
    // zero width gives no pixels, the text and BMP bytes have no known format, and the last two
    // read a size but fail to decode.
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
        // ASSERT stops the test if the file cannot be written, since the load would then test
        // nothing.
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
    // Exactly one of image and error must be set: comparing the two flags with EXPECT_NE fails
    // both when the cut file gives an image and a message and when it gives neither.
    EXPECT_NE (partial.image.isValid(), partial.error.isNotEmpty());

    // A path that was never written is reported as missing, and a directory named like an image is
    // refused with its quoted name.
    const auto missing = PluginTextureFile::load (folder.file ("gone.png"));
    EXPECT_TRUE (missing.error.contains ("does not exist"));
    ASSERT_TRUE (folder.file ("folder.png").createDirectory().wasOk());
    EXPECT_TRUE (PluginTextureFile::load (folder.file ("folder.png")).error.contains ("\"folder.png\" is not a regular file"));

    // A caller's bound on the pixel count is judged from the header too.
    const auto bounded = folder.file ("bounded.png");
    const auto boundedData = encode (png, 64, 64);
    ASSERT_TRUE (bounded.replaceWithData (boundedData.getData(), boundedData.getSize()));
    // The second argument bounds width times height: 64 * 63 = 4032 is below the file's 4096
    // pixels, so it is refused with both numbers in the message, while a bound of exactly 4096
    // lets it load.
    EXPECT_TRUE (PluginTextureFile::load (bounded, 64 * 63).error.contains ("is 64 x 64 pixels; images may have at most 4032 pixels"));
    EXPECT_TRUE (PluginTextureFile::load (bounded, 64 * 64).image.isValid());

    const auto good = folder.file ("good.png");
    // 8192 x 2 sits exactly on the side limit and must decode with an empty error, so the limit is
    // inclusive.
    const auto goodData = encode (png, 8192, 2);
    ASSERT_TRUE (good.replaceWithData (goodData.getData(), goodData.getSize()));
    const auto loaded = PluginTextureFile::load (good);
    EXPECT_TRUE (loaded.error.isEmpty()) << loaded.error;
    EXPECT_EQ (loaded.image.getWidth(), 8192);
}

// A fresh manager given a refused file's path and slot 0's built-in data must hand out the
// built-in picture, compared at three pixels with a direct decode of that data.
TEST (PluginTextureFile, ARefusedFileLeavesTheBuiltInPictureInItsSlot)
{
    qiv::test::TempFolder folder;
    const auto data = PluginTextures::getBuiltinImageData (0);
    const auto builtIn = juce::ImageFileFormat::loadFrom (data.data(), data.size());
    ASSERT_TRUE (builtIn.isValid());

    // Two sizes past the limit, three junk bytes and a readable header without pixel data; every
    // one must end in the built-in fallback.
    const juce::MemoryBlock files[] { pngHeader (20000, 20000), gifWithFrame (60000, 60000), bytes ({ 1, 2, 3 }), pngHeader (32, 32) };
    int n = 0;
    for (const auto& content : files)
    {
        const auto file = folder.file ("texture" + juce::String (n++) + ".png");
        ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        // A new manager each round means nothing from an earlier round can sit in the slot.
        PluginLookAndFeelManager manager;
        manager.setImage (0, file.getFullPathName(), PluginTextures::getSlotHeight (0), data.data(), data.size());
        const auto image = manager.getImage (0, false);
        ASSERT_TRUE (image.isValid());
        for (const auto point : { juce::Point<int> (10, 10), juce::Point<int> (500, 300), juce::Point<int> (1000, 1000) })
            EXPECT_EQ (image.getPixelAt (point.x, point.y), builtIn.getPixelAt (point.x, point.y)) << file.getFileName();
    }
}

// Truncated and byte-changed copies of a PNG, a JPEG and a GIF are decoded; each result must be an
// image within maximumSide on both sides or an error, and both outcomes must occur at least once.
TEST (PluginTextureFile, DamagedImagesNeverCrashTheDecoders)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    // A 2 x 2 GIF with a global palette, written by hand.
    const auto gif = bytes ({ 'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                              ',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 0x84, 0x1d, 0x05, 0, ';' });
    const juce::MemoryBlock originals[] { encode (png, 48, 32), encode (jpeg, 48, 32), gif };
    // The hand-made GIF must decode undamaged, otherwise its mutations would only exercise
    // refusals.
    ASSERT_TRUE (PluginTextureFile::decode (gif.getData(), gif.getSize(), "g.gif").image.isValid());

    // A fixed seed makes the same damage on every run, so a failure can be repeated.
    juce::Random random (1234);
    const int rounds = qiv::test::mutationRuns (400); // more in the sanitizer build
    int decoded = 0, refused = 0;
    for (const auto& original : originals)
    {
        ASSERT_TRUE (PluginTextureFile::decode (original.getData(), original.getSize(), "x").image.isValid());
        for (int round = 0; round < rounds; ++round)
        {
            auto damaged = original;
            // Every fourth round also truncates, to a random length below the original size,
            // possibly zero.
            if (round % 4 == 0)
                damaged.setSize ((size_t) random.nextInt ((int) original.getSize()));
            const int flips = 1 + random.nextInt (8);
            // The size check skips the byte changes when truncation left an empty block, since
            // there is then no index to pick.
            for (int i = 0; i < flips && damaged.getSize() > 0; ++i)
                damaged[(size_t) random.nextInt ((int) damaged.getSize())] = (char) random.nextInt (256);
            const auto result = PluginTextureFile::decode (damaged.getData(), damaged.getSize(), "damaged");
            EXPECT_NE (result.image.isValid(), result.error.isNotEmpty());
            if (result.image.isValid())
            {
                ++decoded;
                EXPECT_LE (result.image.getWidth(), PluginTextureFile::maximumSide);
                EXPECT_LE (result.image.getHeight(), PluginTextureFile::maximumSide);
            }
            else
            {
                ++refused;
            }
        }
    }
    // Both counts above zero show the damage is neither so mild that everything decodes nor so
    // severe that nothing does.
    EXPECT_GT (refused, 0);
    EXPECT_GT (decoded, 0);
}

namespace
{
/** A GIF of the palette indices (0-3), written without compression: a clear code before every
    two indices keeps the codes at 3 bits. */
juce::MemoryBlock uncompressedGif (int width, int height, const std::vector<int>& indices, bool interlaced, int transparent)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    // Screen width and height are each written as a single low byte with a zero high byte, so
    // sides must stay below 256.
    const juce::uint8 screen[] { (juce::uint8) width, 0, (juce::uint8) height, 0, 0x81, 0, 0 };
    out.write (screen, sizeof (screen));
    // Four RGB entries in index order: black, white, red and blue, the colours the GIF test below
    // expects.
    const juce::uint8 palette[] { 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255 };
    out.write (palette, sizeof (palette));
    // Only a non-negative transparent index adds the graphic control block; -1 leaves every index
    // opaque.
    if (transparent >= 0)
    {
        const juce::uint8 control[] { '!', 0xf9, 4, 1, 0, 0, (juce::uint8) transparent, 0 };
        out.write (control, sizeof (control));
    }
    // The caller must already have stored the rows in interlaced order when the interlace flag is
    // set; this function only marks the descriptor.
    const juce::uint8 descriptor[] { ',', 0, 0, 0, 0, (juce::uint8) width, 0, (juce::uint8) height, 0, (juce::uint8) (interlaced ? 0x40 : 0), 2 };
    out.write (descriptor, sizeof (descriptor));

    // Code 4 goes before every pair of indices and 5 ends the data, so indices 1, 2, 3 become 4,
    // 1, 2, 4, 3, 5.
    std::vector<int> codes;
    for (size_t i = 0; i < indices.size(); ++i)
    {
        if (i % 2 == 0)
            codes.push_back (4);
        codes.push_back (indices[i]);
    }
    codes.push_back (5);
    // Each code takes 3 bits, rounded up to whole bytes: six codes need 18 bits, so 3 bytes.
    std::vector<juce::uint8> bits ((codes.size() * 3 + 7) / 8);
    size_t bit = 0;
    // Bits are packed least significant first, within each code and within each byte: bit n goes
    // to byte n / 8 at position n % 8.
    for (const int code : codes)
        for (int b = 0; b < 3; ++b, ++bit)
            if ((code >> b) & 1)
                bits[bit >> 3] = (juce::uint8) (bits[bit >> 3] | (1 << (bit & 7)));
    // The packed bytes go out in sub-blocks of at most 255 bytes, each preceded by its one-byte
    // length.
    for (size_t start = 0; start < bits.size(); start += 255)
    {
        const auto length = std::min ((size_t) 255, bits.size() - start);
        out.writeByte ((char) length);
        out.write (bits.data() + start, length);
    }
    // A zero-length sub-block ends the image data, then ';' ends the file.
    out.writeByte (0);
    out.writeByte (';');
    return out.getMemoryBlock();
}
} // namespace

// A 5 x 11 pattern is decoded with and without interlacing and with and without a transparent
// index, and every pixel is compared with its palette colour, or with transparent black for the
// transparent index.
TEST (PluginTextureFile, GifFramesDecodeToTheirPaletteColours)
{
    const juce::Colour colours[] { juce::Colours::black, juce::Colours::white, juce::Colour (255, 0, 0), juce::Colour (0, 0, 255) };
    constexpr int width = 5, height = 11;
    std::vector<int> rows (width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[(size_t) (y * width + x)] = (x + 2 * y) % 4;

    for (const bool interlaced : { false, true })
        for (const int transparent : { -1, 2 })
        {
            // Interlaced files store rows 0, 8, 4, 2, 6, 10, 1, 3, ...
            std::vector<int> stored;
            std::vector<int> order;
            if (interlaced)
            {
                // The four passes take every 8th row from 0, every 8th from 4, every 4th from 2
                // and every 2nd from 1; for 11 rows that gives 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
                for (const auto& [start, step] : { std::pair { 0, 8 }, std::pair { 4, 8 }, std::pair { 2, 4 }, std::pair { 1, 2 } })
                    for (int y = start; y < height; y += step)
                        order.push_back (y);
            }
            else
            {
                for (int y = 0; y < height; ++y)
                    order.push_back (y);
            }
            // Rows are stored in file order while the check below reads them in display order, so
            // the decoder must undo the interlacing.
            for (const int y : order)
                stored.insert (stored.end(), rows.begin() + y * width, rows.begin() + (y + 1) * width);

            const auto file = uncompressedGif (width, height, stored, interlaced, transparent);
            const auto result = PluginTextureFile::decode (file.getData(), file.getSize(), "pattern.gif");
            ASSERT_TRUE (result.image.isValid()) << result.error;
            ASSERT_EQ (result.image.getWidth(), width);
            ASSERT_EQ (result.image.getHeight(), height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const int index = rows[(size_t) (y * width + x)];
                    // With transparent 2, the red entry becomes transparent black and the other
                    // three colours stay opaque.
                    const auto expected = index == transparent ? juce::Colours::transparentBlack : colours[index];
                    EXPECT_EQ (result.image.getPixelAt (x, y).getARGB(), expected.getARGB())
                        << x << "," << y << " interlaced " << interlaced << " transparent " << transparent;
                }
        }
}
