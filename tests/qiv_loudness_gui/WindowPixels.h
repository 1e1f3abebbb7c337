// The pixels one frame drew into an editor's window, read from its back buffer at the end of that
// very frame, on the render thread: a frame the toolkit draws on its own before or after the one
// a test asked for never comes into the picture.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include "WaitLimits.h"

#include <juce_opengl/juce_opengl.h>

#include <functional>
#include <vector>

namespace qiv::test
{
/** The whole window as a frame drew it: RGBA bytes, rows bottom up. */
struct WindowPicture
{
    std::vector<juce::uint8> rgba;
    int width = 0, height = 0;

    /** An area (editor coordinates, y down) as an RGB image; outside the window black. */
    juce::Image area (juce::Rectangle<int> r) const
    {
        juce::Image image (juce::Image::ARGB, std::max (1, r.getWidth()), std::max (1, r.getHeight()), true);
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x)
            {
                const int wx = r.getX() + x, wy = height - 1 - (r.getY() + y);
                if (wx < 0 || wx >= width || wy < 0 || wy >= height)
                {
                    image.setPixelAt (x, y, juce::Colours::black);
                    continue;
                }
                const auto* p = &rgba[(size_t) ((wy * width + wx) * 4)];
                image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
            }
        return image;
    }
};

/** Asks the editor for a frame and reads the window that frame left, its components composited,
    before the buffers swap; `alsoRead` runs there too, after the pixels are read (what it reads of
    the editor is then that frame's). False when no frame answered within the limit. */
inline bool renderAndReadWindow (LoudnessAudioProcessorEditor& editor, WindowPicture& picture,
                                 const std::function<void()>& alsoRead = {}, int timeoutMs = waitLimitMs)
{
    WindowPicture read;
    read.width = editor.getWidth();
    read.height = editor.getHeight();
    auto& context = editor.getOpenGLContext();
    const bool drawn = editor.renderFrameAndWait (timeoutMs, [&read, &context, &alsoRead] {
        using namespace juce::gl;
        read.rgba.assign ((size_t) (read.width * read.height * 4), 0);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, context.getFrameBufferID());
        glReadBuffer (GL_BACK);
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (0, 0, read.width, read.height, GL_RGBA, GL_UNSIGNED_BYTE, read.rgba.data());
        if (alsoRead)
            alsoRead();
    });
    if (drawn)
        picture = std::move (read);
    return drawn;
}
} // namespace qiv::test
