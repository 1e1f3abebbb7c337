#include <qiv_loudness/gui/LoudnessGuiTab.h>

#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/gui/LoudnessUpdateTable.h>
#include <common/gui/PluginFonts.h>

LoudnessGuiTab::LoudnessGuiTab()
{
    startTimer (statisticsIntervalMs);
}

LoudnessGuiTab::~LoudnessGuiTab()
{
    stopTimer();
}

void LoudnessGuiTab::timerCallback()
{
    if (currentPage == pageMeters)
        updateStatisticsText();
}

//==============================================================================
juce::Rectangle<float> LoudnessGuiTab::getPageArea (juce::Component& frame, int style)
{
    float top = 16.0f, bottom = -8.0f;
    switch (style)
    {
        case 1: bottom = -16.0f; break;
        case 2:
            top = 20.0f;
            bottom = -12.0f;
            break;
        case 3: bottom = 0.0f; break;
        case 4: bottom = 8.0f; break;
        default: break;
    }
    const auto b = frame.getBounds().toFloat();
    const float width = std::max (0.0f, std::max (0.0f, b.getWidth() - 8.0f) - 8.0f);
    const float height = std::max (0.0f, std::max (0.0f, b.getHeight() - top) - bottom);
    return { b.getX() + 8.0f, b.getY() + top, width, height };
}

juce::Rectangle<float> LoudnessGuiTab::getGroupArea (const char* title, int style)
{
    return getPageArea (getGroup (title, ""), style);
}

void LoudnessGuiTab::layoutInGroup (juce::FlexBox& box, const char* title, int style)
{
    box.performLayout (getGroupArea (title, style));
}

void LoudnessGuiTab::layoutInGroupBounds (juce::FlexBox& box, const char* title, float offset)
{
    const auto b = getGroup (title, "").getBounds().toFloat();
    box.performLayout (juce::Rectangle<float> (b.getX(), b.getY() + offset, b.getWidth(),
                                               std::max (0.0f, std::max (0.0f, b.getHeight() - offset) + offset)));
}

void LoudnessGuiTab::wrapInColumn (juce::FlexItem item, juce::FlexBox& box)
{
    box = juce::FlexBox();
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (item.withHeight (rowHeight).withMargin (marginAround));
}

juce::FlexItem LoudnessGuiTab::captionItem (const char* text, const char* suffix, juce::FlexItem::Margin margin)
{
    return getFittedLabel (0.0f, text, suffix).withMinWidth (130.0f).withHeight (rowHeight).withMargin (margin);
}

