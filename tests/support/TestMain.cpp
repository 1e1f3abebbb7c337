// Test entry point: every test process runs with HOME and XDG_CONFIG_HOME in a fresh
// temporary folder, so nothing reads or writes the user's real settings, and with
// denormals flushed to zero.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
std::filesystem::path makeTempHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qiv-test-XXXXXX").string();
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    return pattern;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = makeTempHome();
    const auto config = home / ".config";
    std::filesystem::create_directories (config);
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    // As on the audio and worker threads: denormals are flushed (threads started later inherit it).
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();
    juce::initialiseJuce_GUI();
    const int result = RUN_ALL_TESTS();
    juce::shutdownJuce_GUI();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
