// What the frame pipeline decides about a context (version, renderer, target formats) and the GL
// mesh: its vertex layout, the marker rectangle, and buffers that grow but never shrink.
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGLMesh.h>
#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "GlThreadRunner.h"

#include <gtest/gtest.h>

using namespace juce::gl;

// parseVersion turns the leading "major.minor" into tenths, major times ten plus the minor rounded
// to one digit: "3.14" gives 31, "10.2" gives 102 and a bare "3" gives 30. Text that does not
// begin with a digit, such as "OpenGL ES 3.2 Mesa", ".5" or an empty string, gives 0.
TEST (LoudnessGLSupport, VersionIsTheLeadingNumberInTenths)
{
    const std::pair<const char*, int> cases[] {
        { "4.6.0 NVIDIA 535.54", 46 },
        { "4.5 (Core Profile) Mesa 22.3.6", 45 },
        { "2.1 Mesa 22.3.6", 21 },
        { "3.0 Mesa", 30 },
        { "3.15", 32 },  // halves round away from zero
        { "3.14", 31 },
        { "10.2", 102 },
        { "3", 30 },
        { "OpenGL ES 3.2 Mesa", 0 },
        { "", 0 },
        { ".5", 0 },
    };
    for (const auto& [text, version] : cases)
        EXPECT_EQ (LoudnessGLSupport::parseVersion (text), version) << text;
    // A null string must also give 0, so callers can pass the raw glGetString result without
    // checking it first.
    EXPECT_EQ (LoudnessGLSupport::parseVersion (nullptr), 0);
}

// isSoftwareRenderer ignores case, as "LLVMPIPE" shows. A hardware name that only mentions LLVM,
// like the radeonsi string, and the bare word "llvm" must both count as hardware.
TEST (LoudnessGLSupport, RenderersThatDrawOnTheCpuAreToldByName)
{
    const std::pair<const char*, bool> cases[] {
        { "llvmpipe (LLVM 15.0.7, 256 bits)", true },
        { "Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true },
        { "softpipe", true },
        { "Mesa DRI swrast", true },
        { "Software Rasterizer", true },
        { "Apple Software Renderer", true },
        { "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true },
        { "GDI Generic", true },
        { "LLVMPIPE", true },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)", false }, // LLVM, not llvmpipe
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "Apple M1", false },
        { "virgl", false },
        { "llvm", false },
        { "", false },
    };
    for (const auto& [name, software] : cases)
        EXPECT_EQ (LoudnessGLSupport::isSoftwareRenderer (name), software) << name;
    EXPECT_FALSE (LoudnessGLSupport::isSoftwareRenderer (nullptr));
}

// The floor uses the same tenths scale as parseVersion, so 32 means OpenGL 3.2.
static_assert (LoudnessGLSupport::minimumVersion == 32);

// candidateFormats lists the target formats to try in order. Depths 16 and 32 try float RGB, then
// float RGBA, then fall back to RGBA8. Depth 8 and an unlisted depth such as 12 get RGB8, then
// RGBA8.
TEST (LoudnessGLSupport, TargetFormatsFallBackToRenderableOnes)
{
    const auto names = [] (int bpp) {
        juce::StringArray result;
        for (const auto& format : LoudnessGLSupport::candidateFormats (bpp))
            result.add (format.name);
        return result.joinIntoString (" ");
    };
    EXPECT_EQ (names (8), "RGB8 RGBA8");
    EXPECT_EQ (names (16), "RGB16F RGBA16F RGBA8");
    EXPECT_EQ (names (32), "RGB32F RGBA32F RGBA8");
    EXPECT_EQ (names (12), "RGB8 RGBA8");
    // Each candidate carries its GL internal format, pixel type and precision in bits. The RGBA8
    // fallback reports precision 8 even when 16 bits were asked for.
    const auto f16 = LoudnessGLSupport::candidateFormats (16);
    EXPECT_EQ (f16[1].internalFormat, (GLint) GL_RGBA16F);
    EXPECT_EQ (f16[1].type, (GLenum) GL_FLOAT);
    EXPECT_EQ (f16[1].precision, 16);
    EXPECT_EQ (f16[2].precision, 8);
}

