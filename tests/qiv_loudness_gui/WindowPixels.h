// The pixels the last frame left in an editor's window, read back from its OpenGL back buffer.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include <juce_opengl/juce_opengl.h>

#include <vector>

namespace qiv::test
{
/** An area of the window (editor coordinates, y down) as the frame left it: RGBA bytes, rows
    bottom up. */
inline std::vector<juce::uint8> readEditorWindowBytes (LoudnessAudioProcessorEditor& editor, juce::Rectangle<int> area)
{
    std::vector<juce::uint8> pixels ((size_t) (area.getWidth() * area.getHeight() * 4));
    const int windowHeight = editor.getHeight();
    editor.getOpenGLContext().executeOnGLThread (
        [&] (juce::OpenGLContext&) {
            using namespace juce::gl;
            glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
            glReadBuffer (GL_BACK);
            glPixelStorei (GL_PACK_ALIGNMENT, 1);
            glReadPixels (area.getX(), windowHeight - area.getBottom(), area.getWidth(), area.getHeight(), GL_RGBA, GL_UNSIGNED_BYTE,
                          pixels.data());
        },
        true);
    return pixels;
}

/** An area of the window (editor coordinates, y down) as an RGB image. Pump the message loop
    first: the toolkit paints the components and swaps after the frame. */
inline juce::Image readEditorWindow (LoudnessAudioProcessorEditor& editor, juce::Rectangle<int> area)
{
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    const auto pixels = readEditorWindowBytes (editor, area);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto* p = &pixels[(size_t) (((area.getHeight() - 1 - y) * area.getWidth() + x) * 4)];
            image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return image;
}
} // namespace qiv::test
