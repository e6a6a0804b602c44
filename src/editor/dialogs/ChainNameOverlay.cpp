/*
 * Runs a modal name dialog with two modes: show asks for one name, and showUserPattern also asks
 * for a category, which the user picks or types into an editable combo box. Both entry points
 * reset the shared state (title, caption, mode flag, error text) and then go through open, which
 * covers the parent and focuses the name field. The confirm button, plain Return in the field and
 * plain Return on the dialog all lead to confirm. It refuses empty input with a message that makes
 * the card taller, or hides the dialog and calls the callback for the current mode. Layout and
 * painting both start from getCardBounds, whose height depends on the mode and on whether a
 * message is showing.
 */
#include "editor/dialogs/ChainNameOverlay.h"

#include "editor/dialogs/DialogCard.h"
#include "model/WhiteSpace.h"

ChainNameOverlay::ChainNameOverlay()
{
    // Takes clicks on itself and on its children, so nothing behind the dimmed backdrop can be
    // clicked while the dialog is open.
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    for (auto* label : { &categoryLabel, &nameLabel })
        DialogCard::styleFieldLabel (*label);

    categoryLabel.setText ("Category", juce::dontSendNotification);

    // Editable, so a new category can be typed as well as picked; confirm reads getText, which
    // covers both.
    categoryBox.setEditableText (true);
    categoryBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff181926));
    categoryBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xffcad3f5));
    categoryBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff494d64));
    categoryBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff8bd5ca));

    DialogCard::styleTextEditor (nameEditor);
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setIndents (10, 5);
    nameEditor.setFont (juce::Font (16.0f));
    // The field reports Return and Escape whatever else is held; the dialog acts only on the plain keys.
    nameEditor.onReturnKey = [this]
    {
        if (DialogCard::noModifierHeld())
            confirm();
    };
    nameEditor.onEscapeKey = [this]
    {
        if (DialogCard::noModifierHeld())
            setVisible (false);
    };

    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff5a97f));
    errorLabel.setFont (juce::Font (12.0f, juce::Font::bold));

    styleDialogButton (confirmButton, {}, juce::Colour (0xff24273a), juce::Colour (0xff8bd5ca));
    confirmButton.onClick = [this] { confirm(); };
    styleDialogButton (cancelButton, "Cancel", juce::Colour (0xff24273a), juce::Colour (0xffcad3f5));
    cancelButton.onClick = [this] { setVisible (false); };

    // The category controls start hidden; only showUserPattern makes them visible, and show hides
    // them again.
    addChildComponent (categoryLabel);
    addChildComponent (categoryBox);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (nameEditor);
    addAndMakeVisible (errorLabel);
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (cancelButton);
}

void ChainNameOverlay::show (const juce::String& title,
                             const juce::String& confirmText,
                             const juce::String& labelText,
                             const juce::String& initialName)
{
    titleText = title;
    // Clearing the caption also changes the layout: resized reserves 20 px for it and paint draws
    // it only when it is non-empty.
    captionText = {};
    userPatternMode = false;
    categoryLabel.setVisible (false);
    categoryBox.setVisible (false);
    nameLabel.setText (labelText, juce::dontSendNotification);
    confirmButton.setButtonText (confirmText);
    nameEditor.setText (initialName, false);
    // Any message left from an earlier refusal is cleared, so the card opens at its short height.
    errorLabel.setText ({}, juce::dontSendNotification);
    open();
}

void ChainNameOverlay::showUserPattern (const juce::String& title,
                                        const juce::String& confirmText,
                                        const juce::String& initialName,
                                        const juce::String& currentCategory,
                                        const std::vector<juce::String>& categories)
{
    titleText = title;
    captionText = "USER PATTERN";
    userPatternMode = true;
    nameLabel.setText ("Name", juce::dontSendNotification);
    confirmButton.setButtonText (confirmText);
    nameEditor.setText (initialName, false);
    errorLabel.setText ({}, juce::dontSendNotification);

    // Rebuilt on every opening from the list passed in; for {" Drums ", "  ", "Bass"} the box
    // holds "Drums" as id 1 and "Bass" as id 2.
    categoryBox.clear (juce::dontSendNotification);
    int nextItemId = 1; // blank entries take no id, so the ids stay consecutive
    for (const auto& category : categories)
        if (const auto trimmed = Pimbra::trimWhiteSpace (category); trimmed.isNotEmpty())
            categoryBox.addItem (trimmed, nextItemId++);

    // Set as text rather than by id, so a current category that is not in the list still shows in
    // the editable field.
    categoryBox.setText (Pimbra::trimWhiteSpace (currentCategory), juce::dontSendNotification);
    categoryLabel.setVisible (true);
    categoryBox.setVisible (true);
    open();
}

void ChainNameOverlay::open()
{
    // showOverParent makes the dialog visible and lays it out before the editor grabs the focus;
    // selectAll then lets typing replace the initial name at once.
    DialogCard::showOverParent (*this);
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
    repaint();
}

