/*
 * A modal card for the local project library: saved projects are listed on the left, with name and
 * description fields on the right and Save, Load, Delete and Close in the header. The owner fills
 * it through setProjects and setCurrentProject. It receives the user's choices through the hooks
 * onSaveProject, onLoadProject, onDeleteProject and onOpenProjectsFolder, so the panel itself
 * never touches files. setProjects rebuilds rowButtons and rowMarkers alongside entries, so
 * selectedIndex names the same project in all three. A confirming flag hides the header actions
 * and shows a confirm row with a stored pendingAction, which Return or Confirm runs and Escape or
 * Cancel drops. resized and paint derive the card and column split the same way, so the painted
 * caption and divider line up with the laid-out controls.
 */
#include "editor/components/ProjectLibraryOverlay.h"

#include "editor/components/OverlayStyling.h"
#include "editor/dialogs/DialogCard.h"
#include "model/WhiteSpace.h"

namespace
{
const juce::Colour accentText (0xff8bd5ca);
const juce::Colour errorText (0xffed8796);
const juce::Colour plainText (0xffcad3f5);
const juce::Colour captionText (0xffa5adcb);
const juce::Colour buttonFace (0xff24273a);

// True only when Shift, Ctrl and Alt are all up; keyPressed returns false for any modified key so
// it can be handled elsewhere.
bool hasNoModifier (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

void styleFieldLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, captionText);
    label.setFont (juce::Font (12.0f, juce::Font::bold));
}

/** Takes height px from the top of area, at most what is left. */
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop (juce::jmin (height, area.getHeight()));
}
} // namespace

ProjectLibraryOverlay::ProjectLibraryOverlay()
{
    styleFieldLabel (nameLabel, "Name");
    DialogCard::styleFieldLabel (descriptionLabel); // its text is the description field's

    styleOverlayTextEditor (nameEditor);
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setIndents (10, 5);
    // Return saves from the single-line name field, while the description field is set to take
    // Return as a new line instead.
    nameEditor.onReturnKey = [this] { saveClicked(); };
    nameEditor.onEscapeKey = [this] { hide(); };

    descriptionEditor.setMultiLine (true, true);
    descriptionEditor.setReturnKeyStartsNewLine (true);
    styleOverlayTextEditor (descriptionEditor);
    descriptionEditor.setIndents (10, 6);
    descriptionEditor.onEscapeKey = [this] { hide(); };

    styleButton (saveButton, "Save", buttonFace);
    styleButton (loadButton, "Load", buttonFace);
    styleButton (deleteButton, "Delete", buttonFace);
    styleButton (confirmButton, "Confirm", buttonFace);
    styleButton (cancelButton, "Cancel", buttonFace);
    styleButton (closeButton, "Close", buttonFace);
    // This must come after styleButton, which sets both text colours to plainText.
    deleteButton.setColour (juce::TextButton::textColourOffId, errorText);
    deleteButton.setColour (juce::TextButton::textColourOnId, errorText);

    saveButton.onClick = [this] { saveClicked(); };
    loadButton.onClick = [this] { loadClicked(); };
    deleteButton.onClick = [this] { deleteClicked(); };
    confirmButton.onClick = [this] { runConfirmedAction(); };
    cancelButton.onClick = [this] { cancelConfirmation(); };
    closeButton.onClick = [this] { hide(); };

    openFolderLink.setButtonText ("Open Projects Folder");
    // With an empty URL the link opens nothing by itself; the click only reaches the
    // onOpenProjectsFolder hook below.
    openFolderLink.setURL ({});
    openFolderLink.setColour (juce::HyperlinkButton::textColourId, accentText);
    openFolderLink.setFont (juce::Font (11.5f, juce::Font::underlined), false, juce::Justification::centredRight);
    openFolderLink.setTooltip ("Open the project folder in your file manager");
    openFolderLink.onClick = [this]
    {
        // The hook is copied before the call, so the call still runs if the hook reassigns the
        // member; an empty hook does nothing.
        if (auto hook = onOpenProjectsFolder)
            hook();
    };

    emptyLabel.setText ("No saved projects", juce::dontSendNotification);
    emptyLabel.setColour (juce::Label::textColourId, juce::Colour (0xb8a5adcb));
    emptyLabel.setJustificationType (juce::Justification::centred);

    confirmLabel.setColour (juce::Label::textColourId, plainText);
    confirmLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    confirmLabel.setJustificationType (juce::Justification::centredLeft);

    statusLabel.setColour (juce::Label::textColourId, accentText);
    statusLabel.setFont (juce::Font (12.0f, juce::Font::bold));

    listViewport.setScrollBarsShown (true, false);
    listViewport.setViewedComponent (&listContent, false);

    for (juce::Component* child : std::initializer_list<juce::Component*> { &nameLabel,
                                                                            &nameEditor,
                                                                            &descriptionLabel,
                                                                            &descriptionEditor,
                                                                            &saveButton,
                                                                            &listViewport,
                                                                            &openFolderLink,
                                                                            &emptyLabel,
                                                                            &loadButton,
                                                                            &deleteButton,
                                                                            &confirmLabel,
                                                                            &confirmButton,
                                                                            &cancelButton,
                                                                            &statusLabel,
                                                                            &closeButton })
        addAndMakeVisible (child);

    setWantsKeyboardFocus (true);
    // The panel starts hidden, and with no entries yet updateControlStates shows emptyLabel and
    // disables Load and Delete.
    setVisible (false);
    updateControlStates();
}