// clear(true) seeds the mesh with a full-screen quad, and clear(false) leaves it empty.
TEST (LoudnessGLMesh, FullScreenQuadAndVertexLayout)
{
    LoudnessGLMesh mesh;
    mesh.clear (true);
    ASSERT_EQ (mesh.getNumVertices(), 4);
    EXPECT_EQ (mesh.getIndices(), (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
    // The corners run top-left, top-right, bottom-right, bottom-left in clip space, so triangles
    // 0,1,2 and 0,2,3 cover the whole viewport.
    const float corners[4][2] { { -1, 1 }, { 1, 1 }, { 1, -1 }, { -1, -1 } };
    for (int v = 0; v < 4; ++v)
    {
        // A vertex is 15 floats. The first eight are position (2), colour (4) and texture
        // coordinates (2), the next four are the rectangle, and the last three are scalars. The
        // seeded quad is white and has every later field at zero.
        const auto* vertex = &mesh.getVertexData()[(size_t) v * 15];
        EXPECT_EQ (std::vector<float> (vertex, vertex + 15),
                   (std::vector<float> { corners[v][0], corners[v][1], 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }))
            << v;
    }

    mesh.clear (false);
    EXPECT_EQ (mesh.getNumVertices(), 0);
    EXPECT_TRUE (mesh.getIndices().empty());

    // Mesh pixels to clip space; colour channels to 0..1; no rectangle stands for (1, 1, 1, 1).
    mesh.setViewport (200, 100);
    // With a 200 by 100 viewport, x 50 maps to 50 / 100 - 1 = -0.5 and y 75 maps to 75 / 50 - 1 =
    // 0.5, with no flip of the y axis. The channels 255, 0, 51, 102 become 1, 0, 0.2, 0.4.
    // addVertex returns the index of the vertex it appended.
    EXPECT_EQ (mesh.addVertex (50.0f, 75.0f, juce::Colour ((juce::uint8) 255, (juce::uint8) 0, (juce::uint8) 51, (juce::uint8) 102), 0.25f, 0.5f, std::nullopt, 7, 64.0f, 0.5f), 0u);
    EXPECT_EQ (mesh.addVertex (0.0f, 0.0f, juce::Colours::white, 0, 0, LoudnessGLMesh::Rect { 1, 2, 3, 4 }, 0, 0, 0), 1u);
    const auto& data = mesh.getVertexData();
    EXPECT_EQ (std::vector<float> (data.begin(), data.begin() + 15),
               (std::vector<float> { -0.5f, 0.5f, 1.0f, 0.0f, 0.2f, 0.4f, 0.25f, 0.5f, 1, 1, 1, 1, 7.0f, 64.0f, 0.5f }));
    // The second vertex starts at float 15, so floats 23 to 26 are its rectangle fields. They are
    // stored unchanged in pixels, not mapped to clip space.
    EXPECT_EQ (std::vector<float> (data.begin() + 23, data.begin() + 27), (std::vector<float> { 1, 2, 3, 4 }));
    // The last scalar sits at byte 56, which is float 14, the final one of the 15. The 60-byte
    // stride is 15 floats of 4 bytes.
    EXPECT_EQ (LoudnessShaderAttributes::getOffset (LoudnessShaderAttributes::bucketOffset), 56);
}

static_assert (LoudnessShaderAttributes::stride == 60);

// addMeshRect belongs to the editor, so a real processor and editor are built to reach it. Each
// call appends four corners and two triangles to the editor's mesh.
TEST (LoudnessGLMesh, MarkerRectanglesAreTwoTrianglesOfOneRectangle)
{
    LoudnessAudioProcessor processor ("QivLoudnessMeter");
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    auto& mesh = editor->getMesh();
    mesh.setViewport (100, 100);
    mesh.clear (false);
    editor->addMeshRect (10.0f, 20.0f, 30.0f, 40.0f, juce::Colours::red, 3, 16.0f, 0.25f);
    editor->addMeshRect (0.0f, 0.0f, 1.0f, 1.0f, juce::Colours::red, 0, 0.0f, 0.0f);

    // The second rectangle's indices start at 4, so addMeshRect offsets its triangles by the
    // number of vertices already in the mesh.
    ASSERT_EQ (mesh.getNumVertices(), 8);
    EXPECT_EQ (mesh.getIndices(), (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
    // Corners (x, y + h), (x + w, y + h), (x + w, y), (x, y) with texture coordinates that run
    // right to left and bottom to top.
    const float expected[4][4] { { 10, 60, 1, 1 }, { 40, 60, 0, 1 }, { 40, 20, 0, 0 }, { 10, 20, 1, 0 } };
    for (int v = 0; v < 4; ++v)
    {
        const auto* vertex = &mesh.getVertexData()[(size_t) v * 15];
        // With a 100 by 100 viewport, clip = pixels / 50 - 1. For example x 10 gives -0.8 and y +
        // h = 60 gives 0.2.
        EXPECT_FLOAT_EQ (vertex[0], expected[v][0] / 50.0f - 1.0f) << v;
        EXPECT_FLOAT_EQ (vertex[1], expected[v][1] / 50.0f - 1.0f) << v;
        EXPECT_FLOAT_EQ (vertex[6], expected[v][2]) << v;
        EXPECT_FLOAT_EQ (vertex[7], expected[v][3]) << v;
        // Every corner carries the same rectangle as the pixel edges x, y, x + w, y + h (10, 20,
        // 40, 60), not a width and height, followed by the three scalars 3, 16 and 0.25.
        EXPECT_EQ (std::vector<float> (vertex + 8, vertex + 15), (std::vector<float> { 10, 20, 40, 60, 3, 16, 0.25f })) << v;
    }
}

TEST (LoudnessGLMesh, BuffersGrowButNeverShrinkAndAnEmptyMeshDrawsNothing)
{
    qiv::test::GlThreadRunner runner;
    // ASSERT failures inside the lambda return only from the lambda, so ran is checked separately
    // after run.
    bool ran = runner.run ([] {
        juce::OpenGLShaderProgram program (*juce::OpenGLContext::getCurrentContext());
        // The shader declares only position and colorAttr, so LoudnessShaderAttributes can be
        // checked both for attributes it finds and for one it lacks.
        ASSERT_TRUE (program.addVertexShader ("attribute vec2 position; attribute vec4 colorAttr; varying vec4 colour;"
                                              "void main() { colour = colorAttr; gl_Position = vec4 (position, 0.0, 1.0); }"));
        ASSERT_TRUE (program.addFragmentShader ("varying vec4 colour; void main() { gl_FragColor = colour; }"));
        ASSERT_TRUE (program.link());
        const LoudnessShaderAttributes attributes (program);
        EXPECT_TRUE (attributes.has (LoudnessShaderAttributes::position));
        EXPECT_TRUE (attributes.has (LoudnessShaderAttributes::colorAttr));
        EXPECT_FALSE (attributes.has (LoudnessShaderAttributes::rect));
        program.use();

        // A vertex array object is bound first, because core profiles reject attribute setup
        // without one.
        GLuint vertexArray = 0, buffers[2] {};
        glGenVertexArrays (1, &vertexArray);
        glBindVertexArray (vertexArray);
        glGenBuffers (2, buffers);
        // Errors left over from context setup are drained here, so the GL_NO_ERROR check at the
        // end sees only this test's calls.
        while (glGetError() != GL_NO_ERROR)
        {
        }

        size_t vertexBytes = 0, indexBytes = 0;
        LoudnessGLMesh mesh;
        mesh.setViewport (64, 64);
        mesh.clear (false);
        // An empty mesh makes draw skip binding and uploading. The byte counters stay 0 and the
        // generated names are never bound.
        mesh.draw (buffers[0], buffers[1], vertexBytes, indexBytes, attributes);
        // A generated name becomes a buffer only when it is first bound.
        EXPECT_FALSE (glIsBuffer (buffers[0]));
        EXPECT_FALSE (glIsBuffer (buffers[1]));
        EXPECT_EQ (vertexBytes, 0u);

        const auto addRect = [&mesh] (float x) {
            const auto a = mesh.addVertex (x, 0, juce::Colours::red, 0, 0, std::nullopt, 0, 0, 0);
            const auto b = mesh.addVertex (x + 8, 0, juce::Colours::red, 0, 0, std::nullopt, 0, 0, 0);
            const auto c = mesh.addVertex (x + 8, 8, juce::Colours::red, 0, 0, std::nullopt, 0, 0, 0);
            const auto d = mesh.addVertex (x, 8, juce::Colours::red, 0, 0, std::nullopt, 0, 0, 0);
            mesh.addTriangle (a, b, c);
            mesh.addTriangle (a, c, d);
        };
        addRect (0);
        addRect (16);
        mesh.draw (buffers[0], buffers[1], vertexBytes, indexBytes, attributes);
        // After the first upload the counters record the capacities: 8 vertices times the 60-byte
        // stride, and 12 indices of 4 bytes each.
        EXPECT_EQ (vertexBytes, 8u * 60u);
        EXPECT_EQ (indexBytes, 12u * 4u);

        mesh.clear (false);
        addRect (32);
        // A smaller mesh of 4 vertices reuses the existing buffers. The recorded capacity and the
        // real GL buffer size both stay at 480 bytes.
        mesh.draw (buffers[0], buffers[1], vertexBytes, indexBytes, attributes);
        EXPECT_EQ (vertexBytes, 8u * 60u);
        GLint size = 0;
        glBindBuffer (GL_ARRAY_BUFFER, buffers[0]);
        glGetBufferParameteriv (GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ (size, 8 * 60);
        EXPECT_EQ (glGetError(), (GLenum) GL_NO_ERROR);

        glBindVertexArray (0);
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        glDeleteBuffers (2, buffers);
        glDeleteVertexArrays (1, &vertexArray);
    });
    EXPECT_TRUE (ran);
}
