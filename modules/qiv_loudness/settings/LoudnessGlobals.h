// The product's global settings: user-scope settings, export folder and pattern, the user's
// preset, theme and channel-arrangement documents, and the range presets with their matching.
#pragma once

#include <qiv_loudness/settings/LoudnessGlobalDocuments.h>
#include <common/settings/PluginGlobals.h>

#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class LoudnessParams;

enum RangePresetKind : int
{
    RANGE_PRESET_SOURCE = 0,
    RANGE_PRESET_TARGET = 1,
    RANGE_PRESET_VISUAL = 2,
    RANGE_PRESET_REFERENCE_SPL = 3,
    RANGE_PRESET_TARGET_SPL = 4,

    RANGE_PRESET_KIND_COUNT = 5
};

class LoudnessGlobals : public PluginGlobals, public LoudnessInterfaceObserver
{
public:
    /** What the percentile range presets need from the engine's Source histograms. */
    struct HistogramAccess
    {
        virtual ~HistogramAccess() = default;
        virtual int getInputChannelCount() const = 0;
        /** Level band between the fractions lo and hi of the Source histogram of type and channel. */
        virtual void getHistogramBand (int type, int channel, double lo, double hi, double& low, double& high) = 0;
        /** Stores a band as the learned range of type and channel (-1: every channel). */
        virtual void storeLearnedRange (int type, int channel, double low, double high) = 0;
        /** Runs work while holding the engine's timeline mutex. */
        virtual void withTimelineLock (const std::function<void()>& work) = 0;
    };

    /** params receives the range presets; engine becomes interface slot 0. */
    explicit LoudnessGlobals (LoudnessParams& params, Loudness* engine = nullptr);
    ~LoudnessGlobals() override;

    void setHistogramAccess (HistogramAccess* access) { histogramAccess = access; }

    // Settings file
    void loadGlobals (juce::PropertySet& settings) override;
    void saveGlobals (juce::PropertySet& settings) override;
    void loadUserSettings (juce::PropertySet& settings);
    void saveUserSettings (juce::PropertySet& settings);

    juce::String exportDirectory;
    juce::String exportPattern { "%filename%-optimized" };

    // Documents
    const LoudnessGlobalDocuments& getDocuments() const { return documents; }
    void mergeUserDocuments (juce::PropertySet& settings);
    static juce::var loadDocument (juce::PropertySet& settings, const juce::String& key,
                                   const juce::String& builtInText, bool keepUserObject);
    /** Whether a name counts as none: empty, or only white space (the characters Unicode counts
        as such, whatever the locale). A save, a read and an import treat it as no name. */
    static bool isNoName (const juce::String& name);
    /** The name an entry of the user's takes in a list: its own unless `refused` has it (the
        built-in names, and for an entry that may not replace one of the user's, theirs too),
        else the first of "<base> (user)", "<base> (user 2)", ... that neither `refused` nor
        `taken` has, base being the name without such an ending; an entry without a name takes
        the first of these for the base "Untitled". Loading, saving and importing follow it, so
        that no entry gives way to another of its name and every entry has one. */
    static juce::String userEntryName (const juce::String& name, const juce::StringArray& refused, const juce::StringArray& taken);

    /** userEntryName for the entries of one list named one after another, in time close to
        linear in the entries: the names are hashed, and for each base the number tried last is
        kept (names are only ever added, so no smaller number becomes free again). */
    class EntryNames
    {
    public:
        EntryNames (const juce::StringArray& refused, const juce::StringArray& taken);
        /** userEntryName of name against the names refused and taken so far. */
        juce::String nameFor (const juce::String& name);
        /** Neither kept by a later entry nor given to one. */
        void refuse (const juce::String& name) { refused.insert (name); }

    private:
        std::unordered_set<juce::String> refused, taken;
        std::unordered_map<juce::String, int> lastTried;
    };

    /** The names of the built-in entries of a list document ("presets", "themes", "channelArrangementPresets"). */
    juce::StringArray getBuiltInNames (const juce::String& key) const;
    static void readLegacyIdOrder (const juce::var& migration, const juce::String& key, std::vector<juce::String>& list);
    void saveUserDocuments (juce::PropertySet& settings);
    static void saveDocument (juce::PropertySet& settings, const juce::String& key, const juce::var& document);
    static void setDocumentProperty (juce::var& document, const juce::String& name, const juce::var& value);

