// The Meters, Loudness and Visualization pages of the page framework: their rows, the
// visualization area (title-line buttons, range row, peak-meter strip, bottom bar), the
// statistics overlay and the popup menus.
#include <qiv_loudness/gui/LoudnessGuiTab.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessFileCheckWindow.h>
#include <qiv_loudness/gui/LoudnessGuiPageParts.h>
#include <qiv_loudness/gui/LoudnessGuiRanges.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginGuiParameterComponents.h>
#include <common/gui/PluginLookAndFeelManager.h>

namespace
{
int findFloat (const char* id)
{
    return PluginParams::findFloatIndex (id);
}

bool isLinked (int type) noexcept
{
    return (type >= 5 && type <= 9) || type == 11;
}

bool isDeltaRaster (int raster) noexcept
{
    return raster == 2 || raster == 4 || raster == 6;
}

/** The loudness type box's item ids are the algorithm + 1, in this order. */
constexpr LoudnessAlgorithmType typeBoxOrder[] { LOUDNESS_ALGORITHM_MOMENTARY, LOUDNESS_ALGORITHM_SHORT_TERM, LOUDNESS_ALGORITHM_INTEGRATED,
                                                 LOUDNESS_ALGORITHM_RMS, LOUDNESS_ALGORITHM_PEAK, LOUDNESS_ALGORITHM_TRUE_PEAK };
} // namespace

//==============================================================================
void LoudnessGuiTab::setupMeterPages()
{
    if (loudnessTypeBox == nullptr)
    {
        loudnessTypeBox = PluginGuiParameterComponents::createComboBox();
        loudnessTypeBox->setName ("Loudness type");
        loudnessTypeBox->setTooltip ("Loudness type used to calculate gain envelope. Channel linked types integrate the input signal across "
                                     "all channels. Split processes each channel independently.");
        const char* const names[] { "LUFS Momentary", "LUFS Short-Term", "LUFS Integrated", "RMS", "Peak", "True Peak" };
        for (size_t i = 0; i < std::size (typeBoxOrder); ++i)
            loudnessTypeBox->addItem (names[i], (int) typeBoxOrder[i] + 1);
        addAndMakeVisible (*loudnessTypeBox);
    }
    const auto setType = [this] (LoudnessAlgorithmType algorithm, bool linked) {
        if (auto* engine = getLoudness())
            engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, PluginParams::toLoudnessWindowType (algorithm, linked), 0);
    };
    loudnessTypeBox->onChange = [this, setType] {
        auto* engine = getLoudness();
        if (engine == nullptr)
            return;
        const int current = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
        auto algorithm = PluginParams::toLoudnessAlgorithmType ((LoudnessWindowType) current);
        for (auto a : typeBoxOrder)
            if (loudnessTypeBox->getSelectedId() == (int) a + 1)
                algorithm = a;
        setType (algorithm, isLinked (current));
    };

    channelLinkButton = &getButton ("<link_off>", "channelLink");
    channelLinkButton->setTooltip ("Enable/disable channel-link");
    channelLinkButton->setClickingTogglesState (false);
    channelLinkButton->onClick = [this, setType] {
        auto* engine = getLoudness();
        if (engine == nullptr)
            return;
        const int current = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
        setType (PluginParams::toLoudnessAlgorithmType ((LoudnessWindowType) current), ! isLinked (current));
    };

    // Bits per pixel: a user-scope setting.
    if (auto* pageSet = getPageSet())
        if (auto* bpp = pageSet->getComboBox ("Bits per pixel combo box"))
        {
            installVariant (*bpp, 1);
            const int bits = LoudnessUserSettings::access()->renderBPP;
            bpp->setSelectedItemIndex (bits == 16 ? 1 : bits == 32 ? 2
                                                                   : 0,
                                       juce::dontSendNotification);
            bpp->onChange = [this, bpp] {
                const int id = bpp->getSelectedId();
                LoudnessUserSettings::access()->renderBPP = id == 2 ? 16 : id == 3 ? 32
                                                                                   : 8;
                layoutCurrentPage();
            };
        }
}

void LoudnessGuiTab::resetMetersAndPeak()
{
    if (auto* engine = getLoudness())
        engine->resetMeters();
    if (auto* pageSet = getPageSet(); pageSet != nullptr && pageSet->getVisualization() != nullptr)
        pageSet->getVisualization()->resetHistoryPeak();
}

