// The look-and-feel manager: theme colours from the parameters, derived and accent colours, the
// four variant palettes against the palette tables, installing variants by property, colour
// changes from other threads, and the default look-and-feel on destruction.
#include <common/gui/PluginLookAndFeelManager.h>

#include "GuiTestEnvironment.h"
#include "MessageLoopWaits.h"
#include <common/params/PluginParams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

// Registers the GUI test environment with googletest during static initialisation, before any test
// in this binary runs; googletest takes ownership of the object.
[[maybe_unused]] static auto* const displayEnvironment = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;

// A named theme: the four RGB colours fed to the parameters, plus the preferDark flag later passed
// to setColoursFromParameters.
struct Theme
{
    const char* name;
    std::uint32_t colours[4]; // source, normal, target, output (RGB)
    bool preferDark;
};

// The first two rows share one light palette (normal 0xf1f1f1) and differ only in preferDark. The
// last two share a dark palette (normal 0x1e1e22), so preferDark must leave those colours as they
// are.
const Theme themes[] {
    { "light default", { 0x3d6882, 0xf1f1f1, 0x728997, 0x4a4f54 }, false },
    { "light default made dark", { 0x3d6882, 0xf1f1f1, 0x728997, 0x4a4f54 }, true },
    { "dark red", { 0xd04040, 0x1e1e22, 0xc0a0a0, 0xe0e0e0 }, false },
    { "dark red, preferDark (stays)", { 0xd04040, 0x1e1e22, 0xc0a0a0, 0xe0e0e0 }, true },
};

// Writes each colour as three float parameters in R, G, B order. It relies on the parameter enum
// holding them contiguously from SOURCE_R, three per colour. For example, t = 2 and c = 1 goes to
// SOURCE_R + 7 with value (colour >> 8) & 0xff, the target's green byte.
void setTheme (PluginParams& params, const Theme& theme)
{
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 3; ++c)
            params.setFloat ((PluginParamFloat) (PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t + c),
                             (float) ((theme.colours[t] >> (16 - 8 * c)) & 0xff));
}

/** One palette entry: the value the palette table gives, from the effective colours E, the
    accent A and the entries it refers to (taken from the variant under test). */
struct PaletteRow
{
    const char* name;
    // The PluginLookAndFeel member under test, read back from a variant as v.*member.
    Colour PluginLookAndFeel::* member;
    // Expected-value formulas for the light and dark schemes. The test picks one by the accent's
    // brightness. Rows that read v build on other members of the same variant, so each row checks
    // only its own derivation step.
    std::function<Colour (const Colour* e, Colour a, const PluginLookAndFeel& v)> light, dark;
};

