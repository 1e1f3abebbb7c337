// The editor's OpenGL frame pipeline on the virtual display's Mesa driver: the programs of the
// shader document, frames read back from the window, the renderers' passes, the peak meter as
// the toolkit paints it over a frame, failures inside a frame, the bounded frame wait, closing
// the context, and the error path of an incompatible context (run again by CTest with
// MESA_GL_VERSION_OVERRIDE set to 2.0 and 3.0).
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include "EditorOnDisplay.h"
#include "GlThreadRunner.h"
#include "WindowPixels.h"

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
// The virtual display and the GUI library come from the environment that
// LoudnessAudioProcessorEditorTest.cpp registers for this test program.

using qiv::test::pumpMessages;
using qiv::test::waitUntil;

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
    juce::Rectangle<int> render (juce::Graphics& g) override
    {
        if (overlay)
            overlay (g);
        return g.getClipBounds();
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
    /** prepare: what to change in the processor before the editor opens. */
    explicit OnScreenEditor (const std::function<void (LoudnessAudioProcessor&)>& prepare = {})
    {
        if (prepare)
            prepare (processor);
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        show();
    }

    // The editor goes with its window: its destructor closes the context before the window
    // goes. (Taking the window away under an attached context, with removeFromDesktop, can leave
    // the toolkit an X event for a window whose peer is already gone.)

    void show() { contextReady = qiv::test::showOnDisplay (*editor); }

    /** The window stays; hiding the editor closes its context. */
    void hide()
    {
        editor->setVisible (false);
    }

    /** Asks for a frame and keeps the window it drew, components included (readWindow); false
        when none came within the wait limit. */
    bool renderFrame() { return qiv::test::renderAndReadWindow (*editor, window); }

    /** The window's pixels of an area (component coordinates, y down) as the frame asked for last
        (renderFrame) drew them. */
    juce::Image readWindow (juce::Rectangle<int> area) const { return window.area (area); }

    juce::Colour readPixel (juce::Point<int> point) const { return readWindow ({ point.x, point.y, 1, 1 }).getPixelAt (0, 0); }

    Loudness& engine() { return *processor.getLoudness(); }
    PluginLookAndFeelManager& manager() { return *processor.getLoudness()->getLookAndFeelManager(); }
    LoudnessGui& root() { return *editor->getGuiRoot(); }

    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    bool contextReady = false;
    qiv::test::WindowPicture window;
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

/** The frame pipeline on the display's own driver. An overridden version is the incompatible
    path's test (LoudnessOpenGLOverrides, which CTest runs again under Mesa's overrides). */
class LoudnessOpenGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (versionOverride() != 0)
            GTEST_SKIP() << "an overridden version is the incompatible path's test";
    }
};

//==============================================================================
TEST_F (LoudnessOpenGL, EveryProgramOfTheShaderDocumentBuildsOnThisDriver)
{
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

    EXPECT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_EQ (editor.getRenderWidth(), 1024);
    EXPECT_EQ (editor.getRenderHeight(), 576);
    EXPECT_EQ (editor.getRenderTargetFormat(), "RGB8");
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, TheFrameShowsThePeakMeterSegmentsInTheirColours)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);

    // Through the timer's path: the meter takes the values over at a tick and repaints with a
    // frame the timer asks for (then, or at a later tick); the frame after that shows them.
    auto& meter = screen.root().getPeakMeter();
    const auto showLevels = [&screen, &meter] {
        screen.root().tick();
        return waitUntil ([&meter] { return ! meter.isRepaintDue(); }) && screen.renderFrame();
    };

    // Output peak -5.9 dB, held peak above 0 dBFS, gain raised by 10 dB.
    auto& engine = screen.engine();
    engine.outputPeakDb = -5.9f;
    engine.outputPeakHoldDb = 0.5f;
    engine.gainDb = 10.0f;
    ASSERT_TRUE (showLevels());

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
        const auto expected = level > -5.9f ? off : level >= -6.0f ? hot
                                                                   : source;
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
    ASSERT_TRUE (showLevels());
    const auto silent = screen.readWindow (bounds);
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 4), normal));
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 12), off));
    EXPECT_TRUE (near (silent.getPixelAt (w / 2, 12 + 4 * (leds - 1)), off));
    EXPECT_TRUE (near (silent.getPixelAt (w - 1, h - 5), frame)) << "the outline, no gain strip";
}

