/*
 * Pins the editor's named colours, the blend ramp, and the styling helpers for knobs, overlay text
 * fields and combos to exact ARGB values. It also renders EditorButtonLookAndFeel and
 * SpeedSliderLookAndFeel into snapshots and probes chosen pixels. LookHost paints opaque black and
 * gives its children the button look-and-feel, so faces drawn with partial alpha can be predicted
 * by overlaying them on black. Each probe point is derived from the bounds set in the test, so a
 * change in layout arithmetic shows up as a pixel mismatch.
 */
#include "editor/components/OverlayStyling.h"
#include "editor/look/EditorButtonLookAndFeel.h"
#include "editor/look/EditorPalette.h"
#include "editor/look/SpeedSliderLookAndFeel.h"
#include "gui/support/GuiTestBench.h"

#include <cmath>

namespace
{
/** A dark parent that gives its children the editor's look. */
struct LookHost : public juce::Component
{
    LookHost()
    {
        setLookAndFeel (&look);
        setSize (400, 120);
    }
    // The look is a member, destroyed after this body runs. Clearing the pointer first leaves the
    // component with no reference to a destroyed look.
    ~LookHost() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff000000)); }

    EditorButtonLookAndFeel look;
};

juce::Image snapshotOf (juce::Component& component, const juce::String& name)
{
    // The name labels the saved snapshot image, and the returned image is what the probes read.
    return GuiTestBench::saveSnapshot (component, name);
}
} // namespace

TEST (EditorPalette, NamedColoursAndBlendRamp)
{
    EXPECT_EQ (EditorPalette::surface.getARGB(), 0xff24273au);
    EXPECT_EQ (EditorPalette::outline.getARGB(), 0xff494d64u);
    EXPECT_EQ (EditorPalette::text.getARGB(), 0xffcad3f5u);
    EXPECT_EQ (EditorPalette::accent.getARGB(), 0xff8bd5cau);
    EXPECT_EQ (EditorPalette::warning.getARGB(), 0xfff5a97fu);
    EXPECT_EQ (EditorPalette::secondaryAccent.getARGB(), 0xffb7bdf8u);
    EXPECT_EQ (EditorPalette::primaryButtonFace, EditorPalette::surface);
    EXPECT_EQ (EditorPalette::primaryButtonText, EditorPalette::accent);

    // The ramp runs from accent at 0 to warning at 1.
    EXPECT_EQ (blendColour (0.0f).getARGB(), 0xff8bd5cau);
    EXPECT_EQ (blendColour (1.0f).getARGB(), 0xfff5a97fu);
    // Inputs outside 0 to 1 are clamped to the ends.
    EXPECT_EQ (blendColour (-0.5f), blendColour (0.0f));
    EXPECT_EQ (blendColour (3.0f), blendColour (1.0f));
    // In between, the ramp is a plain interpolation from accent to warning.
    EXPECT_EQ (blendColour (0.5f), EditorPalette::accent.interpolatedWith (EditorPalette::warning, 0.5f));
}

TEST (EditorPalette, StyleKnobColoursKnobAndLabel)
{
    juce::Slider knob;
    juce::Label label;
    // The given colour goes to the knob's fill and thumb and to the label's text. The outline
    // colour is fixed whatever colour is passed.
    styleKnob (knob, label, juce::Colour (0xff112233));

    EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff112233u);
    EXPECT_EQ (knob.findColour (juce::Slider::thumbColourId).getARGB(), 0xff112233u);
    EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xff363a4fu);
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xff112233u);
}

