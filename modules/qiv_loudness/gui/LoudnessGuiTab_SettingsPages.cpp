// The Theme, Settings and limiter pages: theme colour rows and texture files, the general
// settings row with the UI and axis scales and the velocity-sensitive knobs, and the limiter
// rows. The user-scope settings are written under the settings lock; the scale choices are saved
// at once (merged with what other instances wrote to the file).
#include <qiv_loudness/gui/LoudnessGuiStandard.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginTextureFile.h>
#include <common/settings/PluginUiScale.h>
#include <common/util/PluginShownText.h>

namespace
{
struct TextureRow
{
    const char* browseKey;
    const char* browseTooltip;
    const char* closeKey;
    const char* closeTooltip;
    const char* labelKey;
    const char* caption;
};

const TextureRow textureRows[] {
    { "browsePanelFilename", "Browse for panel texture file, saved with user scope", "closePanelTexture",
      "Close panel texture file, saved with user scope", "panelTexture", "Panel texture" },
    { "browseMeterFilename", "Browse for meter texture file, saved with user scope", "closeMeterTexture",
      "Close meter texture file, saved with user scope", "meterTexture", "Meter texture" },
    { "browseSliderFilename", "Browse for slider texture file, saved with user scope", "closeSliderTexture",
      "Close slider texture file, saved with user scope", "sliderTexture", "Slider texture" },
    { "browseBackgroundFilename", "Browse for background texture file, saved with user scope", "closeBackgroundTexture",
      "Close background texture file, saved with user scope", "backgroundTexture", "Background texture" },
};

/** The kind's file name and flag in the user-scope record. */
std::pair<juce::String*, bool*> textureFields (LoudnessUserSettings& user, int kind)
{
    switch (kind)
    {
        case LoudnessGuiTab::texturePanel: return { &user.panelFilename, &user.panelExternal };
        case LoudnessGuiTab::textureMeter: return { &user.meterFilename, &user.meterExternal };
        case LoudnessGuiTab::textureSlider: return { &user.sliderFilename, &user.sliderExternal };
        case LoudnessGuiTab::textureBackground: return { &user.backgroundFilename, &user.backgroundExternal };
        default: return { nullptr, nullptr };
    }
}

/** Item id of a scale text: 70 % ... 150 % are ids 1 ... 9; anything else 100 % (id 4). */
int scaleItemId (const juce::String& text)
{
    const int percent = juce::roundToInt (PluginUiScale::parseScale (text) * 100.0f);
    if (percent >= 70 && percent <= 150 && percent % 10 == 0)
        return (percent - 70) / 10 + 1;
    return 4;
}

/** The limiter controls' loudness types in the order of the limiter tabs, with the suffix of
    their per-type parameters and their window type. */
struct LimiterType
{
    const char* suffix;
    int windowType;
};
const LimiterType limiterTypes[] { { "Integrated", 10 }, { "ShortTerm", 1 }, { "Momentary", 0 }, { "RMS", 2 }, { "Peak", 4 }, { "TruePeak", 3 } };

juce::String unitOfWindowType (int type)
{
    if (type == 2 || type == 4 || type == 7 || type == 9)
        return " dBFS";
    if (type == 3 || type == 8)
        return " dBTP";
    return " LUFS";
}

int boolIndex (const juce::String& id) { return PluginParams::findBoolIndex (id.toRawUTF8()); }
int floatIndex (const juce::String& id) { return PluginParams::findFloatIndex (id.toRawUTF8()); }
} // namespace

