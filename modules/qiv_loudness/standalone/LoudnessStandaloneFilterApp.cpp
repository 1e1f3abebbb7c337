/*
 * Extends the framework's standalone application with the loudness product's option rules, command
 * handler, capture exclusions, parameter-traits dump and capture run. At start-up, --resetParams
 * resets the engine before the framework applies the other options. A test run detaches the
 * processor and hides the options button before the framework prepares the window. The file-check
 * window opens from the Options menu, is owned here, and is released at shutdown and on
 * destruction.
 */
#include <qiv_loudness/standalone/LoudnessStandaloneFilterApp.h>

#include <qiv_loudness/capture/LoudnessCapture.h>
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckCli.h>
#include <qiv_loudness/gui/LoudnessFileCheckWindow.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/util/PluginRunFlags.h>

#include <iostream>
#include <new>

LoudnessStandaloneFilterApp::LoudnessStandaloneFilterApp() = default;

LoudnessStandaloneFilterApp::~LoudnessStandaloneFilterApp()
{
    // Releases the window if afterShutdown has not already done so; resetting an empty pointer
    // does nothing.
    fileCheckWindow = nullptr;
}

juce::String LoudnessStandaloneFilterApp::getUsageText()
{
    juce::String text;
    text << getApplicationName() << " standalone CLI\n"
         << "\n"
         << "Usage:\n"
         << "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]\n"
         << "\n"
         << "Options:\n"
         << "  --help               Show this help and exit.\n"
         << "  --resetParams        Reset parameters after loading the remembered standalone state.\n"
         << "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
         << "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
         << "\n"
         << "Notes:\n"
         << "  --loadPreset and --savePreset use the same file format as the standalone\n"
         << "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n"
         << LoudnessFileCheckCli::appendHelp();
    return text;
}

std::vector<PluginOptionRule> LoudnessStandaloneFilterApp::getOptionRules()
{
    // Result order: the framework's rules, then the file check's, then the capture's.
    auto rules = PluginStandaloneFilterApp::getOptionRules();
    for (auto&& own : { LoudnessFileCheckCli::getOptionRules(), LoudnessCapture::getOptionRules() })
        rules.insert (rules.end(), own.begin(), own.end());
    return rules;
}

std::vector<PluginStandaloneFilterApp::CommandHandler> LoudnessStandaloneFilterApp::getCommandHandlers()
{
    // The framework's list is not consulted: the file check's handler is the only one.
    return { &LoudnessFileCheckCli::handleCommandLine };
}

std::vector<std::pair<juce::String, juce::String>> LoudnessStandaloneFilterApp::getCaptureExclusions()
{
    auto exclusions = PluginStandaloneFilterApp::getCaptureExclusions();
    // For example, "--check-file" gives "A capture cannot run with the file check (--check-file):
    // run it on its own."
    for (const char* option : { "--check-file", "--check-inputs" })
        exclusions.emplace_back (option, "A capture cannot run with the file check (" + juce::String (option) + "): run it on its own.");
    return exclusions;
}

bool LoudnessStandaloneFilterApp::handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode)
{
    // The framework's helper gets a maker for the product processor, named as the plug-in factory
    // names it.
    return dumpParamTraitsOf (arguments, exitCode,
                              [] { return std::make_unique<LoudnessAudioProcessor> ("QivLoudnessMeter"); });
}

bool LoudnessStandaloneFilterApp::handleCapture (const juce::ArgumentList&, int& exitCode)
{
    // As the plug-in factory does: the engine's look-and-feel and the editor come from the GUI library.
    LoudnessGuiLibrary::install();
    // Memory that cannot be had ends the run with a word; the capture's temporary files go with it.
    try
    {
        auto capture = std::make_unique<LoudnessCapture>();
        exitCode = capture->run();
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "Capture ran out of memory." << std::endl;
        exitCode = 2;
    }
    // True in both outcomes, so the capture counts as handled, with exit code 2 when memory ran
    // out.
    return true;
}

juce::String LoudnessStandaloneFilterApp::applyStartupOptions (const PluginStandaloneStartupOptions& options)
{
    // Either failed lookup returns an error text, and the framework's own startup options are then
    // not applied.
    auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getWindowProcessor());
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";
    auto* engine = processor->getLoudness();
    if (engine == nullptr)
        return "Failed to access the loudness processor.\n";
    if (hasCommandLineOption ("--resetParams"))
        engine->reset (true, true, 1);
    return PluginStandaloneFilterApp::applyStartupOptions (options);
}

void LoudnessStandaloneFilterApp::prepareWindow (const juce::ArgumentList& arguments)
{
    // Only for a test run with a window: the player loses its processor, input muting is switched
    // off and the Options button is hidden.
    if (mainWindow != nullptr && isTestRun())
    {
        if (auto* holder = mainWindow->getPluginHolder())
        {
            holder->player.setProcessor (nullptr);
            holder->getMuteInputValue().setValue (false);
        }
        if (auto* options = findOptionsButton (*mainWindow))
            options->setVisible (false);
    }
    PluginStandaloneFilterApp::prepareWindow (arguments);
}

void LoudnessStandaloneFilterApp::windowCreated (const juce::ArgumentList& arguments)
{
    // The framework builds the window first; the menu item is added only when a window exists.
    PluginStandaloneFilterApp::windowCreated (arguments);
    if (mainWindow != nullptr)
        mainWindow->addOptionsMenuItem ("Check files ...", [this] { showFileCheckWindow(); });
}

void LoudnessStandaloneFilterApp::showFileCheckWindow()
{
    LoudnessFileCheckWindow::show (fileCheckWindow, lookAndFeelManager);
}

void LoudnessStandaloneFilterApp::afterShutdown()
{
    // The file-check window is destroyed before the framework's shutdown steps run.
    fileCheckWindow = nullptr;
    PluginStandaloneFilterApp::afterShutdown();
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    // JUCE's application factory hook; JUCE owns the returned object.
    return new LoudnessStandaloneFilterApp();
}