// Built once, as a function-local static, on the first call.
const std::vector<PaletteRow>& paletteTable()
{
    static const std::vector<PaletteRow> rows {
        { "inkColour", &PluginLookAndFeel::inkColour,
          [] (const Colour* e, Colour, const PluginLookAndFeel&) {
              // Light ink is the output colour (e[3]) moved 4.5% toward black. The next line
              // raises its saturation by 4%, capped at 1, and sets alpha to 250.
              const auto m = e[3].interpolatedWith (Colours::black, 0.045f);
              return Colour (m.getHue(), std::min (1.04f * m.getSaturation(), 1.0f), m.getBrightness(), (juce::uint8) 250);
          },
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[3]; } },
        { "fieldColour", &PluginLookAndFeel::fieldColour,
          [] (const Colour* e, Colour a, const PluginLookAndFeel&) { return a.interpolatedWith (Colours::white, 0.55f).interpolatedWith (e[0], 0.01f); },
          [] (const Colour*, Colour a, const PluginLookAndFeel&) { return a.withAlpha ((juce::uint8) 232); } },
        { "raisedColour", &PluginLookAndFeel::raisedColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.fieldColour.interpolatedWith (Colours::white, 0.42f); },
          [] (const Colour*, Colour a, const PluginLookAndFeel&) { return a.brighter (0.08f); } },
        { "paleColour", &PluginLookAndFeel::paleColour,
          [] (const Colour* e, Colour a, const PluginLookAndFeel&) { return a.interpolatedWith (Colours::white, 0.82f).interpolatedWith (e[0], 0.004f); },
          [] (const Colour*, Colour a, const PluginLookAndFeel&) { return a; } },
        { "trackColour", &PluginLookAndFeel::trackColour,
          [] (const Colour* e, Colour a, const PluginLookAndFeel& v) { return a.interpolatedWith (v.inkColour, 0.1f).interpolatedWith (e[0], 0.008f); },
          [] (const Colour*, Colour a, const PluginLookAndFeel&) { return a; } },
        { "markColour", &PluginLookAndFeel::markColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.paleColour.interpolatedWith (v.valueColour, 0.16f); },
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[3]; } },
        { "inkFaintColour", &PluginLookAndFeel::inkFaintColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.inkColour.withAlpha ((juce::uint8) 56); },
          [] (const Colour*, Colour a, const PluginLookAndFeel&) { return a; } },
        { "inkSoftColour", &PluginLookAndFeel::inkSoftColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.inkColour.withAlpha ((juce::uint8) 46); },
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[3].withAlpha ((juce::uint8) 51); } },
        { "sourceTintColour", &PluginLookAndFeel::sourceTintColour,
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[0].withAlpha ((juce::uint8) 33); },
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[0].withAlpha ((juce::uint8) 46); } },
        { "inkMidColour", &PluginLookAndFeel::inkMidColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.inkColour.withAlpha ((juce::uint8) 76); },
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[3]; } },
        { "valueColour", &PluginLookAndFeel::valueColour,
          [] (const Colour* e, Colour, const PluginLookAndFeel&) { return e[0].darker (0.08f); },
          [] (const Colour* e, Colour, const PluginLookAndFeel& v) { return e[v.getVariantIndex()]; } },
        { "inkStrongColour", &PluginLookAndFeel::inkStrongColour,
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.inkColour.withAlpha ((juce::uint8) 214); },
          [] (const Colour*, Colour, const PluginLookAndFeel& v) { return v.inkColour.withAlpha ((juce::uint8) 214); } },
    };
    return rows;
}

