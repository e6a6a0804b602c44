/*
 * Runs the dialog shown before another project is loaded over one with unsaved changes. mode 0
 * offers the choice (save and load, save as, discard and load, cancel); mode 1 is the save-as form
 * with name and description fields. show resets to mode 0 with fresh callbacks. A save callback
 * returns an error text, which keeps the dialog open and shows the text, or an empty string, which
 * closes it; discard closes first and then runs its callback. resized decides which children are
 * visible for the mode as well as placing them, so every change of mode must be followed by
 * resized.
 */
#include "editor/dialogs/ProjectDirtyOverlay.h"

#include "editor/dialogs/DialogCard.h"
#include "model/WhiteSpace.h"

ProjectDirtyOverlay::ProjectDirtyOverlay()
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcad3f5));
    messageLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    messageLabel.setJustificationType (juce::Justification::centredLeft);

    for (auto* label : { &nameLabel, &descriptionLabel })
        DialogCard::styleFieldLabel (*label);

    nameLabel.setText ("Name", juce::dontSendNotification);

    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffed8796));
    errorLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    errorLabel.setJustificationType (juce::Justification::centredLeft);

    // The name field is single-line, so Return can confirm; the description is multi-line with
    // word wrap, and Return there starts a new line.
    styleEditor (nameEditor, false);
    styleEditor (descriptionEditor, true);
    // Only the name field confirms on Return.
    nameEditor.onReturnKey = [this]
    {
        if (DialogCard::noModifierHeld())
            confirmSaveCopy();
    };
    for (auto* editor : { &nameEditor, &descriptionEditor })
    {
        editor->onEscapeKey = [this]
        {
            if (DialogCard::noModifierHeld())
                dismiss();
        };
        // Typing removes a refused save-as message; clearError does nothing in mode 0.
        editor->onTextChange = [this] { clearError(); };
    }

    const juce::Colour face (0xff24273a), accent (0xff8bd5ca), text (0xffcad3f5);
    styleDialogButton (saveAndLoadButton, "Save & Load", face, accent);
    styleDialogButton (saveAsButton, "Save As...", face, text);
    styleDialogButton (saveCopyAndLoadButton, "Save Copy & Load", face, accent);
    styleDialogButton (discardAndLoadButton, "Discard & Load", juce::Colour (0xffed8796), juce::Colour (0xff181926));
    styleDialogButton (cancelButton, "Cancel", face, text);

    saveAndLoadButton.onClick = [this] { saveAndLoad(); };
    saveAsButton.onClick = [this] { showSaveAsForm(); };
    saveCopyAndLoadButton.onClick = [this] { confirmSaveCopy(); };
    discardAndLoadButton.onClick = [this] { discardAndLoad(); };
    cancelButton.onClick = [this] { dismiss(); };

    // Every child starts hidden; resized shows the set for the current mode.
    for (auto* child : std::initializer_list<juce::Component*> { &messageLabel,
                                                                 &nameLabel,
                                                                 &nameEditor,
                                                                 &descriptionLabel,
                                                                 &descriptionEditor,
                                                                 &errorLabel,
                                                                 &saveAndLoadButton,
                                                                 &saveAsButton,
                                                                 &saveCopyAndLoadButton,
                                                                 &discardAndLoadButton,
                                                                 &cancelButton })
        addChildComponent (child);
}

void ProjectDirtyOverlay::styleEditor (juce::TextEditor& editor, bool multiLine)
{
    editor.setMultiLine (multiLine, multiLine);
    editor.setReturnKeyStartsNewLine (multiLine);
    DialogCard::styleTextEditor (editor);
    editor.setJustification (multiLine ? juce::Justification::topLeft : juce::Justification::centredLeft);
    editor.setIndents (10, multiLine ? 6 : 5);
    editor.setFont (juce::Font (15.0f));
}

