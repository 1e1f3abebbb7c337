// The page framework: the base of the page set. It builds each page as a tree of flex-box rows
// and columns taken from a pool of 1024 boxes (the page set empties the pool before every layout
// pass), places the registry's named widgets and the parameter widgets in them, gives the page's
// "Visualization" group to the visualization as its view rectangle, and runs a 100 ms timer for
// the Meters page's statistics. Controls rows are 22 pixels high; what a layout does not place
// again stays parked off screen. Message thread only.
#pragma once

#include <qiv_loudness/gui/LoudnessGuiComponentManager.h>

#include <common/params/PluginParamIds.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class LoudnessUpdateTable;

class LoudnessGuiTab : public LoudnessGuiComponentManager, public juce::Timer
{
public:
    /** The current page ids of the layouts; 0 when no page is laid out. */
    enum PageId
    {
        pageNone = 0,
        pageMeters = 6,
        pageLoudness = 10,
        pageLimiter = 11,
        pageVisualization = 12,
        pageTheme = 13,
        pageSettings = 14,
        pageUpdate = 15,
        pageAbout = 16
    };
    static constexpr int flexBoxPoolSize = 1024;
    static constexpr int statisticsIntervalMs = 100;
    static constexpr float rowHeight = 22.0f;

    LoudnessGuiTab();
    ~LoudnessGuiTab() override;

    /** Chooses and lays out the current page (the page set decides which). */
    virtual void layoutCurrentPage() = 0;
    int getCurrentPage() const noexcept { return currentPage; }
    GuiFlexBoxPool& getFlexBoxPool() noexcept { return flexBoxPool; }

    //==============================================================================
    // Page layouts: each sets the current page id first.
    void layoutPageMeters();
    void layoutPageLoudness();
    void layoutPageVisualization();
    void layoutPageTheme();
    void layoutPageSettings();
    void layoutPageLimiter();
    void layoutPageUpdate();
    void layoutPageAbout();

    //==============================================================================
    // Building blocks of every page
    /** The page's outer column: the main tab bar (height 27), a gap of 8 and, with the header,
        the header row (minimum height 52) and another gap of 8. */
    juce::FlexBox& getPageFrame (bool withHeader);
    /** The groups "Presets", "Loudness type" and "Output type" side by side (1.3 : 1 : 1). */
    juce::FlexBox& getRowHeader();
    /** The content area inside a group frame: left + 8, top + 16 (20 in style 2), the width
        less 16, the height less the top inset and the style's bottom inset (negative reaches
        below the frame): style 1 -16, 2 -12, 3 0, 4 8, any other -8. */
    static juce::Rectangle<float> getPageArea (juce::Component& frame, int style);
    juce::Rectangle<float> getGroupArea (const char* title, int style);
    void layoutInGroup (juce::FlexBox& box, const char* title, int style);
    /** Lays the box out in the group's own bounds moved down by offset (its height kept). */
    void layoutInGroupBounds (juce::FlexBox& box, const char* title, float offset);
    /** The box becomes a column holding the item, 22 high with the margin around. */
    void wrapInColumn (juce::FlexItem item, juce::FlexBox& box);
    /** Menus anchored at the target (or at the mouse), opening inside this page set's window. */
    juce::PopupMenu::Options makePopupMenuOptions (juce::Component* target);

    /** The page's "Visualization" group becomes the visualization's view rectangle (inset for
        its title line and frame), with the peak meter strip at its right while "showPeakMeter"
        is on; returns the rectangle. */
    /** Lays out the visualization's buttons and view; the view starts `reservedLeft` pixels in
        (a column beside it). Returns the area of both. */
    juce::Rectangle<float> setupVizRect (float reservedLeft = 0.0f);