//==============================================================================
// Meters page
void LoudnessGuiTab::layoutPageMeters()
{
    currentPage = pageMeters;
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    const int raster = engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    const bool tall = isDeltaRaster (raster) || engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS);

    auto& frame = getPageFrame (true);
    frame.items.add (groupItem ("Visualization", 1.0f, 26.0f));
    frame.items.add (juce::FlexItem().withHeight (8.0f));
    frame.items.add (groupItem ("Dynamics", 0.0f, tall ? 50.0f : 22.0f));
    layoutFrameWithGroups (frame);

    layoutInGroup (getCellPresets(), "Presets", 0);
    layoutInGroup (getCellLoudnessType(), "Loudness type", 0);
    layoutInGroup (getCellOutputType(), "Output type", 0);
    auto& dynamics = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    dynamics.items.add (juce::FlexItem (getRowTarget()).withHeight (26.0f));
    layoutInGroup (dynamics, "Dynamics", 2);

    setupDynamicsButtons ("Dynamics", ! tall);
    // Shown statistics have a column of their own left of the view: over it they would hide the
    // start of every horizontal raster and the lowest levels of every vertical one.
    const bool statisticsShown = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_STATS);
    constexpr float statisticsWidth = 250.0f;
    const auto viz = setupVizRect (statisticsShown ? statisticsWidth : 0.0f);

    auto& anchor = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto& statistics = getGroup ("Statistics", "");
    anchor.items.add (juce::FlexItem (statistics).withWidth (statisticsWidth).withMinHeight (26.0f));
    anchor.items.add (juce::FlexItem().withFlex (1.0f).withMinHeight (26.0f));
    anchor.performLayout (viz);
    statistics.setText ({});
    statistics.setVisible (false);

    if (statisticsShown)
    {
        layoutInGroup (createStatisticsOverlay(), "Statistics", 1);
        updateStatisticsText();
    }
}

juce::FlexBox& LoudnessGuiTab::getCellPresets()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.items.add (stretchItem (getButton ("Presets ...", "browser")));
    row.items.add (gap (5.0f));
    row.items.add (juce::FlexItem (getButton ("<edit>", "preset")).withWidth (60.0f).withHeight (rowHeight));
    auto& cell = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    wrapInColumn (juce::FlexItem (row), cell);
    return cell;
}

juce::FlexBox& LoudnessGuiTab::getCellLoudnessType()
{
    auto& cell = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    wrapInColumn (juce::FlexItem (getRowLoudnessWindow (false)), cell);
    return cell;
}

juce::FlexBox& LoudnessGuiTab::getCellOutputType()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    if (engine != nullptr && widgets != nullptr)
    {
        row.items.add (stretchItem (*widgets->getIntWidget (PLUGIN_PARAM_INT_METER_TYPE_V2)));
        const int meterType = engine->getInt (PLUGIN_PARAM_INT_METER_TYPE_V2);
        if (meterType == 0 || meterType == 9)
            setupIntegratedResetButton (row, "integratedOutputReset", true);
    }
    auto& cell = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    wrapInColumn (juce::FlexItem (row), cell);
    return cell;
}

