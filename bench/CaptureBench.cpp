// The capture tool on a stereo programme at 48 kHz, rendered with video at the normal size (the
// editor's 1024 x 576), beside the audio pass alone (--novideo) in the same run. Reports the wall
// time against the audio's length and where the time of the video run went: drawing the frames
// (the OpenGL frame with the components), reading the frame back and composing the images, and
// handing the frames to the encoder (the pipe writes wait for ffmpeg, so they measure its pace),
// and the processor time of the capture process and of its encoder.
// Needs a display and ffmpeg (run it under xvfb-run; on Mesa llvmpipe every frame is drawn by the
// CPU).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" qiv_capture_bench [seconds (default 60)]

#include <qiv_loudness/capture/LoudnessCapture.h>
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <common/util/PluginRunFlags.h>

#include "BenchSupport.h"

#include "StandaloneScope.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Run
{
    int exitCode = -1;
    double wallSeconds = 0.0;
    double renderSeconds = 0.0, composeSeconds = 0.0, writeSeconds = 0.0;
    /** Processor time of this process (drawing threads included) and of the encoders it waited for. */
    double processCpuSeconds = 0.0, encoderCpuSeconds = 0.0;
    unsigned frames = 0;
};

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

Run capture (const juce::File& input, std::vector<std::string> extra)
{
    std::vector<std::string> arguments { "--captureName=bench", "--inputPath=" + input.getFullPathName().toStdString(),
                                         "--outputPath=out.wav", "--measurementsPath=rows.csv" };
    arguments.insert (arguments.end(), extra.begin(), extra.end());
    PluginRunFlags::overrideCommandLineForTesting (arguments);

    Run result;
    const double processCpu = cpuSeconds (RUSAGE_SELF), encoderCpu = cpuSeconds (RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    {
        LoudnessCapture tool;
        result.exitCode = tool.run();
        const auto& state = tool.getCaptureFrameState();
        result.renderSeconds = state.renderSeconds;
        result.composeSeconds = state.composeSeconds.load();
        result.writeSeconds = state.writeSeconds;
        result.frames = state.frameIndex.load();
    }
    result.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    result.processCpuSeconds = cpuSeconds (RUSAGE_SELF) - processCpu;
    result.encoderCpuSeconds = cpuSeconds (RUSAGE_CHILDREN) - encoderCpu;
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    return result;
}

double percent (double part, double whole)
{
    return whole > 0.0 ? 100.0 * part / whole : 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 60.0;
    constexpr double rate = 48000.0;

    qiv::test::StandaloneScope standalone; // a capture runs in the standalone program
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessGuiLibrary::install();
    unsetenv ("Qiv_TEMP_RUN");

    qiv::test::TempFolder work ("qiv-capture-bench");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    work.folder.setAsCurrentWorkingDirectory(); // the videos go to the working folder
    const auto input = work.file ("programme.wav");
    if (! qiv::test::writeAudioFile (input, qiv::bench::makeSmoothedNoise (2, (int) (seconds * rate), 41), rate,
                                     qiv::test::TestAudioFormat::wavFloat32))
    {
        std::fprintf (stderr, "cannot write the programme\n");
        return 1;
    }

    const auto audioOnly = capture (input, { "--novideo" });
    const auto video = capture (input, {});
    previous.setAsCurrentWorkingDirectory();

    const auto videoFile = work.file ("tmp.bench.mkv");
    std::printf ("capture of %.0f s stereo at 48 kHz, normal size 1024 x 576\n", seconds);
    std::printf ("  audio pass alone (--novideo): %.2f s wall = %.3f x real time (exit %d)\n", audioOnly.wallSeconds,
                 audioOnly.wallSeconds / seconds, audioOnly.exitCode);
    std::printf ("  with video: %.1f s wall = %.2f x real time (exit %d), %u frames, video %s (%.1f MB)\n", video.wallSeconds,
                 video.wallSeconds / seconds, video.exitCode, video.frames, videoFile.existsAsFile() ? "written" : "MISSING",
                 (double) videoFile.getSize() / 1.0e6);
    const double frames = std::max (1u, video.frames);
    const double drawing = video.renderSeconds - video.composeSeconds;
    const double rest = video.wallSeconds - video.renderSeconds - video.writeSeconds;
    std::printf ("  per frame: drawing %.1f ms, read-back and composition %.1f ms, encoding (pipe writes) %.1f ms\n",
                 1000.0 * drawing / frames, 1000.0 * video.composeSeconds / frames, 1000.0 * video.writeSeconds / frames);
    std::printf ("  share of the wall time: drawing %.1f %%, read-back and composition %.1f %%, encoding %.1f %%, "
                 "audio pass, start-up and the encoder's last frames %.1f %%\n",
                 percent (drawing, video.wallSeconds), percent (video.composeSeconds, video.wallSeconds),
                 percent (video.writeSeconds, video.wallSeconds), percent (rest, video.wallSeconds));
    std::printf ("  processor time: capture %.1f s (%.1f ms per frame, drawing threads included), encoder %.1f s (%.1f ms per frame)\n",
                 video.processCpuSeconds, 1000.0 * video.processCpuSeconds / frames, video.encoderCpuSeconds,
                 1000.0 * video.encoderCpuSeconds / frames);
    return audioOnly.exitCode == 0 && video.exitCode == 0 ? 0 : 1;
}