/** Colour ids set on every variant: (id, light value, dark value). */
std::vector<std::tuple<int, Colour, Colour>> colourIdTable (const PluginLookAndFeel& v)
{
    // The highlight fill and highlight text differ between schemes. Both the Slider text-box
    // highlight and the TextEditor highlight expect them.
    const auto hiFillLight = v.valueColour.darker (0.12f);
    const auto hiFillDark = v.markColour;
    const auto hiTextLight = Colour (Colours::white);
    const auto hiTextDark = v.accentColour;
    // For an id that expects the same value in both schemes.
    const auto same = [] (Colour c) { return std::pair { c, c }; };
    // Each id maps to a (light, dark) pair; the loop below flattens the pairs into tuples so the
    // test can destructure id, light and dark in one step.
    std::vector<std::tuple<int, std::pair<Colour, Colour>>> rows {
        { juce::BooleanPropertyComponent::backgroundColourId, same (v.accentColour) },
        { juce::ResizableWindow::backgroundColourId, same (v.accentColour) },
        { juce::TabbedButtonBar::tabOutlineColourId, { v.accentColour.interpolatedWith (v.inkColour, 0.14f), v.accentColour.interpolatedWith (v.inkColour, 0.2f) } },
        { juce::TooltipWindow::backgroundColourId, same (v.paleColour) },
        { juce::ProgressBar::backgroundColourId, same (v.trackColour) },
        { juce::AlertWindow::backgroundColourId, same (v.accentColour) },
        { juce::TextEditor::backgroundColourId, same (v.paleColour) },
        { juce::ComboBox::backgroundColourId, same (v.paleColour) },
        { juce::ComboBox::outlineColourId, same (v.inkFaintColour) },
        { juce::ListBox::backgroundColourId, same (v.paleColour) },
        { juce::ListBox::outlineColourId, same (v.inkSoftColour) },
        { juce::TableHeaderComponent::backgroundColourId, same (v.raisedColour) },
        { juce::TableHeaderComponent::outlineColourId, same (v.inkSoftColour) },
        { juce::TableHeaderComponent::highlightColourId, same (v.sourceTintColour) },
        { juce::Slider::backgroundColourId, same (v.paleColour) },
        { juce::Slider::textBoxBackgroundColourId, same (v.paleColour) },
        { juce::Slider::textBoxOutlineColourId, same (v.inkFaintColour) },
        { juce::Slider::textBoxHighlightColourId, { hiFillLight, hiFillDark } },
        { juce::TextButton::buttonColourId, same (v.paleColour) },
        { juce::TextButton::buttonOnColourId, same (v.markColour) },
        { juce::TabbedButtonBar::tabTextColourId, same (v.inkColour) },
        { juce::TabbedButtonBar::frontOutlineColourId, same (v.inkColour.withAlpha ((juce::uint8) 153)) },
        { juce::TabbedButtonBar::frontTextColourId, same (v.inkColour) },
        { juce::ScrollBar::thumbColourId, { v.inkColour.withAlpha ((juce::uint8) 117), v.inkColour } },
        { juce::TooltipWindow::textColourId, same (v.inkColour) },
        { juce::TooltipWindow::outlineColourId, same (v.inkMidColour) },
        { juce::ToggleButton::textColourId, same (v.inkColour) },
        { juce::ProgressBar::foregroundColourId, { v.valueColour, v.inkColour } },
        { juce::AlertWindow::textColourId, same (v.inkColour) },
        { juce::AlertWindow::outlineColourId, same (v.inkMidColour) },
        { juce::CaretComponent::caretColourId, same (v.inkColour) },
        { juce::TextEditor::outlineColourId, { v.inkColour.withAlpha ((juce::uint8) 56), v.inkColour.withAlpha ((juce::uint8) 153) } },
        { juce::TextEditor::focusedOutlineColourId, { v.valueColour.withAlpha ((juce::uint8) 140), v.inkColour.withAlpha ((juce::uint8) 153) } },
        { juce::TextEditor::highlightColourId, { hiFillLight, hiFillDark } },
        { juce::TextEditor::highlightedTextColourId, { hiTextLight, hiTextDark } },
        { juce::ComboBox::arrowColourId, same (v.inkColour) },
        { juce::ComboBox::textColourId, same (v.inkColour) },
        { juce::Label::textColourId, same (v.inkColour) },
        { juce::ListBox::textColourId, same (v.inkColour) },
        { juce::TableHeaderComponent::textColourId, same (v.inkStrongColour) },
        { juce::TextEditor::textColourId, same (v.inkColour) },
        { juce::TextButton::textColourOffId, same (v.inkColour) },
        { juce::TextButton::textColourOnId, { v.inkColour, v.accentColour } },
        { juce::HyperlinkButton::textColourId, same (v.inkColour) },
        { juce::Slider::thumbColourId, same (v.variantColour) },
    };
    std::vector<std::tuple<int, Colour, Colour>> result;
    for (const auto& [id, values] : rows)
        result.emplace_back (id, values.first, values.second);
    return result;
}
} // namespace

// A fresh manager has no colours, so every effective and base colour is ARGB 0, with alpha 0 too.
TEST (PluginLookAndFeelManager, ANewManagerIsTransparentBlackWithoutVariants)
{
    PluginLookAndFeelManager manager;
    EXPECT_FALSE (manager.hasColours());
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ (manager.getColour (t).getARGB(), 0u);
        EXPECT_EQ (manager.getBaseColour (t).getARGB(), 0u);
    }
    // The change counter of a variant starts at 1 before any update.
    EXPECT_EQ (manager.getLookAndFeel (2)->getChangeCounter(), 1);
    // updateColours counts as a change even with no colours loaded: the counter goes from 1 to 2.
    manager.updateColours (false);
    EXPECT_EQ (manager.getLookAndFeel (2)->getChangeCounter(), 2);
}

