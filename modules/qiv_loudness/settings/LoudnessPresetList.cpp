/*
 * Edits the mode's preset or theme array, held by LoudnessGlobals, as rows: row r is array index r
 * + listOffset. Each change copies the array, edits the copy, hands it to setList and then calls
 * storeAndRefresh, so the settings file is saved and read back. Changes that add entries look the
 * stored name up again through LoudnessGlobals::takeRenamedEntries, because the save may rename an
 * entry and the read-back may reorder the list. Imports and exports go through
 * LoudnessPresetExchange, and captureSettings builds parameter records from PluginParams, filtered
 * by the published check.
 */
#include <qiv_loudness/settings/LoudnessPresetList.h>

#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>
#include <common/params/PluginParamKind.h>
#include <common/params/PluginParams.h>

#include <algorithm>
#include <unordered_map>

namespace
{
// Property names of an entry record; each of the three parameter maps holds values keyed by
// parameter id.
const juce::Identifier nameKey ("name");
const juce::Identifier userKey ("user");
const juce::Identifier intsKey ("parametersInt");
const juce::Identifier floatsKey ("parametersFloat");
const juce::Identifier boolsKey ("parametersBool");

// Any mode other than 0 maps to the themes key; the constructor already narrows mode to 0 or 1.
const char* listKey (int mode) { return mode == 0 ? "presets" : "themes"; }

/** Valid rows, ascending, each once. */
LoudnessPresetList::Rows cleanRows (LoudnessPresetList::Rows rows, int numRows)
{
    // Example: rows {3, -1, 1, 3, 9} with numRows 5 become {3, 1, 3}, then {1, 3, 3}, then {1, 3}.
    rows.erase (std::remove_if (rows.begin(), rows.end(), [numRows] (int r) { return r < 0 || r >= numRows; }), rows.end());
    std::sort (rows.begin(), rows.end());
    rows.erase (std::unique (rows.begin(), rows.end()), rows.end());
    return rows;
}

juce::StringArray namesOf (const juce::Array<juce::var>& list)
{
    juce::StringArray names;
    for (const auto& entry : list)
        names.add (entry.getProperty (nameKey, {}).toString());
    return names;
}

bool contains (const LoudnessPresetList::Rows& rows, int row)
{
    return std::find (rows.begin(), rows.end(), row) != rows.end();
}

/** list.storeAndRefresh(); returns the entries of the list its merging save renamed (another
    instance had added an entry of the same name meanwhile). */
std::vector<LoudnessGlobals::Renamed> storeAndRefreshRenaming (LoudnessPresetList& list, LoudnessGlobals& globals)
{
    const auto* key = listKey (list.getMode());
    // Throws away renames left from earlier saves, so the second call returns only the renames of
    // this save.
    globals.takeRenamedEntries (key); // renames of earlier saves, not of this change
    list.storeAndRefresh();
    return globals.takeRenamedEntries (key);
}

/** The name an entry named `name` here has in the settings file after the renames of a save. */
juce::String storedName (const std::vector<LoudnessGlobals::Renamed>& renamed, const juce::String& name)
{
    // The first match wins; a name with no rename is returned as it is.
    for (const auto& entry : renamed)
        if (entry.name == name)
            return entry.stored;
    return name;
}
} // namespace

LoudnessPresetList::LoudnessPresetList (LoudnessGlobals& g, PluginParams& p, int m)
    : globals (g), params (p), mode (m == 0 ? 0 : 1), listOffset (m == 0 ? 1 : 0)
{
}

juce::var LoudnessPresetList::getList() const
{
    const auto& documents = globals.getDocuments();
    // A void var when the document has no list under the key; getArray then gives nullptr.
    return (mode == 0 ? documents.presets : documents.themes).getProperty (listKey (mode), {});
}

juce::Array<juce::var>* LoudnessPresetList::getArray() const
{
    return getList().getArray();
}

void LoudnessPresetList::setList (const juce::var& list)
{
    if (mode == 0)
        globals.setPresetList (list);
    else
        globals.setThemeList (list);
}

int LoudnessPresetList::getNumRows() const
{
    const auto* list = getArray();
    // A list shorter than the offset gives 0 rows, never a negative count.
    return list != nullptr ? std::max (0, list->size() - listOffset) : 0;
}

juce::var LoudnessPresetList::getEntry (int row) const
{
    const auto* list = getArray();
    // Rows are shifted by listOffset, so in mode 0 row 0 is array index 1.
    if (list == nullptr || row < 0 || listOffset + row >= list->size())
        return {};
    return list->getReference (listOffset + row);
}

juce::String LoudnessPresetList::getName (int row) const
{
    return getEntry (row).getProperty (nameKey, {}).toString();
}

