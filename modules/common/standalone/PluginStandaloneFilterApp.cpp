#include <common/standalone/PluginStandaloneFilterApp.h>

#include <common/gui/PluginThreadProgressWindow.h>
#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginParameterTraits.h>
#include <common/processor/PluginStateFile.h>
#include <common/settings/PluginGlobals.h>
#include <common/tests/PluginTests.h>
#include <common/util/PluginCommandLine.h>
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginRunFlags.h>
#include <common/util/PluginShownText.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <string.h>
#include <unistd.h>
#include <utility>

namespace
{
/** How long the watched processor state may stay unsaved while it changes. */
constexpr int stateSaveIntervalMs = 2000;
} // namespace

/** Turns the quit requests (SIGTERM, SIGINT, SIGHUP) into a call on the message thread through
    the pipe the event loop watches. */
class PluginStandaloneFilterApp::QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onSignal) : callback (std::move (onSignal))
    {
        readEnd = PluginQuitSignals::Requests::getWakeDescriptor();
        if (readEnd < 0)
            return;
        juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int fd) {
            unsigned char bytes[64];
            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }
            if (callback != nullptr)
                callback();
        });
    }

    ~QuitSignals()
    {
        if (readEnd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    }

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    PluginQuitSignals::Requests requests;
    std::function<void()> callback;
    int readEnd = -1;
};

PluginStandaloneFilterApp::PluginStandaloneFilterApp()
{
    // The program alone decides what its quit signals do, from here on.
    PluginQuitSignals::takeOver();
    PluginLookAndFeelFactory::registerShared (&lookAndFeelManager);
}

PluginStandaloneFilterApp::~PluginStandaloneFilterApp()
{
    PluginLookAndFeelFactory::unregisterShared (&lookAndFeelManager);
    mainWindow = nullptr;
    settings = nullptr;
}

const juce::String PluginStandaloneFilterApp::getApplicationName()
{
    return juce::CharPointer_UTF8 (JucePlugin_Name);
}

const juce::String PluginStandaloneFilterApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

juce::PropertiesFile::Options PluginStandaloneFilterApp::getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = PluginGlobals::applicationName;
    options.filenameSuffix = ".settings";
    // On Linux the toolkit takes the folder name as a path below the home folder; the settings
    // go next to the global settings file instead ($XDG_CONFIG_HOME or ~/.config).
    options.folderName = PluginGlobals::getDefaultSettingsFile().getParentDirectory().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::String PluginStandaloneFilterApp::checkSettingsValues (const juce::StringPairArray& values)
{
    // The toolkit's holder decodes the processor state while it is made, before any check of ours.
    if (auto problem = PluginSettingsFile::checkBase64Block (values["filterState"]); problem.isNotEmpty())
        return "the stored processor state: " + problem;
    // The holder parses the audio set-up again when it opens the device.
    if (auto problem = PluginSettingsFile::checkXmlValue (values["audioSetup"]); problem.isNotEmpty())
        return "the stored audio set-up: " + problem;
    return {};
}

PluginSettingsFile& PluginStandaloneFilterApp::getSettings()
{
    if (settings == nullptr)
    {
        const auto options = getSettingsOptions();
        settings = std::make_unique<PluginSettingsFile> (options.getDefaultFile(), options, checkSettingsValues);
    }
    return *settings;
}

juce::ArgumentList PluginStandaloneFilterApp::getProcessArguments()
{
    return PluginRunFlags::getArgumentList();
}

void PluginStandaloneFilterApp::quitWithExitCode (int exitCode)
{
    setApplicationReturnValue (exitCode);
    quit();
}

PluginStandaloneStartupOptions PluginStandaloneFilterApp::parseStartupOptions (const juce::ArgumentList& arguments) const
{
    PluginStandaloneStartupOptions options;
    options.help = arguments.indexOfOption ("--help") >= 0;
    if (arguments.indexOfOption ("--loadPreset") >= 0)
        options.loadPresetPath = arguments.getValueForOption ("--loadPreset");
    if (arguments.indexOfOption ("--savePreset") >= 0)
        options.savePresetPath = arguments.getValueForOption ("--savePreset");
    return options;
}

