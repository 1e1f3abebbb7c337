/*
 * Reads the capture's command-line options when the window is built, lists the option rules and
 * checks the capture name before a run. It also carries out the "loop", "terminate" and
 * "sampleRate" commands and commits the run's outputs as one set. applyStartLoops runs before the
 * audio pass reads its inputs, and processAutomation runs during the render. Both set loopCount,
 * and "sampleRate" also sets sampleRate and calls the virtual sampleRateChanged. A run that a quit
 * request stopped ends with reportStopped instead of a commit.
 */
#include <common/capture/PluginCapture.h>

#include <common/processor/PluginAudioProcessor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginRunFlags.h>
#include <common/util/PluginShownText.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string.h>

namespace
{
/** C atoi's reading (leading blanks, a sign, the digits that follow), kept within 0 to the
    int range: a negative count or one without digits is 0. */
int readCount (const juce::String& text)
{
    // A sign is stripped only once, so "+7" reads 7 and "--7" reads 0, because the second '-' is
    // no digit.
    auto t = text.trimStart();
    bool negative = false;
    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
    {
        negative = t[0] == '-';
        t = t.substring (1);
    }
    long long value = 0;
    // Clamping at each step keeps the value far from long long overflow however many digits
    // follow. "99999999999" gives 2147483647.
    for (int i = 0; i < t.length() && juce::CharacterFunctions::isDigit (t[i]); ++i)
        value = std::min<long long> (value * 10 + (t[i] - '0'), std::numeric_limits<int>::max());
    // Any negative reads 0, so "-5" gives 0 rather than -5.
    return negative ? 0 : (int) value;
}

/** The loop count of a "loop" command: the value truncated, within 0 to 1000000. */
int loopCountOf (float value)
{
    // The negated test sends NaN to 0 as well.
    if (! (value >= 0.0f))
        return 0;
    // The cast truncates toward zero: 2.9 gives 2. Anything above 1000000, infinity included,
    // gives 1000000.
    return (int) std::min (value, 1000000.0f);
}
} // namespace

// The final false keeps DocumentWindow from adding the window to the desktop here.
PluginCapture::PluginCapture (const juce::String& title, PluginCaptureAudioFile::OpenReader openReader)
    : juce::DocumentWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, false),
      arguments (PluginRunFlags::getArgumentList()),
      audioFile (std::move (openReader))
{
    options.inputPath = getOptionValue (arguments, "--inputPath");
    options.sidechainPath = getOptionValue (arguments, "--sidechainPath");
    options.outputPath = getOptionValue (arguments, "--outputPath");
    options.exportPath = getOptionValue (arguments, "--exportPath");
    options.backgroundDir = getOptionValue (arguments, "--backgroundDir");
    // An absent option gives an empty string, which reads as 0.
    options.backgroundFrameCount = readCount (getOptionValue (arguments, "--backgroundFrameCount"));
    options.video = arguments.indexOfOption ("--novideo") < 0;
    // Without video no video file is written, a screenshot alone included.
    options.videoWrite = options.video && arguments.indexOfOption ("--novideo-write") < 0;
    options.screenshot = arguments.indexOfOption ("--screenshot") >= 0;
}

PluginCapture::~PluginCapture()
{
    // The window is hidden and its content detached only when there is content; it leaves the
    // desktop in every case.
    if (getContentComponent() != nullptr)
    {
        setVisible (false);
        clearContentComponent();
    }
    removeFromDesktop();
}

void PluginCapture::activeWindowStatusChanged()
{
    // Calling ResizableWindow's version directly skips DocumentWindow's own override.
    juce::ResizableWindow::activeWindowStatusChanged();
}

// Does nothing here; a derived class overrides it to react to a "sampleRate" command.
void PluginCapture::sampleRateChanged (float) {}

juce::String PluginCapture::getOptionValue (const juce::ArgumentList& list, const juce::String& option)
{
    return list.indexOfOption (option) >= 0 ? list.getValueForOption (option) : juce::String();
}

juce::StringArray PluginCapture::getSingleValueOptions()
{
    return { "--captureName", "--inputPath", "--sidechainPath", "--outputPath", "--exportPath", "--backgroundDir", "--backgroundFrameCount" };
}

std::vector<PluginOptionRule> PluginCapture::getOptionRules()
{
    using Value = PluginOptionRule::Value;
    std::vector<PluginOptionRule> rules;
    // Each single-value option takes free text, except --captureName (not empty) and
    // --backgroundFrameCount (a count).
    for (const auto& option : getSingleValueOptions())
        rules.push_back ({ option, option == "--captureName" ? Value::nonEmpty : option == "--backgroundFrameCount" ? Value::count
                                                                                                                    : Value::text });
    for (int command = 0; command < PluginCaptureAutomation::numCommands; ++command)
        rules.push_back ({ "--" + juce::String (PluginCaptureAutomation::getCommandName (command)), Value::nonEmpty });
    rules.push_back ({ "--special:", Value::nonEmpty, 2, PluginCaptureAutomation::numCommands });
    // The loop covers every kind from kindFloat through kindBool by their numeric order, one rule
    // per catalogue entry.
    for (int kind = PluginCaptureAutomation::kindFloat; kind <= PluginCaptureAutomation::kindBool; ++kind)
        for (int index = 0, n = PluginCaptureParameters::getCatalogueCount (kind); index < n; ++index)
            rules.push_back ({ "--" + PluginCaptureParameters::getCatalogueId (kind, index), Value::nonEmpty });
    return rules;
}

