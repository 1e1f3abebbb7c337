// The editor's triangle batch: vertices of the one layout every pass uses (15 floats, see
// LoudnessShaderAttributes) and 32-bit indices, three per triangle. Positions are given in
// mesh pixels (y up) and stored in clip space. The GL buffers belong to the editor; draw only
// grows them.
#pragma once

#include <qiv_loudness/editor/LoudnessShaderProgram.h>

#include <juce_opengl/juce_opengl.h>

#include <cstdint>
#include <optional>
#include <vector>

class LoudnessGLMesh
{
public:
    /** left, top, right, bottom in mesh pixels. */
    using Rect = std::array<float, 4>;

    void setViewport (int width, int height) noexcept;
    int getViewportWidth() const noexcept { return viewportWidth; }
    int getViewportHeight() const noexcept { return viewportHeight; }

    /** Empties the batch; with fullScreenQuad it holds the quad (-1, 1), (1, 1), (1, -1), (-1, -1). */
    void clear (bool fullScreenQuad);
    /** Appends a vertex and returns its index; rect none stands for (1, 1, 1, 1). */
    std::uint32_t addVertex (float x, float y, juce::Colour colour, float u, float v, std::optional<Rect> rect, int textureRow,
                             float bucketCount, float bucketOffset);
    void addTriangle (std::uint32_t a, std::uint32_t b, std::uint32_t c);

    int getNumVertices() const noexcept { return (int) (vertices.size() / LoudnessShaderAttributes::floatsPerVertex); }
    const std::vector<float>& getVertexData() const noexcept { return vertices; }
    const std::vector<std::uint32_t>& getIndices() const noexcept { return indices; }

    /** Uploads into the bound buffers (growing a buffer whose capacity is too small, else
        updating it in place) and draws the triangles with the program's attributes. An empty
        batch issues no GL call. */
    void draw (GLuint vertexBuffer, GLuint indexBuffer, size_t& vertexCapacity, size_t& indexCapacity,
               const LoudnessShaderAttributes& attributes) const;

private:
    int viewportWidth = 1;
    int viewportHeight = 1;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
};