bool PluginStandaloneFilterApp::initialiseApp()
{
    initialise ({});
    return ! juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

void PluginStandaloneFilterApp::initialise (const juce::String&)
{
    const auto arguments = getProcessArguments();

    const auto startup = parseStartupOptions (arguments);
    if (startup.help)
    {
        std::cout << getUsageText() << std::flush;
        quitWithExitCode (0);
        return;
    }

    // A known option takes its value after "=": given otherwise it would be ignored or taken
    // wrongly, so it is refused before any surface runs, with that surface's exit code.
    if (const auto refusal = checkOptionValues (arguments, getOptionRules()); refusal.message.isNotEmpty())
    {
        std::cerr << shownText (refusal.message) << "\n"
                  << std::flush;
        quitWithExitCode (refusal.exitCode);
        return;
    }

    // A capture beside another run would be skipped without a word, or skip that run.
    if (isCaptureRun())
    {
        for (const auto& [option, refusal] : getCaptureExclusions())
        {
            if (arguments.indexOfOption (option) >= 0)
            {
                std::cerr << refusal << "\n"
                          << std::flush;
                quitWithExitCode (2);
                return;
            }
        }
    }

    const auto commandHandlers = getCommandHandlers();
    for (const auto& handler : commandHandlers)
    {
        int exitCode = 0;
        if (handler (arguments, exitCode))
        {
            quitWithExitCode (exitCode);
            return;
        }
    }

    // An option given twice with different values is refused, with the exit code of its
    // surface: the run would take one of them silently.
    const std::pair<juce::StringArray, int> singleValueOptions[] = {
        { { "--loadPreset", "--savePreset", "--dump-param-traits-path" }, 1 },
        { isUnitTestRun() ? juce::StringArray (PluginTests::singleValueOptions, (int) std::size (PluginTests::singleValueOptions))
                          : juce::StringArray(),
          2 },
    };
    for (const auto& [options, exitCode] : singleValueOptions)
    {
        if (const auto conflict = findConflictingRepeat (arguments, options); conflict.isNotEmpty())
        {
            std::cerr << shownText (conflict) << "\n"
                      << std::flush;
            quitWithExitCode (exitCode);
            return;
        }
    }

    beforeStandardCommands (arguments);

    int exitCode = 0;
    if (handleDumpParamTraits (arguments, exitCode))
    {
        quitWithExitCode (exitCode);
        return;
    }

    exitCode = 0;
    if (isCaptureRun())
    {
        // SIGINT, SIGTERM and SIGHUP stop the render at its next block; the run then keeps none
        // of its outputs and ends with 128 + the signal. Once its outputs are committed the run
        // is complete: a quit signal then changes nothing, up to the process's very end. The
        // requests are never given back (their scope lives in storage that is never freed),
        // where one during the shut-down would end the program by the signal.
        alignas (PluginQuitSignals::Requests) static unsigned char requestsStorage[sizeof (PluginQuitSignals::Requests)];
        auto* quitRequests = new (requestsStorage) PluginQuitSignals::Requests();
        if (handleCapture (arguments, exitCode))
        {
            quitWithExitCode (exitCode);
            return;
        }
        std::destroy_at (quitRequests);
    }

    if (! shouldCreateWindow (arguments))
        return;

    juce::String error;
    if (mainWindow == nullptr && startup.savePresetPath.isNotEmpty())
    {
        // A state run shows no window: it needs no display and no audio device, and what it
        // does to the processor is not remembered.
        stateRunProcessor = createRememberedProcessor();
        error = applyStartupOptions (parseStartupOptions (arguments));
        stateRunProcessor = nullptr;
    }
    else if (mainWindow == nullptr)
    {
        // The window needs a screen: without one the toolkit cannot place it.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            error = "Cannot open the standalone window: no display is available.\n";
        }
        else
        {
            // Long tasks of the GUI show a progress window from here on.
            PluginThreadProgressWindow::install ([this] (juce::AlertWindow& alert) {
                alert.setLookAndFeel (lookAndFeelManager.getLookAndFeel (1));
            });
            // From here the session's end signals quit the way the close button does: the
            // state is saved on the way out. A signal that comes before the loop runs waits in
            // the pipe.
            quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
            mainWindow.reset (createWindow());
            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeelManager.getLookAndFeel (3));
            windowCreated (arguments);
            error = applyStartupOptions (parseStartupOptions (arguments));
            if (error.isNotEmpty())
                mainWindow = nullptr;
        }
    }

    if (error.isNotEmpty())
    {
        std::cerr << shownText (error) << std::flush;
        quitWithExitCode (1);
        return;
    }

    if (startup.savePresetPath.isNotEmpty())
    {
        quitWithExitCode (0);
        return;
    }

    if (mainWindow != nullptr)
    {
        if (! windowPrepared)
            prepareWindow (arguments);
        mainWindow->setMinimised (false);
        mainWindow->setVisible (true);
        mainWindow->toFront (true);
        mainWindow->grabKeyboardFocus();
        if (! windowPrepared)
        {
            windowPrepared = true;
            // The self tests run without a device on purpose: their output stays their own.
            if (! isUnitTestRun() && mainWindow->getDeviceManager().getCurrentAudioDevice() == nullptr)
                std::cerr << "No audio device could be opened: choose one in Options > Audio/MIDI Settings...\n"
                          << std::flush;
            if (auto* holder = dynamic_cast<PluginStandalonePluginHolder*> (mainWindow->getPluginHolder()))
                holder->keepStateSaved (stateSaveIntervalMs);
            windowShown (arguments);
        }
    }
}

