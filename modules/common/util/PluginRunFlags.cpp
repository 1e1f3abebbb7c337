#include <common/util/PluginRunFlags.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginThreads.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

namespace
{
std::vector<std::string> readProcCmdline()
{
    std::ifstream in ("/proc/self/cmdline", std::ios::binary);
    const std::string raw { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    std::vector<std::string> args;
    std::string current;
    for (char c : raw)
    {
        if (c == '\0')
        {
            args.push_back (current);
            current.clear();
        }
        else current += c;
    }
    if (! current.empty())
        args.push_back (current);
    if (! args.empty())
        args.erase (args.begin()); // program name
    return args;
}

/** The arguments as the toolkit's argument list (trimmed, empty ones dropped, no program name). */
juce::ArgumentList toArgumentList (const std::vector<std::string>& args)
{
    juce::StringArray strings;
    for (const auto& arg : args)
        strings.add (juce::String::fromUTF8 (arg.data(), (int) arg.size()));
    return juce::ArgumentList (juce::String(), strings);
}

bool matches (const std::vector<std::string>& args, const juce::String& option)
{
    return toArgumentList (args).indexOfOption (option) >= 0;
}

// The arguments and the flags derived from them, read from the process once (load). The
// flags are atomics because the audio thread reads them (the engine clock asks for the capture
// flag on every call): after the read they are plain loads, while the read itself opens a file
// and allocates, which the processor's constructor does on the host's thread.
struct CommandLine
{
    std::mutex mutex;
    std::vector<std::string> real, active;
    bool overridden = false;
    std::atomic<bool> loaded { false };
    std::atomic<bool> capture { false }, test { false }, unitTests { false };

    /** With `mutex` held: reads the process command line unless it was read. */
    void loadLocked()
    {
        if (loaded.load (std::memory_order_relaxed))
            return;
        real = readProcCmdline();
        if (! overridden)
            active = real;
        deriveFlags();
        loaded.store (true, std::memory_order_release);
    }

    void deriveFlags()
    {
        const auto arguments = toArgumentList (active);
        const auto has = [&arguments] (const char* option) { return arguments.indexOfOption (option) >= 0; };
        capture = has ("--capture") || has ("--captureName");
        test = has ("--test");
        unitTests = has ("--unit-tests");
    }
};

/** The record, not read yet. */
CommandLine& commandLine()
{
    static CommandLine instance;
    return instance;
}

/** The record, read on first use. */
CommandLine& loadedCommandLine()
{
    auto& cl = commandLine();
    if (! cl.loaded.load (std::memory_order_acquire))
    {
        // Not on an audio thread: a processor's constructor reads it first.
        jassert (! PluginThreads::isRealtimeThread());
        std::lock_guard lock (cl.mutex);
        cl.loadLocked();
    }
    return cl;
}
} // namespace

namespace PluginRunFlags
{
void load() { loadedCommandLine(); }

bool isLoaded() { return commandLine().loaded.load (std::memory_order_acquire); }

std::vector<std::string> getCommandLineArguments()
{
    auto& cl = loadedCommandLine();
    std::lock_guard lock (cl.mutex);
    return cl.active;
}

bool hasFlag (const std::string& flag)
{
    return matches (getCommandLineArguments(), juce::String (flag));
}

std::string getFlagValue (const std::string& flag)
{
    const auto args = getCommandLineArguments();
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg.size() > flag.size() && arg.compare (0, flag.size(), flag) == 0 && arg[flag.size()] == '=')
            return arg.substr (flag.size() + 1);
        if (arg == flag && i + 1 < args.size() && args[i + 1].rfind ("--", 0) != 0)
            return args[i + 1];
    }
    return {};
}

juce::ArgumentList getArgumentList()
{
    juce::ArgumentList list { juce::String(), juce::StringArray() };
    for (const auto& argument : getCommandLineArguments())
        if (! argument.empty())
            list.arguments.add ({ pathFromBytes (argument.data(), argument.size()) });
    return list;
}

void overrideCommandLineForTesting (std::optional<std::vector<std::string>> arguments)
{
    auto& cl = commandLine();
    std::lock_guard lock (cl.mutex);
    cl.loadLocked();
    cl.overridden = arguments.has_value();
    cl.active = arguments ? std::move (*arguments) : cl.real;
    cl.deriveFlags();
}

void forgetForTesting()
{
    auto& cl = commandLine();
    std::lock_guard lock (cl.mutex);
    cl.loaded = false;
}
} // namespace PluginRunFlags

bool hasCommandLineOption (const juce::String& option)
{
    return matches (PluginRunFlags::getCommandLineArguments(), option);
}

bool isCaptureRun() { return loadedCommandLine().capture.load (std::memory_order_relaxed); }
bool isTestRun() { return loadedCommandLine().test.load (std::memory_order_relaxed); }
bool isUnitTestRun() { return loadedCommandLine().unitTests.load (std::memory_order_relaxed); }
std::string getCaptureName() { return PluginRunFlags::getFlagValue ("--captureName"); }