//==============================================================================
// Page set: the settings widgets
void LoudnessGuiStandard::setupSettingsWidgets()
{
    installVariantOn (velocityToggle.get(), 1);
    installVariantOn (uiScaleCombo.get(), 1);
    installVariantOn (axisScaleCombo.get(), 1);

    velocityToggle->setTooltip ("Enable/disable velocity-sensitive knobs, saved with user scope");
    velocityToggle->setToggleState (LoudnessUserSettings::access()->velocitySensitiveKnobs, juce::dontSendNotification);
    velocityToggle->onClick = [this] {
        const bool on = velocityToggle->getToggleState();
        LoudnessUserSettings::access()->velocitySensitiveKnobs = on;
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (auto* slider = components.getFloatWidget (i); slider != nullptr && slider->getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
                slider->setVelocityBasedMode (on);
    };

    const auto saveAndResize = [this] {
        if (auto* engine = getLoudness())
            engine->saveGlobalSettings();
        if (auto* editor = getEditor())
            editor->updateEditorSize (-1, -1);
    };
    PluginUiScale::bindComboBox (*uiScaleCombo, saveAndResize);
    uiScaleCombo->setSelectedId (scaleItemId (PluginUiScale::getScale()), juce::dontSendNotification);

    axisScaleCombo->onChange = [this, saveAndResize] {
        LoudnessUserSettings::access()->scaleFactorAxis = PluginUiScale::getScaleText (*axisScaleCombo);
        saveAndResize();
    };
    axisScaleCombo->setSelectedId (scaleItemId (LoudnessUserSettings::access()->scaleFactorAxis), juce::dontSendNotification);

    setupPageTheme();
    setupPageLimiting();
    setupPageLimiter();
}

//==============================================================================
// Theme page
void LoudnessGuiTab::setupPageTheme()
{
    getButton ("<edit>", "theme").setTooltip ("Open Preset Manager");
}

juce::FlexBox& LoudnessGuiTab::getRowsColors()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* pageSet = getPageSet();
    if (pageSet == nullptr)
        return column;

    auto& chooser = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    if (auto* themes = pageSet->getComboBox ("Color scheme combo box"))
        chooser.items.add (stretchItem (*themes, marginAround));
    chooser.items.add (juce::FlexItem (getButton ("<edit>", "theme")).withWidth (60.0f).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem (chooser).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem().withHeight (4.0f).withMargin (marginAround));

    for (int type = 0; type < 4; ++type)
    {
        const int red = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * type;
        column.items.add (juce::FlexItem (getRowColor (pageSet->getColourPicker (type), red, red + 1, red + 2))
                              .withHeight (rowHeight)
                              .withMargin (marginAround));
    }
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowColor (juce::Component* swatch, int red, int green, int blue)
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* widgets = getPageWidgets();
    if (swatch != nullptr)
        row.items.add (juce::FlexItem (*swatch).withWidth (24.0f).withHeight (rowHeight).withMargin (marginAround));
    for (const int index : { red, green, blue })
    {
        row.items.add (getFittedLabel (0.0f, PluginParams::getFloatParamShortName (index), "")
                           .withMinWidth (75.0f)
                           .withHeight (rowHeight)
                           .withMargin (marginAround));
        if (auto* slider = widgets != nullptr ? widgets->getFloatWidget (index) : nullptr)
            row.items.add (stretchItem (*slider, marginSidesTop));
    }
    return row;
}

juce::String LoudnessGuiTab::getTextureFilename (int kind)
{
    auto user = LoudnessUserSettings::access();
    const auto fields = textureFields (*user, kind);
    return fields.first != nullptr ? *fields.first : juce::String();
}

bool LoudnessGuiTab::isTextureExternal (int kind)
{
    auto user = LoudnessUserSettings::access();
    const auto fields = textureFields (*user, kind);
    return fields.second != nullptr && *fields.second;
}

juce::FlexBox& LoudnessGuiTab::getRowTextures (int kind)
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    if (kind < 0 || kind >= numTextureKinds)
        return row;
    const auto& texts = textureRows[kind];

    juce::String filename;
    bool external = false;
    {
        auto user = LoudnessUserSettings::access();
        const auto fields = textureFields (*user, kind);
        filename = *fields.first;
        external = *fields.second;
    }

    auto& browse = getIconButton (texts.browseKey, "Browse ...", false);
    browse.setTooltip (texts.browseTooltip);
    browse.onClick = [this, kind] { browseTextureFile (kind); };
    auto& close = getIconButton (texts.closeKey, "Close", false);
    close.setTooltip (texts.closeTooltip);
    close.onClick = [this, kind] { closeTextureFile (kind); };

    auto& fileLabel = getLabel ("", texts.labelKey);
    fileLabel.setText (shownText (juce::File::createFileWithoutCheckingPath (filename).getFileName()), juce::dontSendNotification);

    row.items.add (captionItem (texts.caption, "", marginAround));
    row.items.add (stretchItem (fileLabel, marginAround));
    row.items.add (juce::FlexItem (external ? close : browse).withWidth (160.0f).withHeight (rowHeight).withMargin (marginAround));
    return row;
}

void LoudnessGuiTab::closeTextureFile (int kind)
{
    {
        auto user = LoudnessUserSettings::access();
        const auto fields = textureFields (*user, kind);
        if (fields.first == nullptr)
            return;
        *fields.second = false;
        *fields.first = juce::String();
    }
    layoutCurrentPage();
}

juce::String LoudnessGuiTab::useTextureFile (int kind, const juce::File& file)
{
    if (kind < 0 || kind >= numTextureKinds)
        return "No such texture.";
    // Outside input: decoded here once so that a broken or huge file is refused before it is
    // stored; the visualization's loader checks it again and falls back to the built-in image.
    if (auto error = PluginTextureFile::load (file).error; error.isNotEmpty())
        return error;
    {
        auto user = LoudnessUserSettings::access();
        const auto fields = textureFields (*user, kind);
        *fields.second = true;
        *fields.first = file.getFullPathName();
    }
    layoutCurrentPage();
    return {};
}