void PluginStandaloneFilterApp::shutdown()
{
    // Saved here rather than at the quit request: a menu choice dismissed by the quit (a reset
    // to defaults, a state load) still runs in between and its result is what must be kept.
    // Only a window that was shown is remembered.
    if (mainWindow != nullptr && windowPrepared)
        if (auto* holder = mainWindow->getPluginHolder())
            holder->savePluginState();
    // Only a run with a window made a variant the default; touching the default otherwise
    // would build the toolkit's desktop in a command-line run.
    if (mainWindow != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    mainWindow = nullptr;
    windowPrepared = false;
    if (settings != nullptr)
        settings->saveIfNeeded();
    afterShutdown();
    PluginProgressWindow::setFactory ({});
    // Only now: a quit signal that comes while the state is saved does not cut the save short.
    quitSignals = nullptr;
}

void PluginStandaloneFilterApp::systemRequestedQuit()
{
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, [] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }
    quit();
}

PluginStandaloneFilterWindow* PluginStandaloneFilterApp::createWindow()
{
    auto holder = std::make_unique<PluginStandalonePluginHolder> (&getSettings(), false, juce::String(), nullptr,
                                                                  juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    return new PluginStandaloneFilterWindow (getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), std::move (holder), [this] { resetToDefaults(); }, [this] { windowCloseRequested(); });
}

void PluginStandaloneFilterApp::resetToDefaults()
{
    if (mainWindow == nullptr)
        return;
    auto* holder = dynamic_cast<PluginStandalonePluginHolder*> (mainWindow->getPluginHolder());
    if (holder == nullptr)
        return;

    holder->stopPlaying();
    mainWindow->clearContentComponent();
    mainWindow->resetToDefaultState();
    if (auto* props = holder->settings.get())
    {
        props->removeValue ("windowX");
        props->removeValue ("windowY");
    }
    mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
}

std::vector<PluginOptionRule> PluginStandaloneFilterApp::getOptionRules()
{
    using Value = PluginOptionRule::Value;
    std::vector<PluginOptionRule> rules { { "--loadPreset", Value::text, 1 },
                                          { "--savePreset", Value::nonEmpty, 1 },
                                          { "--dump-param-traits-path", Value::text, 1 } };
    for (const auto* option : PluginTests::singleValueOptions)
    {
        const bool count = std::any_of (std::begin (PluginTests::countOptions), std::end (PluginTests::countOptions),
                                        [option] (const char* other) { return juce::String (other) == option; });
        rules.push_back ({ option, count ? Value::count : Value::text, 2 });
    }
    return rules;
}

