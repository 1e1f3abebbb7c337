/*
 * Loads a texture from a file as a PNG, JPEG or GIF image. load reads the file under a byte cap,
 * and decode then reads width and height straight from the header bytes. It refuses images that
 * are too wide or tall, or have too many pixels, before any decoder allocates. Only then does it
 * pick a decoder by the toolkit's format probe and turn that decoder's output into a juce::Image.
 * A failure yields an empty image and a message naming the file; success yields the image and an
 * empty message.
 */
#include <common/gui/PluginTextureFile.h>

#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace
{
// The toolkit's PNG and JPEG readers, built on the system libraries, return from the libraries'
// fatal error handlers (the PNG one even jumps into a finished stack frame): a broken file can
// crash them. These two decode through the libraries' own safe paths instead.

/** libpng's simplified reader: it handles its errors itself and just reports failure. */
juce::Image decodePng (const void* data, size_t size)
{
    png_image image {};
    // The version must be set before the read begins, or the begin call fails.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};
    // Asking for BGRA stores bytes as B, G, R, A, so the pixel below is built from them in reverse
    // as A, R, G, B.
    image.format = PNG_FORMAT_BGRA;
    const int width = (int) image.width, height = (int) image.height;
    // A row stride of 0 tells libpng the rows are packed at width × 4 bytes, which matches this
    // buffer.
    juce::HeapBlock<png_byte> pixels ((size_t) width * (size_t) height * 4);
    if (png_image_finish_read (&image, nullptr, pixels.get(), 0, nullptr) == 0)
    {
        png_image_free (&image);
        return {};
    }

    // The image is not cleared, because the loop writes every pixel.
    juce::Image result (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.get() + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x, source += 4)
        {
            juce::PixelARGB pixel (source[3], source[2], source[1], source[0]);
            // Toolkit ARGB images hold premultiplied colour, so alpha 128 with red 255 is stored
            // with red 128.
            pixel.premultiply();
            *reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y)) = pixel;
        }
    }
    return result;
}

struct JpegErrors
{
    // The manager is the first member, so the library's err pointer can be cast back to the whole
    // struct in jpegFail.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Library messages are dropped instead of printed.
void jpegIgnoreMessage (j_common_ptr) {}

// The library requires its error handler not to return: it jumps back to the stage that was
// running. Each stage holds only plain objects, so the jump skips no destructor.
bool jpegStart (jpeg_decompress_struct& info, JpegErrors& errors, const void* data, size_t size)
{
    // setjmp returns nonzero only when jpegFail jumps back, and that stage then reports failure.
    if (setjmp (errors.jump) != 0)
        return false;
    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);
    // RGB output is requested, and any output that is not three components per pixel is refused.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    return info.output_components == 3;
}

bool jpegReadRows (jpeg_decompress_struct& info, JpegErrors& errors, unsigned char* pixels)
{
    if (setjmp (errors.jump) != 0)
        return false;
    const size_t stride = (size_t) info.output_width * 3;
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW rows[] { pixels + (size_t) info.output_scanline * stride };
        // Each call decodes one row into its own place in the buffer, at scanline × stride.
        if (jpeg_read_scanlines (&info, rows, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, int maximumSide)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegIgnoreMessage;

    juce::Image result;
    // The size is checked again against the decoder's output dimensions before the pixel buffer is
    // allocated.
    if (jpegStart (info, errors, data, size) && (int) info.output_width <= maximumSide && (int) info.output_height <= maximumSide)
    {
        const int width = (int) info.output_width, height = (int) info.output_height;
        juce::HeapBlock<unsigned char> pixels ((size_t) width * (size_t) height * 3);
        if (jpegReadRows (info, errors, pixels.get()))
        {
            result = juce::Image (juce::Image::RGB, width, height, false);
            const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
            {
                const auto* source = pixels.get() + (size_t) y * (size_t) width * 3;
                for (int x = 0; x < width; ++x, source += 3)
                    bitmap.setPixelColour (x, y, juce::Colour (source[0], source[1], source[2]));
            }
        }
    }
    // The library object is destroyed on every path, whether the stages succeeded or not.
    jpeg_destroy_decompress (&info);
    return result;
}

int bigEndian32 (const juce::uint8* p) noexcept
{
    const auto value = ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
    // Values above the int maximum clamp to it, so a huge side still fails the size check instead
    // of turning negative.
    return value > (juce::uint32) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) value;
}

int bigEndian16 (const juce::uint8* p) noexcept { return (p[0] << 8) | p[1]; }
int littleEndian16 (const juce::uint8* p) noexcept { return p[0] | (p[1] << 8); }

