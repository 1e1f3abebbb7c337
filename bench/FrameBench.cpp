// The editor's OpenGL frame at 1024 x 576 beside a bare toolkit OpenGL context of the same size
// in the same run, the message-thread cost of the visualization's 16 ms frame timer, and the
// audio thread's block times with and without the editor drawing. Needs a display (run it under
// xvfb-run; on Mesa llvmpipe every frame is drawn by the CPU).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" qiv_frame_bench [frames (default 100)]
//
// The editor shows a full loudness history (10 s of a level-stepped programme, Source over
// Output) with its dB grid, then the combined raster (the histograms of both sets beside the
// history), and 16 ms of new audio arrives before each of its frames, as while metering. Frame
// times are medians of back-to-back requested frames: the wall time of one request (which
// includes the components drawn over the frame and the swap of the previous one), and for the
// editor also the time of its passes alone. The reference context clears the window and has the
// toolkit paint one empty component over it. Beside them, the process's CPU time per frame with
// the passes clipped to what they change and with the same passes over the whole window, and with
// the grid image composited by the editor and drawn by the toolkit's 2-D renderer, and with the
// window's background drawn in one pass and by the clear, feedback and panel passes, and with the
// 2-D overlay image kept while unchanged and drawn every frame, and with the scene kept between
// frames (drawn again only where the layers' tiles changed) and drawn whole, in alternating blocks of frames
// (ratios that load on the machine touches alike). The timer path
// is timed per tick on the message thread with unchanged meter values (no repaint) and with
// changing ones (the meter repaints), beside a tick that only asks the bare context for a frame. The audio thread processes 10 ms
// blocks at real time, first with the editor hidden, then while the message thread requests
// frames back to back; the figures are medians over rounds of each phase's median and worst
// block. Last, the process's CPU time (user + system, all threads) over a fixed interval with the
// editor on screen and its own frame timer at work: idle (nothing fed, once no frame came for a
// while) and live (an audio thread feeding 10 ms blocks at real time, its own CPU time taken out),
// beside the bare context asked for frames at the editor's live frame rate. Live runs also give
// the median and 95th percentile of the time between frames (a frame held back for a slow
// renderer's pause shows there), how many pixels the history moves a frame, and the same
// live figures at each motion interval the frame timer keeps steady (32, 48 and 64 ms).

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "BenchSupport.h"

#include "EditorOnDisplay.h"
#include "LiveMetering.h"
#include "ProgrammeSignal.h"
#include "StandaloneScope.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
using qiv::bench::median;

using Clock = std::chrono::steady_clock;

double microseconds (Clock::duration d)
{
    return std::chrono::duration<double, std::micro> (d).count();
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

    bool ready()
    {
        return qiv::test::waitUntil ([this] { return created.load(); });
    }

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
            qiv::test::pumpMessages (1);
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
    double wall = 0.0, passes = 0.0, visualization = 0.0, layers = 0.0;
    int failed = 0;
};

/** The processor's host blocks of a programme, in turn. */
class Feeder
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 480;

    explicit Feeder (LoudnessAudioProcessor& p) : processor (p), programme (qiv::test::makeProgramme ((int) (rate * 20.0), rate, 5)) {}

    void blocks (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, programme, c, position, block);
            position = (position + block) % (programme.getNumSamples() - block);
            processor.processBlock (buffer, midi);
        }
    }

private:
    LoudnessAudioProcessor& processor;
    juce::AudioBuffer<float> programme;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    int position = 0;
};