juce::String PluginCapture::checkCaptureName (const juce::String& name)
{
    // Path checks come first, so "a/b" gets the path message even if it also holds a control
    // character.
    if (name.containsAnyOf ("/\\") || name.contains (".."))
        return "Capture name must not hold a path: " + name;
    // Below 0x20 covers tab and newline; 0x7f is DEL.
    for (auto c : name)
        if (c < 0x20 || c == 0x7f || juce::String ("<>:\"|?*").containsChar (c))
            return "Capture name holds a character a file name cannot: " + name;
    // The limit applies to the size of systemPath(name), not to its count of characters.
    if (systemPath (name).size() > 200)
        return "Capture name is too long: " + name;
    return {};
}

bool PluginCapture::processAutomation (PluginAudioProcessor& processor, float time, bool commandsOn, const CommandHandler& handler)
{
    return parameters.evaluate (processor.getParams(), time, commandsOn, [this, &handler] (PluginCaptureAutomation::Range& range, float t) {
        // Each built-in command sets its range to kindDone before acting on it.
        switch (range.index)
        {
            case PluginCaptureAutomation::commandLoop:
                range.kind = PluginCaptureAutomation::kindDone;
                // A "loop" value of 3.7 sets 3 loops.
                loopCount = loopCountOf (range.to);
                return true;
            case PluginCaptureAutomation::commandTerminate:
                range.kind = PluginCaptureAutomation::kindDone;
                return false;
            case PluginCaptureAutomation::commandSampleRate:
                range.kind = PluginCaptureAutomation::kindDone;
                // A NaN, infinite, zero or negative rate leaves sampleRate alone and skips the
                // call, yet the range is still done and the render goes on.
                if (std::isfinite (range.to) && range.to > 0.0f)
                {
                    sampleRate = range.to;
                    sampleRateChanged (range.to);
                }
                return true;
            default:
                // Without a handler, any other command lets the render continue untouched.
                return handler ? handler (range, t) : true;
        }
    });
}

juce::String PluginCapture::applyStartLoops()
{
    // Ranges are taken in order, and the first refusal returns at once. "loop" commands before it
    // have already set loopCount by then.
    for (auto& range : parameters.ranges)
    {
        // The copies of the input are made, and the processor prepared at its rate, before the render.
        const bool setUp = range.index == PluginCaptureAutomation::commandLoop || range.index == PluginCaptureAutomation::commandSampleRate;
        if (range.kind == PluginCaptureAutomation::kindCommand && setUp && range.start > 0.0f)
            return "Capture command " + juce::String (PluginCaptureAutomation::getCommandName (range.index))
                 + " cannot act mid-run (it starts at " + juce::String (range.start) + " s)";
        // A "loop" with an infinite value is not applied here and stays a command.
        if (range.kind == PluginCaptureAutomation::kindCommand && range.index == PluginCaptureAutomation::commandLoop
            && range.start <= 0.0f && ! std::isinf (range.to))
        {
            range.kind = PluginCaptureAutomation::kindDone;
            // A value of 0.5 truncates to 0 and refuses the run; 2 gives two copies.
            loopCount = loopCountOf (range.to);
            // No copy of the input would leave nothing to render.
            if (loopCount < 1)
                return "Capture loop count must be at least 1: " + juce::String (range.to);
        }
    }
    return {};
}

juce::String PluginCapture::checkVideoFolder() const
{
    // The encoder makes no folder: one that is missing would fail every video at the end.
    if (options.videoWrite && ! isFolder (getVideoFolder()))
        return "Capture video folder does not exist: " + shownPath (getVideoFolder());
    return {};
}

PluginCapture::CommitOutcome PluginCapture::commitOutputs (PluginUntrustedFile::RunFiles& files, const std::vector<PendingOutput>& outputs)
{
    // Held from the last quit check to the last move: a signal that comes meanwhile waits until
    // the set is complete.
    const PluginQuitSignals::Hold hold;
    const PluginQuitSignals::Defer defer; // also on the threads that do not hold them back
    // The check comes after the hold, so a request that arrives after it waits until the moves
    // end.
    if (PluginQuitSignals::getRequest() != 0)
        return CommitOutcome::stopped;

    // Every output is registered before any move; the first refused one returns before commit is
    // called, so nothing is replaced.
    for (const auto& output : outputs)
        if (! files.setWritten (output.file, *output.temporary))
        {
            std::cerr << "Capture output cannot be written: " << shownPath (output.file) << "\n"
                      << std::flush;
            return CommitOutcome::refused;
        }
    juce::StringArray replaced;
    // An empty reason means every move succeeded; otherwise `replaced` names the targets moved
    // before the failure.
    const auto why = files.commit (&replaced);
    if (why.isEmpty())
        return CommitOutcome::committed;
    std::cerr << why << "\n";
    if (! replaced.isEmpty())
        std::cerr << "Capture outputs replaced before the failure (the others are as they were): " << replaced.joinIntoString (", ") << "\n";
    std::cerr << std::flush;
    // The outcome is partial only when a failure came after at least one target was replaced.
    return replaced.isEmpty() ? CommitOutcome::refused : CommitOutcome::partial;
}

int PluginCapture::reportStopped (int signal)
{
    // sigabbrev_np gives the name without its "SIG" prefix, so signal 15 prints "SIGTERM".
    std::cerr << "Capture stopped by SIG" << sigabbrev_np (signal) << ".\n"
              << std::flush;
    // Signal 15 gives exit code 143, the shell's convention for a process ended by a signal.
    return 128 + signal;
}