TEST (PluginLookAndFeelManager, BaseColoursTruncateEachParameterToItsLowEightBits)
{
    PluginParams params;
    PluginLookAndFeelManager manager;
    struct Case
    {
        float value;
        std::uint32_t channel;
    };
    const Case cases[] { { 255.9f, 255 }, { 256.0f, 0 }, { 12.99f, 12 }, { 0.0f, 0 }, { 257.5f, 1 }, { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (const auto& c : cases)
    {
        if (std::isnan (c.value)) // the store's setter refuses it: held in memory all the same
            params.floatValues[(std::size_t) PLUGIN_PARAM_FLOAT_TARGET_G].store (c.value);
        else
            params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_G, c.value);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_R, 7.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_B, 9.0f);
        manager.setColoursFromParameters (params, false);
        // With preferDark false, the effective target colour must equal the base colour, checked
        // on the next line.
        EXPECT_EQ (manager.getBaseColour (2).getARGB(), 0xff000000u | (7u << 16) | (c.channel << 8) | 9u) << c.value;
        EXPECT_EQ (manager.getColour (2), manager.getBaseColour (2));
    }

    // Colour types other than 0, 2 and 3 read as normal.
    for (int type : { -1, 1, 4, 7 })
    {
        EXPECT_EQ (manager.getColour (type), manager.getColour (1)) << type;
        EXPECT_EQ (manager.getBaseColour (type), manager.getBaseColour (1)) << type;
    }
}

// On a light theme, preferDark replaces each colour with an opaque one. Each new colour has the
// listed HSL lightness within one byte step and the listed saturation within 0.02. Every type
// takes the source colour's hue.
TEST (PluginLookAndFeelManager, PreferDarkDerivesADarkPaletteFromALightThemeOnly)
{
    PluginParams params;
    PluginLookAndFeelManager manager;

    setTheme (params, themes[0]);
    manager.setColoursFromParameters (params, true);
    // The hue reference is the source's base colour; all derived types are compared against it,
    // not against their own base hues.
    const auto source = manager.getBaseColour (0);
    const float saturation[] { 0.6872037649154663f, 0.017482759431004524f, 0.21290323138237f, 0.10810811072587967f };
    const float lightness[] { 0.54f, 0.105f, 0.64f, 0.68f };
    for (int t = 0; t < 4; ++t)
    {
        const auto derived = manager.getColour (t);
        EXPECT_EQ (derived.getAlpha(), 255) << t;
        EXPECT_NEAR (derived.getLightness(), lightness[t], 1.0f / 255.0f) << t;
        if (t == 1)
            continue; // nearly grey: saturation and hue do not survive the 8-bit channels
        EXPECT_NEAR (derived.getSaturationHSL(), saturation[t], 0.02f) << t;
        EXPECT_NEAR (derived.getHue(), source.getHue(), 0.01f) << t;
    }
    // The derived normal colour is the dark background, so its HSB brightness stays below 0.15.
    EXPECT_LT (manager.getColour (1).getBrightness(), 0.15f);

    // A dark theme (normal colour of HSL lightness below 0.5) is left alone.
    setTheme (params, themes[2]);
    // The normal colour 0x1e1e22 has HSL lightness (0x22 + 0x1e) / 2 / 255, about 0.125, so no
    // dark palette is derived.
    manager.setColoursFromParameters (params, true);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (manager.getColour (t), manager.getBaseColour (t)) << t;
}

