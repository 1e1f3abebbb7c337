// User texture files are outside input: only a regular file is read, its size is read from the
// file's header before any pixel is decoded, and anything above the bounds or not a PNG, JPEG or
// GIF image is refused with a message. PNG, JPEG and GIF are decoded through the system libraries (libpng, libjpeg, giflib)
// on their error-safe paths: the toolkit's own readers crash on some damaged files.
#pragma once

#include <juce_graphics/juce_graphics.h>

class PluginTextureFile
{
public:
    /** Largest width and height accepted. */
    static constexpr int maximumSide = 8192;
    /** Larger files are not read at all. */
    static constexpr juce::int64 maximumFileBytes = 128 * 1024 * 1024;
    /** The most pixels a texture may have (a caller may allow fewer). */
    static constexpr juce::int64 maximumPixels = (juce::int64) maximumSide * maximumSide;

    struct Result
    {
        /** Invalid when the file was refused. */
        juce::Image image;
        /** Why the file was refused; empty on success. */
        juce::String error;
    };

    /** Loads the file, or says why not: a FIFO, device or folder is never read, and an image of
        more than `pixels` pixels is refused before it is decoded. A broken file gives a
        message, never a crash. */
    static Result load (const juce::File& file, juce::int64 pixels = maximumPixels);
    /** The same for data in memory (name only appears in the message). */
    static Result decode (const void* data, size_t size, const juce::String& name, juce::int64 pixels = maximumPixels);

    /** Width and height from a PNG, JPEG or GIF header (for GIF the larger of the screen and the
        first frame); false when the data is none of these or the header is cut short. */
    static bool readDimensions (const void* data, size_t size, int& width, int& height);
};
