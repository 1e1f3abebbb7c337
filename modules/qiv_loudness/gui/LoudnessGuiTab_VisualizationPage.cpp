// The visualization area every page gives its "Visualization" group (title-line buttons, range
// row, peak-meter strip, bottom bar), the Visualization page, and the popup menus.
#include <qiv_loudness/gui/LoudnessGuiTab.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessGuiPageParts.h>
#include <qiv_loudness/gui/LoudnessGuiRanges.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>

namespace
{
bool isDeltaRaster (int raster) noexcept
{
    return raster == 2 || raster == 4 || raster == 6;
}

bool showsHistogram (int raster) noexcept
{
    return raster == 1 || raster == 2 || raster == 5 || raster == 6;
}
} // namespace

//==============================================================================
juce::Rectangle<float> LoudnessGuiTab::setupVizRect (float reservedLeft)
{
    const auto group = getGroup ("Visualization", "").getBounds().toFloat();
    setupVisualizerButtons ("Visualization");
    juce::Rectangle<float> rect (group.getX() + 12.0f, group.getY() + 25.0f, std::max (0.0f, group.getWidth() - 24.0f),
                                 std::max (0.0f, group.getHeight() - 30.0f));
    getRowRanges (rect);
    reservedLeft = juce::jlimit (0.0f, rect.getWidth(), reservedLeft);
    rect.removeFromLeft (reservedLeft);

    auto* pageSet = getPageSet();
    auto* visualization = pageSet != nullptr ? pageSet->getVisualization() : nullptr;
    auto* engine = getLoudness();
    auto* processor = getProcessor();
    if (engine == nullptr)
        return rect.withLeft (rect.getX() - reservedLeft);

    // Bottom bar: file and reset buttonRow.
    auto& bar = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    bar.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    bar.items.add (juce::FlexItem().withFlex (1.0f));
    auto& buttonRow = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    buttonRow.justifyContent = juce::FlexBox::JustifyContent::spaceBetween;
    bar.items.add (juce::FlexItem (buttonRow).withHeight (rowHeight));

    const bool analyzeAll = engine->getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL);
    auto& analyze = getIconButtonForToken ("analyzeAll", analyzeAll ? "<layers>" : "<layers_clear>", "");
    analyze.setButtonText (resolveIconToken (analyzeAll ? "<layers>" : "<layers_clear>"));
    const bool fileLoaded = processor != nullptr && processor->getAudioFile().getFileState() != 0;
    if (fileLoaded)
    {
        auto& close = getButton ("Close file", "");
        close.setTooltip ("Close audio file");
        close.onClick = [this] {
            if (auto* p = getProcessor())
                p->closeAudioFile();
            layoutCurrentPage();
        };
        buttonRow.items.add (flexibleGap());
        buttonRow.items.add (juce::FlexItem (close).withWidth (200.0f).withHeight (rowHeight));
        buttonRow.items.add (flexibleGap());
    }
    else
    {
        auto& reset = getButton ("Reset meters", "");
        reset.setTooltip ("Reset meters");
        reset.onClick = [this] { resetMetersAndPeak(); };
        auto& open = getButton ("Open file ...", "");
        open.setTooltip ("Open audio file");
        open.onClick = [this] {
            if (auto* p = getProcessor())
                p->openAudioFiles ({});
            layoutCurrentPage();
        };
        buttonRow.items.add (flexibleGap());
        buttonRow.items.add (juce::FlexItem (reset).withWidth (200.0f).withHeight (rowHeight));
        buttonRow.items.add (flexibleGap());
        buttonRow.items.add (flexibleGap());
        buttonRow.items.add (juce::FlexItem (open).withWidth (140.0f).withHeight (rowHeight));
        buttonRow.items.add (gap (5.0f));
        buttonRow.items.add (juce::FlexItem (analyze).withWidth (60.0f).withHeight (rowHeight));
        buttonRow.items.add (flexibleGap());
    }

    if (visualization != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER))
    {
        const float strip = std::min (20.0f, rect.getWidth());
        const float right = rect.getRight();
        rect.setWidth (rect.getWidth() - strip);
        auto& row = flexBoxPool.pushItemRow (&visualization->getPeakMeter());
        row.performLayout (juce::Rectangle<float> (right - strip, rect.getY() - 2.0f, strip, rect.getHeight() + 3.0f));
    }
    if (visualization != nullptr)
    {
        auto content = visualization->getContentArea (rect);
        content.setHeight (std::max (0.0f, content.getHeight() - 8.0f));
        bar.performLayout (content);
        visualization->setViewRect (rect.getX(), rect.getY(), rect.getWidth(), rect.getHeight());
    }
    return rect.withLeft (rect.getX() - reservedLeft);
}