void LoudnessPresetList::storeAndRefresh()
{
    globals.saveGlobalSettings();
    globals.reloadScaleFactor();
}

juce::Array<juce::var> LoudnessPresetList::collectRows (const Rows& rows) const
{
    juce::Array<juce::var> entries;
    // Rows are cleaned first, so the entries follow list order with no duplicates, whatever order
    // rows came in.
    for (const int row : cleanRows (rows, getNumRows()))
        entries.add (getEntry (row));
    return entries;
}

void LoudnessPresetList::deleteRows (const Rows& rows)
{
    const auto* list = getArray();
    if (list == nullptr)
        return;
    // Nothing is stored when no valid row is left.
    const auto doomed = cleanRows (rows, getNumRows());
    if (doomed.empty())
        return;
    juce::Array<juce::var> kept;
    for (int i = 0; i < list->size(); ++i)
        if (i < listOffset || ! contains (doomed, i - listOffset))
            kept.add (list->getReference (i));
    setList (kept);
    storeAndRefresh();
}

LoudnessPresetList::Rows LoudnessPresetList::moveUp (const Rows& rows)
{
    return moveRows (rows, -1);
}

LoudnessPresetList::Rows LoudnessPresetList::moveDown (const Rows& rows)
{
    return moveRows (rows, 1);
}

LoudnessPresetList::Rows LoudnessPresetList::moveRows (const Rows& rows, int step)
{
    auto* list = getArray();
    const int numRows = getNumRows();
    auto selection = cleanRows (rows, numRows);
    if (list == nullptr || selection.empty())
        return selection;
    // Works on a copy, so the document's array changes only through setList.
    juce::Array<juce::var> moved (*list);
    // The rows nearest the end they move towards go first.
    for (int row = step < 0 ? 1 : numRows - 2; row >= 0 && row < numRows; row -= step)
    {
        if (! contains (selection, row))
            continue;
        selection.erase (std::find (selection.begin(), selection.end(), row));
        // A row already in the selection is not added again, so the selection holds no duplicates.
        if (! contains (selection, row + step))
            selection.push_back (row + step);
        moved.swap (listOffset + row, listOffset + row + step);
    }
    setList (moved);
    storeAndRefresh();
    // Cleaned so that the returned selection is ascending.
    return cleanRows (selection, numRows);
}

int LoudnessPresetList::saveCurrent (const juce::String& chosenName, int selectedRow, juce::String* savedAs)
{
    juce::Array<juce::var> list;
    if (const auto* old = getArray())
        list = *old;
    // A missing or short list is padded with void entries, so the leading indices exist before a
    // new entry is placed.
    while (list.size() < listOffset)
        list.add (juce::var());

    // A built-in entry is never replaced: the next read would bring it back over the user's.
    auto name = LoudnessGlobals::userEntryName (chosenName, getBuiltInNames(), namesOf (list));

    auto record = juce::var (new juce::DynamicObject());
    record.getDynamicObject()->setProperty (nameKey, name);
    record.getDynamicObject()->setProperty (userKey, true);
    // false: the full set of published parameters is captured, not only the colours.
    captureSettings (record, false);

    int row = -1;
    // An entry is replaced in place only when it has exactly the name userEntryName returned; the
    // leading entries are never searched.
    for (int i = listOffset; i < list.size(); ++i)
        if (list.getReference (i).getProperty (nameKey, {}).toString() == name)
        {
            list.set (i, record);
            row = i - listOffset;
            break;
        }
    if (row < 0)
    {
        // With no valid selection the entry is appended; otherwise it goes right below the
        // selection, so selectedRow 2 inserts at array index listOffset + 3 and becomes row 3.
        if (selectedRow < 0 || selectedRow >= getNumRows())
        {
            list.add (record);
            row = list.size() - 1 - listOffset;
        }
        else
        {
            list.insert (listOffset + selectedRow + 1, record);
            row = selectedRow + 1;
        }
    }
    setList (list);
    // Another instance may have added an entry of this name meanwhile: then this one was stored
    // under a name of its own.
    name = storedName (storeAndRefreshRenaming (*this, globals), name);
    if (savedAs != nullptr)
        *savedAs = name;
    // The read-back puts the user's entries after the built-in ones.
    if (const auto* stored = getArray())
        if (const int index = namesOf (*stored).indexOf (name); index >= listOffset)
            return index - listOffset;
    return row;
}

