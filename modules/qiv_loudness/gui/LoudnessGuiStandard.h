// The page set below the editor's top bar: the concrete page builder. It owns the parameter
// widgets, the visualization, the five tab bars, the settings combo boxes, the "Apply" and
// "Discard" buttons of the staged latency settings, the colour pickers and the tooltip window;
// it chooses which page is laid out (hidden pages are parked at -10000, never destroyed) and
// maximises the visualization on a double click.
//
// Keeping the widgets in step with the parameters: every parameter change, on whatever thread,
// only marks the parameter's bit (lock-free) and asks for a refresh; the message thread's
// refresh brings the marked widgets to their parameters in one pass. On the message thread the
// request goes through the engine's listeners (one coalesced editor refresh); on any other
// thread (a host's audio or automation thread) it is an atomic flag that the page set's 30 ms
// poll picks up, so nothing there locks, allocates, posts a message or touches a component.
//
// Staged settings: the latency-deferred parameters with a host parameter are edited in widgets
// that are not attached; "Apply" writes them, "Discard" (or an outside change of a latency
// parameter) puts the widgets back.
#pragma once

#include <qiv_loudness/engine/LoudnessListener.h>
#include <qiv_loudness/gui/LoudnessGuiComponents.h>
#include <qiv_loudness/gui/LoudnessGuiRanges.h>
#include <qiv_loudness/gui/LoudnessGuiTab.h>
#include <qiv_loudness/gui/LoudnessPendingChanges.h>
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <common/params/PluginParamsListener.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class LoudnessAudioProcessor;
class LoudnessPresetManagerHolder;
class LoudnessPresetBrowser;

