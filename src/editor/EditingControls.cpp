/*
 * Builds the window's section and chain editing controls and keeps them current.
 * buildEditingControls makes the two strips, their captions and the Write and Revert staging
 * buttons, stores them in the editor, and routes each strip hook to the editor or to its
 * chainEditing, sectionEditing, patternPlacement or userPatterns helpers. The slot menu's hooks
 * resolve their slot through chainEditing.menuTargetFor, so a choice acts on the slot the menu
 * opened for. The timer then calls readStripHints and refreshPlayingSlot, which read the strips
 * and the processor's atomics and change only what the strips show.
 */
#include "editor/EditingControls.h"

#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorButtonLookAndFeel.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

namespace
{
void styleCaption (juce::Label& caption, const juce::String& text)
{
    // Set without notification, so a caption's text change fires no label listener.
    caption.setText (text, juce::dontSendNotification);
    caption.setFont (juce::Font (9.0f));
    caption.setColour (juce::Label::textColourId, juce::Colour (0x4cffffff));
    caption.setJustificationType (juce::Justification::centredRight);
}

// Text colour is the same on and off, so only the fill changes with the toggle state; the caller
// takes ownership of the returned button.
std::unique_ptr<juce::TextButton> makeStagingButton (const juce::String& text, juce::Colour textColour)
{
    auto button = std::make_unique<juce::TextButton> (text);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff30364a));
    button->setColour (juce::TextButton::textColourOffId, textColour);
    button->setColour (juce::TextButton::textColourOnId, textColour);
    button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Disabled, the button is faded by its own alpha alone.
    EditorButtonLookAndFeel::setFadedByAlphaAlone (*button);
    return button;
}
} // namespace

EditingControls::EditingControls (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire)
    : editor (owner), processor (processorToWire)
{
}

void EditingControls::buildEditingControls()
{
    // The strips are created before the closing refreshSongRow, which skips a strip that is still
    // null and would then leave it empty.
    styleCaption (editor.sectionsCaption, "SECTIONS");
    editor.addAndMakeVisible (editor.sectionsCaption);

    editor.sectionStrip = std::make_unique<SectionStripComponent>();
    editor.addAndMakeVisible (*editor.sectionStrip);
    editor.sectionStrip->onSectionClicked = [this] (int section) { editor.selectSection (section); };
    editor.sectionStrip->onSectionMoved = [this] (int from, int to) { editor.moveSection (from, to); };
    editor.sectionStrip->onAddSection = [this] { editor.addSection(); };
    editor.sectionStrip->onRenameSection = [this] (int section)
    { editor.sectionEditing.renameSectionWithDialog (section); };
    editor.sectionStrip->onDuplicateSection = [this] (int section) { editor.duplicateSection (section); };
    editor.sectionStrip->onClearSection = [this] (int section) { editor.clearSectionWithBrowser (section); };
    editor.sectionStrip->onDeleteSection = [this] (int section) { editor.deleteSectionWithConfirmation (section); };

    editor.writeButton = makeStagingButton ("Write", EditorPalette::accent);
    // Not recursive: the editor gets the mouse events of the button itself as well as the button's
    // own handling.
    editor.writeButton->addMouseListener (&editor, false);
    editor.writeButton->onClick = [this] { editor.writeStagedEdits(); };
    editor.addAndMakeVisible (*editor.writeButton);

    editor.revertButton = makeStagingButton ("Revert", EditorPalette::warning);
    editor.revertButton->addMouseListener (&editor, false);
    editor.revertButton->onClick = [this] { editor.revertStagedEdits(); };
    editor.addAndMakeVisible (*editor.revertButton);

    styleCaption (editor.chainCaption, "CHAIN");
    editor.addAndMakeVisible (editor.chainCaption);

    editor.chainStrip = std::make_unique<SongRowComponent>();
    editor.addAndMakeVisible (*editor.chainStrip);
    editor.chainStrip->onSlotClicked = [this] (int slot) { editor.handleSlotClicked (slot); };
    // Chain edits go to the chainEditing helper, which checks them against the chain it showed,
    // while a plain slot click goes to the editor.
    editor.chainStrip->onChainEdited = [this] { editor.chainEditing.handleChainEdited(); };
    editor.chainStrip->onSlotDragMove = [this] (int slot, juce::Point<int> screen)
    { editor.sectionEditing.handleSlotDragMove (slot, screen); };
    editor.chainStrip->onSlotDropOutside = [this] (int slot, juce::Point<int> screen)
    { return editor.dropPatternOnSection (slot, screen); };
    editor.chainStrip->onSlotDragEnd = [this] { editor.sectionEditing.handleSlotDragEnd(); };
    // The slot menu's choices act on the slot it opened for, by its section, not on whatever became active since.
    editor.chainStrip->onSlotMenuOpened = [this] (int slot) { editor.chainEditing.slotMenuOpened (slot); };
    editor.chainStrip->onRenameSlot = [this] (int slot)
    { editor.chainEditing.renameSlotWithDialog (editor.chainEditing.menuTargetFor (slot)); };
    editor.chainStrip->onDeleteSlot = [this] (int slot)
    { editor.chainEditing.deleteSlot (editor.chainEditing.menuTargetFor (slot)); };
    editor.chainStrip->onReplaceSlot = [this] (int slot)
    { editor.patternPlacement.replaceSlotWithBrowser (editor.chainEditing.menuTargetFor (slot)); };
    editor.chainStrip->onCopySlot = [this] (int slot)
    { editor.chainEditing.copySlot (editor.chainEditing.menuTargetFor (slot)); };
    editor.chainStrip->onSavePatternSlot = [this] (int slot)
    {
        // The save hook does nothing while the editor has no user pattern helper.
        if (editor.userPatterns != nullptr)
            editor.userPatterns->showSavePatternDialog (editor.chainEditing.menuTargetFor (slot));
    };
    // Delete All opens the browser to pick one pattern for the chain of the section the menu
    // opened for.
    editor.chainStrip->onDeleteAll = [this]
    { editor.patternPlacement.chooseOnePatternWithBrowser (editor.chainEditing.deleteAllTargetOfMenu()); };
    editor.chainStrip->onAddClicked = [this] { editor.addToChainWithBrowser(); };

    // Edits staged before the window opened (or before the host closed it) stay staged: the window only shows them.
    editor.chainEditing.refreshSongRow();
}