void ProjectDirtyOverlay::show (const juce::String& displayName,
                                bool canSave,
                                const juce::String& proposedName,
                                const juce::String& description,
                                std::function<juce::String()> onSave,
                                std::function<juce::String (const juce::String&, const juce::String&)> onSaveCopy,
                                std::function<void()> onDiscard)
{
    titleText = "Unsaved Project";
    // Decides whether Save & Load is shown and given a place in the button row.
    canSaveToCurrentFile = canSave;
    projectName = proposedName;
    projectDescription = description;
    onSaveAndLoad = std::move (onSave);
    onSaveCopyAndLoad = std::move (onSaveCopy);
    onDiscardAndLoad = std::move (onDiscard);
    // Every opening starts in the choice mode, even if the previous one closed in the form.
    mode = 0;
    errorLabel.setText ({}, juce::dontSendNotification);
    // The trimmed name only selects the wording; "  " gets the generic question, while "Demo" is
    // quoted untrimmed.
    messageLabel.setText (Pimbra::trimWhiteSpace (displayName).isNotEmpty()
                              ? "Save changes to \"" + displayName + "\" before loading another project?"
                              : juce::String ("Save this unsaved project before loading another project?"),
                          juce::dontSendNotification);

    DialogCard::showOverParent (*this);
    // The dialog takes the focus itself because the choice mode has no text field.
    grabKeyboardFocus();
    repaint();
}

void ProjectDirtyOverlay::clearCallbacks()
{
    onSaveAndLoad = nullptr;
    onSaveCopyAndLoad = nullptr;
    onDiscardAndLoad = nullptr;
}

void ProjectDirtyOverlay::dismiss()
{
    setVisible (false);
    clearCallbacks();
}

void ProjectDirtyOverlay::saveAndLoad()
{
    // With no callback the click does nothing and the dialog stays open.
    if (onSaveAndLoad == nullptr)
        return;

    // A copy: the callback may show this dialog again with new callbacks.
    const auto callback = onSaveAndLoad;
    const auto error = callback();

    // On failure the dialog stays open in the choice mode, with the text in its bottom error row.
    if (error.isNotEmpty())
        errorLabel.setText (error, juce::dontSendNotification);
    else
        dismiss();
}

void ProjectDirtyOverlay::showSaveAsForm()
{
    // Set before resized so that it shows the form children and hides the choice ones.
    mode = 1;
    titleText = "Save Project As";
    messageLabel.setText ({}, juce::dontSendNotification);
    // The field starts with the name proposed to show; edits are not written back to projectName.
    nameEditor.setText (projectName, false);
    errorLabel.setText ({}, juce::dontSendNotification);
    resized();
    // Only once the form has its width: the choice gives the field none, and wrapping a long word at no width puts
    // each letter on a line of its own (0.2 s for one word of 1,024 letters, against 10 ms in the form).
    descriptionField.show (projectDescription);
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
    repaint();
}

void ProjectDirtyOverlay::confirmSaveCopy()
{
    // Trimmed, so a name made only of spaces is refused before the callback runs.
    const auto name = Pimbra::trimWhiteSpace (nameEditor.getText());
    if (name.isEmpty())
    {
        errorLabel.setText ("Project name required.", juce::dontSendNotification);
        return;
    }

    if (onSaveCopyAndLoad == nullptr)
        return;

    const auto callback = onSaveCopyAndLoad;
    // A copy of the callback, as in saveAndLoad; the callback gets the trimmed name and the
    // description from descriptionField.
    const auto error = callback (name, descriptionField.descriptionToSave());

    if (error.isNotEmpty())
        errorLabel.setText (error, juce::dontSendNotification);
    else
        dismiss();
}

void ProjectDirtyOverlay::discardAndLoad()
{
    // Moved out and cleared before running, so the callback can call show and install new
    // callbacks without this call clearing them.
    auto action = std::move (onDiscardAndLoad);
    setVisible (false);
    clearCallbacks();

    if (action != nullptr)
        action();
}

void ProjectDirtyOverlay::clearError()
{
    // In the choice mode a save error stays until the next show or the next attempt.
    if (mode == 1)
        errorLabel.setText ({}, juce::dontSendNotification);
}

