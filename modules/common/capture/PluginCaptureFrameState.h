// What the frame output of a capture run needs, held by the processor in every build and
// filled only in capture runs: the frame counter, the options the capture copies in, the
// input's length in frames and one video writer per image format. The capture drives it from
// the message thread; the editor's frame reads the counter while that thread waits for it.
#pragma once

#include <common/capture/PluginCaptureVideoWriter.h>
#include <common/processor/PluginCaptureType.h>
#include <common/util/PluginUntrustedFile.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct PluginCaptureFrameState
{
    /** The next frame to draw, counting from 0; only grows. */
    std::atomic<std::uint32_t> frameIndex { 0 };
    /** The samples of every block the render has handed to the processor: the frame clock (a
        block that passes unmeasured moves it as any other). */
    std::uint64_t renderedSamples = 0;
    /** The input's length in frames of 1/60 s (the last partial frame counted); 0 until the
        audio pass sets it, and then no frame past it is drawn. */
    int frameCount = 0;
    bool video = false;       ///< frames are drawn
    bool videoWrite = true;   ///< drawn frames go to the video writers
    std::array<bool, CAPTURE_TYPE_COUNT> captureTypes {};
    bool screenshot = false;  ///< one PNG of the first frame is still to be written
    /** The folders the run made for its outputs (the screenshot's, the audio's, the rows'):
        kept once its outputs are in place, otherwise removed with the state while empty, after
        every temporary file of the run. */
    PluginUntrustedFile::MadeFolders madeFolders;
    /** The screenshot, complete in its temporary file beside its target until the run moves it
        there with its other outputs (PluginCapture::commitOutputs); removed with the state. */
    std::unique_ptr<PluginUntrustedFile::Temporary> screenshotFile;
    /** A frame could not be drawn or the screenshot could not be written (said on standard
        error): the run fails. No frame is drawn after one that could not be. */
    bool failed = false;
    /** The capture name of the video files, checked before the run: its bytes as pathFromBytes
        carries them, so that a name that is not UTF-8 names its files by those bytes. */
    juce::String captureName;
    std::string backgroundDir;
    int backgroundFrameCount = 0;
    std::array<std::unique_ptr<PluginCaptureVideoWriter>, CAPTURE_TYPE_COUNT> writers;

    /** Seconds spent drawing frames (the render function, composition included) and handing
        them to the writers (the capture's thread). */
    double renderSeconds = 0.0, writeSeconds = 0.0;
    /** The part of the drawing that read the frame back and composed the images, added by the
        frames on the renderer's thread. */
    std::atomic<double> composeSeconds { 0.0 };
    /** The frames whose images the renderer composed: a drawn frame that did not advance it
        left the images of the frame before. */
    std::atomic<std::uint32_t> framesComposed { 0 };
};