void ChainNameOverlay::focusGained (FocusChangeType)
{
    // Passes the focus on only while the dialog is shown, so the keys go to the name field rather
    // than staying with the dialog.
    if (isVisible())
        nameEditor.grabKeyboardFocus();
}

void ChainNameOverlay::showError (const juce::String& message)
{
    errorLabel.setText (message, juce::dontSendNotification);
    // Lays out again because a message changes getCardBounds (name-only: 162 to 192 px) and gives
    // errorLabel its 22 px row.
    resized();
    repaint();
}

void ChainNameOverlay::confirm()
{
    // Trimmed before the test, so a name made only of spaces is refused like an empty one.
    const auto name = Pimbra::trimWhiteSpace (nameEditor.getText());
    if (name.isEmpty())
    {
        showError ("Name cannot be empty.");
        return;
    }

    // Read in both modes but tested only in user-pattern mode; the name-only callback never
    // receives it.
    const auto category = Pimbra::trimWhiteSpace (categoryBox.getText());
    if (userPatternMode && category.isEmpty())
    {
        showError ("Category cannot be empty.");
        return;
    }

    // Hidden before the callback runs, so a callback that opens the dialog again leaves it shown.
    setVisible (false);

    // Copies: a callback may show this dialog again and replace the member it runs from.
    if (userPatternMode && onUserPatternConfirmed != nullptr)
    {
        const auto callback = onUserPatternConfirmed;
        callback (name, category);
    }
    else if (! userPatternMode && onNameConfirmed != nullptr)
    {
        const auto callback = onNameConfirmed;
        callback (name);
    }
}

bool ChainNameOverlay::keyPressed (const juce::KeyPress& key)
{
    return DialogCard::handlePlainKeys (
        key,
        [this] { setVisible (false); },
        [this] { confirm(); });
}

juce::Rectangle<int> ChainNameOverlay::getCardBounds() const
{
    // Combined with centredCard's minimum of 180: name-only is always 162 high; with a message it
    // is 180 to 192; with a category it is 180 to 265. Example: a 300 px tall parent in
    // user-pattern mode gives 300 - 80 = 220.
    const auto limit = userPatternMode ? 265 : (errorLabel.getText().isNotEmpty() ? 192 : 162);
    return DialogCard::centredCard (getLocalBounds(), 320, 460, 180, limit);
}

void ChainNameOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    // The title ends 12 px left of the confirm button, which resized has already placed, so a long
    // title is squeezed or cut before it reaches the header buttons.
    DialogCard::paintCard (g, getLocalBounds(), card, titleText, 24.0f, confirmButton.getX() - 12);

    if (captionText.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffa5adcb));
        g.setFont (g.getCurrentFont().boldened().withHeight (10.5f));
        // The caption's y of 71 is the 55 px header plus the 16 px body inset of user-pattern
        // mode, the only mode with a caption. The clamps keep its rectangle from going negative on
        // a very short card.
        const auto bodyHeight = juce::jmax (card.getHeight() - DialogCard::headerHeight, 0);
        g.drawText (captionText,
                    juce::Rectangle<int> (card.getX() + 25,
                                          card.getY() + 71,
                                          juce::jmax (card.getWidth() - 50, 0),
                                          juce::jmin (juce::jmax (bodyHeight - 32, 0), 16)),
                    juce::Justification::centredLeft,
                    true);
    }

    DialogCard::paintOutline (g, card);
}

void ChainNameOverlay::resized()
{
    auto card = getCardBounds();
    const auto header = card.removeFromTop (DialogCard::headerHeight);

    auto row = header.reduced (25, 16);
    cancelButton.setBounds (row.removeFromRight (76));
    row.removeFromRight (8);
    confirmButton.setBounds (row.removeFromRight (64));

    // User-pattern mode uses a 16 px vertical inset instead of 25, which makes room for the
    // caption and the category row.
    auto body = card.reduced (25, userPatternMode ? 16 : 25);

    if (captionText.isNotEmpty())
        body.removeFromTop (20);

    // In user-pattern mode the error row is always reserved, so a message appears without moving
    // the fields. In name-only mode the row exists only while a message shows, matching the taller
    // card.
    if (userPatternMode || errorLabel.getText().isNotEmpty())
    {
        errorLabel.setBounds (body.removeFromBottom (22));
        body.removeFromBottom (8);
    }
    else
    {
        // Empty bounds keep the label from taking any space.
        errorLabel.setBounds ({});
    }

    if (userPatternMode)
    {
        categoryLabel.setBounds (body.removeFromTop (18));
        body.removeFromTop (4);
        categoryBox.setBounds (body.removeFromTop (34));
        body.removeFromTop (12);
    }

    // The name row comes last, below the category row when there is one.
    nameLabel.setBounds (body.removeFromTop (18));
    body.removeFromTop (4);
    nameEditor.setBounds (body.removeFromTop (34));
}