ProjectLibraryOverlay::~ProjectLibraryOverlay()
{
    // pendingAction may hold a lambda capturing this, so it is dropped first; the viewport is
    // detached without deleting listContent, which is a member.
    pendingAction = nullptr;
    listViewport.setViewedComponent (nullptr, false);
    rowButtons.clear();
    rowMarkers.clear();
}

void ProjectLibraryOverlay::styleButton (juce::TextButton& button, const juce::String& text, juce::Colour colour)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, colour);
    // The pressed face is 6% brighter. showConfirmation calls this again on confirmButton, which
    // resets its text colours before the destructive colour is applied.
    button.setColour (juce::TextButton::buttonOnColourId, colour.brighter (0.06f));
    button.setColour (juce::TextButton::textColourOffId, plainText);
    button.setColour (juce::TextButton::textColourOnId, plainText);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

//==============================================================================
void ProjectLibraryOverlay::setProjects (std::vector<ProjectLibraryEntry> newEntries, const juce::File& fileToSelect)
{
    entries = std::move (newEntries);
    // Selection is cleared and then restored by exact full-path match, first match winning; an
    // empty fileToSelect leaves nothing selected.
    selectedIndex = -1;

    if (fileToSelect.getFullPathName().isNotEmpty())
        for (size_t index = 0; index < entries.size(); ++index)
            if (entries[index].file.getFullPathName() == fileToSelect.getFullPathName())
            {
                selectedIndex = (int) index;
                break;
            }

    // Old rows are deleted and listContent emptied before new ones are added, so row i always
    // belongs to entries[i].
    rowButtons.clear();
    rowMarkers.clear();
    listContent.removeAllChildren();

    for (size_t index = 0; index < entries.size(); ++index)
    {
        auto* button = rowButtons.add (std::make_unique<juce::TextButton> (entries[index].name));
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        // Each row captures its own index by value, so a click selects that entry until the next
        // setProjects rebuilds the rows.
        button->onClick = [this, row = (int) index] { selectProject (row); };
        listContent.addAndMakeVisible (button);

        auto* marker = rowMarkers.add (std::make_unique<juce::Label>());
        marker->setText (juce::String::charToString ((juce::juce_wchar) 0x25cf), juce::dontSendNotification);
        marker->setColour (juce::Label::textColourId, juce::Colour (0xfff5a97f));
        marker->setFont (juce::Font (14.0f, juce::Font::bold));
        marker->setJustificationType (juce::Justification::centred);
        marker->setBorderSize ({}); // the 16 px box holds the dot only without the label's default border
        // The marker lets clicks through, so pressing the dot still presses the row button beneath
        // it.
        marker->setInterceptsMouseClicks (false, false);
        listContent.addAndMakeVisible (marker);
    }

    // Colours need selectedIndex, layout needs the new rows, and control states need both the
    // selection and the entry count.
    updateRowColours();
    layoutRows();
    showSelectedDetails();
    updateControlStates();
}