// The accent is the normal colour itself when its HSB brightness is below 0.5. Otherwise it is a
// brighter form, and the variant is then a light scheme.
TEST (PluginLookAndFeelManager, AccentIsTheNormalColourOrItsBrighterFormAtHalfBrightness)
{
    PluginParams params;
    PluginLookAndFeelManager manager;
    setTheme (params, themes[2]);
    // Brightness 128/255 is the first byte value at or above 0.5; 127/255 is below.
    for (const auto& [level, light] : { std::pair { 128.0f, true }, std::pair { 127.0f, false } })
    {
        // The normal colour is (level, 10, 10). HSB brightness is the largest channel over 255, so
        // only the red level decides the case.
        params.setFloat (PLUGIN_PARAM_FLOAT_NORMAL_R, level);
        params.setFloat (PLUGIN_PARAM_FLOAT_NORMAL_G, 10.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_NORMAL_B, 10.0f);
        manager.setColoursFromParameters (params, false);
        const auto normal = manager.getColour (1);
        if (light)
            EXPECT_EQ (manager.getAccentColour().getARGB(), 0xff000000u | (191u << 16) | (132u << 8) | 132u); // 255 - (255 - c) / 2
        else
            EXPECT_EQ (manager.getAccentColour(), normal);
        // isLightScheme follows the same brightness threshold that chose the accent.
        EXPECT_EQ (manager.getLookAndFeel (1)->isLightScheme(), light);
    }
}

// For each theme and each of the four variants, this checks the palette members, every colour id
// and the scheme's menu colours. Each value is compared with the light or dark formula that the
// accent's brightness selects.
TEST (PluginLookAndFeel, EveryVariantsPaletteFollowsThePaletteTable)
{
    PluginParams params;
    for (const auto& theme : themes)
    {
        PluginLookAndFeelManager manager;
        setTheme (params, theme);
        manager.setColoursFromParameters (params, theme.preferDark);
        // The effective colours in type order 0 to 3, the order the palette formulas index.
        const Colour e[] { manager.getColour (0), manager.getColour (1), manager.getColour (2), manager.getColour (3) };
        const auto a = manager.getAccentColour();

        for (int index = 0; index < 4; ++index)
        {
            const auto& v = *manager.getLookAndFeel (index);
            SCOPED_TRACE (std::string (theme.name) + ", variant " + std::to_string (index));
            // The table column follows the accent's brightness. ASSERT_EQ ends the test on a
            // mismatch, since every later expectation depends on the column chosen.
            const bool light = a.getBrightness() >= 0.5f;
            ASSERT_EQ (v.isLightScheme(), light);
            // The variant index picks which effective colour the variant is built on; the dark
            // valueColour formula uses the same index.
            EXPECT_EQ (v.variantColour, e[index]);
            EXPECT_EQ (v.sourceColour, e[0]);
            EXPECT_EQ (v.accentColour, a);
            for (const auto& row : paletteTable())
                EXPECT_EQ ((v.*row.member).toString(), (light ? row.light : row.dark) (e, a, v).toString()) << row.name;

            for (const auto& [id, lightValue, darkValue] : colourIdTable (v))
                EXPECT_EQ (v.findColour (id).toString(), (light ? lightValue : darkValue).toString()) << "colour id 0x" << std::hex << id;

            // The scheme's menu colours (not overridden by an id above).
            const auto scheme = manager.getLookAndFeel (index)->getCurrentColourScheme();
            using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
            EXPECT_EQ (scheme.getUIColour (UI::menuBackground), light ? v.paleColour : v.fieldColour);
            EXPECT_EQ (scheme.getUIColour (UI::defaultFill), light ? v.paleColour : v.inkColour);
            // The outline alpha is 56 in a light scheme and 26 in a dark one; the widget
            // background is the accent made fully transparent.
            EXPECT_EQ (scheme.getUIColour (UI::outline), v.inkColour.withAlpha (light ? (juce::uint8) 56 : (juce::uint8) 26));
            EXPECT_EQ (scheme.getUIColour (UI::widgetBackground), a.withAlpha ((juce::uint8) 0));
        }
    }
}

