/*
 * Holds the helpers the dialogs share for painting, keys, placement and styling. Each dialog shown
 * here calls showOverParent when it opens, and computes its card with centredCard in both paint
 * and resized so the two agree. It paints with paintCard, then its own texts, then paintOutline,
 * and sends keyPressed through handlePlainKeys. The style functions only set colours, fonts and
 * cursors, and none of these helpers keeps state.
 */
#include "editor/dialogs/DialogCard.h"

namespace DialogCard
{
void paintCard (juce::Graphics& g,
                juce::Rectangle<int> area,
                juce::Rectangle<int> card,
                const juce::String& title,
                float titleHeight,
                std::optional<int> titleRight)
{
    g.setColour (juce::Colour (0xd8070911));
    // The backdrop fills the whole area, not just the card, dimming everything behind the dialog.
    g.fillRect (area);

    const auto cardArea = card.toFloat();
    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (cardArea, 6.0f);

    g.setColour (juce::Colour (0xff181926));
    // A rounded header, then a plain rectangle from 6 px down squares off its lower corners, so
    // only the card's top corners stay round.
    g.fillRoundedRectangle (cardArea.withHeight ((float) headerHeight), 6.0f);
    g.fillRect (juce::Rectangle<int> (card.getX(), card.getY() + 6, card.getWidth(), headerHeight - 6));

    g.setColour (juce::Colour (0xffcad3f5));
    g.setFont (juce::Font (titleHeight, juce::Font::bold));
    const auto titleLeft = card.getX() + 25;
    // Clamped so that a titleRight left of the title's start gives a width of zero, not a negative
    // one.
    const auto titleWidth = juce::jmax (0, titleRight.value_or (card.getRight() - 25) - titleLeft);
    g.drawFittedText (title,
                      juce::Rectangle<int> (titleLeft, card.getY(), titleWidth, headerHeight),
                      juce::Justification::centredLeft,
                      1,
                      0.8f);
}

void paintOutline (juce::Graphics& g, juce::Rectangle<int> card)
{
    g.setColour (juce::Colour (0xff494d64));
    // Inset by 1 px, half the 2 px stroke, so the outline is drawn wholly inside the card.
    g.drawRoundedRectangle ((float) card.getX() + 1.0f,
                            (float) card.getY() + 1.0f,
                            (float) juce::jmax (card.getWidth() - 2, 0),
                            (float) juce::jmax (card.getHeight() - 2, 0),
                            6.0f,
                            2.0f);
}

bool isPlainKey (const juce::KeyPress& key, int keyCode)
{
    const auto mods = key.getModifiers();
    return key.getKeyCode() == keyCode && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

bool noModifierHeld()
{
    // Reads the live modifier state because the text editor's Return and Escape callbacks receive
    // no KeyPress.
    const auto mods = juce::ModifierKeys::currentModifiers;
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

bool handlePlainKeys (const juce::KeyPress& key,
                      const std::function<void()>& onEscape,
                      const std::function<void()>& onReturn)
{
    // onEscape is called without a check, so callers must pass a set function. onReturn may be
    // null, and then Return is left unhandled.
    if (isPlainKey (key, juce::KeyPress::escapeKey))
    {
        onEscape();
        return true;
    }

    if (onReturn != nullptr && isPlainKey (key, juce::KeyPress::returnKey))
    {
        onReturn();
        return true;
    }

    // False lets the key go on to other key handlers.
    return false;
}

void showOverParent (juce::Component& dialog)
{
    // Without a parent the dialog keeps its current bounds.
    if (auto* parent = dialog.getParentComponent())
        dialog.setBounds (parent->getLocalBounds());

    dialog.setVisible (true);
    dialog.toFront (true);
    // Called directly because setBounds does not call resized when the size is unchanged, and the
    // dialogs change their layout between openings.
    dialog.resized();
}

juce::Rectangle<int> centredCard (juce::Rectangle<int> area, int minWidth, int maxWidth, int minHeight, int maxHeight)
{
    // Example: a 1000 x 600 area with limits 340..500 and 170..190 gives 500 x 190 at (250, 205).
    // When the minimum exceeds the maximum, the maximum wins.
    const auto cardWidth = juce::jmin (juce::jmax (area.getWidth() - 80, minWidth), maxWidth);
    const auto cardHeight = juce::jmin (juce::jmax (area.getHeight() - 80, minHeight), maxHeight);
    return { area.getX() + (area.getWidth() - cardWidth) / 2,
             area.getY() + (area.getHeight() - cardHeight) / 2,
             cardWidth,
             cardHeight };
}

void styleTextEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff181926));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffcad3f5));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff494d64));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff8bd5ca));
}

void styleFieldLabel (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, juce::Colour (0xffa5adcb));
    label.setFont (juce::Font (12.0f, juce::Font::bold));
}
} // namespace DialogCard

void styleDialogButton (juce::TextButton& button,
                        const juce::String& text,
                        juce::Colour background,
                        juce::Colour textColour)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, background);
    button.setColour (juce::TextButton::textColourOffId, textColour);
    button.setColour (juce::TextButton::textColourOnId, textColour);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}
