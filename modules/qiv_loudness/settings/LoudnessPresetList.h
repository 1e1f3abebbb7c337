// The user-scope preset (mode 0) or theme (mode 1) list as the manager window edits it: rows of
// the merged list (in mode 0 the first preset is never shown or touched), saving, deleting,
// moving, importing, exporting, the user's default and the factory list. Every change is written
// through to the global settings file at once, which is then read back, so the list shows what
// was stored. Message thread (the settings file is saved here).
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class LoudnessGlobals;
class PluginParams;

class LoudnessPresetList
{
public:
    /** Whether the processor publishes a host parameter of kind (PluginParamKind) and index;
        empty: every parameter counts. */
    using PublishedCheck = std::function<bool (int kind, int index)>;
    using Rows = std::vector<int>;

    LoudnessPresetList (LoudnessGlobals& globals, PluginParams& params, int mode);

    int getMode() const noexcept { return mode; }
    /** Leading entries never shown or touched: 1 for the presets, 0 for the themes. */
    int getListOffset() const noexcept { return listOffset; }
    void setPublishedCheck (PublishedCheck check) { published = std::move (check); }

    /** The mode's merged list (shared with the document, not a copy); void when missing. */
    juce::var getList() const;
    /** Stores the array as the mode's list; nothing is saved. */
    void setList (const juce::var& list);
    int getNumRows() const;
    /** Entry of a row (shared); void out of range. */
    juce::var getEntry (int row) const;
    juce::String getName (int row) const;

    /** Saves the settings file and reads it back. */
    void storeAndRefresh();

    /** New array of the entries of the rows (ascending, valid rows only). */
    juce::Array<juce::var> collectRows (const Rows& rows) const;

    /** Removes exactly the entries of the rows; the leading entries stay. Stored. */
    void deleteRows (const Rows& rows);
    /** Each selected row swaps with the row above (rows ascending); returns the new selection. */
    Rows moveUp (const Rows& rows);
    /** The mirror image of moveUp. */
    Rows moveDown (const Rows& rows);

    /** Saves the current parameters under name, or under the name of its own that
        LoudnessGlobals::userEntryName gives an entry named like a built-in one (savedAs, when
        given, receives the name used): an entry of the user's of that name is replaced in
        place (returns its row), otherwise the new entry goes below selectedRow (or to the end
        when -1); returns its row as stored (the user's entries follow the built-in ones). Stored. */
    int saveCurrent (const juce::String& name, int selectedRow, juce::String* savedAs = nullptr);
    /** Replaces the user's entry of the row by record; a built-in entry stays as it is and
        record is added as the user's, under the name LoudnessGlobals::userEntryName gives it
        (savedAs, when given, receives the name used). Returns the record's row as stored, -1
        when nothing was stored. Stored. */
    int replaceEntry (int row, const juce::var& record, juce::String* savedAs = nullptr);

    /** An entry an import added: its name in the list, and the name the file gave it. */
    struct Imported
    {
        juce::String name, nameInFile;
    };

    /** Reads and checks a "*.preset" / "*.theme" file; only a file that passes whole is appended,
        every entry as the user's, one named like an entry of the list or an earlier one of the
        file under a name of its own (LoudnessGlobals::userEntryName), as is one named like an
        entry another instance added meanwhile. Stored; `added`, when given, lists the entries
        in order, each with its name as stored. */
    juce::Result importFile (const juce::File& file, std::vector<Imported>* added = nullptr);
    /** The message an import of `added` from the file ends with: how many entries it added, and
        each that took a name other than the file's; when these lines make the message longer
        than maxLength characters, how many were renamed, as many whole lines as fit, and how
        many more there are. */
    juce::String describeImport (const juce::String& fileName, const std::vector<Imported>& added, int maxLength) const;
    /** Writes the rows' entries as an exchange file; an empty row set writes nothing. */
    juce::Result exportFile (const juce::File& file, const Rows& rows) const;

    /** The names of the mode's built-in entries. */
    juce::StringArray getBuiltInNames() const;

    /** The current settings become the user default preset (in mode 1 only the twelve colours). */
    void storeDefault();
    /** Clears the user default and stores the built-in list again; false (list unchanged) when
        the built-in document does not parse. */
    bool factoryReset();

    /** Fills a record's three parameter maps from the user's values of the parameters (published only; in
        mode 1 with themeOnly just the colour floats). */
    void captureSettings (juce::var& record, bool themeOnly) const;
    /** The object stored under key in record (created when missing). */
    static juce::DynamicObject& getParameterMap (juce::var& record, const juce::Identifier& key);

private:
    juce::Array<juce::var>* getArray() const;
    /** Each selected row swaps with its neighbour step (-1 or 1) rows away. */
    Rows moveRows (const Rows& rows, int step);
    bool isPublished (int kind, int index) const { return ! published || published (kind, index); }

    LoudnessGlobals& globals;
    PluginParams& params;
    const int mode;
    const int listOffset;
    PublishedCheck published;
};