TEST_F (LoudnessOpenGL, RenderersDrawThroughTheirPasses)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    const auto area = screen.root().getVisualizationArea();
    const int H = editor.getHeight();
    ASSERT_TRUE (screen.renderFrame());
    const auto before = screen.readWindow (area);

    TestRenderer renderer (editor);
    // The 2-D layer: a green box in component coordinates (y down), inside the view below the
    // page's tab bar and header.
    renderer.overlay = [] (juce::Graphics& g) {
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 150, 50, 30);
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
    ASSERT_TRUE (screen.renderFrame());
    const auto after = screen.readWindow (area);
    const auto at = [&area] (const juce::Image& image, int x, int y) { return image.getPixelAt (x - area.getX(), y - area.getY()); };

    ASSERT_TRUE (area.contains (juce::Rectangle<int> (100, 140, 600, 300)));
    EXPECT_TRUE (near (at (after, 125, 165), juce::Colours::lime, 1)) << "the overlay composite keeps its colour and orientation";
    EXPECT_TRUE (near (at (after, 125, 145), at (before, 125, 145), 8)) << "nothing above the box";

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

TEST (LoudnessOpenGLOverrides, FloatPrecisionsRenderIntoARenderableFormat)
{
    if (versionOverride() != 0 && versionOverride() < LoudnessGLSupport::minimumVersion)
        GTEST_SKIP() << "an overridden version is the incompatible path's test";
    struct Restore
    {
        ~Restore() { LoudnessUserSettings::access()->renderBPP = 8; }
    } restore;
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    TestRenderer renderer (editor);
    renderer.overlay = [] (juce::Graphics& g) {
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 100, 50, 30);
    };

    // Float RGB targets are not renderable on every driver: then RGBA of the same precision, and
    // 8-bit RGBA where no float format is. CTest runs this again with Mesa's float textures off.
    const char* extensions = std::getenv ("MESA_EXTENSION_OVERRIDE");
    const bool noFloat = extensions != nullptr && juce::String (extensions).contains ("-GL_ARB_texture_float");
    const std::pair<int, juce::StringArray> cases[] { { 16, noFloat ? juce::StringArray { "RGBA8" } : juce::StringArray { "RGB16F", "RGBA16F" } },
                                                      { 32, noFloat ? juce::StringArray { "RGBA8" } : juce::StringArray { "RGB32F", "RGBA32F" } },
                                                      { 8, { "RGB8" } } };
    for (const auto& [bpp, formats] : cases)
    {
        LoudnessUserSettings::access()->renderBPP = bpp;
        ASSERT_TRUE (screen.renderFrame());
        EXPECT_TRUE (formats.contains (editor.getRenderTargetFormat())) << bpp << ": " << editor.getRenderTargetFormat();
        // Above 8 bits the frame is composed in the third target and then copied to the window.
        EXPECT_TRUE (near (screen.readPixel ({ 125, 115 }), juce::Colours::lime, 1)) << bpp;
    }
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, AProgramThatDoesNotBuildOnlyDisablesItsPass)
{
    // The engine's copy of the shader document, damaged before the editor opens: a panel stage
    // that does not compile, a feedback stage that is missing.
    OnScreenEditor screen ([] (LoudnessAudioProcessor& processor) {
        auto& documents = const_cast<LoudnessGlobalDocuments&> (processor.getLoudness()->getDocuments());
        auto document = juce::JSON::parse (documents.shadersText);
        if (auto* shaders = document.getProperty ("shaders", {}).getDynamicObject())
        {
            shaders->setProperty ("panelShader", "void main() { gl_FragColor = undeclared; }");
            shaders->removeProperty ("nodeltaShader");
        }
        documents.shadersText = juce::JSON::toString (document);
        processor.getLoudness()->setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false);
    });
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    ASSERT_TRUE (editor.isOpenGLUsable());

    for (const auto& report : editor.getProgramReports())
    {
        const bool broken = report.name == "panelShader" || report.name == "nodeltaShader";
        EXPECT_EQ (report.built, ! broken) << report.name;
        EXPECT_EQ (report.error.isNotEmpty(), broken) << report.name << ": " << report.error;
    }

    // The other passes still run, the components are painted over them.
    TestRenderer renderer (editor);
    renderer.overlay = [] (juce::Graphics& g) {
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 100, 50, 30);
    };
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE (screen.renderFrame());
    EXPECT_EQ (editor.getFramesFailed(), 0);
    EXPECT_TRUE (near (screen.readPixel ({ 125, 115 }), juce::Colours::lime, 1));
}