juce::String PluginStandaloneFilterApp::getUsageText()
{
    juce::String text;
    text << getApplicationName() << " standalone CLI\n"
         << "\n"
         << "Usage:\n"
         << "  <standalone-app> [--help] [--loadPreset=<path>] [--savePreset=<path>] [--dump-param-traits]\n"
         << "\n"
         << "Options:\n"
         << "  --help               Show this help and exit.\n"
         << "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
         << "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
         << "  --dump-param-traits  Write parameter metadata to JSON and exit.\n"
         << "  --dump-param-traits-path=<path>\n"
         << "                       Override the parameter metadata output path.\n"
         << "\n"
         << "Notes:\n"
         << "  --loadPreset and --savePreset use the same file format as the standalone\n"
         << "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
    return text;
}

std::vector<std::pair<juce::String, juce::String>> PluginStandaloneFilterApp::getCaptureExclusions()
{
    // The self tests run in the window's editor, a capture in its own: one run cannot do both.
    return { { "--unit-tests", "A capture cannot run with the self tests (--unit-tests): run them on their own." },
             { "--dump-param-traits", "A capture cannot run with the parameter traits dump (--dump-param-traits): run it on its own." },
             { "--loadPreset", "A capture cannot load a state file (--loadPreset): it starts from the defaults, --capturePreset and its automation." },
             { "--savePreset", "A capture cannot save a state file (--savePreset): run the state run on its own." } };
}

bool PluginStandaloneFilterApp::handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode)
{
    return dumpParamTraitsOf (arguments, exitCode, [] { return std::make_unique<PluginAudioProcessor>(); });
}

bool PluginStandaloneFilterApp::dumpParamTraitsOf (const juce::ArgumentList& arguments, int& exitCode,
                                                   const std::function<std::unique_ptr<PluginAudioProcessor>()>& makeProcessor)
{
    if (arguments.indexOfOption ("--dump-param-traits") < 0)
        return false;
    const auto path = arguments.indexOfOption ("--dump-param-traits-path") >= 0
                        ? arguments.getValueForOption ("--dump-param-traits-path")
                        : juce::String();
    auto processor = makeProcessor();
    const bool written = dumpParameterTraits (processor->getParams(), *processor, path);
    processor = nullptr;
    exitCode = written ? 0 : 1;
    return true;
}

std::unique_ptr<juce::AudioProcessor> PluginStandaloneFilterApp::createRememberedProcessor()
{
    // As the window's holder makes its processor, without the audio device.
    auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
    processor->disableNonMainBuses();
    processor->setRateAndBufferSizeDetails (44100, 512);
    juce::MemoryBlock data;
    if (data.fromBase64Encoding (getSettings().getValue ("filterState")) && data.getSize() > 0)
        processor->setStateInformation (data.getData(), (int) data.getSize());
    return processor;
}

juce::AudioProcessor* PluginStandaloneFilterApp::getWindowProcessor() const
{
    if (mainWindow == nullptr)
        return stateRunProcessor.get();
    auto* holder = mainWindow->getPluginHolder();
    return holder != nullptr ? holder->processor.get() : nullptr;
}

juce::String PluginStandaloneFilterApp::applyStartupOptions (const PluginStandaloneStartupOptions& options)
{
    auto* processor = getWindowProcessor();
    if (options.loadPresetPath.isNotEmpty())
        if (auto error = loadPresetFile (options.loadPresetPath, processor); error.isNotEmpty())
            return error;
    if (options.savePresetPath.isNotEmpty())
        if (auto error = savePresetFile (options.savePresetPath, processor); error.isNotEmpty())
            return error;
    return {};
}

juce::Button* PluginStandaloneFilterApp::findOptionsButton (juce::DocumentWindow& window)
{
    if (auto* own = dynamic_cast<PluginStandaloneFilterWindow*> (&window))
        return &own->getOptionsButton();
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
            return button;
    return nullptr;
}

void PluginStandaloneFilterApp::prepareWindow (const juce::ArgumentList&)
{
    if (mainWindow == nullptr)
        return;
    if (auto* options = findOptionsButton (*mainWindow))
        options->getProperties().set ("themed", true);
    mainWindow->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
}
