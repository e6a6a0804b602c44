#include "editor/dialogs/DialogCard.h"

namespace DialogCard
{
void paintCard (juce::Graphics& g,
                juce::Rectangle<int> area,
                juce::Rectangle<int> card,
                const juce::String& title,
                float titleHeight)
{
    g.setColour (juce::Colour (0xd8070911));
    g.fillRect (area);

    const auto cardArea = card.toFloat();
    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (cardArea, 6.0f);

    g.setColour (juce::Colour (0xff181926));
    g.fillRoundedRectangle (cardArea.withHeight ((float) headerHeight), 6.0f);
    g.fillRect (juce::Rectangle<int> (card.getX(), card.getY() + 6, card.getWidth(), headerHeight - 6));

    g.setColour (juce::Colour (0xffcad3f5));
    g.setFont (juce::Font (titleHeight, juce::Font::bold));
    g.drawText (title,
                juce::Rectangle<int> (card.getX() + 25, card.getY(), card.getWidth() - 50, headerHeight),
                juce::Justification::centredLeft,
                true);
}

void paintOutline (juce::Graphics& g, juce::Rectangle<int> card)
{
    g.setColour (juce::Colour (0xff494d64));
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
    const auto mods = juce::ModifierKeys::currentModifiers;
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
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
