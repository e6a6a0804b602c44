/*
 * Runs the yes/no confirmation dialog and the drag ghost declared beside it. show stores the
 * action, covers the parent and takes the keyboard focus. confirm and dismiss both hide the dialog
 * and drop the stored action, but only confirm runs it, and only after the dialog has closed. The
 * ghost ignores the mouse and is sized by its owner; it paints the pattern's name over a
 * translucent rounded box, with a short bar near its bottom.
 */
#include "editor/dialogs/ConfirmationOverlay.h"

#include "editor/dialogs/DialogCard.h"
#include "model/WhiteSpace.h"

ConfirmationOverlay::ConfirmationOverlay()
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcad3f5));
    messageLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    messageLabel.setJustificationType (juce::Justification::centredLeft);

    styleDialogButton (confirmButton, {}, juce::Colour (0xffed8796), juce::Colour (0xff181926));
    confirmButton.onClick = [this] { confirm(); };
    styleDialogButton (cancelButton, "Cancel", juce::Colour (0xff24273a), juce::Colour (0xffcad3f5));
    cancelButton.onClick = [this] { dismiss(); };

    addAndMakeVisible (messageLabel);
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (cancelButton);
}

void ConfirmationOverlay::show (const juce::String& title,
                                const juce::String& message,
                                const juce::String& confirmText,
                                std::function<void()> actionToConfirm)
{
    titleText = title;
    messageLabel.setText (message, juce::dontSendNotification);
    confirmButton.setButtonText (confirmText);
    onConfirm = std::move (actionToConfirm);

    DialogCard::showOverParent (*this);
    // The dialog takes the focus itself because it has no text field; keyPressed maps plain Escape
    // to dismiss and plain Return to confirm.
    grabKeyboardFocus();
    repaint();
}

void ConfirmationOverlay::confirm()
{
    // Moved out first, so an action that calls show again stores its new action after the reset
    // below and keeps it. The reset is needed anyway because a moved-from std::function is left in
    // an unspecified state.
    auto action = std::move (onConfirm);
    setVisible (false);
    onConfirm = nullptr;

    if (action != nullptr)
        action();
}

void ConfirmationOverlay::dismiss()
{
    setVisible (false);
    onConfirm = nullptr;
}

bool ConfirmationOverlay::keyPressed (const juce::KeyPress& key)
{
    return DialogCard::handlePlainKeys (
        key,
        [this] { dismiss(); },
        [this] { confirm(); });
}

juce::Rectangle<int> ConfirmationOverlay::getCardBounds() const
{
    // Example: a 600 x 400 parent gives 500 x 190 (520 capped at 500, 320 capped at 190); a 380 x
    // 220 parent gives 340 x 170.
    return DialogCard::centredCard (getLocalBounds(), 340, 500, 170, 190);
}

void ConfirmationOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    DialogCard::paintCard (g, getLocalBounds(), card, titleText, 23.0f, confirmButton.getX() - 12);
    DialogCard::paintOutline (g, card);
}

void ConfirmationOverlay::resized()
{
    auto card = getCardBounds();
    auto row = card.removeFromTop (DialogCard::headerHeight).reduced (25, 16);
    cancelButton.setBounds (row.removeFromRight (82));
    row.removeFromRight (8);
    confirmButton.setBounds (row.removeFromRight (150));

    auto body = card.reduced (25, 18);
    body.removeFromTop (18);
    messageLabel.setBounds (body.removeFromTop (54));
}

//==============================================================================
PatternDragGhost::PatternDragGhost() { setInterceptsMouseClicks (false, false); }

juce::String PatternDragGhost::getLabelText() const
{
    // Decoded as UTF-8 using its byte count, then trimmed, so a name made only of spaces falls
    // back to "Pattern".
    const auto name = Pimbra::trimWhiteSpace (juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size()));
    return name.isEmpty() ? juce::String ("Pattern") : name;
}

void PatternDragGhost::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();
    // Inset by half a pixel so the 1 px outline lands on whole pixels; clamped at zero for a ghost
    // under 1 px.
    const juce::Rectangle<float> box (0.5f,
                                      0.5f,
                                      (float) juce::jmax (width - 1, 0),
                                      (float) juce::jmax (height - 1, 0));

    g.setColour (juce::Colour (0xe01a1c20));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0x9e8bd5ca));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);

    // The box's horizontal centre; the 24 px bar is centred on it, 4.5 px above the bottom edge.
    const auto centreX = 0.5f + (float) (width - 1) / 2.0f;
    g.setColour (juce::Colour (0xf28bd5ca));
    g.fillRoundedRectangle (centreX - 12.0f, (float) height - 4.5f, 24.0f, 2.0f, 1.0f);

    g.setColour (juce::Colour (0xff8bd5ca));
    // A smaller font under 64 px of width; the name is then squeezed to as little as 45% width on
    // one line before it is cut.
    g.setFont (juce::Font (width - 1 < 64 ? 10.5f : 13.0f, juce::Font::bold));
    g.drawFittedText (getLabelText(),
                      juce::Rectangle<int> (6, 4, juce::jmax (width - 11, 0), juce::jmax (height - 7, 0)),
                      juce::Justification::centred,
                      1,
                      0.45f);
}