void LoudnessGuiTab::setupVisualizerButtons (const char*)
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* pageSet = getPageSet();
    if (engine == nullptr || widgets == nullptr)
        return;
    const int raster = engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    const auto toggle = [] (juce::ToggleButton& t) { return juce::FlexItem (t).withWidth ((float) getTextWidthWithMargin (t)).withHeight (rowHeight); };

    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    row.items.add (flexibleGap());
    if (currentPage != pageVisualization && showsHistogram (raster))
    {
        row.items.add (toggle (*widgets->getBoolWidget (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD)));
        row.items.add (gap (8.0f));
    }
    if (isDeltaRaster (raster))
    {
        row.items.add (toggle (*widgets->getBoolWidget (PLUGIN_PARAM_BOOL_RANGE_AUTO)));
        row.items.add (gap (8.0f));
        row.items.add (toggle (*widgets->getBoolWidget (PluginParams::findBoolIndex ("rangePerPanel"))));
        row.items.add (gap (8.0f));
    }
    else if (auto* visual = pageSet != nullptr ? pageSet->getComboBox ("Visual range combo box") : nullptr)
    {
        row.items.add (juce::FlexItem (*visual).withWidth ((float) getComboBoxWidthForText (*visual)).withHeight (rowHeight));
        row.items.add (gap (8.0f));
    }
    if (showsHistogram (raster))
    {
        auto& snapshots = getButton ("<layers>", "viz");
        snapshots.setTooltip ("Snapshot settings");
        snapshots.onClick = [this] { triggerSnapshotsPopupMenu(); };
        row.items.add (juce::FlexItem (snapshots).withWidth (60.0f).withHeight (rowHeight));
        row.items.add (gap (8.0f));
    }
    auto& settings = getButton ("<settings>", "viz");
    settings.setTooltip ("Visualization settings");
    settings.onClick = [this] { triggerVisualizerPopupMenu(); };
    row.items.add (juce::FlexItem (settings).withWidth (60.0f).withHeight (rowHeight));
    row.items.add (gap (8.0f));

    getGroup ("Visualization", "").toBack();
    layoutInGroupBounds (row, "Visualization", -6.0f);
}

void LoudnessGuiTab::getRowRanges (juce::Rectangle<float>& rect)
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* ranges = getRangeSliders();
    if (engine == nullptr || widgets == nullptr || ranges == nullptr)
        return;
    const int raster = engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    const bool delta = isDeltaRaster (raster);
    if (! (delta && ! engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO)))
        return;

    const float h = std::min (26.0f, rect.getHeight());
    const juce::Rectangle<float> area (rect.getX(), rect.getY() - 6.0f, rect.getWidth(), h);
    rect.setY (rect.getY() + h);
    rect.setHeight (std::max (0.0f, rect.getHeight() - h));

    const int type = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const int minIndex = delta ? PLUGIN_PARAM_FLOAT_DELTA_MIN : PLUGIN_PARAM_FLOAT_LOUDNESS_MIN;
    auto* slider = ranges->getSlider (delta ? LoudnessGuiRanges::delta : LoudnessGuiRanges::loudness);
    const juce::String unit = delta ? ((type >= 2 && type <= 4) || (type >= 7 && type <= 9) ? " dB" : " LU")
                                    : PluginParams::getLoudnessUnitSuffix ((LoudnessWindowType) type);
    auto* minBox = widgets->getFloatWidget (minIndex);
    auto* maxBox = widgets->getFloatWidget (minIndex + 1);
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    minBox->setTextValueSuffix (unit);
    maxBox->setTextValueSuffix (unit);
    row.items.add (juce::FlexItem (*minBox).withWidth ((float) minBox->getTextBoxWidth()).withHeight (rowHeight).withMargin (marginLeftTop));
    row.items.add (juce::FlexItem (*slider).withFlex (1.0f).withHeight (rowHeight).withMargin (marginRightTop));
    row.items.add (juce::FlexItem (*maxBox).withWidth ((float) maxBox->getTextBoxWidth()).withHeight (rowHeight).withMargin (marginTop));
    row.performLayout (area);
}

