/*
 * Draws the editor's buttons, text fields and combo boxes as rounded shapes inset half a pixel. A
 * button's fill follows its toggle, hover, press and disabled states in that order, and a corner
 * touching a connected neighbour stays square. A per-button property set by setFadedByAlphaAlone
 * makes drawsAsDisabled skip the built-in fade; drawButtonText then draws that button's text in
 * its enabled colour itself. drawComboBox places its chevron with getComboArrowArea.
 */
#include "editor/look/EditorButtonLookAndFeel.h"

namespace
{
constexpr float cornerSize = 6.0f;

const juce::Identifier fadedByAlphaAloneProperty ("fadedByAlphaAlone");

// Half a pixel in from each edge, so a 1-pixel stroke lands on whole pixels; a size of 0 or 1
// gives an empty box, never a negative one.
juce::Rectangle<float> insetBox (int width, int height)
{
    return { 0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1) };
}
} // namespace

void EditorButtonLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                    juce::Button& button,
                                                    const juce::Colour& backgroundColour,
                                                    bool shouldDrawButtonAsHighlighted,
                                                    bool shouldDrawButtonAsDown)
{
    const auto toggledOn = button.getToggleState();
    const auto disabled = drawsAsDisabled (button);
    const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);

    // Each state adjusts the previous result: a toggled, hovered, disabled button gets the on
    // colour brightened by 0.08, then at 48 percent of its alpha.
    auto fill = toggledOn ? onColour : backgroundColour;
    if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.08f);
    if (shouldDrawButtonAsDown)
        fill = fill.darker (0.12f);
    if (disabled)
        fill = fill.withMultipliedAlpha (0.48f);

    const auto box = insetBox (button.getWidth(), button.getHeight());
    const auto left = button.isConnectedOnLeft();
    const auto right = button.isConnectedOnRight();
    const auto top = button.isConnectedOnTop();
    const auto bottom = button.isConnectedOnBottom();

    juce::Path shape;
    // A corner is rounded only when neither side meeting there is connected, so a button connected
    // on the left has square top-left and bottom-left corners.
    shape.addRoundedRectangle (box.getX(),
                               box.getY(),
                               box.getWidth(),
                               box.getHeight(),
                               cornerSize,
                               cornerSize,
                               ! (left || top),
                               ! (right || top),
                               ! (left || bottom),
                               ! (right || bottom));

    g.setColour (fill);
    g.fillPath (shape);

    // Toggled buttons outline in the on colour with a 1.4-pixel stroke; others use a lighter shade
    // of their own fill.
    const auto outline = (toggledOn ? onColour : fill.brighter (0.35f)).withMultipliedAlpha (disabled ? 0.34f : 0.7f);
    g.setColour (outline);
    g.strokePath (shape, juce::PathStrokeType (toggledOn ? 1.4f : 1.0f));
}

void EditorButtonLookAndFeel::drawButtonText (juce::Graphics& g,
                                              juce::TextButton& button,
                                              bool shouldDrawButtonAsHighlighted,
                                              bool shouldDrawButtonAsDown)
{
    // The base class draws enabled buttons and those that should look disabled; only a disabled
    // button marked by setFadedByAlphaAlone reaches the code below.
    if (drawsAsDisabled (button) || button.isEnabled())
    {
        LookAndFeel_V4::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    // LookAndFeel_V4's text without its own fade of disabled buttons.
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId));

    // For a 100 x 30 button, yIndent is min(4, 9) = 4 and corner is 15, so each side indent is at
    // most 2 + 15 / 2 = 9, or 2 + 15 / 4 = 5 on a connected side.
    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto corner = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    // The text fits on at most two lines; a button too narrow for its indents draws no text.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(),
                          leftIndent,
                          yIndent,
                          textWidth,
                          button.getHeight() - yIndent * 2,
                          juce::Justification::centred,
                          2);
}

void EditorButtonLookAndFeel::setFadedByAlphaAlone (juce::Button& button)
{
    button.getProperties().set (fadedByAlphaAloneProperty, true);
}

bool EditorButtonLookAndFeel::drawsAsDisabled (const juce::Button& button)
{
    // isEnabled is false too when a parent is disabled.
    return ! button.isEnabled() && ! (bool) button.getProperties().getWithDefault (fadedByAlphaAloneProperty, false);
}

void EditorButtonLookAndFeel::fillTextEditorBackground (juce::Graphics& g,
                                                        int width,
                                                        int height,
                                                        juce::TextEditor& editor)
{
    auto colour = editor.findColour (juce::TextEditor::backgroundColourId);
    // The same 0.48 alpha as a disabled button face, so a disabled field matches the buttons
    // beside it.
    if (! editor.isEnabled())
        colour = colour.withMultipliedAlpha (0.48f);

    g.setColour (colour);
    g.fillRoundedRectangle (insetBox (width, height), cornerSize);
}

void EditorButtonLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // True also while a child of the editor holds the focus; the focused outline is 1.5 pixels
    // wide.
    const auto focused = editor.hasKeyboardFocus (true);
    auto colour =
        editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId);
    if (! editor.isEnabled())
        colour = colour.withMultipliedAlpha (0.42f);

    g.setColour (colour);
    g.drawRoundedRectangle (insetBox (width, height), cornerSize, focused ? 1.5f : 1.0f);
}

juce::Rectangle<int> EditorButtonLookAndFeel::getComboArrowArea (int width, int height)
{
    // A 120 x 24 box gives x 100 and width 20, and removing 6 pixels at the top and bottom leaves
    // y 6 and height 12; a box 10 wide gives its whole width.
    const auto arrowWidth = juce::jmin (20, juce::jmax (0, width));
    juce::Rectangle<int> area (width - arrowWidth, 0, arrowWidth, juce::jmax (0, height));
    area.removeFromTop (height / 4);
    area.removeFromBottom (height / 4);
    return area;
}

void EditorButtonLookAndFeel::drawComboBox (juce::Graphics& g,
                                            int width,
                                            int height,
                                            bool,
                                            int,
                                            int,
                                            int,
                                            int,
                                            juce::ComboBox& box)
{
    // The button position arguments are unused: the whole box is one rounded frame with the arrow
    // drawn over it.
    const auto frame = insetBox (width, height);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (frame, cornerSize);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (frame, cornerSize, 1.0f);

    const auto area = getComboArrowArea (width, height);
    const auto centreX = (float) (area.getX() + area.getWidth() / 2);
    const auto centreY = (float) (area.getY() + area.getHeight() / 2);

    // An 8 x 6 chevron around the centre of the arrow area: for the 120 x 24 area above, the
    // centre is (110, 12) and the points are (106, 10), (110, 16), (114, 10).
    juce::Path arrow;
    arrow.startNewSubPath (centreX - 4.0f, centreY - 2.0f);
    arrow.lineTo (centreX, centreY + 4.0f);
    arrow.lineTo (centreX + 4.0f, centreY - 2.0f);

    // Only the arrow dims, to 0.2 alpha, when the box is disabled; the frame keeps its colours.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