    //==============================================================================
    // Meters, Loudness and Visualization pages
    /** The web address the Meters page links to. */
    static constexpr const char* makerWebAddress = "https://www.qivsoftware.example";
    /** Creates the components these pages share (loudness type box, channel link button) and
        sets up the bits-per-pixel combo box; once, when the page set is built. */
    void setupMeterPages();
    juce::FlexBox& getCellPresets();
    juce::FlexBox& getCellLoudnessType();
    juce::FlexBox& getCellOutputType();
    /** Loudness type, optional weighting, channel link, then the window duration or integrated
        reset button of the type's algorithm. */
    juce::FlexBox& getRowLoudnessWindow (bool offerWeighting);
    juce::FlexBox& getRowTarget();
    juce::FlexBox& getRowRange (int captionIndex, juce::Slider* minBox, juce::Slider* rangeSlider, juce::Slider* maxBox,
                                juce::Component* learnToggle, juce::Component* extra, const juce::String& unitSuffix);
    juce::FlexBox& getRowsAdaptive();
    void setupWindowDuration (juce::FlexBox& row, int floatIndex, const char* tooltip, bool enabled);
    void setupIntegratedResetButton (juce::FlexBox& row, const char* suffix, bool enabled);
    void setupDynamicsButtons (const char* groupTitle, bool showLink);
    void updateLookaheadControl();
    void openFileCheck();
    /** Resets the meters and the visualization's history peak. */
    void resetMetersAndPeak();

    void setupVisualizerButtons (const char* groupTitle);
    void getRowRanges (juce::Rectangle<float>& rect);
    juce::FlexBox& getRowsVisualizer();
    juce::FlexBox& getRowVisualizerToggles();
    juce::FlexBox& getRowHistoryTime();

    /** The statistics label in a column; laid out in the "Statistics" group. */
    juce::FlexBox& createStatisticsOverlay();

    // Popup menus: built afresh at every opening, shown asynchronously.
    void showPopupMenu (juce::PopupMenu& menu, juce::Component* anchor);
    void showSliderPopup (juce::Slider& slider, juce::Component& caption, const juce::String& suffix, juce::Component* anchor);
    void triggerVisualizerPopupMenu();
    void triggerSnapshotsPopupMenu();
    /** Asynchronous "*.xml" choosers of the snapshot menu; a file that is not a valid snapshot
        shows a message and changes nothing. */
    void importSnapshot (MeasurementType set);
    void exportSnapshot (MeasurementType set);
    /** The chooser of either, with its warning when the engine refuses the file. */
    void chooseSnapshotFile (MeasurementType set, bool importing);

    juce::ComboBox* getLoudnessTypeBox() const noexcept { return loudnessTypeBox.get(); }
    juce::TextButton* getChannelLinkButton() const noexcept { return channelLinkButton; }

    /** The Settings page's latency rows: block size, delay compensation, "Discard" and "Apply". */
    juce::FlexBox& getRowsLatency();
    juce::FlexBox& getRowBlockSize();

    //==============================================================================
    // Theme, Settings and limiter pages
    /** The texture kinds of the Theme page, in the order of their rows. */
    enum TextureKind
    {
        texturePanel = 0,
        textureMeter,
        textureSlider,
        textureBackground,
        numTextureKinds
    };
    /** The theme chooser with its edit button, then the four colour rows. */
    juce::FlexBox& getRowsColors();
    /** The swatch, then a caption and a slider per colour channel. */
    juce::FlexBox& getRowColor (juce::Component* swatch, int red, int green, int blue);
    juce::FlexBox& getRowTexturesPanel() { return getRowTextures (texturePanel); }
    juce::FlexBox& getRowTexturesMeter() { return getRowTextures (textureMeter); }
    juce::FlexBox& getRowTexturesSlider() { return getRowTextures (textureSlider); }
    juce::FlexBox& getRowTexturesBackground() { return getRowTextures (textureBackground); }
    juce::FlexBox& getRowTextures (int kind);
    /** Asks for an image file for the kind's texture (asynchronously). */
    void browseTextureFile (int kind);
    /** Checks the file and makes it the kind's texture; the reason when it is refused (the
        settings then stay as they were). */
    juce::String useTextureFile (int kind, const juce::File& file);
    /** Back to the built-in image of the kind. */
    void closeTextureFile (int kind);
    /** The user-scope texture settings of a kind: file name and whether it is in use. */
    static juce::String getTextureFilename (int kind);
    static bool isTextureExternal (int kind);

    juce::FlexBox& getRowsGeneral();
    juce::FlexBox& getRowGeneralOptions();

    juce::FlexBox& getRowLimiterThreshold();
    juce::FlexBox& getRowLimiterCeiling();
    juce::FlexBox& getRowLimiterLookahead();
    /** Per loudness type: link buttons, unit suffixes and the initial limiter tab. */
    void setupPageLimiting();
    /** The "Threshold link" button. */
    void setupPageLimiter();
    void setupPageTheme();
    /** " dBFS" for limiter mode 2, " dBTP" otherwise. */
    juce::String getLimiterUnit() const;