TEST (EditorButtonLookAndFeel, ButtonFacesFollowToggleAndEnabledState)
{
    LookHost host;
    juce::TextButton normal, toggled, disabled, tiny;
    for (auto* button : { &normal, &toggled, &disabled, &tiny })
    {
        button->setColour (juce::TextButton::buttonColourId, EditorPalette::surface);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff30364a));
        host.addAndMakeVisible (button);
    }
    normal.setBounds (10, 10, 80, 30);
    toggled.setBounds (100, 10, 80, 30);
    disabled.setBounds (190, 10, 80, 30);
    // A 1 by 1 button checks that painting copes with a face too small for rounding or an outline.
    tiny.setBounds (300, 10, 1, 1);
    toggled.setToggleState (true, juce::dontSendNotification);
    disabled.setEnabled (false);

    const auto image = snapshotOf (host, "EditorButtonLookAndFeelButtons");

    // Probes left of the (empty) text, inside the rounded face.
    EXPECT_PIXEL_NEAR (image, 20, 25, 0xff24273a);
    EXPECT_PIXEL_NEAR (image, 110, 25, 0xff30364a) << "the on-colour whatever face was passed";
    const auto black = juce::Colour (0xff000000);
    // The disabled face is surface at 48 percent alpha over the host's black background.
    EXPECT_PIXEL_NEAR (image,
                       200,
                       25,
                       black.overlaidWith (EditorPalette::surface.withMultipliedAlpha (0.48f)).getARGB());

    // The outline of an ordinary button is brighter than its face; a 1 x 1 button draws without error.
    EXPECT_GT (image.getPixelAt (50, 10).getBrightness(), image.getPixelAt (50, 25).getBrightness());
    EXPECT_EQ (tiny.getWidth(), 1);
}

TEST (EditorButtonLookAndFeel, ComboArrowAreaTakesTheRightmostTwentyPixels)
{
    // For a box 200 wide and 26 high, the arrow area is x 180 (200 - 20), y 6, 20 wide and 14
    // high. A box narrower than 20 gets its full width.
    EXPECT_EQ (EditorButtonLookAndFeel::getComboArrowArea (200, 26), juce::Rectangle<int> (180, 6, 20, 14));
    EXPECT_EQ (EditorButtonLookAndFeel::getComboArrowArea (12, 26), juce::Rectangle<int> (0, 6, 12, 14))
        << "a narrow box puts its arrow in its whole width";

    LookHost host;
    juce::ComboBox box;
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff181926));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff494d64));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff00ff00));
    host.addAndMakeVisible (box);
    box.setBounds (10, 10, 200, 26);

    const auto image = snapshotOf (host, "EditorButtonLookAndFeelCombo");
    // Left of the text, the probe sees the background colour set on the box.
    EXPECT_PIXEL_NEAR (image, 20, 23, 0xff181926);
    // The chevron's tip lies below the arrow area's centre (x 190 + 10, y 13 + 10 + 3).
    const auto tip = image.getPixelAt (10 + 190, 10 + 13 + 3);
    // The arrow colour is pure green, so a strong green and a weak red mean the chevron was drawn
    // at that point.
    EXPECT_GT (tip.getGreen(), 150) << tip.toDisplayString (true);
    EXPECT_LT (tip.getRed(), 100);
}

TEST (EditorButtonLookAndFeel, TextFieldsOutlineInTheirFocusColourWhileFocused)
{
    LookHost host;
    juce::TextEditor first, second, disabled;
    for (auto* editor : { &first, &second, &disabled })
    {
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff181926));
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffff0000));
        editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff00ff00));
        host.addAndMakeVisible (editor);
    }
    first.setBounds (10, 10, 100, 30);
    second.setBounds (130, 10, 100, 30);
    disabled.setBounds (250, 10, 100, 30);
    disabled.setEnabled (false);

    // The host is put on the desktop because keyboard focus needs a shown window.
    GuiTestBench::ShownOnDesktop window (host);
    first.grabKeyboardFocus();
    ASSERT_TRUE (first.hasKeyboardFocus (true));

    const auto image = snapshotOf (host, "EditorButtonLookAndFeelTextFields");
    // Column 10 is the left edge of first, and 130 is the left edge of second. Only first has
    // focus, so their outline colours differ.
    const auto focusedEdge = image.getPixelAt (10, 25);
    const auto idleEdge = image.getPixelAt (130, 25);
    EXPECT_GT (focusedEdge.getGreen(), focusedEdge.getRed());
    EXPECT_GT (idleEdge.getRed(), idleEdge.getGreen());

    const auto black = juce::Colour (0xff000000);
    // The disabled field's background is drawn at 48 percent alpha over black, the same dimming
    // used for disabled buttons.
    EXPECT_PIXEL_NEAR (image,
                       300,
                       25,
                       black.overlaidWith (juce::Colour (0xff181926).withMultipliedAlpha (0.48f)).getARGB());
    EXPECT_LT (image.getPixelAt (250, 25).getRed(), 140) << "a disabled outline is faint";
}