TEST_F (LoudnessOpenGL, AnErrorInsideAFrameSkipsThatFrameOnly)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    TestRenderer renderer (editor);

    // The toolkit paints the components into a buffer of its own after the frame's passes, also
    // after a failed one. A new size makes that buffer anew, so every component is painted in
    // the failed frame: the painting must not take that frame's state.
    std::function<void()> empty;
    renderer.raster = [&] { empty(); }; // raises std::bad_function_call on the render thread
    editor.setSize (editor.getWidth() + 8, editor.getHeight());
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_GE (editor.getFramesFailed(), 1);

    renderer.raster = [] { throw std::out_of_range ("circular_buffer"); };
    const int failed = editor.getFramesFailed();
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_GT (editor.getFramesFailed(), failed);

    // The next frames render in full again, the components over them.
    renderer.raster = nullptr;
    renderer.overlay = [] (juce::Graphics& g) {
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 100, 50, 30);
    };
    const int rendered = editor.getFramesRendered();
    const int failures = editor.getFramesFailed();
    ASSERT_TRUE (screen.renderFrame());
    EXPECT_GT (editor.getFramesRendered(), rendered);
    EXPECT_EQ (editor.getFramesFailed(), failures);
    EXPECT_TRUE (near (screen.readPixel ({ 125, 115 }), juce::Colours::lime, 1));
    auto& meter = screen.root().getPeakMeter();
    EXPECT_TRUE (near (screen.readPixel (editor.getLocalArea (&meter, juce::Rectangle<int> (meter.getWidth() / 2, 10, 1, 1)).getPosition()),
                       screen.manager().getColour (1)));
}

