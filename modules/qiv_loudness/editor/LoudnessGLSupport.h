// What the editor's OpenGL frame pipeline needs of a context, decided once per context: the
// version (at least 3.2, for GLSL 1.50 with buffer textures and texelFetch, which the raster
// programs read and which the shader translation targets), the entry points it calls, and the
// colour formats its render targets can be made in.
#pragma once

#include <juce_opengl/juce_opengl.h>

namespace LoudnessGLSupport
{
/** Version x 10 needed by the pipeline (3.2). */
constexpr int minimumVersion = 32;

/** The decimal number at the start of a GL_VERSION string, times 10, rounded half away from
    zero ("4.6.0 ..." gives 46, "2.1 Mesa" 21); 0 for no string or no leading number. */
int parseVersion (const char* versionString) noexcept;

/** Whether a GL_RENDERER string names a renderer that draws on the CPU: Mesa's llvmpipe,
    softpipe and swrast, "Software Rasterizer", SwiftShader and the like (any case); false for
    no string. */
bool isSoftwareRenderer (const char* rendererString);

/** Names of the entry points the pipeline calls that this context lacks (empty: all there).
    Call with the context current. */
juce::StringArray findMissingEntryPoints();

/** A colour format of the render targets. */
struct TargetFormat
{
    GLint internalFormat;
    GLenum format;
    GLenum type;
    int precision;     ///< bits per channel: 8, 16 or 32
    const char* name;
};

/** The formats to try for a "renderBPP" value (8, 16 or 32; anything else counts as 8), best
    first: RGB of that precision, then RGBA of that precision (float RGB targets are not
    renderable everywhere), then 8-bit RGBA. */
juce::Array<TargetFormat> candidateFormats (int renderBPP);
} // namespace LoudnessGLSupport
