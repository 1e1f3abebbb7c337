/*
 * Builds a triangle batch on the CPU and uploads it into GL buffers the caller owns for one
 * indexed draw. setViewport fixes the pixel-to-clip mapping that addVertex applies, so it has to
 * be set before vertices are added. The batch is filled with clear, then addVertex and
 * addTriangle, and draw sends it out with the given attribute layout. Each vertex is 15 floats:
 * clip position, RGBA, u and v, a rect, a texture row, a bucket count and a bucket offset.
 */
#include <qiv_loudness/editor/LoudnessGLMesh.h>

using namespace juce::gl;

void LoudnessGLMesh::setViewport (int width, int height) noexcept
{
    // Clamping to 1 stops addVertex from dividing by zero or by a negative size.
    viewportWidth = std::max (1, width);
    viewportHeight = std::max (1, height);
}

void LoudnessGLMesh::clear (bool fullScreenQuad)
{
    vertices.clear();
    indices.clear();
    if (! fullScreenQuad)
        return;

    // These corners are already in clip space, so they skip addVertex's pixel mapping. They get
    // white, zero u and v, and a zero rect, which differs from addVertex's default rect of (1, 1,
    // 1, 1).
    const float corners[4][2] { { -1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } };
    for (const auto& corner : corners)
        vertices.insert (vertices.end(), { corner[0], corner[1], 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                           0.0f, 0.0f, 0.0f });
    // The two triangles 0-1-2 and 0-2-3 cover the whole quad.
    indices = { 0, 1, 2, 0, 2, 3 };
}

std::uint32_t LoudnessGLMesh::addVertex (float x, float y, juce::Colour colour, float u, float v, std::optional<Rect> rect,
                                         int textureRow, float bucketCount, float bucketOffset)
{
    // The index is read before the append, so it is the new vertex's own position.
    const auto index = (std::uint32_t) getNumVertices();
    const Rect r = rect.value_or (Rect { 1.0f, 1.0f, 1.0f, 1.0f });
    // Pixels map to clip space as 2x/width - 1. With a width of 200, x = 50 gives -0.5. y maps the
    // same way, so y = 0 is the bottom edge.
    vertices.insert (vertices.end(), { 2.0f * x / (float) viewportWidth - 1.0f, 2.0f * y / (float) viewportHeight - 1.0f,
                                       colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha(),
                                       u, v, r[0], r[1], r[2], r[3], (float) textureRow, bucketCount, bucketOffset });
    return index;
}

void LoudnessGLMesh::addTriangle (std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    indices.insert (indices.end(), { a, b, c });
}

void LoudnessGLMesh::draw (GLuint vertexBuffer, GLuint indexBuffer, size_t& vertexCapacity, size_t& indexCapacity,
                           const LoudnessShaderAttributes& attributes) const
{
    if (vertices.empty() || indices.empty())
        return;

    const auto upload = [] (GLenum target, GLuint buffer, size_t& capacity, const void* data, size_t bytes) {
        glBindBuffer (target, buffer);
        // A buffer is reallocated only when it is too small, and capacity never shrinks. A later,
        // smaller batch reuses the larger store through glBufferSubData from offset 0.
        if (capacity < bytes)
        {
            glBufferData (target, (GLsizeiptr) bytes, data, GL_DYNAMIC_DRAW);
            capacity = bytes;
        }
        else
        {
            glBufferSubData (target, 0, (GLsizeiptr) bytes, data);
        }
    };
    upload (GL_ARRAY_BUFFER, vertexBuffer, vertexCapacity, vertices.data(), vertices.size() * sizeof (float));
    // Both buffers stay bound after upload, so glDrawElements reads indices from offset 0 (the
    // nullptr) of this element buffer.
    upload (GL_ELEMENT_ARRAY_BUFFER, indexBuffer, indexCapacity, indices.data(), indices.size() * sizeof (std::uint32_t));

    // enable runs after the vertex buffer is bound, so any attribute pointers it sets refer to
    // this buffer.
    attributes.enable();
    glDrawElements (GL_TRIANGLES, (GLsizei) indices.size(), GL_UNSIGNED_INT, nullptr);
    attributes.disable();
}
