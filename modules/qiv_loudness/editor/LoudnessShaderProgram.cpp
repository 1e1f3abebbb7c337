/*
 * Maps the attribute and uniform enums of the header to their shader names, and for attributes to
 * their float count and byte offset. The constructors look up each location once from a linked
 * program. Later calls bind or set only the entries that program actually uses. All seven
 * attributes share one interleaved vertex of 15 floats. enable() points each present one into the
 * currently bound buffer, and disable() turns the same ones off again. A slot's reset() drops the
 * location tables, then the program, then its error state.
 */
#include <qiv_loudness/editor/LoudnessShaderProgram.h>

using namespace juce::gl;

namespace
{
struct AttributeLayout
{
    const char* name;
    int size;
    int offset;
};

// Offsets are bytes inside one vertex: each is the previous offset plus 4 bytes per float of the
// previous size, e.g. texcoord at 24 = 8 + 4 × 4. bucketOffset at 56 ends at byte 60, which is the
// stride of 15 floats × 4.
constexpr AttributeLayout attributeLayouts[] {
    { "position", 2, 0 },
    { "colorAttr", 4, 8 },
    { "texcoord", 2, 24 },
    { "rect", 4, 32 },
    { "textureRow", 1, 48 },
    { "bucketCount", 1, 52 },
    { "bucketOffset", 1, 56 },
};
// Entries are indexed by the Id enum, so the table must have exactly one row per enum value in the
// same order.
static_assert (std::size (attributeLayouts) == LoudnessShaderAttributes::numAttributes);

// The order must match LoudnessVisualizationUniforms::Id, because getName and the constructor
// index this array by id.
constexpr const char* uniformNames[] {
    "resolution",
    "hud",
    "center",
    "rectOverscan",
    "rectInner",
    "rectOuter",
    "background",
    "foreground",
    "sourceTexture",
    "panelTexture",
    "meterTexture",
    "themeParam",
    "mousePos",
    "bandBounds",
    "bandColor",
    "traceParam",
    "traceLine",
    "deltaFieldWeight",
    "deltaFieldParam",
    "shaderParam",
    "panelParam",
    "lightTexture",
};
static_assert (std::size (uniformNames) == LoudnessVisualizationUniforms::numUniforms);
} // namespace

// There is no bounds check, so id must lie in 0 to numAttributes - 1.
const char* LoudnessShaderAttributes::getName (int id) noexcept { return attributeLayouts[id].name; }
int LoudnessShaderAttributes::getSize (int id) noexcept { return attributeLayouts[id].size; }
int LoudnessShaderAttributes::getOffset (int id) noexcept { return attributeLayouts[id].offset; }

// glGetAttribLocation gives -1 for a name the program does not use, and has() treats any negative
// location as absent. The program's context must be current here.
LoudnessShaderAttributes::LoudnessShaderAttributes (const juce::OpenGLShaderProgram& program)
{
    for (int id = 0; id < numAttributes; ++id)
        locations[(size_t) id] = glGetAttribLocation (program.getProgramID(), attributeLayouts[id].name);
}

void LoudnessShaderAttributes::enable() const
{
    for (int id = 0; id < numAttributes; ++id)
    {
        if (! has (id))
            continue;
        const auto location = (GLuint) locations[(size_t) id];
        // The last argument is a byte offset into the bound GL_ARRAY_BUFFER, not a host pointer,
        // so a vertex buffer must be bound before enable() runs.
        glVertexAttribPointer (location, attributeLayouts[id].size, GL_FLOAT, GL_FALSE, stride,
                               reinterpret_cast<const void*> ((size_t) attributeLayouts[id].offset));
        glEnableVertexAttribArray (location);
    }
}

void LoudnessShaderAttributes::disable() const
{
    // This disables exactly the set that enable() turned on for this program.
    for (int id = 0; id < numAttributes; ++id)
        if (has (id))
            glDisableVertexAttribArray ((GLuint) locations[(size_t) id]);
}

//==============================================================================
const char* LoudnessVisualizationUniforms::getName (int id) noexcept { return uniformNames[id]; }

// glGetUniformLocation also yields -1 for uniforms that are not active, which is what makes every
// set() below a no-op for them.
LoudnessVisualizationUniforms::LoudnessVisualizationUniforms (const juce::OpenGLShaderProgram& program)
{
    for (int id = 0; id < numUniforms; ++id)
        locations[(size_t) id] = glGetUniformLocation (program.getProgramID(), uniformNames[id]);
}

void LoudnessVisualizationUniforms::set (int id, float x) const
{
    if (has (id))
        glUniform1f (locations[(size_t) id], x);
}

void LoudnessVisualizationUniforms::set (int id, float x, float y) const
{
    if (has (id))
        glUniform2f (locations[(size_t) id], x, y);
}

void LoudnessVisualizationUniforms::set (int id, float x, float y, float z, float w) const
{
    if (has (id))
        glUniform4f (locations[(size_t) id], x, y, z, w);
}

// The colour is sent as a vec4 of 0..1 components in the order red, green, blue, alpha.
void LoudnessVisualizationUniforms::set (int id, juce::Colour colour) const
{
    set (id, colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha());
}

// The value is a texture unit index, not a texture object id.
void LoudnessVisualizationUniforms::setSampler (int id, int unit) const
{
    if (has (id))
        glUniform1i (locations[(size_t) id], unit);
}

//==============================================================================
void LoudnessShaderSlot::reset()
{
    // The location tables come from the program being deleted, so they are cleared along with it.
    attributes = nullptr;
    uniforms = nullptr;
    program = nullptr; // deletes the GL program; the context must be current
    error.clear();
    skipReported = false;
}