TEST_F (LoudnessOpenGL, TheFrameWaitIsBoundedAndOutlivesTheEditor)
{
    {
        // No context (not on screen): returns at once, not at its limit.
        LoudnessAudioProcessor processor ("QivLoudnessMeter");
        std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (editor->renderFrameAndWait (qiv::test::waitLimitMs));
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) qiv::test::waitLimitMs);
    }

    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;

    // Every context renders on the toolkit's one render thread: a job of another context that
    // does not lock the message thread keeps the editor's frame from starting.
    qiv::test::GlThreadRunner other;
    ASSERT_TRUE (other.run ([] {}));
    const auto occupyRenderThread = [&other] (std::function<void()> job) {
        auto started = std::make_shared<std::atomic<bool>> (false);
        other.getContext().executeOnGLThread (
            [started, job] (juce::OpenGLContext&) {
                *started = true;
                job();
            },
            false);
        return waitUntil ([started] { return started->load(); });
    };

    {
        std::atomic<bool> release { false };
        ASSERT_TRUE (occupyRenderThread ([&release] {
            while (! release)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }));
        // The wait ends at its own short limit, long before the test's; the read it asked for at
        // the end of its frame goes with it: the frame that answers the request later runs none.
        auto readLate = std::make_shared<std::atomic<bool>> (false);
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (editor.renderFrameAndWait (50, [readLate] { *readLate = true; }));
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) qiv::test::waitLimitMs);
        release = true;
        EXPECT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
        EXPECT_FALSE (readLate->load()) << "the read of a request that timed out";
    }

    // An answered request's read has run on the render thread when the wait returns.
    std::thread::id readOn;
    EXPECT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs, [&readOn] { readOn = std::this_thread::get_id(); }));
    EXPECT_NE (readOn, std::thread::id());
    EXPECT_NE (readOn, std::this_thread::get_id());

    // From another thread while the message thread runs: the frame wakes the wait, long before
    // its limit (twice the test's).
    std::atomic<int> result { -1 };
    std::thread capture ([&] { result = editor.renderFrameAndWait (2 * qiv::test::waitLimitMs) ? 1 : 0; });
    EXPECT_TRUE (waitUntil ([&] { return result.load() >= 0; }));
    capture.join();
    EXPECT_EQ (result.load(), 1);

    // The editor is deleted by a message dispatched while the message thread waits for a frame;
    // the render thread stays busy until the deletion starts (which waits for it), so the frame
    // cannot come first.
    auto deleting = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (occupyRenderThread ([deleting] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        while (! *deleting && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));
    auto* doomed = screen.editor.get();
    juce::MessageManager::callAsync ([&screen, deleting] {
        *deleting = true;
        screen.editor = nullptr;
    });
    EXPECT_FALSE (doomed->renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_EQ (screen.editor, nullptr);
}

TEST_F (LoudnessOpenGL, InterfaceChangesWhileFramesRenderNeverDeadlock)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    // Frames hold the render lock while they run; publishing the pointers takes it on the
    // message thread. Frames come from the GUI's timer and from a capture-like thread at once.
    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::thread capture ([&] {
        while (! stop)
            if (editor.renderFrameAndWait (qiv::test::waitLimitMs))
                ++frames;
    });
    // Every change repaints the GUI root, so the toolkit locks the message thread for most
    // frames; resizing makes frames rebuild their targets and post refreshes back; the meter's
    // values move, so the timer's ticks repaint it too. A deadlock ends the loop by its limit.
    auto& engine = *editor.getLoudness();
    const auto start = juce::Time::getMillisecondCounter();
    int changes = 0, resizes = 0;
    while ((changes < 200 || frames.load() < 20 || resizes < 4) && juce::Time::getMillisecondCounter() - start < (juce::uint32) qiv::test::waitLimitMs)
    {
        editor.setInterfaces (editor.getLoudness(), editor.getProcessor(), editor.getAudioFile(), &editor);
        engine.outputPeakDb = -30.0f + (float) (changes % 30);
        if (changes % 40 == 20)
        {
            editor.setSize (1100, 620);
            ++resizes;
        }
        else if (changes % 40 == 0)
        {
            editor.setSize (1024, 576);
        }
        ++changes;
        pumpMessages (2);
    }
    stop = true;
    capture.join();
    EXPECT_GE (changes, 200);
    EXPECT_GE (frames.load(), 20);
    EXPECT_GE (resizes, 4);
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, ResizingRebuildsTheTargetsButKeepsTheImages)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));

    // The render thread's copies of the look-and-feel images, as the frames use them.
    const auto contextImages = [&editor, &screen] {
        std::vector<juce::Image> images;
        editor.getOpenGLContext().executeOnGLThread (
            [&] (juce::OpenGLContext&) {
                for (int slot = 0; slot < PluginLookAndFeelManager::numImageSlots; ++slot)
                    images.push_back (screen.manager().getImage (slot, true));
            },
            true);
        return images;
    };
    const auto before = contextImages();
    for (const auto& image : before)
        ASSERT_TRUE (image.isValid());

    const int fullUpdates = screen.root().getCommandCount (1);
    editor.setSize (1100, 620);
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_EQ (editor.getRenderWidth(), 1100);
    EXPECT_EQ (editor.getRenderHeight(), 620);
    EXPECT_TRUE (waitUntil ([&] { return screen.root().getCommandCount (1) > fullUpdates; })) << "a full GUI update";

    // Drawing the images again would hold the message thread for a long time on a software
    // driver: they do not depend on the size and stay as they were.
    const auto after = contextImages();
    ASSERT_EQ (after.size(), before.size());
    for (size_t slot = 0; slot < after.size(); ++slot)
        EXPECT_TRUE (after[slot] == before[slot]) << "slot " << slot;
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, ClosingAContextReleasesEveryObjectEachTime)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    TestRenderer renderer (editor);

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
        EXPECT_TRUE (editor.isOpenGLUsable());
        const int released = renderer.released;
        screen.hide(); // the context closes
        pumpMessages (50);
        const auto report = editor.getClosingReport();
        EXPECT_EQ (report.closings, round);
        EXPECT_GE (report.objectsReleased, 3 * 2 + 2 + 3 + LoudnessAudioProcessorEditor::numPrograms);
        EXPECT_EQ (report.objectsStillAlive, 0);
        EXPECT_EQ (report.error, (GLenum) GL_NO_ERROR);
        EXPECT_EQ (renderer.released, released + 1);
        for (const auto& program : editor.getProgramReports())
            EXPECT_FALSE (program.built) << program.name;

        // A new window brings a new context with fresh objects.
        screen.show();
        ASSERT_TRUE (screen.contextReady);
        EXPECT_EQ (editor.getContextsCreated(), round + 1);
        for (const auto& program : editor.getProgramReports())
            EXPECT_TRUE (program.built) << program.name;
    }
    EXPECT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, RasterLayersFillAtMost64RowsAFrame)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    TestRenderer renderer (editor);

    std::vector<float> texels;
    for (int i = 0; i < 8; ++i)
        texels.insert (texels.end(), { (float) i, 0.5f, 0.0f, 0.0f });
    std::vector<std::vector<bool>> frames;
    renderer.raster = [&] {
        LoudnessRasterLayerRequest request;
        request.overscan = request.inner = { 500.0f, 100.0f, 200.0f, 200.0f };
        request.colour = juce::Colours::blue;
        request.texelCount = 8.0f;
        std::vector<bool> results;
        results.push_back (editor.drawRasterLayer (request)); // upload without texels: no row used
        request.texels = texels.data();
        for (int layer = 0; layer < 66; ++layer)
            results.push_back (editor.drawRasterLayer (request));
        frames.push_back (results);
    };
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    ASSERT_GE (frames.size(), 2u);
    for (const auto& results : frames)
    {
        EXPECT_FALSE (results[0]);
        EXPECT_EQ (std::count (results.begin() + 1, results.begin() + 65, true), 64);
        EXPECT_FALSE (results[65]);
        EXPECT_FALSE (results[66]);
    }
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST_F (LoudnessOpenGL, DeltaRasterLayersRunTheOtherWay)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    const int H = editor.getHeight();
    TestRenderer renderer (editor);

    // The first of 16 buckets reaches 90 %, the others 5 %: a block at the start of the buckets.
    std::vector<float> texels;
    for (int i = 0; i < 16; ++i)
        texels.insert (texels.end(), { (float) i, i == 0 ? 0.9f : 0.05f, 0.0f, 0.0f });
    // Without the delta field the feedback pass does not carry the previous frame over.
    screen.engine().setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false);
    screen.engine().setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false);
    ASSERT_TRUE (screen.renderFrame());
    const auto blank = screen.readWindow ({ 400, H - 420, 320, 320 });

    bool vertical = false, notDelta = true;
    renderer.raster = [&] {
        LoudnessRasterLayerRequest request;
        request.overscan = request.inner = { 400.0f, 100.0f, 320.0f, 320.0f };
        request.colour = juce::Colours::blue;
        request.texelCount = 16.0f;
        request.texels = texels.data();
        request.vertical = vertical;
        request.notDelta = notDelta;
        editor.drawRasterLayer (request);
    };
    const auto blueness = [] (juce::Colour c) { return c.getBlue() - c.getRed(); };

    struct Case
    {
        bool vertical, notDelta;
        juce::Point<int> tall, flat; // inside the 320 x 320 area, y down
    };
    // Horizontal: buckets run left to right, delta layers right to left; the cross axis is up.
    // Vertical: buckets run bottom to top, delta layers top to bottom; the cross axis is right.
    const Case cases[] { { false, true, { 14, 200 }, { 306, 200 } },
                         { false, false, { 306, 200 }, { 14, 200 } },
                         { true, true, { 100, 306 }, { 100, 14 } },
                         { true, false, { 100, 14 }, { 100, 306 } } };
    for (const auto& c : cases)
    {
        vertical = c.vertical;
        notDelta = c.notDelta;
        ASSERT_TRUE (screen.renderFrame());
        const auto image = screen.readWindow ({ 400, H - 420, 320, 320 });
        SCOPED_TRACE (juce::String (c.vertical ? "vertical" : "horizontal") + (c.notDelta ? "" : " delta"));
        EXPECT_GT (blueness (image.getPixelAt (c.tall.x, c.tall.y)), blueness (blank.getPixelAt (c.tall.x, c.tall.y)) + 40);
        EXPECT_LT (blueness (image.getPixelAt (c.flat.x, c.flat.y)), blueness (blank.getPixelAt (c.flat.x, c.flat.y)) + 20);
    }
}