void LoudnessGuiTab::browseTextureFile (int kind)
{
    auto chooser = std::make_shared<juce::FileChooser> ("Select an image file...", juce::File(), "*.jpg;*.jpeg;*.png;*.gif;*.bmp", true);
    juce::Component::SafePointer<LoudnessGuiTab> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, kind, chooser] (const juce::FileChooser& result) {
                              const auto file = result.getResult();
                              if (safe == nullptr || file == juce::File())
                                  return;
                              if (const auto error = safe->useTextureFile (kind, file); error.isNotEmpty())
                                  juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                                                    .withIconType (juce::MessageBoxIconType::WarningIcon)
                                                                    .withTitle ("Texture file not used")
                                                                    .withMessage (error + "\nThe built-in texture stays in use.")
                                                                    .withButton ("Ok")
                                                                    .withAssociatedComponent (safe.getComponent()),
                                                                nullptr);
                          });
}

//==============================================================================
// Settings page
juce::FlexBox& LoudnessGuiTab::getRowsGeneral()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* widgets = getPageWidgets();
    auto* engine = getLoudness();
    if (widgets == nullptr || engine == nullptr)
        return column;

    auto* bpm = widgets->getFloatWidget (floatIndex ("bpm"));
    if (bpm != nullptr)
    {
        bpm->setTextValueSuffix (" bpm");
        bpm->setEnabled (! engine->getBool ((PluginParamBool) boolIndex ("hostBPM")));
    }
    auto& tempo = getCaptionedRow ("BPM", "", { bpm }, {}, marginSidesTop);
    if (auto* host = widgets->getBoolWidget (boolIndex ("hostBPM")))
        tempo.items.add (juce::FlexItem (*host).withWidth (250.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem (tempo).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem (getRowGeneralOptions()).withHeight (rowHeight).withMargin (marginAround));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowGeneralOptions()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* pageSet = getPageSet();
    if (pageSet == nullptr)
        return row;
    const auto item = [this] (juce::Component& c, float width) {
        return juce::FlexItem (c).withWidth (width).withHeight (rowHeight).withMargin (marginAround);
    };

    row.items.add (flexibleGap());
    if (auto* velocity = pageSet->getVelocityToggle())
        row.items.add (item (*velocity, (float) getTextWidthWithMargin (*velocity)));
    const int writeMode = PluginParams::findIntIndex ("gainChangeWriteMode");
    if (! juce::JUCEApplicationBase::isStandaloneApp() && pageSet->getProcessor().hasIntParameter (writeMode))
        if (auto* box = pageSet->getParameterWidgets().getIntWidget (writeMode))
            row.items.add (item (*box, (float) getComboBoxWidthForText (*box)));
    for (const char* boxName : { "Scale factor combo box", "Scale factor axis combo box" })
        if (auto* box = pageSet->getComboBox (boxName))
            row.items.add (item (*box, (float) getComboBoxWidthForText (*box)));
    return row;
}

//==============================================================================
// Limiter page
void LoudnessGuiTab::setupPageLimiting()
{
    auto* pageSet = getPageSet();
    auto* engine = getLoudness();
    if (pageSet == nullptr || engine == nullptr)
        return;
    auto& widgets = pageSet->getParameterWidgets();

    for (int p = 0; p < 6; ++p)
    {
        const juce::String suffix (limiterTypes[p].suffix);
        const int channelLink = boolIndex ("channelLink" + suffix);
        const int thresholdLink = boolIndex ("thresholdLink" + suffix);
        const int enable = boolIndex ("enable" + suffix);
        if (channelLink < 0 || thresholdLink < 0)
            continue;

        const auto unit = unitOfWindowType (limiterTypes[p].windowType);
        for (const auto& id : { "limiterThreshold" + suffix, "limiterCeiling" + suffix })
            if (auto* slider = widgets.getFloatWidget (floatIndex (id)))
                slider->setTextValueSuffix (unit);
        if (auto* attack = widgets.getFloatWidget (floatIndex ("limiterAttack" + suffix)))
            attack->setTextValueSuffix (" ms");

        const juce::String channelKey = PluginParams::getBoolParamShortName (channelLink);
        const juce::String thresholdKey = PluginParams::getBoolParamShortName (thresholdLink);
        auto& channelButton = getIconButton (channelKey + "channel", {}, true);
        auto& thresholdButton = getIconButton (thresholdKey + "threshold", {}, true);
        channelButton.setTooltip (PluginParams::getBoolParamDescription (channelLink));
        thresholdButton.setTooltip (PluginParams::getBoolParamDescription (thresholdLink));
        for (auto [button, index] : { std::pair { &channelButton, channelLink }, std::pair { &thresholdButton, thresholdLink } })
            button->onClick = [this, index = index] {
                if (auto* e = getLoudness())
                    e->setBool ((PluginParamBool) index, ! e->getBool ((PluginParamBool) index));
            };
        channelButton.setButtonText (resolveIconToken (engine->getBool ((PluginParamBool) channelLink) ? "<link>" : "<link_off>"));
        thresholdButton.setButtonText (resolveIconToken (engine->getBool ((PluginParamBool) thresholdLink) ? "<sync>" : "<sync_disabled>"));

        if (enable >= 0 && engine->getBool ((PluginParamBool) enable))
            pageSet->setStoredTabIndex (LoudnessGuiStandard::tabBarLimiter, p);
    }
}