// Themes 0 and 2 make variant 1 light and then dark, so each branch below runs once. The grey
// 0xff808080 sits mid-range, so both brighter and darker change it.
TEST (PluginLookAndFeel, RecedeAndEmphasizeMoveTowardAndAwayFromTheBackground)
{
    PluginParams params;
    PluginLookAndFeelManager manager;
    const Colour c (0xff808080);
    for (int i : { 0, 2 })
    {
        setTheme (params, themes[(size_t) i]);
        manager.setColoursFromParameters (params, false);
        const auto& v = *manager.getLookAndFeel (1);
        if (v.isLightScheme())
        {
            EXPECT_EQ (v.recede (c, 1.0f), c.brighter (0.74f));
            EXPECT_EQ (v.emphasize (c, 0.5f), c.darker (0.24f));
        }
        else
        {
            EXPECT_EQ (v.recede (c, 1.0f), c.darker (0.7f));
            EXPECT_EQ (v.emphasize (c, 0.5f), c.brighter (0.275f));
        }
    }
}

namespace
{
// Counts the two JUCE callbacks, so a test can tell a palette refresh (colourChanged) from a swap
// of look-and-feel (lookAndFeelChanged).
struct CountingComponent : juce::Component
{
    int colourChanges = 0, lookAndFeelChanges = 0;
    void colourChanged() override { ++colourChanges; }
    void lookAndFeelChanged() override { ++lookAndFeelChanges; }
};
} // namespace

// A component gets the variant named by its "lookAndFeelKey" property. applyLookAndFeelIfChanged
// compares the counter it is given with the stored "lookAndFeelChangeCounter". It does nothing
// when they match and calls colourChanged when only the counter differs.
TEST (PluginLookAndFeelManager, InstallsVariantsByKeyAndRefreshesOnlyChangedPalettes)
{
    PluginLookAndFeelManager manager;
    // Both entry points are called with a null component; the test only needs these calls to
    // return.
    manager.applyLookAndFeel (nullptr);
    manager.applyLookAndFeelIfChanged (nullptr, manager.getLookAndFeel (1), 1, 1);

    CountingComponent keyless;
    manager.applyLookAndFeel (&keyless);
    EXPECT_EQ (&keyless.getLookAndFeel(), manager.getLookAndFeel (1));
    // A component with no key gets variant 1, and key 1 is written into its properties.
    EXPECT_EQ ((int) keyless.getProperties()["lookAndFeelKey"], 1);

    CountingComponent keyed;
    keyed.getProperties().set ("lookAndFeelKey", 3);
    manager.applyLookAndFeel (&keyed);
    EXPECT_EQ (&keyed.getLookAndFeel(), manager.getLookAndFeel (3));

    // Already installed, same counter: nothing at all.
    auto* variant = manager.getLookAndFeel (2);
    CountingComponent c;
    // The first call installs the variant. lafChanges records the lookAndFeelChanged calls this
    // caused, and colourChanges is reset so the checks below count from zero.
    manager.applyLookAndFeelIfChanged (&c, variant, 2, variant->getChangeCounter());
    EXPECT_EQ (&c.getLookAndFeel(), variant);
    const int lafChanges = c.lookAndFeelChanges;
    c.colourChanges = 0;
    manager.applyLookAndFeelIfChanged (&c, variant, 2, variant->getChangeCounter());
    EXPECT_EQ (c.colourChanges, 0);
    EXPECT_EQ (c.lookAndFeelChanges, lafChanges);

    // Only the palette changed: colourChanged alone, and the new counter is stored.
    manager.updateColours (false);
    manager.applyLookAndFeelIfChanged (&c, variant, 2, variant->getChangeCounter());
    EXPECT_EQ (c.colourChanges, 1);
    EXPECT_EQ (c.lookAndFeelChanges, lafChanges);
    // The new counter is stored, so repeating the call with it would change nothing.
    EXPECT_EQ ((int) c.getProperties()["lookAndFeelChangeCounter"], variant->getChangeCounter());

    // A component that resolves to the variant through its parent only gets its counter stored.
    CountingComponent child;
    c.addChildComponent (child);
    manager.applyLookAndFeelIfChanged (&child, variant, 2, variant->getChangeCounter());
    EXPECT_EQ (child.colourChanges, 1);

    // Detaches the variants set on these components before the test ends. The child is left out
    // because nothing was set on it.
    for (auto* component : std::initializer_list<juce::Component*> { &keyless, &keyed, &c })
        component->setLookAndFeel (nullptr);
}