void EditingControls::readStripHints (bool overlayVisible, juce::String& sectionHint, juce::String& chainHint)
{
    // Under an open panel both hovers are cleared and the hint strings are left as the caller
    // passed them.
    if (overlayVisible)
    {
        if (editor.sectionStrip != nullptr)
            editor.sectionStrip->clearHover();

        if (editor.chainStrip != nullptr)
            editor.chainStrip->clearHover();

        return;
    }

    // Each hint is written only when its strip exists, so a missing strip keeps the caller's
    // value.
    if (editor.sectionStrip != nullptr)
        sectionHint = editor.sectionStrip->getHoverText();

    if (editor.chainStrip != nullptr)
        chainHint = editor.chainStrip->getHoverText();
}

// Marks the playing slot only while the host plays, the slot is set (0 or more) and the playing
// section is the active one; for example host playing, slot 2, playing section 1, active section 1
// marks slot 2 at the current bar progress.
void EditingControls::refreshPlayingSlot (bool hostPlaying)
{
    if (editor.chainStrip == nullptr)
        return;

    // The three atomics are loaded one by one on the message thread; the audio side writes them.
    const auto slot = processor.playingChainSlot.load();
    const auto section = processor.playingSectionIndex.load();

    // The strip shows the active section's chain; a slot of another section is not its to mark.
    if (hostPlaying && slot >= 0 && section == processor.liveEngine.getActiveSectionIndex())
    {
        editor.chainStrip->setPlayingSlot (slot, processor.barProgress.load());
        return;
    }

    // Clears the mark only when one is shown, so an idle timer tick does not call the strip again;
    // progress within 0.0001 of zero counts as none.
    if (editor.chainStrip->getPlayingSlot() != -1 || std::abs (editor.chainStrip->getPlayingProgress()) > 0.0001f)
        editor.chainStrip->setPlayingSlot (-1, 0.0f);
}