    void setPresetList (const juce::var& list);
    void setThemeList (const juce::var& list);

    /** Moves on with every change of the lists the choosers show (presets, themes, range
        presets): setPresetList, setThemeList, listsChanged and every read of the settings, which
        brings what other instances wrote. A chooser built from the lists at one value is built
        again when it finds another. Any thread. */
    std::uint32_t getListsVersion() const noexcept { return listsVersion.load (std::memory_order_acquire); }
    /** An entry of a list was changed in place. */
    void listsChanged() noexcept { listsVersion.fetch_add (1, std::memory_order_acq_rel); }

    void setDefaultPreset (const juce::var& preset);
    void clearDefaultPreset();

    /** An entry of this instance's list that a merging save renamed: its name here, and the one
        it has in the file. */
    struct Renamed
    {
        juce::String name, stored;
    };

    /** Entry-wise merge of a stored list document, entries keyed by "name": base and theirs are the
        file's texts at the last read and now, start and ours this instance's texts then and now.
        Each list is taken as a read gives it (loadDocument: the built-in entries of key first,
        each of the user's under a name of its own), so that an order or a name only a read set
        right is no change, and every entry a read of theirs keeps stays. An entry both sides
        added since the last read under one name, each its own, is kept on both: ours takes the
        next free name of both lists (userEntryName), which `renamed`, when given, receives. An entry that was there at the last read is one entry, whoever edits it.
        The order is a change like an edit: when ours has the entries it shares with start in
        another order than start, and those it shares with base in another order than base,
        ours stands (the later writer's); otherwise theirs does, with each entry of ours that
        theirs lacks after the shared entry above it in ours (first when above every shared
        entry, after the last of them when below every one). */
    static juce::String mergeEntryLists (const juce::String& key, const juce::String& base, const juce::String& start,
                                         const juce::String& ours, const juce::String& theirs,
                                         std::vector<Renamed>* renamed = nullptr);
    /** The entries of the list document key that merging saves renamed since the last call. */
    std::vector<Renamed> takeRenamedEntries (const juce::String& key);

    // Range presets
    static const char* getRangePresetKey (int kind);
    const juce::var& getRangePresetDocument (int kind) const;
    int getRangePresetCount (int kind) const;
    juce::var getRangePreset (int kind, int index) const;
    void applyRangePreset (int kind, const juce::var& entry);
    /** Index + 1 of the first entry matching the current parameters; 0 when none does. */
    int findRangePresetIndex (int kind);

    bool visualRangeManual = false;

protected:
    std::optional<juce::String> mergeSettingValue (const juce::String& key,
                                                   const std::optional<juce::String>& base,
                                                   const std::optional<juce::String>& start,
                                                   const std::optional<juce::String>& ours,
                                                   const std::optional<juce::String>& theirs) override;
    /** A stored document of the user (presets, themes, ...) that is not readable JSON, gives a
        key twice in one object or is not of the shape its merge keeps: saving would replace it
        with the built-in one. */
    juce::String findDamage (const juce::StringPairArray& values) const override;
    /** saveGlobals with the documents' texts as loaded: the texts of documents loaded from the
        same stored and built-in texts are written once per process. */
    void saveGlobalsAsLoaded (juce::PropertySet& settings) override;

private:
    struct RangePresetDocument
    {
        juce::String builtInText;
        juce::var document; ///< shared by every instance that read the same text: never changed
    };

    void parseBuiltInDocuments();
    bool isPercentileBandOf (int type, double lo, double hi);

    LoudnessParams& params;
    HistogramAccess* histogramAccess = nullptr;
    LoudnessGlobalDocuments documents;
    /** The entries merging saves renamed, by list key, until taken. */
    std::map<juce::String, std::vector<Renamed>> renamedEntries;
    /** The settings' texts of the user documents at their last load (in the order they are saved). */
    std::array<juce::String, 6> storedDocumentTexts;
    std::array<RangePresetDocument, RANGE_PRESET_KIND_COUNT> rangePresets;
    std::atomic<std::uint32_t> listsVersion { 0 };
};