int LoudnessPresetList::replaceEntry (int row, const juce::var& record, juce::String* savedAs)
{
    const auto* old = getArray();
    // A missing list, an out-of-range row or a record that is not an object stores nothing.
    if (old == nullptr || row < 0 || row >= getNumRows() || ! record.isObject())
        return -1;
    juce::Array<juce::var> list (*old);
    auto name = record.getProperty (nameKey, {}).toString();
    // Only an entry flagged as the user's is overwritten; for a built-in one the record is
    // appended as a copy under a name of its own.
    if ((bool) list.getReference (listOffset + row).getProperty (userKey, false))
    {
        list.set (listOffset + row, record);
    }
    else
    {
        // The read-back keeps only the user's entries: an edited built-in one becomes the user's.
        name = LoudnessGlobals::userEntryName (name, getBuiltInNames(), namesOf (list));
        // Cloned so that the caller's record does not receive the new name and the user flag.
        auto entry = record.clone();
        entry.getDynamicObject()->setProperty (nameKey, name);
        entry.getDynamicObject()->setProperty (userKey, true);
        list.add (entry);
        row = list.size() - 1 - listOffset;
    }
    setList (list);
    name = storedName (storeAndRefreshRenaming (*this, globals), name);
    if (savedAs != nullptr)
        *savedAs = name;
    // If the row still holds the name after the read-back it is returned; otherwise the name is
    // searched for, giving -1 when it is gone.
    if (getName (row) == name)
        return row;
    const auto* stored = getArray();
    const int index = stored != nullptr ? namesOf (*stored).indexOf (name) : -1;
    return index >= listOffset ? index - listOffset : -1;
}

juce::Result LoudnessPresetList::importFile (const juce::File& file, std::vector<Imported>* added)
{
    juce::Array<juce::var> entries;
    const auto read = LoudnessPresetExchange::readFile (file, entries, mode == 0 ? LoudnessPresetExchange::Kind::presets : LoudnessPresetExchange::Kind::themes);
    if (read.failed())
        return read;
    juce::Array<juce::var> list;
    if (const auto* old = getArray())
        list = *old;
    // Names taken by the current list and by the built-ins; each imported name is refused in turn,
    // so a later entry of the file cannot reuse it.
    auto taken = namesOf (list);
    taken.addArray (getBuiltInNames());
    LoudnessGlobals::EntryNames names (taken, {});
    std::vector<Imported> imported;
    for (auto entry : entries)
    {
        // Only the user's entries are kept in the settings file; an imported one is the user's,
        // whatever the file says, and takes a name no entry has, built-in or the user's.
        auto* object = entry.getDynamicObject();
        const auto nameInFile = entry.getProperty (nameKey, {}).toString();
        const auto name = names.nameFor (nameInFile);
        object->setProperty (userKey, true);
        object->setProperty (nameKey, name);
        names.refuse (name);
        list.add (entry);
        imported.push_back ({ name, nameInFile });
    }
    setList (list);
    // An entry another instance added meanwhile under the name of one of these keeps it: this one
    // was stored under a name of its own.
    const auto renamed = storeAndRefreshRenaming (*this, globals);
    // The list is stored even when the caller asks for no report.
    if (added == nullptr)
        return juce::Result::ok();
    // Maps each name given here to the name the save stored it under.
    std::unordered_map<juce::String, juce::String> storedNames;
    for (const auto& entry : renamed)
        storedNames.emplace (entry.name, entry.stored);
    for (auto& entry : imported)
        if (const auto found = storedNames.find (entry.name); found != storedNames.end())
            entry.name = found->second;
    // Appended after whatever the caller's vector already holds.
    added->insert (added->end(), imported.begin(), imported.end());
    return juce::Result::ok();
}

juce::String LoudnessPresetList::describeImport (const juce::String& fileName, const std::vector<Imported>& added, int maxLength) const
{
    const auto word = [this] (int count) { return juce::String (mode == 0 ? "preset" : "theme") + (count == 1 ? "" : "s"); };
    const auto count = (int) added.size();
    // An empty import reads, for example, "a.preset holds no presets: nothing was imported.".
    if (count == 0)
        return fileName + " holds no " + word (2) + ": nothing was imported.";

    const auto builtIn = getBuiltInNames();
    const auto lineOf = [&] (const Imported& entry) {
        // Says "a factory" when the file's name matches a built-in entry's name, and "another"
        // otherwise.
        return "\n\"" + entry.nameInFile + "\" is the name of " + (builtIn.contains (entry.nameInFile) ? "a factory " : "another ") + word (1)
             + ": it was added as \"" + entry.name + "\".";
    };
    const auto header = "Imported " + juce::String (count) + " " + word (count) + " from " + fileName + ".";
    int renamed = 0;
    auto message = header;
    int length = message.length();
    for (const auto& entry : added)
        if (entry.name != entry.nameInFile)
        {
            ++renamed;
            // Once the length passes maxLength no more lines are added, but renames are still
            // counted for the shorter message below.
            if (length <= maxLength)
            {
                const auto line = lineOf (entry);
                message << line;
                length += line.length();
            }
        }
    if (length <= maxLength)
        return message;

    // More than fits: as many whole lines as do, then how many are left out.
    message = header + " " + juce::String (renamed) + (renamed == 1 ? " was renamed:" : " were renamed:");
    length = message.length();
    // room keeps space for the closing "... and N more." line, measured with the total number
    // renamed.
    const int room = maxLength - (int) juce::String ("\n... and " + juce::String (renamed) + " more.").length();
    int shown = 0;
    for (const auto& entry : added)
    {
        if (entry.name == entry.nameInFile)
            continue;
        const auto line = lineOf (entry);
        // Stops at the first line that does not fit, so the lines shown are whole and in import
        // order.
        if (length + line.length() > room)
            break;
        message << line;
        length += line.length();
        ++shown;
    }
    // Example: 10 renamed with 4 lines fitting ends with "... and 6 more.".
    return message + "\n... and " + juce::String (renamed - shown) + " more.";
}