juce::FlexBox& LoudnessGuiTab::getRowLoudnessWindow (bool offerWeighting)
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    if (engine == nullptr || widgets == nullptr || loudnessTypeBox == nullptr || channelLinkButton == nullptr)
        return row;

    auto* processor = getProcessor();
    const bool fileLoaded = processor != nullptr && processor->getAudioFile().getFileState() != 0;
    const bool enabled = ! fileLoaded || engine->getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL);
    const int type = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto algorithm = PluginParams::toLoudnessAlgorithmType ((LoudnessWindowType) type);
    const bool linked = isLinked (type);

    loudnessTypeBox->setSelectedId ((int) algorithm + 1, juce::dontSendNotification);
    loudnessTypeBox->setEnabled (enabled);
    channelLinkButton->setToggleState (linked, juce::dontSendNotification);
    channelLinkButton->setButtonText (resolveIconToken (linked ? "<link>" : "<link_off>"));
    channelLinkButton->setEnabled (enabled);
    // Disabled, the controls say why.
    const juce::String locked = "Locked while an audio file is loaded: only this loudness type was analyzed (turn on \"Analyze all\" "
                                "before opening a file to switch between all of them).";
    loudnessTypeBox->setTooltip (enabled ? juce::String ("Loudness type used to calculate gain envelope. Channel linked types integrate "
                                                         "the input signal across all channels. Split processes each channel independently.")
                                         : locked);
    channelLinkButton->setTooltip (enabled ? juce::String ("Enable/disable channel-link") : locked);

    row.items.add (stretchItem (*loudnessTypeBox));
    const bool weighted = type == 0 || type == 1 || type == 5 || type == 6 || type == 10 || type == 11;
    if (offerWeighting && engine->getOptimizationState() < 3 && weighted)
    {
        row.items.add (gap (5.0f));
        row.items.add (juce::FlexItem (*widgets->getIntWidget (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2)).withWidth (130.0f).withHeight (rowHeight));
    }
    row.items.add (gap (5.0f));
    row.items.add (juce::FlexItem (*channelLinkButton).withWidth (60.0f).withHeight (rowHeight));

    switch (algorithm)
    {
        case LOUDNESS_ALGORITHM_MOMENTARY:
            setupWindowDuration (row, findFloat ("momentaryWindowMs"), "Set momentary window duration", enabled);
            break;
        case LOUDNESS_ALGORITHM_SHORT_TERM:
            setupWindowDuration (row, findFloat ("shortTermWindowMs"), "Set short-term window duration", enabled);
            break;
        case LOUDNESS_ALGORITHM_RMS:
            setupWindowDuration (row, findFloat ("rmsWindowMs"), "Set RMS window duration", enabled);
            break;
        case LOUDNESS_ALGORITHM_INTEGRATED:
            setupIntegratedResetButton (row, "integratedReset", enabled);
            break;
        default:
            break;
    }
    return row;
}

void LoudnessGuiTab::setupWindowDuration (juce::FlexBox& row, int floatIndex, const char* tooltip, bool enabled)
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* slider = widgets != nullptr ? widgets->getFloatWidget (floatIndex) : nullptr;
    // Short-term and RMS share one button.
    auto& button = getButton ("<timer>", floatIndex == findFloat ("momentaryWindowMs") ? "momentaryTimer" : "rmsTimer");
    button.setTooltip (tooltip);
    button.setEnabled (enabled && engine != nullptr && engine->getOptimizationState() == 0);
    juce::Component::SafePointer<juce::TextButton> anchor (&button);
    button.onClick = [this, slider, floatIndex, anchor] {
        if (slider == nullptr)
            return;
        auto& caption = getLabel (PluginParams::getFloatParamShortName (floatIndex), "windowDuration");
        showSliderPopup (*slider, caption, " ms", anchor.getComponent());
    };
    row.items.add (gap (5.0f));
    row.items.add (juce::FlexItem (button).withWidth (60.0f).withHeight (rowHeight));
}

void LoudnessGuiTab::setupIntegratedResetButton (juce::FlexBox& row, const char* suffix, bool enabled)
{
    auto* engine = getLoudness();
    auto& button = getButton ("<reset>", suffix);
    button.setTooltip ("Reset integrated loudness");
    button.onClick = [this] { resetMetersAndPeak(); };
    button.setEnabled (enabled && engine != nullptr && engine->getOptimizationState() == 0);
    row.items.add (gap (5.0f));
    row.items.add (juce::FlexItem (button).withWidth (60.0f).withHeight (rowHeight));
}

juce::FlexBox& LoudnessGuiTab::getRowTarget()
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* ranges = getRangeSliders();
    auto* pageSet = getPageSet();
    if (engine == nullptr || widgets == nullptr || ranges == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);

    const int type = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const juce::String unit = PluginParams::getLoudnessUnitSuffix ((LoudnessWindowType) type);
    auto* learn = widgets->getBoolWidget (PLUGIN_PARAM_BOOL_LEARN_TARGET);
    if (LoudnessGuiRanges::isDbfsType (type))
        return getRowRange (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS),
                            ranges->getSlider (LoudnessGuiRanges::targetDbfs), widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS + 1),
                            learn, nullptr, unit);
    const int minLufs = PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 2;
    return getRowRange (minLufs, widgets->getFloatWidget (minLufs), ranges->getSlider (LoudnessGuiRanges::targetLufs),
                        widgets->getFloatWidget (minLufs + 1), learn,
                        pageSet != nullptr ? pageSet->getComboBox ("Target range combo box") : nullptr, unit);
}

