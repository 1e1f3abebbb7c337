// The scripted part of a capture run: command-line arguments that set or ramp published
// parameters over a time range ("--<id>=value[,start[,end]]") and commands carried out at a time
// ("--<command>=value[,start[,end]]" or "--special:<index>=..."), and their evaluation at a
// given time. Times are seconds or h:m:s.
#pragma once

#include <common/params/PluginParams.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace PluginCaptureAutomation
{
enum Kind
{
    kindFloat = 0,
    kindInt = 1,
    kindBool = 2,
    kindCommand = 3,
    kindDone = 4 ///< a command already carried out
};

enum Command
{
    commandLoop = 0,
    commandZoom,
    commandLoad,
    commandOptimize,
    commandExport,
    commandStartPlayback,
    commandTerminate,
    commandTextBubble,
    commandSampleRate,
    commandAutoPanZoom,
    commandReference,
    commandCaptureView,
    numCommands
};

/** "loop", "zoom", ... by index; null outside 0 to numCommands - 1. */
const char* getCommandName (int command) noexcept;

/** One parsed argument. */
struct Range
{
    int kind = kindFloat;
    int index = 0;
    float start = 0.0f;
    float end = 0.0f;
    float from = 0.0f; ///< the value when the range became active; -inf until then
    float to = 0.0f;
    juce::String text; ///< the value of "textBubble" and "captureView"
    /** Its place in the script: ranges that start in the same block act in this order. */
    int order = 0;
};
} // namespace PluginCaptureAutomation

class PluginCaptureParameters
{
public:
    using Range = PluginCaptureAutomation::Range;
    using IsPublished = std::function<bool (int kind, int index)>;
    using ParameterId = std::function<juce::String (int kind, int index)>;
    using Count = std::function<int (int kind)>;
    using OtherArgument = std::function<bool (const juce::String& argument)>;
    /** Carries out a command range at time t; false stops the render. */
    using CommandStep = std::function<bool (Range& range, float t)>;

    /** The parameters automation may address (those `isPublished` accepts, per kind 0-2 up to
        `count`), then every argument in order: a range for each parameter whose id it assigns,
        then a command range when it is one; anything else goes to `other` (when given). Does
        nothing without the first three functions. */
    void addParameters (const juce::StringArray& arguments, const IsPublished& isPublished, const ParameterId& parameterId,
                        const Count& count, const OtherArgument& other);

    /** A command range when the argument begins with "--<name>=" or "--special:<index>=". */
    bool parseCommand (const juce::String& argument);

    /** Splits the argument at "=" and "," outside single quotes: value, start time, end time
        (start when absent). False when a command has no value, or (with a line in `refusals`)
        when a parameter's value is not a number within the parameter's range (getValueRange), or a
        time is not made of finite decimal numbers (parseTime), or the end comes before the start. */
    bool addRange (const juce::String& argument, int kind, int index);

    /** The values a parameter of the catalogue takes: a float its host range, an int 0 to its
        host maximum, a bool 0 or 1; any finite number for a float without a host range. */
    static juce::Range<double> getValueRange (int kind, int index);

    /** The catalogue's parameter ids and counts by kind (0 float, 1 int, 2 bool). */
    static juce::String getCatalogueId (int kind, int index);
    static int getCatalogueCount (int kind) noexcept;

    /** "h:m:s" as seconds, otherwise the text as a decimal number of seconds (0 when it is none). */
    static float parseTime (const juce::String& text);

    /** The automation at time t: parameter ranges that have started set their value (a
        smoothstep ramp from the value they found to theirs), command ranges (with commandsOn)
        go to `command`; ranges whose end has passed are dropped. False, at once, when a command
        stops the render. */
    bool evaluate (PluginParams& params, float t, bool commandsOn, const CommandStep& command);

    /** The current value of every addressable parameter into the maps. */
    void snapshot (const PluginParams& params);

    std::list<Range> ranges;
    /** One line for each parameter value refused (the run is refused with them). */
    juce::StringArray refusals;
    std::vector<std::pair<int, int>> entries;
    std::map<int, float> floatValues;
    std::map<int, int> intValues;
    std::map<int, bool> boolValues;
};
