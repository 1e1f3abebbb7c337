// What the processor needs of an open editor, so the processor builds without the GUI library:
// the coalesced refresh request and posted command messages. The editor registers itself with
// its processor when it is built and removes itself when it goes.
#pragma once

class LoudnessEditorHandle
{
public:
    virtual ~LoudnessEditorHandle() = default;

    /** Thread-safe refresh request; at most one plain and one full request stay pending. */
    virtual void postUpdate (bool full) = 0;
    /** Posts a command message to the editor (any thread): 3 resets the slot and panel selectors. */
    virtual void postEditorCommand (int command) = 0;
};
