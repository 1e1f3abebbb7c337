/*
 * Builds a JSON report of every catalogue entry, floats then ints then bools, each in index order.
 * Every entry gets the base record of store value and latency flags; an entry the processor
 * publishes as a host parameter also gets its ids, texts, range, default, current value and host
 * flags. The processor's typed parameter vectors decide which entries count as supported, and the
 * counts go into the root object. Folder creation and the file write are checked in turn, and
 * either failure is logged and returns false.
 */
#include <common/processor/PluginParameterTraits.h>

#include <common/processor/PluginAudioProcessor.h>
#include <common/util/PluginFormat.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

namespace
{

// Local time with its UTC offset, e.g. "2024-03-05T14:07:07.250+01:00"; getMonth is zero-based,
// hence the + 1, and the milliseconds are folded into the seconds so "%06.03f" prints 7 s 250 ms
// as "07.250".
juce::String formatGeneratedAt (const juce::Time& now)
{
    const double seconds = now.getSeconds() + now.getMilliseconds() / 1000.0;
    auto text = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%06.03f", now.getYear(), now.getMonth() + 1,
                                         now.getDayOfMonth(), now.getHours(), now.getMinutes(), seconds);
    // Whole minutes of offset: -19800 s gives -330, so absMinutes 330 prints as "-05:30"; a zero
    // offset is written as "Z" instead of "+00:00".
    const int offsetMinutes = now.getUTCOffsetSeconds() / 60;
    if (offsetMinutes == 0)
        return text + "Z";
    const int absMinutes = std::abs (offsetMinutes);
    return text + juce::String::formatted ("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
}

// catalogueIndex is the flat index over floats, then ints, then bools (see the calls below), which
// the store's latency queries take; index is the position within its own kind.
juce::DynamicObject::Ptr baseRecord (int index, bool supported, const PluginParams& params, int catalogueIndex, juce::var cachedValue)
{
    juce::DynamicObject::Ptr record = new juce::DynamicObject();
    record->setProperty ("index", index);
    record->setProperty ("supported", supported);
    record->setProperty ("latency", params.isLatencyParameter (catalogueIndex));
    record->setProperty ("latencyDeferred", params.isDeferredLatencyParameter (catalogueIndex));
    record->setProperty ("cachedValue", cachedValue);
    return record;
}

// A catalogue text that is null becomes an empty string instead of reaching fromUTF8.
juce::String text (const char* utf8)
{
    return utf8 != nullptr ? juce::String::fromUTF8 (utf8) : juce::String();
}
} // namespace

// Matches the numeric values of juce::AudioProcessorParameter::Category; anything else, including
// values added later, reads as "unknown".
juce::String getParameterCategoryName (int category)
{
    switch (category)
    {
        case 0: return "genericParameter";
        case 0x10000: return "inputGain";
        case 0x10001: return "outputGain";
        case 0x20000: return "inputMeter";
        case 0x20001: return "outputMeter";
        case 0x20002: return "compressorLimiterGainReductionMeter";
        case 0x20003: return "expanderGateGainReductionMeter";
        case 0x20004: return "analysisMeter";
        case 0x20005: return "otherMeter";
        default: return "unknown";
    }
}