bool ProjectDirtyOverlay::keyPressed (const juce::KeyPress& key)
{
    // In the choice mode onReturn is null, so plain Return is left unhandled and no choice is made
    // for the user.
    return DialogCard::handlePlainKeys (
        key,
        [this] { dismiss(); },
        mode == 1 ? std::function<void()> ([this] { confirmSaveCopy(); }) : nullptr);
}

juce::Rectangle<int> ProjectDirtyOverlay::getCardBounds() const
{
    // Example: a 1000 x 600 parent gives 690 x 220 in the choice mode and 560 x 380 in the form.
    // The choice card is always 220 high because its minimum and maximum match.
    return DialogCard::centredCard (getLocalBounds(), 360, mode == 1 ? 560 : 690, 220, mode == 1 ? 380 : 220);
}

void ProjectDirtyOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    // No titleRight is given because this header holds no buttons, so the title runs to 25 px from
    // the card's right.
    DialogCard::paintCard (g, getLocalBounds(), card, titleText, 23.0f);
    DialogCard::paintOutline (g, card);
}

void ProjectDirtyOverlay::resized()
{
    const auto choosing = mode == 0;
    messageLabel.setVisible (choosing);
    saveAsButton.setVisible (choosing);
    discardAndLoadButton.setVisible (choosing);
    for (auto* formChild : std::initializer_list<juce::Component*> { &nameLabel,
                                                                     &nameEditor,
                                                                     &descriptionLabel,
                                                                     &descriptionEditor,
                                                                     &saveCopyAndLoadButton })
        formChild->setVisible (! choosing);
    // Save & Load appears only in the choice mode, and only when saving to the current file is
    // possible.
    saveAndLoadButton.setVisible (choosing && canSaveToCurrentFile);
    cancelButton.setVisible (true);
    errorLabel.setVisible (true);

    auto card = getCardBounds();
    card.removeFromTop (DialogCard::headerHeight);
    auto body = card.reduced (25, 18);

    // Buttons are 32 high, one pixel below the top of their 34 px row, placed from the right.
    const auto placeFromRight = [] (juce::Rectangle<int>& row, juce::Component& button, int width)
    { button.setBounds (row.removeFromRight (width).withTrimmedTop (1).withHeight (32)); };

    if (choosing)
    {
        // In the choice mode the error row is at the very bottom, below the button row.
        errorLabel.setBounds (body.removeFromBottom (22));
        body.removeFromBottom (12);
        auto row = body.removeFromBottom (34);
        body.removeFromBottom (18);

        placeFromRight (row, cancelButton, 82);
        row.removeFromRight (10);
        placeFromRight (row, discardAndLoadButton, 136);
        row.removeFromRight (10);
        // Three buttons with their gaps take 82 + 10 + 136 + 10 + 104 = 342 px; Save & Load adds
        // 10 + 118 for 470 px.
        placeFromRight (row, saveAsButton, 104);

        if (canSaveToCurrentFile)
        {
            row.removeFromRight (10);
            placeFromRight (row, saveAndLoadButton, 118);
        }
        else
        {
            saveAndLoadButton.setBounds ({});
        }

        // The message takes the top 54 px of what remains above the buttons.
        messageLabel.setBounds (body.removeFromTop (54));
        return;
    }

    // In the form the buttons sit at the bottom of the body and the fields are stacked from the
    // top, with the error row under the description.
    auto row = body.removeFromBottom (34);
    placeFromRight (row, cancelButton, 82);
    row.removeFromRight (10);
    placeFromRight (row, saveCopyAndLoadButton, 158);
    body.removeFromBottom (18);

    // At the 380 px maximum the body is 380 - 55 - 36 = 289 px; the buttons and their gap leave
    // 237 px, and the rows below take 18 + 4 + 34 + 12 + 18 + 4 + 116 + 8 + 22 = 236 px.
    nameLabel.setBounds (body.removeFromTop (18));
    body.removeFromTop (4);
    nameEditor.setBounds (body.removeFromTop (34));
    body.removeFromTop (12);
    descriptionLabel.setBounds (body.removeFromTop (18));
    body.removeFromTop (4);
    descriptionEditor.setBounds (body.removeFromTop (116));
    body.removeFromTop (8);
    errorLabel.setBounds (body.removeFromTop (22));
}
