// What the processor needs of an open editor, so the processor builds without the GUI library:
// the coalesced refresh request, posted command messages and, in capture runs, the frames. The
// editor registers itself with its processor when it is built and removes itself when it goes.
#pragma once

#include <juce_graphics/juce_graphics.h>

class LoudnessEditorHandle
{
public:
    virtual ~LoudnessEditorHandle() = default;

    /** Thread-safe refresh request; at most one plain and one full request stay pending. */
    virtual void postUpdate (bool full) = 0;
    /** Posts a command message to the editor (any thread): 3 resets the slot and panel selectors. */
    virtual void postEditorCommand (int command) = 0;

    /** Capture runs (message thread): whether frames can be drawn, drawing one and waiting for
        it, and the image it left for a capture format (none when the format has none). */
    virtual bool isCaptureRendererReady() const { return false; }
    virtual bool renderCaptureFrame() { return false; }
    virtual juce::Image getCaptureImage (int /*captureType*/) { return {}; }
    /** Capture runs: what the peak meter shows in the next frame (dB), from the render's blocks. */
    virtual void setCaptureMeterLevels (float /*outputPeakDb*/, float /*peakHoldDb*/, float /*gainDb*/) {}
};