//==============================================================================
void LoudnessGuiTab::layoutPageVisualization()
{
    currentPage = pageVisualization;
    layoutPageGroups ({ { "Visualization", 1.0f, 0.0f }, { "Visualizer", 0.0f, 182.0f }, { "History", 0.0f, 52.0f } });

    auto& history = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    history.items.add (juce::FlexItem (getRowHistoryTime()).withHeight (rowHeight).withMargin (marginAround));
    layoutInGroup (history, "History", 1);
    layoutInGroup (getRowsVisualizer(), "Visualizer", 1);
    setupVizRect();
}

juce::FlexBox& LoudnessGuiTab::getRowsVisualizer()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* widgets = getPageWidgets();
    auto* pageSet = getPageSet();
    if (widgets == nullptr || pageSet == nullptr)
        return column;
    const auto addRow = [this, &column] (juce::FlexBox& row) { column.items.add (juce::FlexItem (row).withHeight (rowHeight).withMargin (marginAround)); };

    addRow (getCaptionedRow ("General", "visualizer",
                             { widgets->getIntWidget (PluginParams::findIntIndex ("deltaFieldType")), pageSet->getComboBox ("Bits per pixel combo box") },
                             marginAround, {}));

    const std::initializer_list<std::pair<const char*, std::vector<const char*>>> rows {
        { "Bucket size", { "bucketSize" } },
        { "Delta X,Y,T", { "deltaX", "deltaY", "deltaT" } },
        { "Shader params", { "shaderParam1", "shaderParam2", "shaderParam3" } },
        { "Panel params", { "panelParam1", "panelParam2", "panelParam3" } },
    };
    for (const auto& [text, ids] : rows)
    {
        std::vector<juce::Component*> sliders;
        for (const auto* id : ids)
            sliders.push_back (widgets->getFloatWidget (PluginParams::findFloatIndex (id)));
        addRow (getCaptionedRow (text, "visualizer", sliders, marginAround, marginSidesTop));
    }
    addRow (getRowVisualizerToggles());
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowVisualizerToggles()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    if (engine == nullptr || widgets == nullptr)
        return row;
    row.items.add (flexibleGap());
    std::vector<int> toggles { PLUGIN_PARAM_BOOL_MILK_MODE, PluginParams::findBoolIndex ("barMode"), PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD,
                               PluginParams::findBoolIndex ("deltaField") };
    if (! engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
        toggles.push_back (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS);
    for (int index : toggles)
        if (auto* t = widgets->getBoolWidget (index))
            row.items.add (juce::FlexItem (*t).withWidth ((float) getTextWidthWithMargin (*t)).withHeight (rowHeight).withMargin (marginAround));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowHistoryTime()
{
    auto* widgets = getPageWidgets();
    if (widgets == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* units = widgets->getIntWidget (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2);
    const auto slider = [widgets] (const char* id, const char* suffix) {
        auto* s = widgets->getFloatWidget (PluginParams::findFloatIndex (id));
        if (s != nullptr && suffix != nullptr)
            s->setTextValueSuffix (suffix);
        return s;
    };
    juce::Slider* value = nullptr;
    juce::Slider* denominator = nullptr;
    switch (units != nullptr ? units->getSelectedItemIndex() : -1)
    {
        case 0: value = slider ("historyLength", " smp"); break;
        case 1: value = slider ("historyLengthSecs", " secs"); break;
        case 2: value = slider ("historyLengthMins", " mins"); break;
        case 3:
            value = slider ("historyLengthBeatsNum", nullptr);
            denominator = slider ("historyLengthBeatsDen", nullptr);
            break;
        default: break;
    }
    return getRowDuration ("History time", "history", value, denominator, units, 160.0f);
}

//==============================================================================
// Popup menus
void LoudnessGuiTab::showPopupMenu (juce::PopupMenu& menu, juce::Component* anchor)
{
    if (auto* manager = getLookAndFeelManager())
        menu.setLookAndFeel (manager->getLookAndFeel (1));
    menu.showMenuAsync (makePopupMenuOptions (anchor), [] (int) {});
}

void LoudnessGuiTab::showSliderPopup (juce::Slider& slider, juce::Component& caption, const juce::String& suffix, juce::Component* anchor)
{
    slider.lookAndFeelChanged();
    slider.setTextValueSuffix (suffix);
    juce::PopupMenu menu;
    // The menu hosts the components themselves; a click in them neither chooses nor closes.
    menu.addCustomItem (1, caption, 300, 26, false);
    menu.addCustomItem (2, slider, 300, 26, false);
    // The menu takes the two as its children while it is open: they come back to their page
    // set afterwards, parked until a layout places them.
    juce::Component::SafePointer<LoudnessGuiTab> self (this);
    juce::Component::SafePointer<juce::Component> hostedSlider (&slider), hostedCaption (&caption);
    menu.showMenuAsync (makePopupMenuOptions (anchor), [self, hostedSlider, hostedCaption] (int) {
        if (self == nullptr)
            return;
        for (auto* hosted : { hostedSlider.getComponent(), hostedCaption.getComponent() })
            if (hosted != nullptr && hosted->getParentComponent() != self.getComponent())
            {
                self->addAndMakeVisible (hosted);
                hosted->setTopLeftPosition (-10000, -10000);
            }
    });
}

void LoudnessGuiTab::triggerVisualizerPopupMenu()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    juce::Component::SafePointer<LoudnessGuiTab> self (this);
    auto menu = LoudnessGuiMenus::toPopupMenu (LoudnessGuiMenus::buildVisualizerMenu (*engine, [self] {
        if (self == nullptr)
            return;
        if (auto* pageSet = self->getPageSet(); pageSet != nullptr && pageSet->getVisualization() != nullptr)
            pageSet->getVisualization()->resetHistoryPeak();
    }));
    showPopupMenu (menu, nullptr);
}

void LoudnessGuiTab::triggerSnapshotsPopupMenu()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    juce::Component::SafePointer<LoudnessGuiTab> self (this);
    auto menu = LoudnessGuiMenus::toPopupMenu (LoudnessGuiMenus::buildSnapshotMenu (
        *engine,
        [self] (MeasurementType set) {
            if (self != nullptr)
                self->importSnapshot (set);
        },
        [self] (MeasurementType set) {
            if (self != nullptr)
                self->exportSnapshot (set);
        }));
    showPopupMenu (menu, nullptr);
}

