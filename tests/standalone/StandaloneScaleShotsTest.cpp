// Screenshots of the standalone window on a private virtual X server at every UI scale, in both
// schemes, compared in what matters rather than as whole images: the window's size, the controls
// at its bottom right inside it, the grid labels' glyph height and the theme swatches' colours.
#include "StandaloneDisplayFixture.h"
#include "TextRows.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

using qiv::test::XDisplayClient;

namespace
{
/** The theme of the shots: a dark "normal" colour, so that the dark scheme shows the colours as
    they are, as the light one does. */
const juce::uint32 shotTheme[4] { 0xFFC03020, 0xFF202830, 0xFF20A040, 0xFF3050C0 };
const char* const shotThemeNames[4] { "source", "normal", "target", "output" };

int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** Places in the window at 100 % (border, title bar and the notice of the muted input
    included), in the toolkit's units: they scale with the window. */
const juce::Point<float> themeTab { 221.0f, 74.0f };
/** The centre of the first swatch of the Theme page; the others lie 26 below each other. */
const juce::Point<float> firstSwatch { 30.0f, 396.0f };
/** The last row's "Browse ..." button, the control at the window's bottom right, and the free
    strips of the page to its right and below it. */
const juce::Rectangle<float> cornerControl { 880.0f, 605.0f, 110.0f, 14.0f };
const juce::Rectangle<float> rightOfCorner { 1016.0f, 605.0f, 9.0f, 14.0f };
const juce::Rectangle<float> belowCorner { 860.0f, 626.0f, 148.0f, 7.0f };
/** The band of the Source panel's dB labels, left of the peak meter. */
const juce::Rectangle<float> labelBand { 945.0f, 125.0f, 47.0f, 193.0f };
/** How tall the labels' digits are at 100 % (the axis scale at 100 %). */
constexpr float digitHeight = 6.0f;

juce::Rectangle<int> scaled (juce::Rectangle<float> area, float scale)
{
    return (area * scale).toNearestInt();
}

/** The mean colour of an area and how far its farthest pixel lies from it. */
std::pair<juce::Colour, int> meanAndSpread (const juce::Image& image, juce::Rectangle<int> area)
{
    double sums[3] {};
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            sums[0] += c.getRed();
            sums[1] += c.getGreen();
            sums[2] += c.getBlue();
        }
    const double n = std::max (1, area.getWidth() * area.getHeight());
    const auto mean = juce::Colour ((juce::uint8) juce::roundToInt (sums[0] / n), (juce::uint8) juce::roundToInt (sums[1] / n),
                                    (juce::uint8) juce::roundToInt (sums[2] / n));
    int spread = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            spread = std::max (spread, colourDistance (image.getPixelAt (x, y), mean));
    return { mean, spread };
}

/** The height of the labels' text in the band: of the pixels far from the band's most common
    colour. */
int labelGlyphHeight (const juce::Image& image, juce::Rectangle<int> band)
{
    std::map<juce::uint32, int> counts;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    const auto background = juce::Colour (std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })->first);
    return qiv::test::medianTextHeight (image, band, [background] (juce::Colour c) { return colourDistance (c, background) > 80; });
}

struct ScaleShots : qiv::test::StandaloneDisplayFixture, ::testing::WithParamInterface<int>
{
    /** The settings of a user who chose the scale and the scheme, with the shots' theme (the
        state's other values keep their defaults). */
    void remember (int percent, bool dark) const
    {
        juce::XmlElement xml ("QivLoudnessMeter");
        for (int t = 0; t < 4; ++t)
        {
            const auto colour = juce::Colour (shotTheme[t]);
            xml.setAttribute (juce::String (shotThemeNames[t]) + "R", (double) colour.getRed());
            xml.setAttribute (juce::String (shotThemeNames[t]) + "G", (double) colour.getGreen());
            xml.setAttribute (juce::String (shotThemeNames[t]) + "B", (double) colour.getBlue());
        }
        xml.setAttribute ("preferDark", dark ? 1 : 0);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);

        const auto folder = home.getChildFile (".config/Qiv Loudness Meter");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile standalone (folder.getChildFile ("Qiv Loudness Meter.settings"), options);
        standalone.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (standalone.save());
        juce::PropertiesFile global (folder.getChildFile ("Qiv Loudness Meter.global.settings"), options);
        global.setValue ("scaleFactor", juce::String (percent) + "%");
        ASSERT_TRUE (global.save());
    }
};
} // namespace

TEST_P (ScaleShots, TheWindowItsCornerControlLabelsAndSwatchesTakeTheScaleInBothSchemes)
{
    const int percent = GetParam();
    const float scale = (float) percent / 100.0f;
    for (const bool dark : { true, false })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        remember (percent, dark);
        qiv::test::StandaloneProcess program ({}, work.folder, home, display);
        unsigned long window = 0;
        ASSERT_TRUE (XDisplayClient::waitUntil ([&] { return (window = x->findWindow ("Qiv Loudness Meter")) != 0; }));

        // The window of the editor's default size at the scale, wholly on the screen.
        const auto bounds = x->screenBounds (window);
        EXPECT_NEAR (bounds.getWidth(), 1032.0f * scale, 1.0f);
        EXPECT_NEAR (bounds.getHeight(), 640.0f * scale, 1.0f);
        EXPECT_TRUE (x->screenArea().contains (bounds)) << bounds.toString();

        // The Theme page, once its swatches show the theme's colours (a click on a window still
        // being set up can be lost: the click is repeated, up to the wait limit).
        juce::Image shot;
        const auto swatchesShow = [&] {
            shot = x->capture (bounds);
            for (int t = 0; t < 4; ++t)
                if (colourDistance (shot.getPixelAt (juce::roundToInt (firstSwatch.x * scale), juce::roundToInt ((firstSwatch.y + 26.0f * (float) t) * scale)),
                                    juce::Colour (shotTheme[t]))
                    > 3)
                    return false;
            return true;
        };
        bool shown = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        while (! shown && std::chrono::steady_clock::now() < until)
        {
            x->click (bounds.getPosition() + (themeTab * scale).roundToInt());
            shown = XDisplayClient::waitUntil (swatchesShow, 5000);
        }
        EXPECT_TRUE (shown) << "the swatches show the theme's colours";

        // The control at the bottom right lies where the scale puts it, with the page's free
        // margin to its right and below it.
        const auto control = meanAndSpread (shot, scaled (cornerControl, scale)).first;
        for (const auto& strip : { rightOfCorner, belowCorner })
        {
            const auto [margin, spread] = meanAndSpread (shot, scaled (strip, scale));
            EXPECT_LT (spread, 10) << "a free strip of the page at " << scaled (strip, scale).toString();
            EXPECT_GT (colourDistance (control, margin), 20) << "the control differs from the page beside it";
        }

        // The grid labels take the scale once (the visualization is drawn apart from the page).
        int height = 0;
        XDisplayClient::waitUntil ([&] { return (height = labelGlyphHeight (x->capture (bounds), scaled (labelBand, scale))) > 0; });
        EXPECT_NEAR ((float) height, digitHeight * scale, 1.0f) << "pixels of the labels' digits";

        x->requestClose (window);
        EXPECT_TRUE (program.waitForExit (qiv::test::waitLimitMs)) << "closing the window ends the program";
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P (UiScales, ScaleShots, ::testing::Range (70, 151, 10), [] (const auto& test) { return std::to_string (test.param); });
