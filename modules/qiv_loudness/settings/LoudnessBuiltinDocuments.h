// The factory JSON documents that the program carries: presets, themes, the legacy parameter
// order, the channel-arrangement documents, the range presets with the file-check profiles and
// the GLSL sources of the OpenGL visualization.
#pragma once

#include <array>
#include <juce_core/juce_core.h>
#include <string_view>

struct LoudnessBuiltinDocuments
{
    /** Document names; each is also the top-level key that holds the document's content. */
    static constexpr std::array<std::string_view, 10> names {
        "presets", "themes", "paramsMigration", "channelArrangementPresets", "channelArrangementDefaults", "source", "target",
        "visual", "spl", "shaders"
    };

    /** The ASCII JSON text of a document; empty for an unknown name. */
    static std::string_view get (const juce::String& name);

    /** The parsed document; void for an unknown name. */
    static juce::var parse (const juce::String& name);
};