bool readPngDimensions (const juce::uint8* d, size_t size, int& width, int& height)
{
    static const juce::uint8 signature[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // At least 24 bytes are needed, because the two sizes are read from offsets 16 to 23.
    if (size < 24 || std::memcmp (d, signature, sizeof (signature)) != 0 || std::memcmp (d + 12, "IHDR", 4) != 0)
        return false;
    width = bigEndian32 (d + 16);
    height = bigEndian32 (d + 20);
    return true;
}

bool readJpegDimensions (const juce::uint8* d, size_t size, int& width, int& height)
{
    if (size < 4 || d[0] != 0xff || d[1] != 0xd8)
        return false;
    size_t pos = 2;
    while (pos + 4 <= size)
    {
        if (d[pos] != 0xff)
            return false;
        const int marker = d[pos + 1];
        // Repeated 0xff bytes are stepped over one at a time.
        if (marker == 0xff)
        {
            ++pos;
            continue;
        }
        // These markers have no length field, so only their two bytes are skipped.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            pos += 2;
            continue;
        }
        // Reaching either of these markers before a frame header ends the search with failure.
        if (marker == 0xd9 || marker == 0xda)
            return false;
        // The length counts its own two bytes, so a segment at position 2 with length 16 puts the
        // next marker at 20.
        const int length = bigEndian16 (d + pos + 2);
        if (length < 2)
            return false;
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame)
        {
            if (pos + 9 > size)
                return false;
            // Height comes before width in the frame header, and both are read as big-endian.
            height = bigEndian16 (d + pos + 5);
            width = bigEndian16 (d + pos + 7);
            return true;
        }
        pos += 2 + (size_t) length;
    }
    return false;
}

bool readGifDimensions (const juce::uint8* d, size_t size, int& width, int& height)
{
    if (size < 13 || (std::memcmp (d, "GIF87a", 6) != 0 && std::memcmp (d, "GIF89a", 6) != 0))
        return false;
    width = littleEndian16 (d + 6);
    height = littleEndian16 (d + 8);
    size_t pos = 13;
    // When the top flag bit is set, 3 × (2 << n) bytes follow the header, where n is the low three
    // bits; n = 7 skips 768 bytes.
    if ((d[10] & 0x80) != 0)
        pos += 3 * (size_t) (2 << (d[10] & 7));

    // The decoder sizes its image by the first frame: walk past the extensions to it.
    while (pos < size)
    {
        const auto tag = d[pos++];
        if (tag == ';')
            break;
        if (tag == '!')
        {
            // The label byte is skipped, then each sub-block's length byte and data, up to and
            // including the zero terminator.
            ++pos;
            while (pos < size && d[pos] != 0)
                pos += 1 + (size_t) d[pos];
            ++pos;
            continue;
        }
        if (tag != ',')
            continue;
        if (pos + 9 > size)
            return false;
        // The larger of the header size and the first frame's size is kept, so the checks cover
        // both. Ending without a frame still reports the header size.
        width = std::max (width, littleEndian16 (d + pos + 4));
        height = std::max (height, littleEndian16 (d + pos + 6));
        break;
    }
    return true;
}

/** giflib reads through this from the bytes in memory. */
struct GifSource
{
    const juce::uint8* data;
    size_t size;
    size_t position = 0;

    static int read (GifFileType* gif, GifByteType* into, int wanted)
    {
        auto& source = *static_cast<GifSource*> (gif->UserData);
        if (wanted <= 0)
            return 0;
        // A request past the end gets only the bytes left, and 0 once all are read.
        const size_t count = std::min ((size_t) wanted, source.size - source.position);
        std::memcpy (into, source.data + source.position, count);
        source.position += count;
        return (int) count;
    }
};

