// The shader programs of the editor's OpenGL frame pipeline: per program the optional vertex
// attributes (one layout for every pass) and uniforms, the slot that owns a built program, and
// the request record of a raster layer.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <memory>
#include <optional>

/** The seven vertex attributes; a handle exists only when the program uses the attribute. */
class LoudnessShaderAttributes
{
public:
    enum Id
    {
        position,     ///< 2 floats at byte 0: clip-space x, y
        colorAttr,    ///< 4 floats at byte 8: red, green, blue, alpha 0..1
        texcoord,     ///< 2 floats at byte 24
        rect,         ///< 4 floats at byte 32: left, top, right, bottom in mesh pixels
        textureRow,   ///< 1 float at byte 48: raster buffer row
        bucketCount,  ///< 1 float at byte 52: texels in the row
        bucketOffset, ///< 1 float at byte 56: scroll as a fraction of the row
        numAttributes
    };

    static constexpr int floatsPerVertex = 15;
    static constexpr int stride = floatsPerVertex * (int) sizeof (float);

    static const char* getName (int id) noexcept;
    static int getSize (int id) noexcept;
    static int getOffset (int id) noexcept;

    explicit LoudnessShaderAttributes (const juce::OpenGLShaderProgram& program);

    bool has (int id) const noexcept { return locations[(size_t) id] >= 0; }
    /** Points every present attribute into the bound vertex buffer and enables it. */
    void enable() const;
    void disable() const;

private:
    std::array<GLint, numAttributes> locations;
};

/** The uniforms of a visualization program (the shared thirteen, then the eight of the raster,
    delta and panel stages, then the light texture of the PIXEL_LIGHTS variants); setting an
    absent one does nothing. */
class LoudnessVisualizationUniforms
{
public:
    enum Id
    {
        resolution,
        hud,
        center,
        rectOverscan,
        rectInner,
        rectOuter,
        background,
        foreground,
        sourceTexture,
        panelTexture,
        meterTexture,
        themeParam,
        mousePos,
        bandBounds,
        bandColor,
        traceParam,
        traceLine,
        deltaFieldWeight,
        deltaFieldParam,
        shaderParam,
        panelParam,
        lightTexture,
        numUniforms
    };
    static constexpr int numSharedUniforms = mousePos + 1;

    static const char* getName (int id) noexcept;

    explicit LoudnessVisualizationUniforms (const juce::OpenGLShaderProgram& program);

    bool has (int id) const noexcept { return locations[(size_t) id] >= 0; }
    void set (int id, float x) const;
    void set (int id, float x, float y) const;
    void set (int id, float x, float y, float z, float w) const;
    void set (int id, juce::Colour colour) const;
    void setSampler (int id, int unit) const;

private:
    std::array<GLint, numUniforms> locations;
};

/** One of the fifteen program slots: empty when its program did not build. */
struct LoudnessShaderSlot
{
    std::unique_ptr<juce::OpenGLShaderProgram> program;
    std::unique_ptr<LoudnessShaderAttributes> attributes;
    std::unique_ptr<LoudnessVisualizationUniforms> uniforms;
    juce::String name;  ///< its place in the shader document, for the log
    juce::String error; ///< why the slot is empty
    bool skipReported = false;

    bool isReady() const noexcept { return program != nullptr; }
    void reset();
};

/** What a renderer asks of one raster layer (render pixels, y up). */
struct LoudnessRasterLayerRequest
{
    juce::Rectangle<float> overscan;   ///< the rectangle the row's texels span
    juce::Rectangle<float> inner;      ///< the visible part; outside it along the main axis nothing is drawn
    juce::Rectangle<float> outer;      ///< the group rectangle for the edge shading; none: the inner one
    juce::Colour colour;               ///< trace colour
    float texelCount = 0.0f;           ///< texels in the row
    float scroll = 0.0f;               ///< bucket offset, a fraction of the row
    const float* texels = nullptr;     ///< texelCount x 4 floats (index, top, bottom, flag)
    bool vertical = false;
    bool notDelta = false;
    bool shaderParameterSwitch = false; ///< the second shader parameter becomes 0
    bool upload = true;
    bool dotted = false;
    bool traceDot = false;
    float opacity = 1.0f;              ///< multiplies the third shader parameter (trace thickness)
    float bandLow = 0.0f;
    float bandHigh = 0.0f;
    juce::Colour bandColour;
    bool bandOn = false;
};