void ProjectLibraryOverlay::setCurrentProject (const juce::File& file, bool unsaved)
{
    // A file that doesn't exist counts as no current project, and unsaved only counts with a path.
    // For example, a missing file with unsaved true gives "" and false; the early return then
    // skips relayout when nothing changed.
    const auto path = file.existsAsFile() ? file.getFullPathName() : juce::String();
    const auto flag = path.isNotEmpty() && unsaved;

    if (path == currentProjectPath && flag == currentProjectUnsaved)
        return;

    currentProjectPath = path;
    currentProjectUnsaved = flag;
    updateRowColours();
    updateControlStates();
    resized();
    repaint();
}

void ProjectLibraryOverlay::setStatus (const juce::String& text, bool isError)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, isError ? errorText : accentText);
}

void ProjectLibraryOverlay::show()
{
    DialogCard::showOverParent (*this);
    if (isShowing())
        grabKeyboardFocus();
    repaint();
}

void ProjectLibraryOverlay::hide()
{
    // Any pending confirmation is dropped, so the next show opens out of confirm mode.
    confirming = false;
    pendingAction = nullptr;
    setVisible (false);
}

void ProjectLibraryOverlay::showConfirmation (const juce::String& message,
                                              const juce::String& confirmText,
                                              std::function<void()> action,
                                              bool destructive)
{
    confirming = true;
    confirmLabel.setText (message, juce::dontSendNotification);
    // confirmButton is restyled on every call: its label is confirmText, and its text turns
    // errorText when destructive. show() then opens the panel if it is hidden.
    styleButton (confirmButton, confirmText, buttonFace);
    confirmButton.setColour (juce::TextButton::textColourOffId, destructive ? errorText : plainText);
    confirmButton.setColour (juce::TextButton::textColourOnId, destructive ? errorText : plainText);
    pendingAction = std::move (action);
    setStatus ({}, false);
    updateControlStates();
    show();
}

void ProjectLibraryOverlay::cancelConfirmation()
{
    confirming = false;
    pendingAction = nullptr;
    updateControlStates();
    resized();
    repaint();
}

void ProjectLibraryOverlay::runConfirmedAction()
{
    // The action may replace the list or hide the panel: the panel is settled first and not touched after it.
    auto action = std::move (pendingAction);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly
    // before the flags and layout are reset.
    pendingAction = nullptr;
    confirming = false;
    updateControlStates();
    resized();
    repaint();

    if (action != nullptr)
        action();
}

void ProjectLibraryOverlay::saveClicked()
{
    // Save is ignored while a confirmation is pending, since its button and fields are hidden or
    // disabled then.
    if (confirming)
        return;

    // The name is trimmed first, so a name of only spaces is rejected as empty.
    const auto name = Pimbra::trimWhiteSpace (nameEditor.getText());
    if (name.isEmpty())
    {
        setStatus ("Name cannot be empty.", true);
        return;
    }

    const auto description = descriptionField.descriptionToSave();
    if (auto hook = onSaveProject)
        hook (name, description);
}

// Returns a copy of the selected entry, so callers keep it even if a hook replaces entries.
// Returns nothing silently while confirming, or with an error status when no row is selected.
std::optional<ProjectLibraryEntry> ProjectLibraryOverlay::entryForAction()
{
    if (confirming)
        return std::nullopt;

    if (! hasValidSelection())
    {
        setStatus ("Choose a project first.", true);
        return std::nullopt;
    }

    return entries[(size_t) selectedIndex];
}