juce::FlexBox& LoudnessGuiTab::getRowRange (int captionIndex, juce::Slider* minBox, juce::Slider* rangeSlider, juce::Slider* maxBox,
                                            juce::Component* learnToggle, juce::Component* extra, const juce::String& unitSuffix)
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    if (minBox == nullptr || rangeSlider == nullptr || maxBox == nullptr)
        return row;
    row.items.add (getFittedLabel (0.0f, PluginParams::getFloatParamShortName (captionIndex), "range")
                       .withMinWidth (110.0f)
                       .withHeight (rowHeight)
                       .withMargin (marginAround));
    row.items.add (gap (4.0f));
    minBox->setTextValueSuffix (unitSuffix);
    maxBox->setTextValueSuffix (unitSuffix);
    row.items.add (juce::FlexItem (*minBox).withWidth ((float) minBox->getTextBoxWidth()).withHeight (rowHeight).withMargin (marginLeftTop));
    row.items.add (stretchItem (*rangeSlider, marginRightTop));
    row.items.add (juce::FlexItem (*maxBox).withWidth ((float) maxBox->getTextBoxWidth()).withHeight (rowHeight).withMargin (marginTop));
    if (learnToggle != nullptr)
    {
        row.items.add (juce::FlexItem (*learnToggle).withWidth (70.0f).withHeight (rowHeight));
        row.items.add (gap (4.0f));
    }
    if (extra != nullptr)
        row.items.add (juce::FlexItem (*extra).withWidth (250.0f).withHeight (rowHeight));
    return row;
}

void LoudnessGuiTab::setupDynamicsButtons (const char* groupTitle, bool showLink)
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* processor = getProcessor();
    if (engine == nullptr || widgets == nullptr)
        return;
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;

    auto& check = getButton ("Check files ...", "fileCheck");
    check.setTooltip ("Check finished WAV or FLAC files and save a report");
    check.onClick = [this] { openFileCheck(); };
    row.items.add (gap (8.0f));
    row.items.add (juce::FlexItem (check).withWidth ((float) getTextButtonWidthForText (check)).withHeight (rowHeight));

    if (showLink)
    {
        auto& link = getHyperlink (makerWebAddress, makerWebAddress);
        link.setJustificationType (juce::Justification::centredLeft);
        row.items.add (gap (8.0f));
        row.items.add (juce::FlexItem (link).withWidth (240.0f).withHeight (rowHeight));
    }
    row.items.add (flexibleGap());

    const bool fileLoaded = processor != nullptr && processor->getAudioFile().getFileState() != 0;
    if (! fileLoaded)
    {
        if (! juce::JUCEApplicationBase::isStandaloneApp())
            if (auto* toggle = widgets->getBoolWidget (PLUGIN_PARAM_BOOL_RESET_ON_PLAY))
            {
                row.items.add (gap (8.0f));
                row.items.add (juce::FlexItem (*toggle).withWidth ((float) getTextWidthWithMargin (*toggle)).withHeight (rowHeight));
                row.items.add (gap (8.0f));
            }
        if (auto* toggle = widgets->getBoolWidget (PLUGIN_PARAM_BOOL_LIVE_MONITORING))
        {
            row.items.add (juce::FlexItem (*toggle).withWidth ((float) getTextWidthWithMargin (*toggle)).withHeight (rowHeight));
            row.items.add (gap (8.0f));
        }
    }
    getGroup (groupTitle, "").toBack();
    layoutInGroupBounds (row, groupTitle, -7.0f);
}

void LoudnessGuiTab::openFileCheck()
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;
    if (fileCheckWindow == nullptr)
        fileCheckWindow = std::make_unique<LoudnessFileCheckWindow> (*manager, std::nullopt);
    fileCheckWindow->setVisible (true);
    fileCheckWindow->toFront (true);
}