struct GifCloser
{
    // Lets the unique_ptr close the file; the close error is not used.
    void operator() (GifFileType* gif) const noexcept
    {
        int error = 0;
        DGifCloseFile (gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

/** Reads one extension record to its end; a graphic control block sets `transparent`. */
bool readGifExtension (GifFileType* gif, int& transparent)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension (gif, &code, &block) != GIF_OK)
        return false;
    // block[0] holds the data length, and only blocks of at least 4 bytes go to the conversion.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
    {
        GraphicsControlBlock control {};
        if (DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
    }
    // The remaining sub-blocks are drained so the reader stands at the next record.
    while (block != nullptr)
        if (DGifGetExtensionNext (gif, &block) != GIF_OK)
            return false;
    return true;
}

/** Walks the records up to the first frame's descriptor; false when there is none. */
bool readToFirstGifFrame (GifFileType* gif, int& transparent)
{
    for (;;)
    {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType (gif, &type) != GIF_OK)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc (gif) == GIF_OK;
        // Any other record, the terminator included, means the file has no frame.
        if (type != EXTENSION_RECORD_TYPE || ! readGifExtension (gif, transparent))
            return false;
    }
}

/** The frame's rows in the order the file stores them: interlaced files in four passes. */
std::vector<int> gifRowOrder (int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve ((size_t) height);
    if (! interlaced)
    {
        for (int y = 0; y < height; ++y)
            rows.push_back (y);
        return rows;
    }
    // With height 10, the passes give rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (const auto& [start, step] : { std::pair { 0, 8 }, std::pair { 4, 8 }, std::pair { 2, 4 }, std::pair { 1, 2 } })
        for (int y = start; y < height; y += step)
            rows.push_back (y);
    return rows;
}

/** The first frame of a GIF through giflib, placed at the image's origin. Indices outside the
    palette and the transparent one stay transparent; a frame that cannot be read completely is
    refused. */
juce::Image decodeGif (const juce::uint8* d, size_t size)
{
    GifSource source { d, size };
    int error = 0;
    const GifFile gif (DGifOpen (&source, GifSource::read, &error));
    if (gif == nullptr)
        return {};
    int transparent = NO_TRANSPARENT_COLOR;
    if (! readToFirstGifFrame (gif.get(), transparent))
        return {};

    const auto& frame = gif->Image;
    const int width = frame.Width, height = frame.Height;
    // The frame's own size is checked, because it can differ from the header bytes read earlier.
    if (width <= 0 || height <= 0 || width > PluginTextureFile::maximumSide || height > PluginTextureFile::maximumSide)
        return {};
    // The frame's palette wins over the global one, and with neither every index falls outside and
    // stays transparent.
    const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    const int paletteSize = palette != nullptr ? palette->ColorCount : 0;

    // The image starts cleared, so skipped indices remain fully transparent.
    juce::Image image (juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    std::vector<GifPixelType> line ((size_t) width);
    for (const int y : gifRowOrder (height, frame.Interlace))
    {
        if (DGifGetLine (gif.get(), line.data(), width) != GIF_OK)
            return {};
        for (int x = 0; x < width; ++x)
        {
            const int index = line[(size_t) x];
            if (index >= paletteSize || index == transparent)
                continue;
            const auto& colour = palette->Colors[index];
            *reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y)) = juce::PixelARGB (255, colour.Red, colour.Green, colour.Blue);
        }
    }
    return image;
}
} // namespace

bool PluginTextureFile::readDimensions (const void* data, size_t size, int& width, int& height)
{
    // Formats are tried in order, PNG, then JPEG, then GIF, and the first one whose header matches
    // sets the size.
    if (data == nullptr)
        return false;
    const auto* d = static_cast<const juce::uint8*> (data);
    return readPngDimensions (d, size, width, height) || readJpegDimensions (d, size, width, height)
        || readGifDimensions (d, size, width, height);
}

PluginTextureFile::Result PluginTextureFile::decode (const void* data, size_t size, const juce::String& name, juce::int64 pixels)
{
    int width = 0, height = 0;
    if (! readDimensions (data, size, width, height))
        return { {}, "\"" + name + "\" is not a PNG, JPEG or GIF image." };
    if (width <= 0 || height <= 0)
        return { {}, "\"" + name + "\" has no pixels." };
    if (width > maximumSide || height > maximumSide)
        return { {}, "\"" + name + "\" is " + juce::String (width) + " x " + juce::String (height) + " pixels; textures may be at most " + juce::String (maximumSide) + " x " + juce::String (maximumSide) + "." };
    // The product is taken in 64 bits so that large sides cannot overflow int.
    if ((juce::int64) width * height > pixels)
        return { {}, "\"" + name + "\" is " + juce::String (width) + " x " + juce::String (height) + " pixels; images may have at most " + juce::String (pixels) + " pixels here." };

    juce::Image image;
    // The stream wraps the bytes without copying them.
    juce::MemoryInputStream probe (data, size, false);
    if (juce::PNGImageFormat().canUnderstand (probe))
    {
        image = decodePng (data, size);
    }
    else if (probe.setPosition (0); juce::JPEGImageFormat().canUnderstand (probe))
    {
        image = decodeJpeg (data, size, maximumSide);
    }
    else
    {
        image = decodeGif (static_cast<const juce::uint8*> (data), size);
    }
    // The decoded size is checked again, because a decoder's result need not match the header.
    if (image.isValid() && image.getWidth() <= maximumSide && image.getHeight() <= maximumSide)
        return { image, {} };
    return { {}, "\"" + name + "\" could not be decoded." };
}

PluginTextureFile::Result PluginTextureFile::load (const juce::File& file, juce::int64 pixels)
{
    const auto name = shownText (file.getFileName());
    juce::MemoryBlock block;
    // Each read outcome becomes its own message; only a missing file is named by its full path.
    switch (PluginUntrustedFile::readRegularFile (file, maximumFileBytes, block))
    {
        case PluginUntrustedFile::Read::ok: break;
        case PluginUntrustedFile::Read::missing: return { {}, "\"" + shownPath (file) + "\" does not exist." };
        case PluginUntrustedFile::Read::folder:
        case PluginUntrustedFile::Read::notRegular: return { {}, "\"" + name + "\" is not a regular file." };
        case PluginUntrustedFile::Read::tooLarge:
            // The limit is shown in whole megabytes by integer division.
            return { {}, "\"" + name + "\" is larger than " + juce::String (maximumFileBytes / (1024 * 1024)) + " MB." };
        case PluginUntrustedFile::Read::unreadable:
        default: return { {}, "\"" + name + "\" could not be read." };
    }
    return decode (block.getData(), block.getSize(), name, pixels);
}
