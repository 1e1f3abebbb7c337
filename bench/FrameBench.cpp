// The editor's OpenGL frame at 1024 x 576 beside a bare toolkit OpenGL context of the same size
// in the same run, and the message-thread cost of the GUI's 16 ms frame timer. Needs a display
// (run it under xvfb-run; on Mesa llvmpipe every frame is drawn by the CPU).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" qiv_frame_bench [frames (default 100)]
//
// Frame times are medians of back-to-back requested frames: the wall time of one request
// (which includes the toolkit painting the components and swapping the previous frame), and for
// the editor also the time of its passes alone. The reference context clears the window and
// has the toolkit paint one empty component over it. The timer path is timed per tick on the
// message thread with unchanged meter values (no repaint) and with changing ones (the meter
// repaints), beside a tick that only asks the bare context for a frame.

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "StandaloneScope.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double microseconds (Clock::duration d)
{
    return std::chrono::duration<double, std::micro> (d).count();
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto start = Clock::now();
    while (! condition())
    {
        if (Clock::now() - start > std::chrono::milliseconds (timeoutMs))
            return false;
        pump (5);
    }
    return true;
}

/** The toolkit's own OpenGL frame: clear, then the components painted over it. */
class BareContext : private juce::OpenGLRenderer
{
public:
    BareContext()
    {
        window.setOpaque (false);
        window.setBounds (0, 0, 1024, 576);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (true);
        context.setContinuousRepainting (false);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.attachTo (window);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~BareContext() override
    {
        context.detach(); // before the window goes
    }

    bool ready() { return waitFor ([this] { return created.load(); }, 20000); }

    /** Requests one frame and waits for it (dispatching messages, as the editor does). */
    bool frame()
    {
        const auto ticket = ++requested;
        context.triggerRepaint();
        const auto start = Clock::now();
        while (completed.load() < ticket)
        {
            if (Clock::now() - start > std::chrono::seconds (2))
                return false;
            pump (1);
        }
        return true;
    }

    void requestFrame() { context.triggerRepaint(); }

private:
    void newOpenGLContextCreated() override { created = true; }
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        const auto ticket = requested.load();
        juce::OpenGLHelpers::clear (juce::Colours::darkgrey);
        completed = ticket;
    }

    juce::Component window;
    juce::OpenGLContext context;
    std::atomic<bool> created { false };
    std::atomic<std::uint64_t> requested { 0 }, completed { 0 };
};

struct FrameTimes
{
    double wall = 0.0, passes = 0.0;
    int failed = 0;
};

FrameTimes timeEditorFrames (LoudnessAudioProcessorEditor& editor, int frames)
{
    std::vector<double> wall, passes;
    for (int i = 0; i < frames + 10; ++i)
    {
        const auto start = Clock::now();
        const bool done = editor.renderFrameAndWait();
        const auto elapsed = Clock::now() - start;
        if (i < 10) // warm-up: targets, textures, the toolkit's own shaders
            continue;
        if (! done)
            return { 0.0, 0.0, frames };
        wall.push_back (microseconds (elapsed));
        passes.push_back (editor.getLastFrameMicroseconds());
    }
    return { median (wall), median (passes), editor.getFramesFailed() };
}

double timeBareFrames (BareContext& bare, int frames)
{
    std::vector<double> wall;
    for (int i = 0; i < frames + 10; ++i)
    {
        const auto start = Clock::now();
        if (! bare.frame())
            return 0.0;
        if (i >= 10)
            wall.push_back (microseconds (Clock::now() - start));
    }
    return median (wall);
}

/** Median message-thread time of one call, called every 16 ms for `ticks` ticks. */
double timeTicks (const std::function<void (int)>& tick, int ticks)
{
    std::vector<double> times;
    for (int i = 0; i < ticks; ++i)
    {
        const auto start = Clock::now();
        tick (i);
        times.push_back (microseconds (Clock::now() - start));
        pump (16); // the frames the tick asked for render meanwhile
    }
    return median (times);
}
} // namespace