void ProjectLibraryOverlay::loadClicked()
{
    const auto chosen = entryForAction();
    if (! chosen.has_value())
        return;

    const auto file = chosen->file;
    if (auto hook = onLoadProject)
        hook (file);
}

void ProjectLibraryOverlay::deleteClicked()
{
    const auto chosen = entryForAction();
    if (! chosen.has_value())
        return;

    const auto entry = *chosen;
    // Deletion waits for Confirm. The lambda captures the file rather than the row index, so it
    // acts on that file even if the list is rebuilt meanwhile.
    showConfirmation (
        "Delete \"" + entry.name + "\" from the local project library?",
        "Delete",
        [this, file = entry.file]
        {
            if (auto hook = onDeleteProject)
                hook (file);
        },
        true);
}

void ProjectLibraryOverlay::selectProject (int index)
{
    selectedIndex = index;
    // Clicking any row abandons a pending confirmation, such as a delete waiting for Confirm.
    cancelConfirmation();
    showSelectedDetails();
    updateRowColours();
    updateControlStates();
}

bool ProjectLibraryOverlay::hasValidSelection() const
{
    // An index outside entries, including the -1 set by setProjects, counts as no selection.
    return selectedIndex >= 0 && selectedIndex < (int) entries.size();
}

void ProjectLibraryOverlay::showSelectedDetails()
{
    if (hasValidSelection())
    {
        // The name and description are loaded without change notifications; with no selection both
        // are cleared.
        nameEditor.setText (entries[(size_t) selectedIndex].name, false);
        descriptionField.show (entries[(size_t) selectedIndex].description);
    }
    else
    {
        nameEditor.setText ({}, false);
        descriptionField.show ({});
    }
}

void ProjectLibraryOverlay::updateRowColours()
{
    // The loop runs over rowButtons but also indexes entries and rowMarkers, which setProjects
    // keeps at the same size.
    for (int index = 0; index < rowButtons.size(); ++index)
    {
        const bool current =
            currentProjectPath.isNotEmpty() && entries[(size_t) index].file.getFullPathName() == currentProjectPath;
        const bool selected = index == selectedIndex;

        // The current project's row gets a translucent accent face, less transparent when it is
        // also selected; other rows get opaque dark faces, lighter when selected.
        const auto face = current ? juce::Colour (selected ? 0x4d8bd5caU : 0x338bd5caU)
                                  : juce::Colour (selected ? 0xff343a50U : 0xff24273aU);
        auto* button = rowButtons[index];
        button->setColour (juce::TextButton::buttonColourId, face);
        button->setColour (juce::TextButton::buttonOnColourId, current ? juce::Colour (0x5c8bd5ca) : face);
        const auto text = juce::Colour (selected || current ? 0xfff4f7ff : 0xffcad3f5);
        button->setColour (juce::TextButton::textColourOffId, text);
        button->setColour (juce::TextButton::textColourOnId, text);

        auto* marker = rowMarkers[index];
        // The dot appears only on the current project's row while it is unsaved, and toFront keeps
        // it above the row button drawn at the same place.
        marker->setVisible (current && currentProjectUnsaved);
        if (marker->isVisible())
            marker->toFront (false);
    }
}

void ProjectLibraryOverlay::layoutRows()
{
    // Rows are 18 px narrower than the viewport, and at least 1 px wide.
    const auto rowWidth = juce::jmax (1, listViewport.getWidth() - 18);

    for (int index = 0; index < rowButtons.size(); ++index)
    {
        // Rows sit 34 px apart with 28 px buttons. The 16 px marker sits 2 px inside the row's
        // right end; for a 250 px viewport the rows are 232 wide and the marker spans x 214 to
        // 230.
        rowButtons[index]->setBounds (0, 34 * index, rowWidth, 28);
        rowMarkers[index]->setBounds (rowWidth - 18, 34 * index + 2, 16, 16);
    }

    // The content is at least as tall as the viewport; ten rows need 340 px.
    listContent.setSize (rowWidth, juce::jmax (listViewport.getHeight(), 34 * rowButtons.size()));
}