bool dumpParameterTraits (const PluginParams& params, PluginAudioProcessor& processor, const juce::String& path)
{
    // An empty path falls back to a fixed file name in the working directory; any other path goes
    // through resolvePath.
    const auto file = path.isNotEmpty() ? resolvePath (path)
                                        : juce::File::getCurrentWorkingDirectory().getChildFile ("QivLoudnessMeter-param-traits.json");

    const auto directory = file.getParentDirectory();
    // made is given keep() only after the file has been written; a return on either failure path
    // leaves it without that call.
    PluginUntrustedFile::MadeFolders made;
    if (! PluginUntrustedFile::makeFolders (directory, made))
    {
        juce::Logger::writeToLog ("Failed to create parameter trait output directory: " + shownPath (directory));
        return false;
    }

    juce::Array<juce::var> floats, ints, bools;
    int floatSupported = 0, intSupported = 0, boolSupported = 0;

    // Unpublished entries (null pointer) are still listed, with supported false and only the base
    // record.
    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        auto* p = processor.floatParameters[(std::size_t) i];
        // The cached value is the store's own float, which can differ from the host parameter's
        // currentValue below; every float number in the record goes through formatMinusInfinity.
        auto record = baseRecord (i, p != nullptr, params, i, formatMinusInfinity (params.getFloat ((PluginParamFloat) i)));
        if (p != nullptr)
        {
            ++floatSupported;
            const auto& range = p->getNormalisableRange();
            const auto category = (int) p->getCategory();
            record->setProperty ("id", text (PluginParams::getFloatParamId (i)));
            record->setProperty ("name", text (PluginParams::getFloatParamName (i)));
            record->setProperty ("label", text (PluginParams::getFloatParamShortName (i)));
            record->setProperty ("description", text (PluginParams::getFloatParamDescription (i)));
            // The host parameter's default, with the store's current value passed as the fallback.
            record->setProperty ("defaultValue", formatMinusInfinity (processor.getHostFloatDefault (i, params.getFloat ((PluginParamFloat) i))));
            record->setProperty ("currentValue", formatMinusInfinity (p->get()));
            record->setProperty ("parameterMin", formatMinusInfinity (range.start));
            record->setProperty ("parameterMax", formatMinusInfinity (range.end));
            record->setProperty ("parameterInterval", formatMinusInfinity (range.interval));
            record->setProperty ("parameterSkew", formatMinusInfinity (range.skew));
            record->setProperty ("parameterSymmetricSkew", range.symmetricSkew);
            record->setProperty ("parameterAutomatable", p->isAutomatable());
            record->setProperty ("parameterMeta", p->isMetaParameter());
            record->setProperty ("parameterCategory", category);
            record->setProperty ("parameterCategoryName", getParameterCategoryName (category));
            record->setProperty ("parameterMeterCategory", PluginAudioParameterState::isMeterCategory (p->getCategory()));
        }
        floats.add (juce::var (record.get()));
    }

    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        auto* p = processor.intParameters[(std::size_t) i];
        // Ints follow the floats in the flat catalogue index, so int i is numFloats + i.
        auto record = baseRecord (i, p != nullptr, params, PluginParams::numFloats + i, params.getInt ((PluginParamInt) i));
        if (p != nullptr)
        {
            ++intSupported;
            const auto& range = p->getNormalisableRange();
            // The int's default is stored normalised: clamped to 0..1, mapped back into the range
            // and snapped; e.g. range 0..4 with default 0.5 gives 2.0, rounded at the next use to
            // 2.
            const float defaultValue = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, PluginAudioParameterState::asBase (p).getDefaultValue())));
            record->setProperty ("id", text (PluginParams::getIntParamId (i)));
            record->setProperty ("name", text (PluginParams::getIntParamName (i)));
            record->setProperty ("description", text (PluginParams::getIntParamDescription (i)));
            record->setProperty ("defaultValue", (int) std::round (defaultValue));
            record->setProperty ("currentValue", p->get());
            record->setProperty ("parameterMin", (int) range.start);
            // The reported max is never below min, even when the range's end lies under its start.
            record->setProperty ("parameterMax", std::max ((int) range.start, (int) range.end));
            record->setProperty ("parameterAutomatable", p->isAutomatable());
            record->setProperty ("parameterMeta", p->isMetaParameter());
        }
        ints.add (juce::var (record.get()));
    }

    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        auto* p = processor.boolParameters[(std::size_t) i];
        // Bools come after every float and int, so bool i is numFloats + numInts + i in the flat
        // index.
        auto record = baseRecord (i, p != nullptr, params, PluginParams::numFloats + PluginParams::numInts + i, params.getBool ((PluginParamBool) i));
        if (p != nullptr)
        {
            ++boolSupported;
            record->setProperty ("id", text (PluginParams::getBoolParamId (i)));
            record->setProperty ("name", text (PluginParams::getBoolParamName (i)));
            record->setProperty ("label", text (PluginParams::getBoolParamShortName (i)));
            record->setProperty ("description", text (PluginParams::getBoolParamDescription (i)));
            // Both bool values come from the normalised base accessors; default counts as on above
            // 0.5, current at 0.5 or more.
            record->setProperty ("defaultValue", PluginAudioParameterState::asBase (p).getDefaultValue() > 0.5f);
            record->setProperty ("currentValue", PluginAudioParameterState::asBase (p).getValue() >= 0.5f);
            record->setProperty ("parameterAutomatable", p->isAutomatable());
            record->setProperty ("parameterMeta", p->isMetaParameter());
        }
        bools.add (juce::var (record.get()));
    }

    // The root pairs each kind's catalogue count with how many of them are published, followed by
    // the records.
    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("pluginName", "Qiv Loudness Meter");
    root->setProperty ("pluginShortName", "QivLoudnessMeter");
    root->setProperty ("generatedAtUtc", formatGeneratedAt (juce::Time::getCurrentTime()));
    root->setProperty ("floatEnumCount", PluginParams::numFloats);
    root->setProperty ("floatSupportedCount", floatSupported);
    root->setProperty ("floatParams", floats);
    root->setProperty ("intEnumCount", PluginParams::numInts);
    root->setProperty ("intSupportedCount", intSupported);
    root->setProperty ("intParams", ints);
    root->setProperty ("boolEnumCount", PluginParams::numBools);
    root->setProperty ("boolSupportedCount", boolSupported);
    root->setProperty ("boolParams", bools);

    // Up to 15 decimal places; the second argument true asks JUCE for the JSON on one line, and a
    // final newline is added.
    const auto json = juce::JSON::toString (juce::var (root.get()), true, 15) + "\n";
    // Written as UTF-8 with no byte-order mark, each "\n" turned into "\r\n"; on failure the path
    // is logged and false returned.
    if (! PluginUntrustedFile::replaceWithStream (file, [&json] (juce::OutputStream& out) { out.writeText (json, false, false, "\r\n"); }))
    {
        juce::Logger::writeToLog ("Failed to write parameter traits to file: " + shownPath (file));
        return false;
    }
    made.keep();
    juce::Logger::writeToLog ("Wrote parameter traits to file: " + shownPath (file));
    return true;
}
