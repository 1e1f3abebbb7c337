// The About and Update pages of the page framework.
#include <qiv_loudness/gui/LoudnessGuiTab.h>

#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessUpdateTable.h>
#include <common/gui/PluginLookAndFeelManager.h>

namespace
{
/** The maker's logo, drawn: a ring with three level bars, 256 x 256. */
juce::Image drawMakerLogo()
{
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawEllipse (20.0f, 20.0f, 216.0f, 216.0f, 14.0f);
    const float heights[] { 60.0f, 110.0f, 84.0f };
    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (82.0f + 34.0f * (float) i, 176.0f - heights[i], 22.0f, heights[i], 4.0f);
    g.fillRoundedRectangle (170.0f, 170.0f, 50.0f, 14.0f, 6.0f);
    return image;
}
} // namespace

void LoudnessGuiTab::createLogos()
{
    if (makerLogo == nullptr)
    {
        makerLogo = std::make_unique<juce::ImageComponent> ("makerLogo");
        makerLogo->setAlpha (0.6f);
        makerLogo->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*makerLogo);
    }
}

void LoudnessGuiTab::reloadLogo()
{
    createLogos();
    makerLogo->setImage (drawMakerLogo());
}

LoudnessUpdateTable& LoudnessGuiTab::getUpdateTable()
{
    if (updateTable == nullptr)
        updateTable = std::make_unique<LoudnessUpdateTable> (getLookAndFeelManager());
    return *updateTable;
}

juce::FlexBox& LoudnessGuiTab::getRowLinks()
{
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    auto& web = getHyperlink (LoudnessAbout::webSite, LoudnessAbout::webSite);
    web.setJustificationType (juce::Justification::centredLeft);
    auto& docs = getHyperlink (LoudnessAbout::documentationSite, LoudnessAbout::documentationSite);
    docs.setJustificationType (juce::Justification::centredRight);
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (rowHeight));
    row.items.add (stretchItem (web, marginAround));
    row.items.add (stretchItem (docs, marginAround));
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (rowHeight));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLogos()
{
    createLogos();
    auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (200.0f));
    row.items.add (juce::FlexItem (*makerLogo).withFlex (1.0f).withHeight (200.0f).withMargin (marginAround));
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (200.0f));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowsAbout()
{
    auto& description = getLabel ("", "About:Description");
    description.setText (juce::String (LoudnessAbout::productName) + " v" + LoudnessAbout::version, juce::dontSendNotification);
    description.setJustificationType (juce::Justification::centred);
    auto& notice = getLabel ("", "About:Notice");
    notice.setText (LoudnessAbout::legalNotice, juce::dontSendNotification);
    notice.setJustificationType (juce::Justification::centred);

    const auto centredRow = [this] (juce::Component& label) -> juce::FlexBox& {
        auto& row = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
        row.items.add (flexibleGap());
        row.items.add (juce::FlexItem (label).withWidth (400.0f).withHeight (rowHeight));
        row.items.add (flexibleGap());
        return row;
    };

    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem().withHeight (8.0f));
    column.items.add (juce::FlexItem (centredRow (description)).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem (centredRow (notice)).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.items.add (juce::FlexItem (getRowLogos()).withHeight (200.0f).withMargin (marginAround));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.items.add (juce::FlexItem (getRowLinks()).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (juce::FlexItem().withHeight (8.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowUpdateButtons()
{
    createLogos();
    auto& column = flexBoxPool.push ((int) juce::FlexBox::Direction::column);
    column.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    column.alignItems = juce::FlexBox::AlignItems::stretch;

    auto& table = getUpdateTable().makeTable();
    addAndMakeVisible (table);

    auto& check = getButton ("Check for updates ..", "");
    check.onClick = [this] { runUpdateCheck(); };

    auto& logoRow = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    logoRow.items.add (juce::FlexItem().withFlex (1.0f).withHeight (125.0f));
    logoRow.items.add (juce::FlexItem (*makerLogo).withWidth (125.0f).withHeight (125.0f));
    logoRow.items.add (juce::FlexItem().withFlex (1.0f).withHeight (125.0f));

    auto& buttonRow = flexBoxPool.push ((int) juce::FlexBox::Direction::row);
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f).withHeight (26.0f));
    buttonRow.items.add (juce::FlexItem (check).withWidth (180.0f).withHeight (26.0f));
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f).withHeight (26.0f));

    const auto spacer = [this] { return juce::FlexItem().withHeight (8.0f).withMargin (marginAround); };
    column.items.add (spacer());
    column.items.add (juce::FlexItem (logoRow).withHeight (125.0f).withMargin (marginAround));
    column.items.add (spacer());
    column.items.add (juce::FlexItem (buttonRow).withHeight (26.0f).withMargin (marginAround));
    column.items.add (spacer());
    column.items.add (juce::FlexItem (table).withFlex (1.0f).withMargin (marginAround));
    column.items.add (spacer());
    column.items.add (juce::FlexItem (getRowLinks()).withHeight (rowHeight).withMargin (marginAround));
    column.items.add (spacer());
    return column;
}

void LoudnessGuiTab::runUpdateCheck()
{
    juce::String server;
    if (auto* engine = getLoudness())
        if (auto* settings = engine->getUserSettings())
            server = settings->getValue (LoudnessUpdateFeed::serverSettingKey);
    auto& check = getButton ("Check for updates ..", "");
    check.setEnabled (false);
    juce::Component::SafePointer<juce::Component> safeCheck (&check);
    getUpdateTable().runUpdateCheck (server, [safeCheck] {
        if (safeCheck != nullptr)
            safeCheck->setEnabled (true);
    });
}
