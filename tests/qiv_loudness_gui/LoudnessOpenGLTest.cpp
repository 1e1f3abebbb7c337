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

#include <algorithm>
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
        them, read on the render thread before the next frame draws. Mesa's software driver
        swaps by copying, so the back buffer still holds the finished frame (components
        included), while its front buffer reads back empty. */
    juce::Image readWindow (juce::Rectangle<int> area)
    {
        pump (60); // the toolkit paints the components and swaps after the frame
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        std::vector<juce::uint8> pixels ((size_t) (area.getWidth() * area.getHeight() * 4));
        const int windowHeight = editor->getHeight();
        editor->getOpenGLContext().executeOnGLThread (
            [&] (juce::OpenGLContext&) {
                glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
                glReadBuffer (GL_BACK);
                glPixelStorei (GL_PACK_ALIGNMENT, 1);
                glReadPixels (area.getX(), windowHeight - area.getBottom(), area.getWidth(), area.getHeight(), GL_RGBA,
                              GL_UNSIGNED_BYTE, pixels.data());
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

TEST (LoudnessOpenGL, TheFrameShowsThePeakMeterSegmentsInTheirColours)
{
    if (versionOverride() != 0)
        GTEST_SKIP() << "an overridden version is the incompatible path's test";
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);

    // Output peak -5.9 dB, held peak above 0 dBFS, gain raised by 10 dB: through the timer's path.
    auto& engine = screen.engine();
    engine.outputPeakDb = -5.9f;
    engine.outputPeakHoldDb = 0.5f;
    engine.gainDb = 10.0f;
    screen.root().tick();
    ASSERT_TRUE (screen.editor->renderFrameAndWait());

    auto& meter = screen.root().getPeakMeter();
    const auto bounds = screen.editor->getLocalArea (&meter, meter.getLocalBounds());
    const auto image = screen.readWindow (bounds);
    const int w = bounds.getWidth(), h = bounds.getHeight();
    const int leds = (h - 12) / 4;
    const float dbPerLed = 40.0f / (float) leds;

    auto& manager = screen.manager();
    const auto source = manager.getColour (0), normal = manager.getColour (1), output = manager.getColour (3);
    const auto withSourceBrightness = [source] (juce::uint32 argb) {
        const juce::Colour hue (argb);
        return juce::Colour::fromHSV (hue.getHue(), hue.getSaturation(), source.getBrightness(), 1.0f);
    };
    const auto hot = withSourceBrightness (0xFFFFA500), over = withSourceBrightness (0xFFFF0000),
               delta = withSourceBrightness (0xFFFFFF00);
    const auto off = normal.interpolatedWith (output, 0.5f);
    const auto frame = output.interpolatedWith (normal, 0.9f);

    // The column fills from the bottom (-40 dB) up to the peak; the top LED stands for 0 dB.
    for (int i = 0; i < leds; ++i)
    {
        const float level = -dbPerLed * (float) i;
        const auto expected = level > -5.9f ? off : level >= -6.0f ? hot : source;
        EXPECT_TRUE (near (image.getPixelAt (w / 2, 12 + 4 * i), expected)) << "LED " << i << " at " << level << " dB";
        if (12 + 4 * i + 2 < h - 2) // the outline covers the last gap
        {
            EXPECT_TRUE (near (image.getPixelAt (w / 2, 12 + 4 * i + 2), normal)) << "gap below LED " << i;
        }
    }
    EXPECT_TRUE (near (image.getPixelAt (w / 2, 4), over)) << "over strip";

    // The gain strip at the right edge: 10 of 40 dB of the column, up from 4 pixels above the bottom.
    const int raise = (int) (10.0f / 40.0f * (float) (h - 12));
    EXPECT_TRUE (near (image.getPixelAt (w - 1, h - 5), delta));
    EXPECT_TRUE (near (image.getPixelAt (w - 1, h - 4 - raise), delta));
    EXPECT_FALSE (near (image.getPixelAt (w - 1, h - 6 - raise), delta));

    // No hold above 0 dBFS and silence: no strip, every LED off.
    engine.outputPeakDb = PeakGRMeter::minusInfinity;
    engine.outputPeakHoldDb = 0.0f;
    engine.gainDb = 0.0f;
    screen.root().tick();
    ASSERT_TRUE (screen.editor->renderFrameAndWait());
    const auto silent = screen.readWindow (bounds);
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 4), normal));
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 12), off));
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 12 + 4 * (leds - 1)), off));
    EXPECT_TRUE (near (silent.getPixelAt (w - 1, h - 5), frame)) << "the outline, no gain strip";
}

TEST (LoudnessOpenGL, RenderersDrawThroughTheirPasses)
{
    if (versionOverride() != 0)
        GTEST_SKIP() << "an overridden version is the incompatible path's test";
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    const auto area = screen.root().getVisualizationArea();
    const int H = editor.getHeight();
    const auto before = screen.readWindow (area);

    TestRenderer renderer (editor);
    // The 2-D layer: a green box in component coordinates (y down).
    renderer.overlay = [] (juce::Graphics& g) {
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 100, 50, 30);
    };
    // Marker geometry in render pixels (y up): a magenta block.
    renderer.markers = [&editor, H] { editor.addMeshRect (300.0f, (float) H - 200.0f, 40.0f, 40.0f, juce::Colours::magenta, 0, 0.0f, 0.0f); };
    // A raster layer: 64 buckets reaching 80 % up, in blue, left of x = 700.
    std::vector<float> texels;
    for (int i = 0; i < 64; ++i)
        texels.insert (texels.end(), { (float) i, 0.8f, 0.0f, 0.0f });
    std::vector<bool> drawn;
    renderer.raster = [&] {
        LoudnessRasterLayerRequest request;
        request.overscan = request.inner = { 500.0f, 100.0f, 200.0f, 200.0f };
        request.colour = juce::Colours::blue;
        request.texelCount = 64.0f;
        request.texels = texels.data();
        request.notDelta = true;
        drawn.push_back (editor.drawRasterLayer (request));
    };
    ASSERT_TRUE (editor.renderFrameAndWait());
    const auto after = screen.readWindow (area);
    const auto at = [&area] (const juce::Image& image, int x, int y) { return image.getPixelAt (x - area.getX(), y - area.getY()); };

    EXPECT_TRUE (near (at (after, 125, 115), juce::Colours::lime, 1)) << "the overlay composite keeps its colour and orientation";
    EXPECT_TRUE (near (at (after, 125, 95), at (before, 125, 95), 8)) << "nothing above the box";

    const auto marker = at (after, 320, 180), markerBefore = at (before, 320, 180);
    EXPECT_GT (marker.getRed() + marker.getBlue() - 2 * marker.getGreen(), markerBefore.getRed() + markerBefore.getBlue() - 2 * markerBefore.getGreen() + 40)
        << marker.toDisplayString (false) << " from " << markerBefore.toDisplayString (false);

    ASSERT_FALSE (drawn.empty());
    EXPECT_EQ (std::count (drawn.begin(), drawn.end(), false), 0);
    const auto fill = at (after, 600, H - 150), fillBefore = at (before, 600, H - 150);
    EXPECT_GT (fill.getBlue() - fill.getRed(), fillBefore.getBlue() - fillBefore.getRed() + 40)
        << fill.toDisplayString (false) << " from " << fillBefore.toDisplayString (false);
    EXPECT_TRUE (near (at (after, 600, H - 290), at (before, 600, H - 290), 8)) << "above the trace: unchanged";
    EXPECT_EQ (editor.getFramesFailed(), 0);
}
