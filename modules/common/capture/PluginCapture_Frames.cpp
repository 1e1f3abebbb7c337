// The capture's frame output, called from the processor's block processing (the processor
// library links it; the capture window does not come with it).
#include <common/capture/PluginCapture.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

void PluginCapture::prepareVideoRun (PluginCaptureFrameState& state, const SuffixFunction& suffix)
{
    if (! state.videoWrite || ! suffix)
        return;
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
    {
        if (! state.captureTypes[(size_t) type] || state.writers[(size_t) type] != nullptr)
            continue;
        // The name becomes part of a file name: one that could leave the folder makes no video.
        if (checkCaptureName (state.captureName).isNotEmpty())
            return;
        state.writers[(size_t) type] = std::make_unique<PluginCaptureVideoWriter> (getVideoFolder(), state.captureName, suffix (type));
    }
}

void PluginCapture::writeFrames (PluginCaptureFrameState& state, double sampleRate, std::uint64_t processedSamples,
                                 const RenderFunction& render, const ImageFunction& image)
{
    if ((! state.video && ! state.screenshot) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    for (;;)
    {
        const auto index = state.frameIndex.load();
        // The video ends with the audio: the padding to whole blocks draws no frame.
        if (state.frameCount > 0 && index >= (std::uint32_t) state.frameCount)
            return;
        const auto due = (std::uint64_t) (sampleRate * (double) index / 60.0);
        if (due > processedSamples)
            return;

        // Pictures are taken only from frames that composed new images.
        const bool pictures = state.videoWrite || state.screenshot;
        const auto composed = state.framesComposed.load();
        const auto drawStart = juce::Time::getHighResolutionTicks();
        const bool drawn = render();
        const auto drawEnd = juce::Time::getHighResolutionTicks();
        state.renderSeconds += juce::Time::highResolutionTicksToSeconds (drawEnd - drawStart);

        // A frame that did not draw would repeat the picture before it, and a renderer that no
        // longer answers would keep every later frame waiting: the frames end here.
        if (! drawn || (pictures && state.framesComposed.load() == composed))
        {
            std::cerr << "Capture frame " << index << " could not be drawn; no further frames are drawn.\n"
                      << std::flush;
            state.failed = true;
            state.video = false;
            state.screenshot = false;
            return;
        }

        bool encoderGone = false;
        if (pictures)
        {
            for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
            {
                if (! state.captureTypes[(size_t) type])
                    continue;
                const auto picture = image (type);
                if (! picture.isValid())
                    continue;
                if (state.videoWrite)
                {
                    auto* writer = state.writers[(size_t) type].get();
                    if (writer != nullptr && ! writer->writeFrame (picture))
                    {
                        std::cerr << "Capture frame " << index << " could not be handed to the video encoder of "
                                  << shownPath (writer->getOutputFile()) << "; no further frames are drawn.\n"
                                  << std::flush;
                        encoderGone = true;
                    }
                }
                if (state.screenshot)
                {
                    state.screenshotFile = writeScreenshot (picture, state.madeFolders);
                    if (state.screenshotFile == nullptr)
                    {
                        std::cerr << "Capture screenshot cannot be written: " << shownPath (getScreenshotFile()) << "\n"
                                  << std::flush;
                        state.failed = true;
                    }
                    state.screenshot = false;
                }
            }
        }
        state.writeSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - drawEnd);
        // A video that lost a frame is incomplete whatever follows: no further frames are drawn.
        if (encoderGone)
        {
            state.failed = true;
            state.video = false;
            state.screenshot = false;
            return;
        }
        state.frameIndex = index + 1;
        // A screenshot alone needs only the first frame.
        if (! state.video)
            return;
    }
}

juce::File PluginCapture::getScreenshotFile()
{
    return resolvePath ("agents/LoudnessMeter.png");
}

std::unique_ptr<PluginUntrustedFile::Temporary> PluginCapture::writeScreenshot (const juce::Image& image, PluginUntrustedFile::MadeFolders& folders)
{
    const auto file = getScreenshotFile();
    if (! PluginUntrustedFile::isReplaceableAsFile (file) || ! PluginUntrustedFile::makeFolders (file.getParentDirectory(), folders))
        return nullptr;
    auto temporary = std::make_unique<PluginUntrustedFile::Temporary> (file);
    PluginUntrustedFile::FileStream stream (*temporary);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream) || ! stream.complete())
        return nullptr;
    return temporary;
}

juce::File PluginCapture::getVideoFolder()
{
    // The folder's name keeps its bytes (the toolkit reads the environment as UTF-8).
    const char* named = std::getenv ("Qiv_TEMP_RUN");
    const auto folder = named != nullptr ? pathFromBytes (named, std::strlen (named)).trim() : juce::String();
    return resolvePath (folder.isEmpty() ? juce::String (".") : folder);
}

bool PluginCapture::finishVideos (PluginCaptureFrameState& state)
{
    bool allWritten = true;
    for (auto& writer : state.writers)
    {
        if (writer == nullptr)
            continue;
        const auto outcome = writer->finish();
        const auto path = shownPath (writer->getOutputFile());
        // A video that a quit request ended needs no line of its own.
        if (PluginQuitSignals::getRequest() != 0)
            allWritten = false;
        else if (outcome == PluginCaptureVideoWriter::Outcome::notStarted)
            std::cerr << "Capture video encoder could not be started (ffmpeg not found?): " << path << "\n";
        else if (outcome == PluginCaptureVideoWriter::Outcome::failed)
            std::cerr << "Capture video encoder failed: " << path << "\n";
        allWritten = allWritten && (outcome == PluginCaptureVideoWriter::Outcome::written || outcome == PluginCaptureVideoWriter::Outcome::noFrames);
    }
    std::cerr << std::flush;
    return allWritten;
}

bool PluginCapture::checkVideoFrames (const PluginCaptureFrameState& state)
{
    bool complete = true;
    for (const auto& writer : state.writers)
    {
        if (writer == nullptr || writer->getFramesWritten() >= state.frameCount)
            continue;
        const auto drawn = (int) state.frameIndex.load();
        std::cerr << "Capture video stopped after " << writer->getFramesWritten() << " of " << state.frameCount
                  << " frames: " << shownPath (writer->getOutputFile()) << ": "
                  << (writer->getFramesDropped() > 0 ? "the encoder took no further frames"
                      : drawn < state.frameCount     ? "no further frames were drawn"
                                                     : "frames were not handed to the encoder")
                  << "\n";
        complete = false;
    }
    std::cerr << std::flush;
    return complete;
}