int main (int argc, char** argv)
{
    const int frames = argc > 1 ? std::max (1, std::atoi (argv[1])) : 100;
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "qiv_frame_bench needs a display: run it under xvfb-run\n");
        return 2;
    }

    // Settings of a throw-away home, never the user's.
    char pattern[] = "/tmp/qiv-frame-bench-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return 2;
    const std::filesystem::path home (pattern);
    std::filesystem::create_directories (home / ".config");
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    juce::initialiseJuce_GUI();
    {
        // The toolkit opens the display as a standalone program does: Xlib made thread-safe
        // (the render thread talks to the server too) and X errors left to its own handlers.
        qiv::test::StandaloneScope standalone;
        juce::Desktop::getInstance().getDisplays();
    }
    LoudnessGuiLibrary::install();
    int result = 0;
    {
        LoudnessAudioProcessor processor ("QivLoudnessMeter");
        std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        editor->addToDesktop (0);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
        BareContext bare;

        if (! waitFor ([&editor] { return editor->getContextsCreated() > 0; }, 20000) || ! bare.ready())
        {
            std::fprintf (stderr, "no OpenGL context came up\n");
            result = 1;
        }
        else
        {
            std::printf ("OpenGL %.1f, render size %d x %d, target format %s, %d frames per figure\n",
                         editor->getOpenGLVersion() / 10.0, editor->getRenderWidth(), editor->getRenderHeight(),
                         editor->getRenderTargetFormat().toRawUTF8(), frames);

            // Alternate the two, so load on the machine falls on both alike. Both share the
            // toolkit's one render thread: the editor is hidden (its context closed, so its frame
            // timer asks for nothing) while the bare context is timed.
            std::vector<double> editorWall, editorPasses, bareWall;
            int failed = 0;
            for (int round = 0; round < 3 && result == 0; ++round)
            {
                const auto times = timeEditorFrames (*editor, frames);
                editorWall.push_back (times.wall);
                editorPasses.push_back (times.passes);
                failed = times.failed;
                editor->setVisible (false); // closes its context
                bareWall.push_back (timeBareFrames (bare, frames));
                const int contexts = editor->getContextsCreated();
                editor->setVisible (true);
                if (! waitFor ([&editor, contexts] { return editor->getContextsCreated() > contexts; }, 20000))
                    result = 1;
            }
            const double ours = median (editorWall), passes = median (editorPasses), reference = median (bareWall);
            std::printf ("frame, request to done (median of %d, median of 3 rounds):\n", frames);
            std::printf ("  editor pipeline      %9.1f us   (its passes alone %.1f us)\n", ours, passes);
            std::printf ("  bare toolkit context %9.1f us\n", reference);
            std::printf ("  ratio                %9.2f\n", reference > 0.0 ? ours / reference : 0.0);
            if (failed != 0)
            {
                std::printf ("  %d frames failed\n", failed);
                result = 1;
            }

            auto& root = *editor->getGuiRoot();
            auto& engine = *processor.getLoudness();
            const int ticks = 200;
            const double steady = timeTicks ([&root] (int) { root.tick(); }, ticks);
            const double moving = timeTicks (
                [&root, &engine] (int i) {
                    engine.outputPeakDb = -20.0f + (float) (i % 20);
                    engine.gainDb = (float) (i % 7) - 3.0f;
                    root.tick();
                },
                ticks);
            const double bareTick = timeTicks ([&bare] (int) { bare.requestFrame(); }, ticks);
            std::printf ("16 ms timer tick on the message thread (median of %d ticks):\n", ticks);
            std::printf ("  unchanged meter values  %7.2f us\n", steady);
            std::printf ("  changing meter values   %7.2f us   (the meter repaints)\n", moving);
            std::printf ("  bare frame request      %7.2f us\n", bareTick);
        }
    }
    juce::shutdownJuce_GUI();
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