    void timerCallback() override;

    //==============================================================================
    // About and Update pages
    /** Product and version, legal notice, logos and the two links. */
    juce::FlexBox& getRowsAbout();
    juce::FlexBox& getRowLogos();
    /** The web-site and documentation links. */
    juce::FlexBox& getRowLinks();
    /** Logo, "Check for updates ..", the update table (a new one over the same rows) and links. */
    juce::FlexBox& getRowUpdateButtons();
    /** Checks the configured update server behind the progress window and shows the result. */
    void runUpdateCheck();
    void createLogos();
    /** Draws the maker's logo again. */
    void reloadLogo();
    LoudnessUpdateTable& getUpdateTable();
    juce::ImageComponent* getMakerLogo() const noexcept { return makerLogo.get(); }

    /** The six margins of the layouts (top, right, bottom, left as juce::FlexItem::Margin takes them). */
    const juce::FlexItem::Margin marginAround { 2.0f, 2.0f, 2.0f, 2.0f };
    const juce::FlexItem::Margin marginSides { 0.0f, 2.0f, 0.0f, 2.0f };
    const juce::FlexItem::Margin marginSidesTop { 2.0f, 2.0f, 0.0f, 2.0f };
    const juce::FlexItem::Margin marginLeftTop { 2.0f, 0.0f, 0.0f, 2.0f };
    const juce::FlexItem::Margin marginRightTop { 2.0f, 3.0f, 0.0f, 0.0f };
    const juce::FlexItem::Margin marginTop { 2.0f, 0.0f, 0.0f, 0.0f };

protected:
    /** The Meters page's statistics refresh, every 100 ms while that page is laid out. */
    virtual void updateStatisticsText();

    /** A page frame holding the groups, laid out over the whole page set. */
    void layoutFrameWithGroups (juce::FlexBox& frame);
    juce::FlexItem groupItem (const char* title, float flexGrow, float minHeight);
    /** A group of a page: its title, its share of the spare height and its minimum height. */
    struct PageGroup
    {
        const char* title;
        float flexGrow, minHeight;
    };
    /** The page frame without the header, holding the groups top to bottom, laid out over the
        whole page set. */
    void layoutPageGroups (std::initializer_list<PageGroup> pageGroups);
    static juce::FlexItem gap (float width) { return juce::FlexItem().withWidth (width).withHeight (rowHeight); }
    static juce::FlexItem flexibleGap() { return juce::FlexItem().withFlex (1.0f).withHeight (rowHeight); }
    /** A row caption: the fitted label of text + suffix, at least 130 wide, one row high. */
    juce::FlexItem captionItem (const char* text, const char* suffix, juce::FlexItem::Margin margin = {});
    /** A widget sharing the row's spare width with the others, one row high. */
    static juce::FlexItem stretchItem (juce::Component& widget, juce::FlexItem::Margin margin = {})
    {
        return juce::FlexItem (widget).withFlex (1.0f).withHeight (rowHeight).withMargin (margin);
    }
    /** A row of a caption followed by the widgets sharing the rest of its width (null widgets
        are left out); the caller may add more items after them. */
    juce::FlexBox& getCaptionedRow (const char* caption, const char* suffix, const std::vector<juce::Component*>& widgets,
                                    juce::FlexItem::Margin captionMargin, juce::FlexItem::Margin widgetMargin);
    /** A duration row: the caption and the value's slider, or for a beats unit the numerator,
        "/ " (label key suffix) and the denominator; then the units box unitsWidth wide. Without a
        value slider only the units box. */
    juce::FlexBox& getRowDuration (const char* caption, const char* suffix, juce::Slider* value, juce::Slider* denominator,
                                   juce::Component* units, float unitsWidth);

    GuiFlexBoxPool flexBoxPool { flexBoxPoolSize };
    std::unique_ptr<juce::ComboBox> loudnessTypeBox;
    juce::TextButton* channelLinkButton = nullptr;
    std::unique_ptr<juce::FileChooser> snapshotChooser;
    /** The file-check window the Meters page opens (made on first use, then reused). */
    std::unique_ptr<juce::Component> fileCheckWindow;
    int currentPage = pageNone;

    std::unique_ptr<juce::ImageComponent> makerLogo;
    std::unique_ptr<LoudnessUpdateTable> updateTable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiTab)
};