TEST_F (LoudnessOpenGL, MilkModeFeedsTheRasterLayersThroughTheFeedbackPass)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    auto& engine = screen.engine();
    const int H = editor.getHeight();
    TestRenderer renderer (editor);

    // Without a delta field the feedback pass paints the view afresh and reads nothing of the
    // target it comes from: what the raster pass drew before it is gone, what it draws after
    // it stays on top.
    engine.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false);
    engine.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false);
    std::vector<float> texels;
    for (int i = 0; i < 16; ++i)
        texels.insert (texels.end(), { (float) i, 0.9f, 0.0f, 0.0f });
    bool drawLayer = false;
    renderer.raster = [&] {
        if (! drawLayer)
            return;
        LoudnessRasterLayerRequest request;
        request.overscan = request.inner = { 400.0f, 100.0f, 320.0f, 320.0f };
        request.colour = juce::Colours::blue;
        request.texelCount = 16.0f;
        request.texels = texels.data();
        request.notDelta = true;
        editor.drawRasterLayer (request);
    };
    const auto blueness = [] (juce::Colour c) { return c.getBlue() - c.getRed(); };
    const juce::Point<int> inside { 560, H - 200 };

    ASSERT_TRUE (screen.renderFrame());
    const int blank = blueness (screen.readPixel (inside));

    drawLayer = true;
    for (const bool milk : { false, true, false })
    {
        SCOPED_TRACE (milk ? "milk mode" : "plain");
        engine.setBool (PLUGIN_PARAM_BOOL_MILK_MODE, milk);
        ASSERT_TRUE (screen.renderFrame());
        const int shown = blueness (screen.readPixel (inside));
        if (milk)
        {
            EXPECT_LT (shown, blank + 10) << "the layer lies under the feedback";
        }
        else
        {
            EXPECT_GT (shown, blank + 40) << "the layer lies on the feedback";
        }
    }
    engine.setBool (PLUGIN_PARAM_BOOL_MILK_MODE, false);
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessOpenGLOverrides, AnIncompatibleContextOnlyClearsTheWindow)
{
    OnScreenEditor screen;
    ASSERT_TRUE (screen.contextReady);
    auto& editor = *screen.editor;
    const int version = editor.getOpenGLVersion();
    if (const int forced = versionOverride(); forced != 0)
    {
        EXPECT_EQ (version, forced) << "the driver did not take MESA_GL_VERSION_OVERRIDE";
    }

    TestRenderer renderer (editor);
    int rasterCalls = 0;
    renderer.raster = [&rasterCalls] { ++rasterCalls; };
    ASSERT_TRUE (screen.renderFrame()); // frames are answered either way

    const bool usable = version >= 32;
    EXPECT_EQ (editor.isOpenGLUsable(), usable);
    for (const auto& program : editor.getProgramReports())
        EXPECT_EQ (program.built, usable) << program.name;
    if (usable)
    {
        EXPECT_GT (rasterCalls, 0);
        return;
    }

    // No pass ran; the window shows the accent colour where no component paints.
    EXPECT_EQ (rasterCalls, 0);
    EXPECT_EQ (editor.getRenderTargetFormat(), "");
    // A frame after the GUI took in the unusable context (its error text painted).
    ASSERT_TRUE (waitUntil ([&editor] { return ! editor.hasPendingUpdates(); }));
    ASSERT_TRUE (screen.renderFrame());
    const auto area = screen.root().getVisualizationArea();
    EXPECT_TRUE (near (screen.readPixel (area.getCentre().translated (0, 120)), screen.manager().getAccentColour(), 1));
    // The GUI shows the error text in the visualization area, in a red of the output colour's
    // saturation and brightness.
    const auto text = screen.readWindow (area.reduced (8).removeFromTop (24));
    const auto output = screen.manager().getColour (3);
    const auto red = juce::Colour::fromHSV (0.0f, output.getSaturation(), output.getBrightness(), 1.0f);
    int textPixels = 0;
    for (int y = 0; y < text.getHeight(); ++y)
        for (int x = 0; x < text.getWidth(); ++x)
            if (near (text.getPixelAt (x, y), red, 2))
                ++textPixels;
    EXPECT_GT (textPixels, 50);
    EXPECT_EQ (editor.getFramesFailed(), 0);

    // Closing such a context has nothing to release.
    screen.hide();
    pumpMessages (50);
    const auto report = editor.getClosingReport();
    EXPECT_EQ (report.closings, 1);
    EXPECT_EQ (report.objectsReleased, 0);
    EXPECT_EQ (report.error, (GLenum) GL_NO_ERROR);
}