void ProjectLibraryOverlay::updateControlStates()
{
    listViewport.setVisible (! entries.empty());
    emptyLabel.setVisible (entries.empty());

    // While confirming, the header actions are hidden and both fields are disabled; Load and
    // Delete are otherwise enabled only when a row is selected.
    saveButton.setVisible (! confirming);
    saveButton.setEnabled (! confirming);
    nameEditor.setEnabled (! confirming);
    descriptionEditor.setEnabled (! confirming);
    loadButton.setVisible (! confirming);
    deleteButton.setVisible (! confirming);
    loadButton.setEnabled (hasValidSelection());
    deleteButton.setEnabled (hasValidSelection());

    confirmLabel.setVisible (confirming);
    confirmButton.setVisible (confirming);
    cancelButton.setVisible (confirming);
    closeButton.setVisible (true);
    openFolderLink.setVisible (true);
}

//==============================================================================
bool ProjectLibraryOverlay::keyPressed (const juce::KeyPress& key)
{
    if (! hasNoModifier (key))
        return false;

    // Escape backs out one level: first a pending confirmation, then the panel itself.
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (confirming)
            cancelConfirmation();
        else
            hide();
        return true;
    }

    // Return acts here only while confirming; otherwise it falls through, and in the name field
    // its onReturnKey saves.
    if (key.getKeyCode() == juce::KeyPress::returnKey && confirming)
    {
        runConfirmedAction();
        return true;
    }

    return false;
}

juce::Rectangle<int> ProjectLibraryOverlay::getCardBounds() const
{
    // The card is 80 px smaller than the panel, clamped to 320–700 wide and 300–520 high, and
    // centred. A 1000×600 panel gives a 700×520 card at (150, 40).
    const auto width = juce::jmin (700, juce::jmax (320, getWidth() - 80));
    const auto height = juce::jmin (520, juce::jmax (300, getHeight() - 80));
    return { (getWidth() - width) / 2, (getHeight() - height) / 2, width, height };
}

void ProjectLibraryOverlay::resized()
{
    const auto card = getCardBounds();

    auto headerRow = card.withHeight (55).reduced (25, 16);
    // Buttons are taken from the right in the order Close, Delete, Load, Save, 64/68/60/60 px wide
    // with 8 px gaps, each clamped to what remains of the 55 px header.
    for (auto* button : { &closeButton, &deleteButton, &loadButton, &saveButton })
    {
        const auto wanted = button == &closeButton ? 64 : (button == &deleteButton ? 68 : 60);
        button->setBounds (headerRow.removeFromRight (juce::jmin (wanted, headerRow.getWidth())));
        headerRow.removeFromRight (juce::jmin (8, headerRow.getWidth()));
    }
    // While confirming, the three actions are also zero-sized, so none of them keeps its old place
    // in the header.
    if (confirming)
        for (auto* button : { &saveButton, &loadButton, &deleteButton })
            button->setBounds ({});

    auto inner = card.withTrimmedTop (55).reduced (22, 18);
    // The left column is a third of the inner width, clamped to 220–250 and never wider than
    // inner. A 700 px card has a 656 px inner width; a third is 218, which is raised to 220.
    const auto leftWidth = juce::jmin (inner.getWidth(), juce::jlimit (220, 250, inner.getWidth() / 3));
    auto leftColumn = inner.removeFromLeft (leftWidth);
    inner.removeFromLeft (juce::jmin (20, inner.getWidth()));
    auto rightColumn = inner;

    const auto linkWidth = juce::jmin (126, leftColumn.getWidth());
    // The link takes the right of the column's top 24 px strip, where paint draws the PROJECTS
    // caption on the left; the list and the empty label share the rest.
    openFolderLink.setBounds (leftColumn.getRight() - linkWidth, leftColumn.getY(), linkWidth, 24);
    leftColumn.removeFromTop (juce::jmin (24, leftColumn.getHeight()));
    listViewport.setBounds (leftColumn);
    emptyLabel.setBounds (leftColumn);
    layoutRows();

    // Status takes the bottom 22 px plus an 8 px gap. While confirming, an 88 px confirm area is
    // taken above it, so the description editor shrinks.
    statusLabel.setBounds (rightColumn.removeFromBottom (juce::jmin (22, rightColumn.getHeight())));
    rightColumn.removeFromBottom (juce::jmin (8, rightColumn.getHeight()));
    takeTop (rightColumn, 4);
    auto confirmArea =
        confirming ? rightColumn.removeFromBottom (juce::jmin (88, rightColumn.getHeight())) : juce::Rectangle<int>();

    nameLabel.setBounds (takeTop (rightColumn, 18));
    takeTop (rightColumn, 4);
    nameEditor.setBounds (takeTop (rightColumn, 32));
    takeTop (rightColumn, 10);
    descriptionLabel.setBounds (takeTop (rightColumn, 18));
    takeTop (rightColumn, 4);
    descriptionEditor.setBounds (rightColumn);

    if (confirming)
    {
        // The confirm area holds a 12 px gap, a 30 px label, a 10 px gap and a 32 px button row.
        // The row is split in halves around a 10 px gap, so 380 px gives 185 px each with Cancel
        // on the left.
        takeTop (confirmArea, 12);
        confirmLabel.setBounds (takeTop (confirmArea, 30));
        takeTop (confirmArea, 10);
        auto buttons = takeTop (confirmArea, 32).reduced (0, 1);
        const auto half = (buttons.getWidth() - 10) / 2;
        cancelButton.setBounds (buttons.removeFromLeft (half));
        buttons.removeFromLeft (10);
        confirmButton.setBounds (buttons);
    }
    else
    {
        confirmLabel.setBounds ({});
        confirmButton.setBounds ({});
        cancelButton.setBounds ({});
    }
}