TEST (SpeedSliderLookAndFeel, MarksTheRoundedPositionOverTheKnob)
{
    struct Case
    {
        double value;
        int position;
    };
    // Values round half up (2.5 gives 3) and are clamped to positions 0 to 4, so -1 gives 0 and 7
    // gives 4.
    for (const auto& [value, position] :
         { Case { 2.4, 2 }, Case { 2.5, 3 }, Case { -1.0, 0 }, Case { 7.0, 4 }, Case { 0.5, 1 } })
        EXPECT_EQ (SpeedSliderLookAndFeel::selectedPosition (value), position) << value;

    SpeedSliderLookAndFeel look;
    juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&look);
    // The range 0 to 4 in steps of 1 gives five positions, with 0 selected for the snapshot.
    knob.setRange (0.0, 4.0, 1.0);
    knob.setValue (0.0, juce::dontSendNotification);
    knob.setColour (juce::Slider::thumbColourId, juce::Colour (0xff00ff00));
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff0000ff));
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff363a4f));
    knob.setSize (98, 98);

    const auto image = GuiTestBench::saveSnapshot (knob, "SpeedSliderPosition0");
    // The snapshot is already taken, so the knob no longer needs the look.
    knob.setLookAndFeel (nullptr);

    // The selected tick at position 0 points along the start angle, just outside the arc.
    const auto parameters = knob.getRotaryParameters();
    const auto bounds = juce::Rectangle<float> (0, 0, 98, 98).reduced (10.0f);
    const auto radius = bounds.getWidth() / 2.0f;
    const auto lineWidth = juce::jmin (8.0f, radius * 0.5f);
    // The knob is 98 reduced by 10 on each side, so the bounds are 78 and the radius is 39.
    // lineWidth = min (8, 19.5) = 8, so tickRadius = 39 - 4 + 5.76 + 3 = 43.76.
    const auto tickRadius = radius - lineWidth * 0.5f + lineWidth * 0.72f + 3.0f;
    const auto angle = parameters.startAngleRadians;
    // sin for x and -cos for y measure the angle clockwise from straight up, with y growing
    // downward, as rotary angles are laid out.
    const auto probe = bounds.getCentre() + juce::Point<float> (std::sin (angle), -std::cos (angle)) * tickRadius;
    const auto tick = image.getPixelAt (juce::roundToInt (probe.x), juce::roundToInt (probe.y));
    // The thumb colour is pure green, so a strong green at the probe shows the selected tick was
    // drawn there.
    EXPECT_GT (tick.getGreen(), 120) << tick.toDisplayString (true);
}

TEST (OverlayStyling, TextFieldAndComboColours)
{
    juce::TextEditor editor;
    styleOverlayTextEditor (editor);
    // Styling twice must leave the same colours as styling once.
    styleOverlayTextEditor (editor);
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff181926u);
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId).getARGB(), 0xffcad3f5u);
    EXPECT_EQ (editor.findColour (juce::TextEditor::outlineColourId).getARGB(), 0xff5b6078u);
    // The focused outline has the same RGB as accent, with a lower alpha. The highlight below uses
    // that RGB with a lower alpha still.
    EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), 0xc78bd5cau);
    EXPECT_EQ (editor.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x3d8bd5cau);
    EXPECT_EQ (editor.findColour (juce::TextEditor::highlightedTextColourId).getARGB(), 0xfff4f7ffu);

    juce::ComboBox box;
    styleOverlayComboBox (box);
    EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0xff181926u);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0xffcad3f5u);
    EXPECT_EQ (box.findColour (juce::ComboBox::outlineColourId).getARGB(), 0xff494d64u);
    // The combo's button colour equals surface, and its arrow colour equals accent.
    EXPECT_EQ (box.findColour (juce::ComboBox::buttonColourId).getARGB(), 0xff24273au);
    EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId).getARGB(), 0xff8bd5cau);
    EXPECT_EQ (box.findColour (juce::ComboBox::focusedOutlineColourId).getARGB(), 0xc78bd5cau);
}