TEST (PluginLookAndFeelManager, DestroyingTheManagerWithdrawsItsDefaultLookAndFeel)
{
    {
        PluginLookAndFeelManager manager;
        juce::LookAndFeel::setDefaultLookAndFeel (manager.getLookAndFeel (3));
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), manager.getLookAndFeel (3));
    }
    // A failed dynamic_cast shows that the default look-and-feel is no longer any
    // PluginLookAndFeel once the manager has gone.
    EXPECT_EQ (dynamic_cast<PluginLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// Colours set and an update requested from another thread leave the variants untouched until the
// message thread handles the request.
TEST (PluginLookAndFeelManager, ColourChangesFromOtherThreadsReachThePalettesOnTheMessageThread)
{
    PluginParams params;
    PluginLookAndFeelManager manager;
    setTheme (params, themes[0]);
    manager.setColoursFromParameters (params, false);
    auto* variant = manager.getLookAndFeel (1);
    const int counter = variant->getChangeCounter();
    const auto before = variant->inkColour;

    // Loads the dark theme from a second parameter store and requests an update with true from
    // this thread.
    std::thread automation ([&] {
        PluginParams other;
        setTheme (other, themes[2]);
        manager.setColoursFromParameters (other, false);
        manager.updateColours (true);
    });
    automation.join();

    // Nothing changed under the message thread's feet ...
    EXPECT_EQ (variant->getChangeCounter(), counter);
    EXPECT_EQ (variant->inkColour, before);
    // 0xfff1f1f1 is the normal colour of themes[0]: after join, the base colours are still the old
    // ones.
    EXPECT_EQ (manager.getBaseColour (1).getARGB(), 0xfff1f1f1u);

    // ... until the message thread takes the request (its timer does it too).
    qiv::test::waitUntil ([&] { return manager.getBaseColour (1).getARGB() != 0xfff1f1f1u && variant->getChangeCounter() > counter; });
    EXPECT_EQ (manager.getBaseColour (1).getARGB(), 0xff1e1e22u);
    // preferDark reads true after the dark theme is applied, although every call in this test
    // passed false.
    EXPECT_TRUE (manager.getPreferDark());
    EXPECT_GT (variant->getChangeCounter(), counter);
    // In a dark scheme, inkColour equals the effective output colour, as in the palette table's
    // dark column.
    EXPECT_EQ (variant->inkColour, manager.getColour (3));
}

// With preferDark on a light theme, storeColoursToParameters writes the derived effective colours
// into the parameters. The base colours then match them.
TEST (PluginLookAndFeelManager, StoringColoursWritesTheEffectiveColoursToTheThemeParameters)
{
    PluginParams params;
    PluginLookAndFeelManager manager;
    setTheme (params, themes[0]);
    manager.setColoursFromParameters (params, true);
    const auto effectiveNormal = manager.getColour (1);
    manager.storeColoursToParameters (params);
    EXPECT_EQ (manager.getBaseColour (1), effectiveNormal);
    // The parameters hold the channel bytes, compared here after truncation to int.
    EXPECT_EQ ((int) params.getFloat (PLUGIN_PARAM_FLOAT_NORMAL_R), effectiveNormal.getRed());
    EXPECT_EQ ((int) params.getFloat (PLUGIN_PARAM_FLOAT_NORMAL_G), effectiveNormal.getGreen());
    EXPECT_EQ ((int) params.getFloat (PLUGIN_PARAM_FLOAT_NORMAL_B), effectiveNormal.getBlue());
}