void ProjectLibraryOverlay::paint (juce::Graphics& g)
{
    // A translucent wash dims the whole panel behind the card.
    g.fillAll (juce::Colour (0xd8070911));

    const auto card = getCardBounds();
    const auto cardF = card.toFloat();
    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (cardF, 6.0f);

    g.setColour (juce::Colour (0xff181926));
    g.fillRoundedRectangle (cardF.withHeight (55.0f), 6.0f);
    // The rectangle from 6 px down to 55 px covers the header's rounded bottom corners, so only
    // its top corners look rounded.
    g.fillRect (card.getX(), card.getY() + 6, card.getWidth(), 49);

    g.setColour (plainText);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawText (titleText,
                juce::Rectangle<int> (card.getX() + 25, card.getY(), card.getWidth() - 50, 55),
                juce::Justification::centredLeft,
                true);

    // This must repeat the inner rectangle and leftWidth from resized, or the caption and divider
    // drift from the controls.
    const auto inner = card.withTrimmedTop (55).reduced (22, 18);
    const auto leftWidth = juce::jmin (inner.getWidth(), juce::jlimit (220, 250, inner.getWidth() / 3));
    g.setColour (captionText);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText ("PROJECTS",
                juce::Rectangle<int> (inner.getX(), inner.getY(), leftWidth, juce::jmin (16, inner.getHeight())),
                juce::Justification::centredLeft,
                true);

    // The divider sits at 22 + leftWidth + 10 from the card's left edge, the middle of the 20 px
    // gap between columns. It is skipped when the card is too short.
    const auto dividerTop = card.getY() + 78, dividerBottom = card.getBottom() - 22;
    if (dividerBottom > dividerTop)
    {
        g.setColour (juce::Colour (0x475b6078));
        g.fillRect (card.getX() + leftWidth + 32, dividerTop, 1, dividerBottom - dividerTop);
    }

    g.setColour (juce::Colour (0xff5b6078));
    // The 2 px outline is drawn 1 px inside the card edge.
    g.drawRoundedRectangle (card.reduced (1).toFloat(), 6.0f, 2.0f);
}
