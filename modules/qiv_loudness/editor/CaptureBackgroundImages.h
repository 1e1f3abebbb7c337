// Fills the look-and-feel manager's four texture slots from the user's texture choices.
#pragma once

class PluginLookAndFeelManager;
struct LoudnessUserSettings;

struct CaptureBackgroundImages
{
    /** On a thread with a current OpenGL context (else false, nothing changes): each slot gets
        the user's file when its "...External" flag is on, else the built-in image; true when any
        slot was drawn anew. `settings` is the locked user-scope record. */
    static bool load (PluginLookAndFeelManager& manager, const LoudnessUserSettings& settings);
};