void LoudnessGuiTab::importSnapshot (MeasurementType set)
{
    chooseSnapshotFile (set, true);
}

void LoudnessGuiTab::exportSnapshot (MeasurementType set)
{
    chooseSnapshotFile (set, false);
}

void LoudnessGuiTab::chooseSnapshotFile (MeasurementType set, bool importing)
{
    const juce::String title = importing ? "Import snapshot..." : "Export snapshot...";
    const int chooserFlags = importing ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                       : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                             | juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Component::SafePointer<LoudnessGuiTab> self (this);
    snapshotChooser = std::make_unique<juce::FileChooser> (title, juce::File(), "*.xml");
    snapshotChooser->launchAsync (chooserFlags, [self, set, importing, title] (const juce::FileChooser& chooser) {
        if (self == nullptr || ! chooser.getURLResult().isLocalFile())
            return;
        const auto file = chooser.getResult();
        if (file == juce::File())
            return;
        auto* engine = self->getLoudness();
        if (engine == nullptr)
            return;
        const auto result = importing ? engine->importSnapshotFile (set, file) : engine->exportSnapshotFile (set, file);
        if (result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, result.getErrorMessage());
    });
}

//==============================================================================
void LoudnessGuiStandard::mouseDown (const juce::MouseEvent& event)
{
    auto* viz = getVisualization();
    if (viz == nullptr || ! event.mods.isRightButtonDown())
        return;
    auto* origin = event.eventComponent;
    if (origin != viz && (origin == nullptr || origin->getParentComponent() != viz))
        return;
    const auto position = event.getEventRelativeTo (viz).position.roundToInt();
    const auto view = viz->getViewRect();
    if (position.x >= view.getX() && position.x < view.getRight() && position.y >= view.getY() && position.y < view.getBottom())
        triggerVisualizerPopupMenu();
}
