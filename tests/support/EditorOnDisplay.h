// The editor opened on the display (the program's virtual one) with its OpenGL context up. For
// the GUI tests and the frame benchmark; the message-loop waits come with it.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include "MessageLoopWaits.h"

namespace qiv::test
{
/** Puts the editor on the desktop at (0, 0) unless it is there already, and shows it; true once
    a new OpenGL context came up for it (within the wait limit). Showing a hidden editor again
    opens a new context. */
inline bool showOnDisplay (LoudnessAudioProcessorEditor& editor)
{
    const int before = editor.getContextsCreated();
    if (! editor.isOnDesktop())
    {
        editor.addToDesktop (0);
        editor.setTopLeftPosition (0, 0);
    }
    editor.setVisible (true);
    return waitUntil ([&editor, before] { return editor.getContextsCreated() > before; });
}
} // namespace qiv::test
