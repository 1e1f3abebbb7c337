// Settings files as the tests read them back: straight from the disk, never saved.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qiv::test
{
/** Every key and value of a properties file as it stands on the disk. */
inline juce::StringPairArray readPropertiesFile (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile disk (file, options);
    return disk.getAllProperties();
}
} // namespace qiv::test