juce::Result LoudnessPresetList::exportFile (const juce::File& file, const Rows& rows) const
{
    const auto entries = collectRows (rows);
    // A selection that is empty, or has no valid row, writes no file.
    if (entries.isEmpty())
        return juce::Result::fail ("Nothing is selected.");
    return LoudnessPresetExchange::writeFile (file, entries);
}

juce::StringArray LoudnessPresetList::getBuiltInNames() const
{
    return globals.getBuiltInNames (listKey (mode));
}

void LoudnessPresetList::storeDefault()
{
    auto record = juce::var (new juce::DynamicObject());
    record.getDynamicObject()->setProperty (nameKey, "default");
    // themeOnly is true: in mode 1 only the colours are captured, in mode 0 the full set.
    captureSettings (record, true);
    globals.setDefaultPreset (record);
    storeAndRefresh();
}

bool LoudnessPresetList::factoryReset()
{
    // The user default is cleared before the parse, so it stays cleared even when false is
    // returned.
    globals.clearDefaultPreset();
    const auto& documents = globals.getDocuments();
    // Parses the built-in document text rather than the merged document, so the user's entries are
    // not carried over.
    const auto factory = juce::JSON::parse (mode == 0 ? documents.presetsText : documents.themesText);
    const auto factoryList = factory.getProperty (listKey (mode), {});
    if (! factoryList.isArray())
        return false;
    setList (factoryList);
    storeAndRefresh();
    return true;
}

juce::DynamicObject& LoudnessPresetList::getParameterMap (juce::var& record, const juce::Identifier& key)
{
    // A record that is not an object is replaced by an empty one, so the map can always be
    // created.
    if (! record.isObject())
        record = juce::var (new juce::DynamicObject());
    auto* object = record.getDynamicObject();
    // An existing map is reused, so values already in it stay unless they are overwritten.
    if (! object->getProperty (key).isObject())
        object->setProperty (key, juce::var (new juce::DynamicObject()));
    return *object->getProperty (key).getDynamicObject();
}

void LoudnessPresetList::captureSettings (juce::var& record, bool themeOnly) const
{
    auto& ints = getParameterMap (record, intsKey);
    auto& floats = getParameterMap (record, floatsKey);
    auto& bools = getParameterMap (record, boolsKey);
    // Colours-only applies just to a theme default; in mode 0 themeOnly still captures everything.
    const bool coloursOnly = themeOnly && mode == 1;

    if (! coloursOnly)
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (isPublished (kindInt, i))
                ints.setProperty (PluginParams::getIntParamId (i), params.getUserInt ((PluginParamInt) i));

    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        // These two floats are never written into a record.
        if (! isPublished (kindFloat, i) || i == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || i == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
            continue;
        // The colour floats are the index range from PLUGIN_PARAM_FLOAT_SOURCE_R to
        // PLUGIN_PARAM_FLOAT_OUTPUT_B.
        if (coloursOnly && (i < PLUGIN_PARAM_FLOAT_SOURCE_R || i > PLUGIN_PARAM_FLOAT_OUTPUT_B))
            continue;
        floats.setProperty (PluginParams::getFloatParamId (i), (double) params.getFloat ((PluginParamFloat) i));
    }

    if (! coloursOnly)
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (isPublished (kindBool, i))
                bools.setProperty (PluginParams::getBoolParamId (i), params.getUserBool ((PluginParamBool) i));

    // A theme default carries only its colours.
    if (coloursOnly)
    {
        // getParameterMap created the int and bool maps above, so they are removed rather than
        // left empty.
        record.getDynamicObject()->removeProperty (intsKey);
        record.getDynamicObject()->removeProperty (boolsKey);
    }
}
