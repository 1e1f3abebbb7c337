// The editor's OpenGL frame pipeline on the virtual display's Mesa driver: the programs of the
// shader document, frames read back from the window, the renderers' passes, the peak meter as
// the toolkit paints it over a frame, failures inside a frame, the bounded frame wait, closing
// the context, and the error path of an incompatible context (run again by CTest with
// MESA_GL_VERSION_OVERRIDE set to 2.0 and 3.0).
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGLSupport.h"
#include "editor/LoudnessGuiLibrary.h"
#include "gui/LoudnessGui.h"
#include "gui/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace juce::gl;

namespace
{
struct GuiEnvironment : qiv::test::GuiTestEnvironment
{
    void SetUp() override
    {
        GuiTestEnvironment::SetUp();
        LoudnessGuiLibrary::install();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;
        pump (5);
    }
    return true;
}

/** The version MESA_GL_VERSION_OVERRIDE asks for, x 10; 0 without one. */
int versionOverride()
{
    const char* value = std::getenv ("MESA_GL_VERSION_OVERRIDE");
    return value != nullptr ? LoudnessGLSupport::parseVersion (value) : 0;
}

/** A renderer whose every slot runs a test's function, registered for its lifetime. */
struct TestRenderer : LoudnessAudioProcessorEditor::Renderer
{
    explicit TestRenderer (LoudnessAudioProcessorEditor& e) : editor (e) { editor.addRenderer (this); }
    ~TestRenderer() override { editor.removeRenderer (this); }

    void drawRasterFX (GLuint, GLuint) override
    {
        if (raster)
            raster();
    }
    void beginFrame() override
    {
        if (markers)
            markers();
    }
    void render (juce::Graphics& g) override
    {
        if (overlay)
            overlay (g);
    }
    void drawOverlay() override {}
    void releaseResources() override { ++released; }
    void setInfoText (std::string) override {}

    LoudnessAudioProcessorEditor& editor;
    std::function<void()> raster, markers;
    std::function<void (juce::Graphics&)> overlay;
    std::atomic<int> released { 0 };
};

/** A processor with its editor on the virtual display at the default size. */
struct OnScreenEditor
{
    OnScreenEditor()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        show();
    }

    ~OnScreenEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    void show()
    {
        const int before = editor->getContextsCreated();
        editor->addToDesktop (0);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
        contextReady = waitFor ([this, before] { return editor->getContextsCreated() > before; });
    }

    /** The window's pixels of an area (component coordinates, y down) as the last frame left
        them on screen, read from the front buffer on the render thread. */
    juce::Image readWindow (juce::Rectangle<int> area)
    {
        pump (60); // the toolkit paints the components and swaps after the frame
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        std::vector<juce::uint8> pixels ((size_t) (area.getWidth() * area.getHeight() * 4));
        const int windowHeight = editor->getHeight();
        editor->getOpenGLContext().executeOnGLThread (
            [&] (juce::OpenGLContext&) {
                glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
                glReadBuffer (GL_FRONT);
                glPixelStorei (GL_PACK_ALIGNMENT, 1);
                glReadPixels (area.getX(), windowHeight - area.getBottom(), area.getWidth(), area.getHeight(), GL_RGBA,
                              GL_UNSIGNED_BYTE, pixels.data());
                glReadBuffer (GL_BACK);
            },
            true);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto* p = &pixels[(size_t) (((area.getHeight() - 1 - y) * area.getWidth() + x) * 4)];
                image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
            }
        return image;
    }

    juce::Colour readPixel (juce::Point<int> point) { return readWindow ({ point.x, point.y, 1, 1 }).getPixelAt (0, 0); }

    Loudness& engine() { return *processor.getLoudness(); }
    PluginLookAndFeelManager& manager() { return *processor.getLoudness()->getLookAndFeelManager(); }
    LoudnessGui& root() { return *editor->getGuiRoot(); }

    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    bool contextReady = false;
};

[[maybe_unused]] ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not " << expected.toDisplayString (false);
}
} // namespace

//==============================================================================
TEST (LoudnessOpenGL, EveryProgramOfTheShaderDocumentBuildsOnThisDriver)
{
    if (versionOverride() != 0)
        GTEST_SKIP() << "an overridden version is the incompatible path's test";
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    ASSERT_TRUE (editor.isOpenGLUsable());
    EXPECT_GE (editor.getOpenGLVersion(), LoudnessGLSupport::minimumVersion);

    const auto reports = editor.getProgramReports();
    ASSERT_EQ (reports.size(), (size_t) LoudnessAudioProcessorEditor::numPrograms);
    const char* const names[] { "deltaShaders[0]", "deltaShaders[1]", "deltaShaders[2]", "deltaShaders[3]", "deltaShaders[4]",
                                "deltaShaders[5]", "rasterShaders[0]", "rasterShaders[1]", "rasterShaders[2]", "rasterShaders[3]",
                                "nodeltaShader", "nullShader", "thresholdShader", "overlayShader", "panelShader" };
    for (size_t i = 0; i < reports.size(); ++i)
    {
        EXPECT_EQ (reports[i].name, names[i]);
        EXPECT_TRUE (reports[i].built) << reports[i].name << ": " << reports[i].error;
    }

    EXPECT_TRUE (editor.renderFrameAndWait());
    EXPECT_EQ (editor.getRenderWidth(), 1024);
    EXPECT_EQ (editor.getRenderHeight(), 576);
    EXPECT_EQ (editor.getRenderTargetFormat(), "RGB8");
    EXPECT_EQ (editor.getFramesFailed(), 0);
}