FrameTimes timeEditorFrames (LoudnessAudioProcessorEditor& editor, Feeder& feeder, int frames)
{
    std::vector<double> wall, passes, visualization, layers;
    for (int i = 0; i < frames + 10; ++i)
    {
        feeder.blocks (2); // about one frame interval of audio: the history moves on
        const auto start = Clock::now();
        const bool done = editor.renderFrameAndWait();
        const auto elapsed = Clock::now() - start;
        if (i < 10) // warm-up: targets, textures, the toolkit's own shaders
            continue;
        if (! done)
            return { 0.0, 0.0, 0.0, 0.0, frames };
        wall.push_back (microseconds (elapsed));
        passes.push_back (editor.getLastFrameMicroseconds());
        const auto report = editor.getGuiRoot()->getVisualization().getFrameReport();
        visualization.push_back (report.drawMicroseconds - report.layerMicroseconds);
        layers.push_back (report.layerMicroseconds);
    }
    return { median (wall), median (passes), median (visualization), median (layers), editor.getFramesFailed() };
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

/** Rounds of the editor's frames, each followed by the bare context's while the editor is hidden
    (its context closed, so its frame timer asks for nothing): the medians over the rounds, and
    whether the editor's context came back after every round. */
struct RoundTimes
{
    FrameTimes editor;
    double bare = 0.0;
    bool contextsBack = true;
};

RoundTimes timeRounds (LoudnessAudioProcessorEditor& editor, Feeder& feeder, BareContext& bare, int frames, int rounds)
{
    std::vector<double> wall, passes, visualization, layers, bareWall;
    RoundTimes out;
    for (int round = 0; round < rounds && out.contextsBack; ++round)
    {
        const auto times = timeEditorFrames (editor, feeder, frames);
        wall.push_back (times.wall);
        passes.push_back (times.passes);
        visualization.push_back (times.visualization);
        layers.push_back (times.layers);
        out.editor.failed = times.failed;
        editor.setVisible (false); // closes its context
        bareWall.push_back (timeBareFrames (bare, frames));
        out.contextsBack = qiv::test::showOnDisplay (editor);
    }
    out.editor.wall = median (wall);
    out.editor.passes = median (passes);
    out.editor.visualization = median (visualization);
    out.editor.layers = median (layers);
    out.bare = median (bareWall);
    return out;
}

/** Block times of an audio thread running at real time for a while, in microseconds. */
struct BlockTimes
{
    double median = 0.0, worst = 0.0;
};

BlockTimes runAudioThread (LoudnessAudioProcessor& processor, int milliseconds, const std::function<void()>& meanwhile)
{
    std::atomic<bool> stop { false };
    std::vector<double> times;
    std::thread audio ([&] {
        Feeder feeder (processor);
        auto next = Clock::now();
        while (! stop)
        {
            const auto start = Clock::now();
            feeder.blocks (1);
            times.push_back (microseconds (Clock::now() - start));
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    });
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    while (Clock::now() < end)
        meanwhile();
    stop = true;
    audio.join();
    return { median (times), times.empty() ? 0.0 : *std::max_element (times.begin(), times.end()) };
}

/** CPU seconds of the whole process so far. */
double processSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Cores the process used over `seconds` of message loop (its timers at work), less the CPU time
    of `meanwhile` on a thread of its own, and the frames drawn per second. */
struct Load
{
    double cores = 0.0, framesPerSecond = 0.0;
};

Load measureLoad (LoudnessAudioProcessorEditor* editor, double seconds, const std::function<void (std::atomic<bool>&)>& meanwhile = {})
{
    std::atomic<bool> stop { false };
    std::atomic<double> aside { 0.0 };
    std::thread worker;
    if (meanwhile)
        worker = std::thread ([&] {
            const double start = threadSeconds();
            meanwhile (stop);
            aside = threadSeconds() - start;
        });
    const int frames = editor != nullptr ? editor->getFramesRendered() : 0;
    const double cpu = processSeconds();
    const auto start = Clock::now();
    qiv::test::pumpMessages ((int) (seconds * 1000.0));
    const double wall = std::chrono::duration<double> (Clock::now() - start).count();
    const double used = processSeconds() - cpu;
    stop = true;
    if (worker.joinable())
        worker.join();
    return { (used - aside.load()) / wall, editor != nullptr ? (editor->getFramesRendered() - frames) / wall : 0.0 };
}

/** The editor's own frames while an audio thread feeds 10 ms blocks at real time: the load (the
    feeding thread's CPU taken out), the intervals between the ends of the frames (that thread
    polls the editor every millisecond) and the ticks that wanted a frame the editor held back. */
struct LiveRun
{
    Load load;
    double intervalMedian = 0.0, interval95 = 0.0;
    int frames = 0, heldBack = 0;
};

LiveRun measureLive (LoudnessAudioProcessorEditor& editor, LoudnessAudioProcessor& processor, double seconds)
{
    std::vector<double> ends;
    ends.reserve ((size_t) (seconds * 1000.0));
    auto& visualization = editor.getGuiRoot()->getVisualization();
    const int heldBefore = visualization.getFramesHeldBack();
    const int framesBefore = editor.getFramesRendered();
    LiveRun run;
    run.load = measureLoad (&editor, seconds, [&] (std::atomic<bool>& stop) {
        Feeder audio (processor);
        auto next = Clock::now(), nextBlock = next;
        double lastEnd = editor.getLastFrameEndMs();
        while (! stop)
        {
            if (Clock::now() >= nextBlock)
            {
                audio.blocks (1);
                nextBlock += std::chrono::milliseconds (10);
            }
            if (const double end = editor.getLastFrameEndMs(); end != lastEnd)
            {
                ends.push_back (end);
                lastEnd = end;
            }
            next += std::chrono::milliseconds (1);
            std::this_thread::sleep_until (next);
        }
    });
    run.frames = editor.getFramesRendered() - framesBefore;
    run.heldBack = visualization.getFramesHeldBack() - heldBefore;
    std::vector<double> intervals;
    for (size_t i = 1; i < ends.size(); ++i)
        intervals.push_back (ends[i] - ends[i - 1]);
    if (! intervals.empty())
    {
        run.intervalMedian = median (intervals);
        std::sort (intervals.begin(), intervals.end());
        run.interval95 = intervals[(size_t) std::ceil (0.95 * (double) intervals.size()) - 1];
    }
    return run;
}

/** A switch of the editor's on against off, in alternating blocks of 10 frames of one process
    with a full history: the process's CPU time per frame (the driver's threads shade the pixels)
    and the time from request to done, medians of the blocks. */
void compareSwitch (LoudnessAudioProcessorEditor& editor, Feeder& feeder, int frames, const char* title, const char* onName,
                    const char* offName, const std::function<void (bool)>& set)
{
    std::vector<double> onCpu, offCpu, onWall, offWall;
    for (int block = 0; block < 2 * std::max (3, frames / 10); ++block)
    {
        const bool on = block % 2 == 1;
        set (on);
        feeder.blocks (2);
        editor.renderFrameAndWait();
        const double cpu = processSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i)
        {
            feeder.blocks (2);
            editor.renderFrameAndWait();
        }
        (on ? onCpu : offCpu).push_back (1.0e5 * (processSeconds() - cpu));
        (on ? onWall : offWall).push_back (microseconds (Clock::now() - start) / 10.0);
    }
    set (true);
    std::printf ("%s, a full history (medians of %d blocks of 10 frames):\n", title, (int) onCpu.size());
    std::printf ("  %-8s  %9.1f us CPU per frame   %9.1f us request to done\n", onName, median (onCpu), median (onWall));
    std::printf ("  %-8s  %9.1f us CPU per frame   %9.1f us request to done\n", offName, median (offCpu), median (offWall));
    std::printf ("  ratio     %9.2f                      %9.2f\n", median (onCpu) / std::max (1.0, median (offCpu)),
                 median (onWall) / std::max (1.0, median (offWall)));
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
        qiv::test::pumpMessages (16); // the frames the tick asked for render meanwhile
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
        {
            auto& engine = *processor.getLoudness();
            qiv::test::setUpLiveMetering (engine, Feeder::block);
            engine.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
            engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
            processor.prepareToPlay (Feeder::rate, Feeder::block);
        }
        Feeder feeder (processor);
        std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        const bool editorReady = qiv::test::showOnDisplay (*editor);
        BareContext bare;

        if (! editorReady || ! bare.ready())
        {
            std::fprintf (stderr, "no OpenGL context came up\n");
            result = 1;
        }
        else
        {
            // A full history: 10 s of audio, its queued rows moved in by frames on the way.
            for (int i = 0; i < 100; ++i)
            {
                feeder.blocks (10);
                editor->renderFrameAndWait();
            }

            std::printf ("OpenGL %.1f, render size %d x %d, target format %s, %d frames per figure\n",
                         editor->getOpenGLVersion() / 10.0, editor->getRenderWidth(), editor->getRenderHeight(),
                         editor->getRenderTargetFormat().toRawUTF8(), frames);

            // Alternate the two, so load on the machine falls on both alike. Both share the
            // toolkit's one render thread: the editor is hidden (its context closed, so its frame
            // timer asks for nothing) while the bare context is timed.
            const auto history = timeRounds (*editor, feeder, bare, frames, 3);
            if (! history.contextsBack)
                result = 1;
            const double ours = history.editor.wall, passes = history.editor.passes, reference = history.bare;
            std::printf ("frame with a full history, request to done (median of %d, median of 3 rounds):\n", frames);
            std::printf ("  editor pipeline      %9.1f us   (its passes alone %.1f us)\n", ours, passes);
            std::printf ("    of which the visualization's layout, history copy and folding %.1f us,\n"
                         "    and the driver's uploads and draws of its raster layers       %.1f us\n",
                         history.editor.visualization, history.editor.layers);
            std::printf ("  bare toolkit context %9.1f us\n", reference);
            std::printf ("  ratio                %9.2f\n", reference > 0.0 ? ours / reference : 0.0);
            if (history.editor.failed != 0)
            {
                std::printf ("  %d frames failed\n", history.editor.failed);
                result = 1;
            }

            // The passes clipped to what they change against the same passes over the whole
            // window, and the grid composited by the editor against drawn by the 2-D layer.
            compareSwitch (*editor, feeder, frames, "passes clipped to what they change against whole passes", "clipped", "whole",
                           [&editor] (bool on) { editor->setPassClipping (on); });
            compareSwitch (*editor, feeder, frames, "the grid composited under the 2-D layer against drawn into it", "under", "into",
                           [&editor] (bool on) { editor->setUnderlayPass (on); });
            compareSwitch (*editor, feeder, frames, "the background in one pass against the clear, feedback and panel passes", "one",
                           "three", [&editor] (bool on) { editor->setBackgroundPass (on); });
            compareSwitch (*editor, feeder, frames, "the overlay image kept while unchanged against drawn every frame", "kept", "drawn",
                           [&editor] (bool on) { editor->setOverlayKeeping (on); });
            compareSwitch (*editor, feeder, frames, "the scene kept against drawn whole every frame", "kept", "whole",
                           [&editor] (bool on) { editor->setSceneKeeping (on); });

            // The combined raster: a histogram per set and channel beside the history.
            processor.getLoudness()->setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5);
            const auto raster = timeRounds (*editor, feeder, bare, frames, result == 0 ? 3 : 0);
            if (! raster.contextsBack)
                result = 1;
            const auto combinedReport = editor->getGuiRoot()->getVisualization().getFrameReport();
            const double combined = raster.editor.wall, combinedReference = raster.bare;
            std::printf ("frame with the combined raster (%d histogram layers), request to done (median of %d, median of 3 rounds):\n",
                         combinedReport.histogramLayers, frames);
            std::printf ("  editor pipeline      %9.1f us   (its passes alone %.1f us)\n", combined, raster.editor.passes);
            std::printf ("    of which the visualization's own work %.1f us, the driver's layer uploads and draws %.1f us\n",
                         raster.editor.visualization, raster.editor.layers);
            std::printf ("  bare toolkit context %9.1f us\n", combinedReference);
            std::printf ("  ratio                %9.2f\n", combinedReference > 0.0 ? combined / combinedReference : 0.0);
            std::printf ("  grid image drawn %llu times in %llu frames\n", (unsigned long long) combinedReport.gridRedraws,
                         (unsigned long long) combinedReport.frames);
            if (raster.editor.failed != 0)
            {
                std::printf ("  %d frames failed\n", raster.editor.failed);
                result = 1;
            }
            processor.getLoudness()->setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);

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

            // The audio thread with the editor hidden (no frames) and while frames are drawn.
            std::vector<double> idleMedian, idleWorst, drawingMedian, drawingWorst;
            for (int round = 0; round < 3 && result == 0; ++round)
            {
                editor->setVisible (false);
                const auto idle = runAudioThread (processor, 2000, [] { qiv::test::pumpMessages (5); });
                const int contexts = editor->getContextsCreated();
                editor->setVisible (true);
                if (! qiv::test::waitUntil ([&editor, contexts] { return editor->getContextsCreated() > contexts; }))
                    result = 1;
                const auto drawing = runAudioThread (processor, 2000, [&editor] { editor->renderFrameAndWait(); });
                idleMedian.push_back (idle.median);
                idleWorst.push_back (idle.worst);
                drawingMedian.push_back (drawing.median);
                drawingWorst.push_back (drawing.worst);
            }
            const auto report = editor->getGuiRoot()->getVisualization().getFrameReport();
            std::printf ("audio thread, 10 ms blocks at real time for 2 s (median of 3 rounds):\n");
            std::printf ("  editor hidden    median block %7.1f us   worst block %8.1f us\n", median (idleMedian), median (idleWorst));
            std::printf ("  editor drawing   median block %7.1f us   worst block %8.1f us   (worst of all rounds %.1f us)\n",
                         median (drawingMedian), median (drawingWorst), *std::max_element (drawingWorst.begin(), drawingWorst.end()));
            std::printf ("  the visualization held the history lock %.1f us in its last frame, %.1f us at most\n",
                         report.historyLockMicroseconds, report.longestHistoryLockMicroseconds);

            // The editor on screen with its own timers: idle once it drew nothing for a while, then live.
            constexpr double interval = 5.0;
            qiv::test::waitUntil ([&editor] {
                const int before = editor->getFramesRendered();
                qiv::test::pumpMessages (200);
                return editor->getFramesRendered() == before;
            });
            const auto idle = measureLoad (editor.get(), interval);
            const auto liveFramesBefore = editor->getFramesRendered();
            const auto liveOverlaysBefore = editor->getOverlaysDrawn();
            const auto liveWholeBefore = editor->getScenesDrawnWhole();
            const auto livePartBefore = editor->getScenesDrawnInPart();
            const auto livePixelsBefore = editor->getScenePixelsRedrawn();
            const auto liveRun = measureLive (*editor, processor, interval);
            const auto& live = liveRun.load;
            const auto liveFrames = editor->getFramesRendered() - liveFramesBefore;
            const auto liveOverlays = editor->getOverlaysDrawn() - liveOverlaysBefore;
            const auto liveWhole = editor->getScenesDrawnWhole() - liveWholeBefore;
            const auto livePart = editor->getScenesDrawnInPart() - livePartBefore;
            const auto livePixels = editor->getScenePixelsRedrawn() - livePixelsBefore;
            // The bare context asked for frames at the editor's live rate, the editor hidden.
            editor->setVisible (false);
            const int period = live.framesPerSecond > 1.0 ? (int) std::lround (1000.0 / live.framesPerSecond) : 1000;
            struct BareTimer : juce::Timer
            {
                explicit BareTimer (BareContext& b) : bare (b) {}
                void timerCallback() override { bare.requestFrame(); }
                BareContext& bare;
            } bareTimer (bare);
            bareTimer.startTimer (period);
            const auto bareLive = measureLoad (nullptr, interval);
            bareTimer.stopTimer();
            const auto historyReport = editor->getGuiRoot()->getVisualization().getFrameReport();
            const double pixelsPerSecond = historyReport.historyBlockSamples > 0.0
                                             ? historyReport.historyPixelsPerBlock * Feeder::rate / historyReport.historyBlockSamples
                                             : 0.0;
            std::printf ("renderer %s: motion frames at most every %.0f ms\n", editor->getRendererName().toRawUTF8(),
                         editor->getMotionIntervalMs());
            std::printf ("process CPU with the editor's own frame timer, over %.0f s (user + system, all threads):\n", interval);
            std::printf ("  idle (nothing fed)        %5.3f cores   %5.1f frames/s\n", idle.cores, idle.framesPerSecond);
            std::printf ("  live (10 ms blocks fed)   %5.3f cores   %5.1f frames/s   (the feeding thread's CPU taken out)\n",
                         live.cores, live.framesPerSecond);
            std::printf ("    CPU per frame           %5.1f ms\n", live.framesPerSecond > 0.0 ? 1000.0 * live.cores / live.framesPerSecond : 0.0);
            std::printf ("    between frames          median %.1f ms, 95th percentile %.1f ms; %d ticks held back for the renderer's pause\n",
                         liveRun.intervalMedian, liveRun.interval95, liveRun.heldBack);
            std::printf ("    the history moves       %.1f px a frame (%.0f px/s)\n", pixelsPerSecond * liveRun.intervalMedian / 1000.0,
                         pixelsPerSecond);
            std::printf ("    overlay image drawn     %llu times in %d frames\n", (unsigned long long) liveOverlays, liveFrames);
            std::printf ("    scene drawn whole       %llu times, in part %llu times; %.1f %% of the window drawn a frame\n",
                         (unsigned long long) liveWhole, (unsigned long long) livePart,
                         liveWhole + livePart > 0 ? 100.0 * (double) livePixels
                                                        / ((double) (liveWhole + livePart) * editor->getRenderWidth() * editor->getRenderHeight())
                                                  : 0.0);
            std::printf ("  bare context at %d ms     %5.3f cores\n", period, bareLive.cores);

            // The same live run at other motion intervals (multiples of the 16 ms tick).
            if (! qiv::test::showOnDisplay (*editor))
                result = 1;
            const double chosen = editor->getMotionIntervalMs();
            std::printf ("live at each motion interval, over %.0f s each:\n", interval);
            std::printf ("  interval   cores   frames/s   CPU/frame   median   95th pct   held back   px/frame\n");
            for (const double motion : { 32.0, 48.0, 64.0 })
            {
                editor->setMotionIntervalMs (motion);
                qiv::test::pumpMessages (300);
                const auto run = measureLive (*editor, processor, interval);
                std::printf ("  %5.0f ms  %6.3f   %8.1f   %6.1f ms  %5.1f ms  %6.1f ms  %10d   %8.1f\n", motion, run.load.cores,
                             run.load.framesPerSecond, run.load.framesPerSecond > 0.0 ? 1000.0 * run.load.cores / run.load.framesPerSecond : 0.0,
                             run.intervalMedian, run.interval95, run.heldBack, pixelsPerSecond * run.intervalMedian / 1000.0);
            }
            editor->setMotionIntervalMs (chosen);
        }
    }
    juce::shutdownJuce_GUI();
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
