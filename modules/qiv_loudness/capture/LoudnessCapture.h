// The product's capture tool: at the same time the processor that the audio pass drives and
// the off-screen window that holds its editor. It connects the framework's audio pass to the
// engine (preparation, automation per block, measurement rows), carries out the product's
// automation commands and selects the pages the capture shows.
//
// Measurement rows: per processed block while no optimisation has finished,
// "index,source,target,output,current,current2,perBlock" (linear amplitudes, 0 for no value;
// current and current2 are the detector's and the output's value of the selected loudness type,
// of the first channel for a per-channel type and of all channels for a linked one),
// or, once one has, one summary row of six fields per analysed block,
// "index,source,target,output,0,0"; CR LF line ends, "C" number format.
#pragma once

#include <common/capture/PluginCapture.h>
#include <common/util/PluginUntrustedFile.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <cstdio>
#include <memory>
#include <vector>

class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;

class LoudnessCapture : public LoudnessAudioProcessor, public PluginCapture
{
public:
    LoudnessCapture();
    ~LoudnessCapture() override;

    /** The whole capture run; the process's exit code: 0 done, 1 "--capturePreset" names no
        preset, 2 a failure reported on standard error (input, output, side-chain, loop count,
        capture name, capture view, an output place, measurements file, a command of the script,
        editor, display, OpenGL, a frame, the screenshot or video encoder), 128 + the signal for
        a quit request that stopped it. What the run needs, its script included, is checked
        before anything is rendered. Every output (audio, export, measurements, videos,
        screenshot) is written to its temporary file during the run and moved over its target
        at the end, all of them together (PluginCapture::commitOutputs): a run that fails or is
        stopped replaces none, one that succeeds all, and a quit request after that changes
        nothing. */
    int run();

    void sampleRateChanged (float newSampleRate) override;

    /** PluginCapture's option rules and those of the product's options that take a value. */
    static std::vector<PluginOptionRule> getOptionRules();
    /** The product's options that take one value, beside PluginCapture's. */
    static juce::StringArray getOwnSingleValueOptions() { return { "--referencePath", "--measurementsPath", "--capturePreset" }; }

    /** The audio pass with the product's callbacks. */
    bool processCaptureFile();
    /** The automation at `time` with the product's command handler; false stops the render. */
    bool processParameters (float time, bool commandsOn);
    bool handleCommand (PluginCaptureAutomation::Range& range, float time);
    /** A command that failed: said on standard error with its reason, and the run fails. */
    void commandFailed (const juce::String& command, const juce::String& what, const juce::String& reason);
    /** True once anything failed that makes the run exit with 2. */
    bool hasFailed() const noexcept { return failed; }
    /** The text bubble's caption at `time`: its text from its start until its end, then none;
        none at all when it has no end. */
    static juce::String getBubbleText (const PluginCaptureAutomation::Range& range, float time);
    /** A page of the editor by name (see applyCaptureView); false, after its message, stops. */
    bool selectCaptureView (const juce::String& name);
    /** Selects the view on the page set: empty on success, else the message (with its line feed). */
    static juce::String applyCaptureView (LoudnessGuiStandard& pageSet, const juce::String& name);
    /** Why applyCaptureView cannot show the view, without a line feed; empty when it can. */
    static juce::String checkCaptureView (const juce::String& name);

    /** Why a command of the script cannot be carried out, judged from the script alone (a
        view name, an export without --exportPath, an optimisation, which this product does not
        have, or an export without a "load" before it): empty when it can. Asked for every
        command before the render and again when the command's time comes. */
    juce::String commandRefusal (const PluginCaptureAutomation::Range& command) const;
    /** The refusals of every command of the script, one line each, and an export file that no
        command writes; empty when the script can run. */
    juce::String checkScript() const;

    bool openMeasurementsFile();
    void writeMeasurementsRow();
    bool writeSummary();
    /** A level in dB as linear amplitude; 0 for no value (not above minus infinity). */
    static float toLinear (float decibels) noexcept;
    /** "%d" then each value as "%f", comma separated, CR LF: the "C" number format. */
    static std::string formatRow (int index, std::initializer_list<float> values);

    LoudnessAudioProcessorEditor* getEditor() const noexcept { return editor; }

    juce::String referencePath, measurementsPath;
    std::FILE* measurementsFile = nullptr;
    /** Where the rows go until the run moves the complete file over the measurements file
        (removed should a signal end the process before). */
    std::unique_ptr<PluginUntrustedFile::Temporary> measurementsTemporary;
    std::unique_ptr<PluginUntrustedFile::RunFiles> runFiles;
    int rowCount = 0;
    bool summaryWritten = false;

private:
    int runCapture();
    /** The end of a run: the outputs it was given, each complete in its temporary file, moved
        over their targets together; none when the run failed or was stopped, or when one of
        them is missing (said on standard error). The exit code. */
    int commitRun();
    /** Removes every output's temporary file: the targets stay as they were. */
    void discardOutputs();
    /** Reports a refused command (commandRefusal) and fails the run; false when it may run. */
    bool commandRefused (const PluginCaptureAutomation::Range& command);
    /** Closes the rows file; its temporary stays for the run's end. */
    void closeMeasurementsFile();
    /** The rows file complete in its temporary: opened, empty, when no row was written. */
    void finishMeasurementsFile();
    /** Once: ends the video encoders and checks their frames; the run fails when one falls short. */
    void finishRunVideos();
    void writeMeasurements (const std::string& row);
    /** Closes the file and, the first time, says that it cannot be written; no more rows. */
    void measurementsNotWritten();
    /** Before the run: a missing video folder, or the refusal of an output (output, export,
    measurements file, videos, screenshot) that is an input, another output, no regular file or
    in a folder that cannot be made or written; empty when none. */
    juce::String checkRunFiles();
    /** The commands of the script as given, in argument order. */
    std::vector<PluginCaptureAutomation::Range> script;
    /** The export, written by an "export" command, until the run moves it over the export file. */
    std::unique_ptr<PluginUntrustedFile::Temporary> exportTemporary;
    bool exportWritten = false;
    bool failed = false;
    bool measurementsUnwritable = false;
    bool videosFinished = false;
    /** Outputs replaced their targets: the run can no longer be called stopped. */
    bool outputsReplaced = false;
    LoudnessAudioProcessorEditor* editor = nullptr;
};