class LoudnessGuiStandard : public LoudnessGuiTab,
                            public LoudnessListener,
                            public PluginParamsListener,
                            public juce::ChangeListener,
                            public juce::KeyListener
{
public:
    /** The five tab bars, in the order of their stored indices. */
    enum TabBarId
    {
        tabBarMain = 0,
        tabBarLimiter,
        tabBarGate,
        tabBarLeveler,
        tabBarLevelerBallistics,
        numTabBars
    };
    /** The range-preset combo boxes, by kind. */
    static constexpr int numRangePresetKinds = 5;
    /** How often the message thread looks for changes marked on other threads. */
    static constexpr int refreshPollMs = 30;

    /** A tab bar whose tab changes store their index and lay the current page out. */
    class TabbedComponentBase : public juce::TabbedComponent
    {
    public:
        TabbedComponentBase (LoudnessGuiStandard& owner, TabBarId id, juce::TabbedButtonBar::Orientation orientation);
        void currentTabChanged (int newCurrentTabIndex, const juce::String& newCurrentTabName) override;

    private:
        LoudnessGuiStandard& pageSet;
        const TabBarId barId;
    };
    struct TabbedComponentMain : TabbedComponentBase
    {
        explicit TabbedComponentMain (LoudnessGuiStandard& o) : TabbedComponentBase (o, tabBarMain, juce::TabbedButtonBar::TabsAtTop) {}
    };
    struct TabbedComponentLimiter : TabbedComponentBase
    {
        explicit TabbedComponentLimiter (LoudnessGuiStandard& o) : TabbedComponentBase (o, tabBarLimiter, juce::TabbedButtonBar::TabsAtTop) {}
    };
    struct TabbedComponentGate : TabbedComponentBase
    {
        explicit TabbedComponentGate (LoudnessGuiStandard& o) : TabbedComponentBase (o, tabBarGate, juce::TabbedButtonBar::TabsAtLeft) {}
    };
    struct TabbedComponentLeveler : TabbedComponentBase
    {
        explicit TabbedComponentLeveler (LoudnessGuiStandard& o) : TabbedComponentBase (o, tabBarLeveler, juce::TabbedButtonBar::TabsAtLeft) {}
    };
    struct TabbedComponentLevelerBallistics : TabbedComponentBase
    {
        explicit TabbedComponentLevelerBallistics (LoudnessGuiStandard& o) : TabbedComponentBase (o, tabBarLevelerBallistics, juce::TabbedButtonBar::TabsAtTop) {}
    };

    explicit LoudnessGuiStandard (LoudnessAudioProcessor& processor);
    ~LoudnessGuiStandard() override;

    //==============================================================================
    // Interface observer
    void interfacesWillChange() override;
    void interfacesChanged() override;
    /** Builds everything (again on every later attachment). */
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetached (LoudnessInterfaceManager* manager) override;

    //==============================================================================
    // Component
    void resized() override { layoutCurrentPage(); }
    void paint (juce::Graphics& g) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    /** A right click inside the visualization's view rectangle opens the visualizer menu. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** 0 refreshes the controls, 1 lays the current page out. */
    void handleCommandMessage (int command) override;

    /** Refreshes the controls, parks every child, places the visualization and runs the layout
        of the stored main tab (nothing before the page set is built). */
    void layoutCurrentPage() override;

    //==============================================================================
    // Controls refresh (message thread)
    /** Puts the tab bars back to their stored indices and brings every marked widget to its
        parameter. */
    void refreshControls();
    void updateFloatWidget (int index, float value);
    void updateIntWidget (int index, int value);
    void updateBoolWidget (int index, bool value);

    // Staged settings (message thread)
    void updateSettingsButtons();
    void discardSettingsChanges();
    void applySettingsChanges();
    /** Latency-deferred and published to the host: edited in a widget, written by "Apply". */
    bool isStagedFloat (int index) const;
    bool isStagedInt (int index) const;
    bool isStagedBool (int index) const;

    //==============================================================================
    // Listeners (any thread): mark and request, nothing else.
    void paramFloatChanged (PluginParamFloat index, float oldValue, float newValue, int notifyTag) override;
    void paramIntChanged (PluginParamInt index, int oldValue, int newValue, int notifyTag) override;
    void paramBoolChanged (PluginParamBool index, bool oldValue, bool newValue, int notifyTag) override;
    void optimizationStateChanged (int oldState, int newState) override;

    //==============================================================================
    bool isInitialised() const noexcept { return initialised; }
    bool isVisualizationMaximised() const noexcept { return visualizationMaximised; }
    /** The capture's zoom: the visualization maximised or not; true when that changed. The
        caller lays the page out again. */
    bool setVisualizationMaximised (bool maximised) noexcept
    {
        const bool changed = visualizationMaximised != maximised;
        visualizationMaximised = maximised;
        return changed;
    }
    int getStoredTabIndex (TabBarId bar) const noexcept { return storedTabIndices[(size_t) bar]; }
    /** What the capture tool sets; the next refresh selects it. */
    void setStoredTabIndex (TabBarId bar, int index) noexcept { storedTabIndices[(size_t) bar] = index; }
    TabbedComponentBase* getTabBar (TabBarId bar) const noexcept { return tabBars[(size_t) bar].get(); }

    LoudnessGuiComponents& getParameterWidgets() noexcept { return components; }
    LoudnessGuiRanges& getRanges() noexcept { return ranges; }
    LoudnessAudioProcessor& getProcessor() const noexcept { return processor; }
    LoudnessVisualizationComponent* getVisualization() const noexcept { return visualization.get(); }
    juce::TextButton* getApplyButton() const noexcept { return applyButton.get(); }
    juce::TextButton* getDiscardButton() const noexcept { return discardButton.get(); }
    juce::ComboBox* getComboBox (const juce::String& boxName) const;
    const LoudnessPendingChanges& getPendingChanges() const noexcept { return pending; }

    //==============================================================================
    // Preset (0) and theme (1) manager windows: at most one per mode.
    /** Opens the window of the mode, destroying one of that mode that is still open. */
    void openPresetManager (int mode);
    void closePresetManager (int mode);
    LoudnessPresetManagerHolder* getPresetManagerWindow (int mode) const noexcept;

    // Preset, theme and range-preset selection (message thread). A choice in a combo box only
    // marks itself pending; the controls refresh applies it, and otherwise follows the
    // parameters with the selection.
    //
    // Each box keeps the entries it was filled from (item id = place + 1), and a choice applies
    // the entry of its id there: the entry the item names, whatever the list became since. The
    // preset browser's items are built from the preset box's entries, with the same ids. When
    // the engine's lists changed (LoudnessGlobals::getListsVersion), every box and the browser
    // are filled again from the lists as they are then.
    /** Fills the preset box and the preset browser from the engine's presets as they are now. */
    void fillPresetCombo();
    void fillThemeCombo();
    /** Fills the range-preset boxes from the engine's range presets as they are now. */
    void reloadGlobalPresetsComboboxes();
    /** Fills every box and the browser again when the engine's lists changed since they were
        filled. Not while a box's popup is open or a choice waits: their ids are those of the
        items as they are; a later call does it. */
    void followListChanges();
    /** The entries the preset box and the preset browser were filled from, in item id order. */
    const juce::Array<juce::var>& getPresetItems() const noexcept { return presetItems; }
    void syncPresetSelection (bool userChoice);
    void syncThemeSelection (bool userChoice);
    void syncRangePresetSelection (int kind);
    /** Selects preset item id (1 ... number of items) and applies it; anything else is ignored. */
    void selectPresetComboItem (int id);
    /** Previous (-1) or next (+1) preset, wrapping around. */
    void stepPreset (int direction);
    /** The preset the parameters match in the box, with modifiedMark while a setting differs
        from when it was applied or first matched (the engine's followPresetBaseline); "Custom
        Settings" when none matches. */
    void showMatchingPreset();
    /** "Custom Settings", the selected preset's name, or the matched preset's name with the
        modified mark on the preset browser button. */
    void updatePresetButtonText();
    /** Whether the parameters differ from what they were when the matched preset was applied
        or first matched (the box then shows its name with modifiedMark and no selection). */
    bool isPresetModified() const noexcept { return presetModified; }
    /** Follows the name of a preset whose values the parameters no longer have. */
    static constexpr const char* modifiedMark = " (modified)";
    /** Applies the theme of that name; an unknown name changes nothing. */
    void applyThemeByName (const std::string& name);
    /** Combo box ids (1-based) of the preset and theme the parameters match; 0 when none. */
    int findMatchingPresetId();
    int findMatchingThemeId();
    void showPresetBrowser();
    LoudnessPresetBrowser* getPresetBrowser() const noexcept { return presetBrowser.get(); }
    juce::Button* getColourPicker (int type) const noexcept { return type >= 0 && type < 4 ? colourPickers[(size_t) type].get() : nullptr; }
    juce::ToggleButton* getVelocityToggle() const noexcept { return velocityToggle.get(); }
    /** Asks first while dark mode is on, then opens a colour selector for the theme colour. */
    void showColourPicker (juce::Button& picker, int colourType, const juce::String& name);
    /** A colour selector named "source", "normal", "target" or "output" writes its colour. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** Up and down on the preset browser button step through the presets. */
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    /** The wheel over the preset browser button steps through the presets. */
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    friend class TabbedComponentBase;

    void build();
    void buildTabBars();
    std::unique_ptr<juce::ComboBox> createComboBox (const char* boxName, const char* nothingSelected, const char* tooltip);
    std::unique_ptr<juce::TextButton> createTextButton (const char* buttonName, const char* text, const char* tooltip);
    void installVariantOn (juce::Component* component, int variant);
    void listenTo (Loudness* engine);
    void stopListening (Loudness* engine);
    /** From the listeners: on the message thread through the engine's listeners, elsewhere the
        flag the refresh poll reads. */
    void requestRefresh() noexcept;
    void pollRefresh();
    void applyThemeChange();
    /** Wires the selection combo boxes, the browser button, the pickers and the settings widgets. */
    void setupSelection();
    void setupSettingsWidgets();
    void syncSelections();
    /** Open colour selectors (owned by their call-out boxes) stop reporting to this page set. */
    void detachColourSelectors();
    /** Keeps an open preset browser over the whole page set after a layout pass. */
    void placePresetBrowser();

    /** Measures the outermost refresh or layout: the poll waits at least that long after it. */
    struct WorkTimer
    {
        explicit WorkTimer (LoudnessGuiStandard& pageSet);
        ~WorkTimer();
        WorkTimer (const WorkTimer&) = delete;
        WorkTimer& operator= (const WorkTimer&) = delete;
        LoudnessGuiStandard& owner;
        const double start;
        const bool outermost;
    };
    int workDepth = 0;
    double lastWorkEndMs = 0.0, lastWorkCostMs = 0.0;

    struct RefreshPoll : juce::Timer
    {
        explicit RefreshPoll (LoudnessGuiStandard& o) : owner (o) {}
        void timerCallback() override { owner.pollRefresh(); }
        LoudnessGuiStandard& owner;
    };

    LoudnessAudioProcessor& processor;
    LoudnessGuiComponents components;
    LoudnessGuiRanges ranges { *this };
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<LoudnessVisualizationComponent> visualization;

    bool initialised = false;
    /** Whether the last layout was the mini mode's, whose paint fills all of this component. */
    bool laidOutMini = false;
    std::array<int, numTabBars> storedTabIndices {};
    bool visualizationMaximised = false;
    std::array<std::unique_ptr<TabbedComponentBase>, numTabBars> tabBars;

    LoudnessPendingChanges pending;
    std::atomic<bool> refreshRequested { false };
    std::atomic<bool> discardRequested { false };
    RefreshPoll refreshPoll { *this };

    std::unique_ptr<juce::ComboBox> presetCombo, themeCombo, bitsPerPixelCombo, uiScaleCombo, axisScaleCombo;
    std::array<std::unique_ptr<juce::ComboBox>, numRangePresetKinds> rangePresetCombos;
    std::unique_ptr<juce::ToggleButton> velocityToggle;
    std::unique_ptr<juce::TextButton> applyButton, discardButton;
    std::array<std::unique_ptr<juce::TextButton>, 4> colourPickers;

    std::unique_ptr<LoudnessPresetBrowser> presetBrowser;
    /** The entries each box was filled from; an item's id is its entry's place + 1. */
    juce::Array<juce::var> presetItems, themeItems;
    std::array<juce::Array<juce::var>, numRangePresetKinds> rangeItems;
    /** The engine's lists version the boxes were filled at. */
    std::uint32_t listsVersionShown = 0;
    int lastThemeId = -1;
    /** False from the controls' build until the selections first follow the parameters. */
    bool selectionsSynced = false;
    bool presetModified = false;
    std::array<int, numRangePresetKinds> lastRangeIds {};
    bool presetChoicePending = false, themeChoicePending = false;
    std::array<bool, numRangePresetKinds> rangeChoicePending {};

    /** The component the look-and-feel was last sent through, and the variants' change
        counters then. */
    juce::Component::SafePointer<juce::Component> lookAndFeelTarget;
    std::array<int, 4> lookAndFeelCounters {};
    /** A theme colour changed in this refresh: the palettes are rebuilt once at its end. */
    bool themeChanged = false;

    /** Where the mouse events of the editor and its children come from (removed again). */
    juce::Component::SafePointer<juce::Component> mouseSource;
    Loudness* listenedEngine = nullptr;

    std::array<std::unique_ptr<LoudnessPresetManagerHolder>, 2> presetManagerWindows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiStandard)
};