void LoudnessGuiTab::setupPageLimiter()
{
    auto& button = getIconButton ("Threshold link", {}, true);
    button.setTooltip ("Threshold-link. If enabled, limiter threshold+ceiling will be linked.");
    button.onClick = [this] {
        if (auto* e = getLoudness())
            e->setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, ! e->getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), 0);
    };
    if (auto* e = getLoudness())
        button.setButtonText (resolveIconToken (e->getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK) ? "<sync>" : "<sync_disabled>"));
}

juce::String LoudnessGuiTab::getLimiterUnit() const
{
    auto* engine = getLoudness();
    return engine != nullptr && engine->getInt (PLUGIN_PARAM_INT_LIMITER_MODE) == 2 ? " dBFS" : " dBTP";
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterThreshold()
{
    auto* widgets = getPageWidgets();
    auto* engine = getLoudness();
    if (widgets == nullptr || engine == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* slider = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD);
    if (slider != nullptr)
    {
        slider->setEnabled (engine->getInt (PLUGIN_PARAM_INT_LIMITER_MODE) != 0);
        slider->setTextValueSuffix (getLimiterUnit());
    }
    auto& row = getCaptionedRow ("Limiter threshold", "", { slider }, marginAround, marginAround);
    if (auto* mode = widgets->getIntWidget (PLUGIN_PARAM_INT_LIMITER_MODE))
        row.items.add (juce::FlexItem (*mode).withWidth (250.0f).withHeight (rowHeight).withMargin (marginAround));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterCeiling()
{
    auto* widgets = getPageWidgets();
    auto* engine = getLoudness();
    if (widgets == nullptr || engine == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    const bool on = engine->getInt (PLUGIN_PARAM_INT_LIMITER_MODE) != 0;
    const bool linked = engine->getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    auto* slider = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
    if (slider != nullptr)
    {
        slider->setEnabled (on && ! linked);
        slider->setTextValueSuffix (getLimiterUnit());
    }
    auto& row = getCaptionedRow ("Limiter ceiling", "", { slider }, marginAround, marginAround);
    auto& link = getIconButton ("Threshold link", {}, true);
    link.setButtonText (resolveIconToken (linked ? "<sync>" : "<sync_disabled>"));
    link.setEnabled (on);
    row.items.add (juce::FlexItem (link).withWidth (250.0f).withHeight (rowHeight).withMargin (marginAround));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterLookahead()
{
    auto* pageSet = getPageSet();
    auto* engine = getLoudness();
    if (pageSet == nullptr || engine == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto* slider = pageSet->getParameterWidgets().getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS);
    if (slider != nullptr)
    {
        if (auto* host = PluginGuiParameterComponents::getFloatHostParameter (pageSet->getProcessor(), PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS))
        {
            const auto& range = host->getNormalisableRange();
            if (range.end > range.start)
                slider->setRange (range.start, range.end, range.interval);
            slider->setValue (engine->getFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS), juce::dontSendNotification);
            if (engine->getLookaheadBudgetSamples() != 0)
                slider->setDoubleClickReturnValue (true, std::max ((double) range.start, std::min ((double) range.end, 3.0)),
                                                   juce::ModifierKeys::altModifier);
        }
        slider->setEnabled (engine->getInt (PLUGIN_PARAM_INT_LIMITER_MODE) != 0);
        slider->setTextValueSuffix (" ms");
    }
    auto& row = getCaptionedRow ("Limiter look-ahead", "", { slider }, marginAround, marginAround);
    row.items.add (juce::FlexItem().withWidth (250.0f).withHeight (rowHeight).withMargin (marginAround));
    return row;
}
