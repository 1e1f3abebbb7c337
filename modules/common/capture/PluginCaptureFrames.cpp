// The capture's frame output, called from the processor's block processing (the processor
// library links it; the capture window does not come with it).
#include <common/capture/PluginCapture.h>

#include <iostream>

// Makes a writer for each chosen capture type that has none yet, in the video folder and named by
// the capture name plus that type's suffix; writers already present are kept, so a repeated call
// adds none.
void PluginCapture::prepareVideoRun (PluginCaptureFrameState& state, const juce::String& captureName, const SuffixFunction& suffix)
{
    // The name becomes part of a file name: one that could leave the folder makes no video.
    if (! state.videoWrite || ! suffix || checkCaptureName (captureName).isNotEmpty())
        return;
    const auto folder = getVideoFolder();
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        if (state.captureTypes[(size_t) type] && state.writers[(size_t) type] == nullptr)
            state.writers[(size_t) type] = std::make_unique<PluginCaptureVideoWriter> (folder, captureName, suffix (type));
}

void PluginCapture::writeFrames (PluginCaptureFrameState& state, double sampleRate, std::uint64_t processedSamples,
                                 const RenderFunction& render, const ImageFunction& image)
{
    if ((! state.video && ! state.screenshot) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    // Draws every frame whose time has come by processedSamples, so one long block can catch up
    // several frames in one call.
    for (;;)
    {
        const auto index = state.frameIndex.load();
        // The video ends with the audio: the padding to whole blocks draws no frame.
        if (state.frameCount > 0 && index >= (std::uint32_t) state.frameCount)
            return;
        // The frame's first sample, rounded down: at 48000 Hz frame 3 is due at 48000 * 3 / 60 =
        // 2400, so it is drawn once 2400 samples have been processed.
        const auto due = (std::uint64_t) (sampleRate * (double) index / 60.0);
        if (due > processedSamples)
            return;

        const auto drawStart = juce::Time::getHighResolutionTicks();
        render();
        const auto drawEnd = juce::Time::getHighResolutionTicks();
        // Only render() counts here; writeSeconds below starts at drawEnd and covers the images
        // and the writers.
        state.renderSeconds += juce::Time::highResolutionTicksToSeconds (drawEnd - drawStart);

        if (state.videoWrite || state.screenshot)
        {
            for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
            {
                if (! state.captureTypes[(size_t) type])
                    continue;
                // A type whose picture is invalid is skipped for this frame, and its writer gets
                // nothing.
                const auto picture = image (type);
                if (! picture.isValid())
                    continue;
                if (state.videoWrite)
                    if (auto* writer = state.writers[(size_t) type].get())
                        writer->writeFrame (picture);
                // The screenshot takes the first valid picture of the frame, whichever type that
                // is; clearing the flag keeps later types and frames from writing another.
                if (state.screenshot)
                {
                    writeScreenshot (picture);
                    state.screenshot = false;
                }
            }
        }
        state.writeSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - drawEnd);
        // Advanced only after the frame is handled, so the next pass checks the frame after it.
        state.frameIndex = index + 1;
        // A screenshot alone needs only the first frame.
        if (! state.video)
            return;
    }
}

bool PluginCapture::writeScreenshot (const juce::Image& image)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("agents").getChildFile ("LoudnessMeter.png");
    if (file.getParentDirectory().createDirectory().failed())
        return false;
    // An existing file is deleted first so the new PNG replaces it rather than being written over
    // old bytes.
    if (file.exists() && ! file.deleteFile())
        return false;
    juce::FileOutputStream stream (file, 16384);
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

juce::File PluginCapture::getVideoFolder()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = juce::SystemStats::getEnvironmentVariable ("Qiv_TEMP_RUN", {}).trim();
    // Unset or blank means the working directory itself; otherwise the named folder is taken
    // relative to it.
    if (folder.isEmpty())
        return cwd;
    return cwd.getChildFile (folder);
}

bool PluginCapture::finishVideos (PluginCaptureFrameState& state)
{
    bool allWritten = true;
    for (auto& writer : state.writers)
    {
        if (writer == nullptr)
            continue;
        // finish() ends each encoder's input and waits for it in turn, so this returns only after
        // every video is done.
        const auto outcome = writer->finish();
        const auto path = writer->getOutputFile().getFullPathName();
        if (outcome == PluginCaptureVideoWriter::Outcome::notStarted)
            std::cerr << "Capture video encoder could not be started (ffmpeg not found?): " << path << "\n";
        else if (outcome == PluginCaptureVideoWriter::Outcome::failed)
            std::cerr << "Capture video encoder failed: " << path << "\n";
        // noFrames counts as written: a writer that was never offered a frame does not fail the
        // run.
        allWritten = allWritten && (outcome == PluginCaptureVideoWriter::Outcome::written || outcome == PluginCaptureVideoWriter::Outcome::noFrames);
    }
    std::cerr << std::flush;
    return allWritten;
}