juce::FlexBox& LoudnessGuiTab::getCaptionedRow (const char* caption, const char* suffix, const std::vector<juce::Component*>& widgets,
                                                juce::FlexItem::Margin captionMargin, juce::FlexItem::Margin widgetMargin)
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.items.add (captionItem (caption, suffix, captionMargin));
    for (auto* widget : widgets)
        if (widget != nullptr)
            row.items.add (stretchItem (*widget, widgetMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowDuration (const char* caption, const char* suffix, juce::Slider* value, juce::Slider* denominator,
                                               juce::Component* units, float unitsWidth)
{
    auto& row = value != nullptr ? getCaptionedRow (caption, "", { value }, {}, marginSidesTop)
                                 : flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    if (value != nullptr && denominator != nullptr)
    {
        row.items.add (getFittedLabel (0.0f, "/ ", suffix).withHeight (rowHeight));
        row.items.add (stretchItem (*denominator, marginSidesTop));
    }
    if (units != nullptr)
        row.items.add (juce::FlexItem (*units).withWidth (unitsWidth).withHeight (rowHeight));
    return row;
}

juce::PopupMenu::Options LoudnessGuiTab::makePopupMenuOptions (juce::Component* target)
{
    auto options = target != nullptr ? juce::PopupMenu::Options().withTargetComponent (target)
                                     : juce::PopupMenu::Options().withMousePosition();
    juce::Component* parent = this;
    if (target != nullptr)
    {
        parent = target->getParentComponent() != nullptr ? target->getParentComponent() : this;
        for (auto* ancestor = target->getParentComponent(); ancestor != nullptr; ancestor = ancestor->getParentComponent())
            if (dynamic_cast<LoudnessGuiComponentManager*> (ancestor) != nullptr)
            {
                parent = ancestor;
                break;
            }
    }
    return options.withParentComponent (parent);
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowHeader()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (getGroup ("Presets", "")).withFlex (1.3f).withMinHeight (52.0f));
    row.items.add (juce::FlexItem (getGroup ("Loudness type", "")).withFlex (1.0f).withMinHeight (52.0f));
    row.items.add (juce::FlexItem (getGroup ("Output type", "")).withFlex (1.0f).withMinHeight (52.0f));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getPageFrame (bool withHeader)
{
    auto& frame = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* pageSet = getPageSet();
    if (pageSet != nullptr && pageSet->getTabBar (LoudnessGuiStandard::tabBarMain) != nullptr)
    {
        auto& tabRow = flexBoxPool.pushItemRow (pageSet->getTabBar (LoudnessGuiStandard::tabBarMain));
        frame.items.add (juce::FlexItem (tabRow).withHeight (27.0f));
    }
    frame.items.add (juce::FlexItem().withHeight (8.0f));
    if (withHeader)
    {
        frame.items.add (juce::FlexItem (getRowHeader()).withMinHeight (52.0f).withMargin (marginAround));
        frame.items.add (juce::FlexItem().withHeight (8.0f));
    }
    return frame;
}

juce::FlexItem LoudnessGuiTab::groupItem (const char* title, float flexGrow, float minHeight)
{
    auto item = juce::FlexItem (getGroup (title, "")).withMargin (marginAround);
    if (flexGrow > 0.0f)
        item = item.withFlex (flexGrow);
    if (minHeight > 0.0f)
        item = item.withMinHeight (minHeight);
    return item;
}

void LoudnessGuiTab::layoutFrameWithGroups (juce::FlexBox& frame)
{
    frame.performLayout (getLocalBounds().toFloat());
}

void LoudnessGuiTab::layoutPageGroups (std::initializer_list<PageGroup> pageGroups)
{
    auto& frame = getPageFrame (false);
    for (const auto& group : pageGroups)
        frame.items.add (groupItem (group.title, group.flexGrow, group.minHeight));
    layoutFrameWithGroups (frame);
}

//==============================================================================
void LoudnessGuiTab::layoutPageTheme()
{
    currentPage = pageTheme;
    layoutPageGroups ({ { "Visualization", 1.0f, 0.0f }, { "Colors", 0.0f, 169.0f }, { "Textures", 0.0f, 130.0f } });
    layoutInGroup (getRowsColors(), "Colors", 1);
    auto& textures = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    for (int kind = 0; kind < numTextureKinds; ++kind)
        textures.items.add (juce::FlexItem (getRowTextures (kind)).withHeight (rowHeight).withMargin (marginAround));
    layoutInGroup (textures, "Textures", 1);
    setupVizRect();
}

void LoudnessGuiTab::layoutPageSettings()
{
    currentPage = pageSettings;
    layoutPageGroups ({ { "Visualization", 1.0f, 0.0f }, { "General", 0.0f, 78.0f }, { "Latency", 0.0f, 110.5f } });
    layoutInGroup (getRowsGeneral(), "General", 1);
    layoutInGroup (getRowsLatency(), "Latency", 1);
    setupVizRect();
}

void LoudnessGuiTab::layoutPageLimiter()
{
    currentPage = pageLimiter;
    layoutPageGroups ({ { "Visualization", 1.0f, 0.0f }, { "Limiter", 0.0f, 117.0f } });
    auto& limiter = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    for (auto* row : { &getRowLimiterThreshold(), &getRowLimiterCeiling(), &getRowLimiterLookahead() })
        limiter.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (marginAround));
    layoutInGroup (limiter, "Limiter", 2);
    setupVizRect();
}

void LoudnessGuiTab::layoutPageUpdate()
{
    currentPage = pageUpdate;
    reloadLogo();
    layoutPageGroups ({ { "Update", 1.0f, 0.0f } });
    layoutInGroup (getRowUpdateButtons(), "Update", 3);
    if (auto* pageSet = getPageSet(); pageSet != nullptr && pageSet->getVisualization() != nullptr)
        pageSet->getVisualization()->setViewRect (0.0f, 0.0f, 0.0f, 0.0f);
}

void LoudnessGuiTab::layoutPageAbout()
{
    currentPage = pageAbout;
    reloadLogo();
    layoutPageGroups ({ { "About", 1.0f, 0.0f } });
    layoutInGroup (getRowsAbout(), "About", 3);
    if (auto* pageSet = getPageSet(); pageSet != nullptr && pageSet->getVisualization() != nullptr)
        pageSet->getVisualization()->setViewRect (0.0f, 0.0f, 0.0f, 0.0f);
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowBlockSize()
{
    auto* widgets = getPageWidgets();
    if (widgets == nullptr)
        return flexBoxPool.push ((int) juce::FlexBox::Direction::row);

    auto* units = widgets->getIntWidget (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS);
    juce::Slider* value = nullptr;
    juce::Slider* denominator = nullptr;
    switch (units != nullptr ? units->getSelectedItemIndex() : -1)
    {
        case 0:
            if ((value = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE)) != nullptr)
            {
                value->textFromValueFunction = [] (double samples) { return juce::String ((juce::int64) samples); };
                value->updateText();
            }
            break;
        case 1:
            if ((value = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS)) != nullptr)
                value->setTextValueSuffix (" ms");
            break;
        case 2:
            value = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM);
            denominator = widgets->getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN);
            break;
        default:
            break;
    }
    return getRowDuration ("Blocksize", "blockSize", value, denominator, units, 250.0f);
}

juce::FlexBox& LoudnessGuiTab::getRowsLatency()
{
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    auto* widgets = getPageWidgets();
    auto* pageSet = getPageSet();
    if (widgets == nullptr || pageSet == nullptr)
        return column;

    column.items.add (juce::FlexItem (getRowBlockSize()).withHeight (rowHeight).withMargin (marginAround));

    auto& compensation = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    compensation.items.add (flexibleGap());
    compensation.items.add (gap (160.0f));
    if (auto* toggle = widgets->getBoolWidget (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION))
        compensation.items.add (juce::FlexItem (*toggle).withWidth ((float) getTextWidthWithMargin (*toggle)).withHeight (rowHeight));
    column.items.add (juce::FlexItem (compensation).withHeight (rowHeight).withMargin (marginAround));

    auto& buttonRow = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    buttonRow.items.add (flexibleGap());
    if (auto* discard = pageSet->getDiscardButton())
        buttonRow.items.add (juce::FlexItem (*discard).withWidth (160.0f).withHeight (rowHeight));
    if (auto* apply = pageSet->getApplyButton())
        buttonRow.items.add (juce::FlexItem (*apply).withWidth (160.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem (buttonRow).withHeight (rowHeight).withMargin (marginAround));
    return column;
}
