// One look-and-feel variant of the manager: the toolkit's V4 look with a palette built from the
// manager's theme colours, and the product's drawing of buttons, tabs, windows, tooltips, groups,
// table headers, sliders, combo boxes, popup menus, labels and text editors. The four variants
// share the recipe and differ in `variantColour`, the theme colour of their own colour type
// (0 source, 1 normal, 2 target, 3 output).
//
// Light themes get flat tinted surfaces, dark themes bevelled, gradient-lit surfaces with the
// manager's texture images. Bool component properties set by a widget's creator switch the
// drawing: "themed", "comboBoxLike", "highlight", "symbolic" (buttons), "groupDivider" (groups),
// "condensed", "textboxOnly", "minRelative" (sliders), "themed", "noshadow", "highlight",
// "multiline" (labels). Drawing constants are logical pixels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginLookAndFeelManager;

class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Builds the palette once, so a new variant has changeCounter 1. */
    PluginLookAndFeel (PluginLookAndFeelManager& owner, int index);
    ~PluginLookAndFeel() override = default;

    /** Rebuilds palette, colour scheme and colour ids from the manager's current colours and
        increments changeCounter. Message thread. */
    void updateColours();

    /** Towards the background: brighter in the light scheme, darker in the dark one. */
    juce::Colour recede (juce::Colour colour, float amount) const;
    /** Away from the background: darker in the light scheme, brighter in the dark one. */
    juce::Colour emphasize (juce::Colour colour, float amount) const;

    //==============================================================================
    // Buttons, toggle buttons, tick boxes and tabs
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    /** A button with the property "swatch": a field of the variant's stored colour in a thin frame. */
    void drawSwatch (juce::Graphics&, juce::Button&, bool hot);
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton&, juce::Rectangle<int>& textArea,
                                                           juce::Component& extraComp) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) override;

    //==============================================================================
    // Windows, tooltips, groups and table headers
    void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>& border, juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    /** The toolkit's alert box with its icon whole inside the box, in the left-hand column. */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawGroupComponentOutline (juce::Graphics&, int w, int h, const juce::String& text, const juce::Justification& position,
                                    juce::GroupComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId, int width,
                                int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    //==============================================================================
    // Sliders
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    /** The flat linear slider of the light scheme. */
    void drawLinearSliderLight (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&);

    //==============================================================================
    // Combo boxes and popup menus
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    /** The list opens inside the box's window: in the nearest ancestor with the property
        "menuParent" (the whole content of an editor, so that nothing beside the box's panel
        covers it, at the content's scale), else in the box's panel when that is tall enough,
        else as a desktop window. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow (juce::Component& newWindow) override;
    /** The menu panel: inset by 2 with rounded corners on the desktop, edge to edge over an
        accent fill when the menu is embedded in a parent component. */
    void drawPopupMenuPanel (juce::Graphics&, int width, int height, bool embedded);

    //==============================================================================
    // Labels and text editors
    juce::Font getLabelFont (juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    /** The label's text on one line, or one fitted row per text line ("multiline" or a line
        break in the text); colour and font are the caller's. */
    void drawLabelText (juce::Graphics&, juce::Label&, juce::Rectangle<int> area);
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** The toolkit's caret; in a capture run one that does not blink, since a blink follows the
        clock and not the rendered audio (two runs would differ in the frames it shows in). */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    //==============================================================================
    // Drawing helpers shared by the overrides
    /** x, y, width and height each rounded to the nearest whole number, ties to even. */
    static juce::Rectangle<float> snapToPixels (juce::Rectangle<float>);
    /** Seven rounded layers growing by spread, from the colour's alpha (x 0.8) inside to 0 outside. */
    static void drawSoftShadow (juce::Graphics&, juce::Colour, float cornerRadius, float spread, juce::Rectangle<float>, float dx,
                                float dy);
    /** The drop shadow under a widget's rectangle, fainter when the component is disabled. */
    void drawComponentShadow (juce::Graphics&, juce::Component&, juce::Rectangle<float>);
    /** Three strokes (5 x width, half that, 1 px) of the path moved by (dx, dy), inside the path. */
    static void drawInnerGlow (juce::Graphics&, const juce::Path&, juce::Colour, float width, float dx, float dy);
    /** The outline of the keyboard focus as the other widgets show it, for a widget the toolkit
        draws without a call here (a table, a hyperlink): drawn last, over its children. */
    void drawKeyboardFocusOutline (juce::Graphics&, const juce::Component& widget);
    /** A closed combo box: rounded body with an arrow area of 20 px at its right end. */
    void drawComboBoxBody (juce::Graphics&, juce::Colour, bool enabled, bool hover, bool down, bool highlight, juce::Rectangle<float>);
    void drawComboBoxArrow (juce::Graphics&, float x, float y, float width, float height);
    static void drawChevronPair (juce::Graphics&, juce::Colour first, juce::Colour second, float glow, juce::Rectangle<float>);
    /** The button background of the light scheme (plain, connected and segmented looks). */
    void drawButtonBackgroundLight (juce::Graphics&, juce::Button&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown);
    void createTabTextLayout (const juce::TabBarButton&, juce::Colour, juce::TextLayout&, float maxWidth);

    PluginLookAndFeelManager& getManager() const noexcept { return manager; }
    int getVariantIndex() const noexcept { return variantIndex; }
    bool isLightScheme() const noexcept { return lightScheme; }
    int getChangeCounter() const noexcept { return changeCounter; }

    juce::Colour variantColour, sourceColour, accentColour, inkColour, fieldColour, raisedColour, paleColour,
        trackColour, markColour, inkFaintColour, inkSoftColour, sourceTintColour, inkMidColour, valueColour,
        inkStrongColour;

private:
    /** A button's state as its background shows it. */
    struct ButtonState
    {
        bool enabled, focused, hot, highlighted, down, on;
    };
    void drawButtonBackgroundDark (juce::Graphics&, juce::Button&, const ButtonState&, juce::Rectangle<float> r, const juce::Path& shape);
    void drawButtonBackgroundSegmentedDark (juce::Graphics&, juce::Button&, const ButtonState&, juce::Rectangle<float> r,
                                            const juce::Path& shape);
    /** valueColour for the normal variant, variantColour for the others. */
    juce::Colour getVariantTone() const noexcept;
    /** The outline around a widget the keyboard focused (components with the flag "keyboardFocus"). */
    juce::Colour getFocusColour() const noexcept;
    /** A texture image slot over the area, clipped to the shape (restores the graphics state). */
    void fillTextureClipped (juce::Graphics&, const juce::Path& clip, juce::Rectangle<float> area, int slot, float opacity,
                             int shape = 1, bool cover = false);
    void drawSliderTrackDark (juce::Graphics&, juce::Slider&, juce::Rectangle<float> track, juce::Colour accent, float alphaMul);
    void drawSliderGrooveDark (juce::Graphics&, juce::Rectangle<float> groove, juce::Colour accent, float alphaMul, bool enabled,
                               bool hoverOrFocus);
    void drawSliderFillDark (juce::Graphics&, juce::Rectangle<float> groove, juce::Rectangle<float> fill, juce::Colour accent,
                             juce::Colour mix, juce::Colour own, float alphaMul, bool hoverOrFocus);
    void drawSliderThumbDark (juce::Graphics&, juce::Slider&, juce::Rectangle<float> thumb, juce::Colour accent, juce::Colour mix,
                              juce::Colour own, float alphaMul, bool enabled, bool hoverOrFocus);

    PluginLookAndFeelManager& manager;
    const int variantIndex;
    bool lightScheme = false;
    int changeCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeel)
};