//==============================================================================
// Loudness page
void LoudnessGuiTab::layoutPageLoudness()
{
    currentPage = pageLoudness;
    updateLookaheadControl();
    layoutPageGroups ({ { "Visualization", 1.0f, 0.0f }, { "Loudness window", 0.0f, 52.0f }, { "Adaptive window", 0.0f, 78.0f } });

    auto& window = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    window.items.add (juce::FlexItem (getRowLoudnessWindow (true)).withHeight (rowHeight).withMargin (marginAround));
    layoutInGroup (window, "Loudness window", 1);
    layoutInGroup (getRowsAdaptive(), "Adaptive window", 1);
    setupVizRect();
}

juce::FlexBox& LoudnessGuiTab::getRowsAdaptive()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    if (engine == nullptr || widgets == nullptr)
        return column;
    const auto toggle = [widgets] (const char* id) {
        auto* t = widgets->getBoolWidget (PluginParams::findBoolIndex (id));
        return juce::FlexItem (*t).withWidth ((float) getTextWidthWithMargin (*t)).withHeight (rowHeight);
    };

    auto& general = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    general.items.add (captionItem ("General", "adaptive"));
    general.items.add (toggle ("adaptiveStartup"));
    general.items.add (toggle ("adaptiveEdges"));
    general.items.add (flexibleGap());
    general.items.add (juce::FlexItem (*widgets->getIntWidget (PLUGIN_PARAM_INT_ADAPTIVE_TYPE)).withWidth (160.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem (general).withHeight (rowHeight).withMargin (marginAround));

    auto* slider = widgets->getFloatWidget (findFloat ("adaptiveThreshold"));
    if (slider != nullptr)
    {
        slider->setEnabled (engine->getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE) != 0);
        slider->setTextValueSuffix (PluginParams::getLoudnessUnitSuffix ((LoudnessWindowType) engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    }
    column.items.add (juce::FlexItem (getCaptionedRow ("Threshold", "adaptive", { slider }, {}, {})).withHeight (rowHeight).withMargin (marginAround));
    return column;
}

void LoudnessGuiTab::updateLookaheadControl()
{
    auto* engine = getLoudness();
    auto* widgets = getPageWidgets();
    auto* processor = getProcessor();
    if (engine == nullptr || widgets == nullptr)
        return;
    const int index = findFloat ("lookaheadMsV2");
    auto* slider = widgets->getFloatWidget (index);
    if (slider == nullptr)
        return;
    if (processor != nullptr)
        if (auto* parameter = PluginGuiParameterComponents::getFloatHostParameter (*processor, index))
        {
            const auto& range = parameter->getNormalisableRange();
            slider->setRange (range.start, range.end, range.interval);
            slider->setValue (engine->getFloat ((PluginParamFloat) index), juce::dontSendNotification);
        }
    slider->setEnabled (engine->getLookaheadBudgetSamples() != 0 && engine->getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2) != 0);
    slider->setTextValueSuffix (" ms");
}

//==============================================================================
// Statistics overlay
juce::FlexBox& LoudnessGuiTab::createStatisticsOverlay()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::center;
    auto& label = getLabel ("StatisticsOverlay", "");
    if (auto* manager = getLookAndFeelManager())
    {
        const auto font = manager->getTextFontAlt (13.0f);
        if (label.getFont() != font)
        {
            label.setFont (font);
            label.repaint();
        }
    }
    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);
    label.getProperties().set ("multiline", true);
    column.items.add (juce::FlexItem().withWidth (220.0f).withHeight (22.0f).withMargin (marginSides));
    column.items.add (juce::FlexItem (label).withWidth (220.0f).withHeight (264.0f).withMargin (marginSides));
    column.items.add (juce::FlexItem().withWidth (220.0f).withFlex (1.0f).withMargin (marginSides));
    column.items.add (juce::FlexItem().withWidth (220.0f).withHeight (22.0f).withMargin (marginSides));
    return column;
}

void LoudnessGuiTab::updateStatisticsText()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    auto& label = getLabel ("StatisticsOverlay", "");
    label.setText (LoudnessGuiStatistics::formatTable (*engine), juce::dontSendNotification);
    if (label.getJustificationType() != juce::Justification::centredLeft)
    {
        label.setJustificationType (juce::Justification::centredLeft);
        label.repaint();
    }
    label.setMinimumHorizontalScale (1.0f);
    label.getProperties().set ("multiline", true);
}
