#include "editor/ChainEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

ChainEditing::ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void ChainEditing::selectSection (int section) { processor.session.selectSection (section); }

void ChainEditing::refreshSectionControls()
{
    const auto session = processor.session.getFields();
    const auto staged = session.patternBufferDirty;

    for (auto* button : { editor.writeButton.get(), editor.revertButton.get() })
    {
        if (button != nullptr)
        {
            button->setEnabled (staged);
            button->setAlpha (staged ? 1.0f : 0.45f);
        }
    }

    if (editor.chainStrip == nullptr)
        return;

    editor.chainStrip->setEditedSlots (
        processor.session.getEditedSlots ((int) editor.chainStrip->getPatterns().size()));
}

void ChainEditing::refreshSongRow()
{
    // Only reads: every intent leaves a chain with at least one slot and a selected slot inside it.
    if (editor.chainStrip != nullptr)
    {
        const auto modelBefore = shownChain.target.model;
        shownChain = processor.session.getShownChain();

        // A drag goes on through a refresh of the same song (the host's groove automation), but a restore or another
        // replacement of the song ends it, whatever the chain shown looks like: its slots named the song before.
        if (shownChain.target.model != modelBefore)
        {
            editor.chainStrip->endDrag();
            hidePatternDragFeedback();
        }

        editor.chainStrip->setPatterns (shownChain.chain);
        editor.chainStrip->setSelectedSlot (shownChain.selectedSlot);
    }

    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->setProject (processor.liveEngine.getSectionedProject());

    refreshSectionControls();
}

void ChainEditing::hidePatternDragFeedback()
{
    if (editor.chainStrip != nullptr && editor.chainStrip->isDragOverExternal())
        editor.chainStrip->setDragOverExternal (false);

    if (editor.dragGhost != nullptr && editor.dragGhost->isVisible())
        editor.dragGhost->setVisible (false);
}

void ChainEditing::handleSlotClicked (int slot)
{
    // The session decides what the click changes, and whether it asks for the browser.
    const auto click = processor.session.clickSlot (slot);

    if (click.opensBrowser)
        editor.libraryWiring.openPatternBrowser (PatternBrowserContext { click.browserTarget, "Select Pattern" }, -1);
}

void ChainEditing::handleChainEdited()
{
    if (editor.chainStrip == nullptr)
        return;

    // The strip's indices name the chain it was shown: the session checks that it is still that one.
    const auto outcome = processor.session.applyChainEdit (shownChain,
                                                           editor.chainStrip->getLastEditOrigins(),
                                                           editor.chainStrip->getSelectedSlot());

    if (outcome == EditSession::SectionEditOutcome::gone)
    {
        editor.showStatusMessage (EditSession::sectionGoneMessage, EditorPalette::warning);
        refreshSongRow();
    }
}

void ChainEditing::renameSlotWithDialog (int slot) { renameSlotWithDialog (processor.session.targetOfSlot (slot)); }

void ChainEditing::renameSlotWithDialog (const EditSession::SlotTarget& target)
{
    if (editor.nameDialog == nullptr)
        return;

    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (target.section, (int) project.sections.size())
        || ! juce::isPositiveAndBelow (target.slot, (int) project.sections[(size_t) target.section].sequence.size()))
    {
        showOutcome (EditSession::SlotActionOutcome::gone);
        return;
    }

    const auto& pattern = project.sections[(size_t) target.section].sequence[(size_t) target.slot];
    auto initialName = juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size());

    if (initialName.isEmpty())
        initialName = "Slot " + juce::String (target.slot + 1);

    // The dialog renames the slot it opened for, in its own section, whatever becomes active before the confirm.
    editor.nameDialog->onNameConfirmed = [this, target] (const juce::String& name)
    { showOutcome (processor.session.renameSlot (target, name)); };
    editor.nameDialog->show ("Rename Pattern", "Rename", "PATTERN NAME", initialName);
    editor.layoutContent();
}

void ChainEditing::slotMenuOpened (int slot) { menuTarget = processor.session.targetOfSlot (slot); }

EditSession::PlacementTarget ChainEditing::deleteAllTargetOfMenu() const
{
    const auto openedFor = menuTarget.has_value() ? *menuTarget : processor.session.targetOfSlot (-1);
    EditSession::PlacementTarget target;
    target.kind = EditSession::PlacementTarget::chooseOne;
    target.section = openedFor.section;
    target.model = openedFor.model;
    return target;
}

EditSession::SlotTarget ChainEditing::menuTargetFor (int slot) const
{
    if (menuTarget.has_value() && menuTarget->slot == slot)
        return *menuTarget;

    return processor.session.targetOfSlot (slot);
}

void ChainEditing::deleteSlot (const EditSession::SlotTarget& target)
{
    showOutcome (processor.session.deleteSlot (target));
}

void ChainEditing::copySlot (const EditSession::SlotTarget& target)
{
    showOutcome (processor.session.copySlot (target));
}

bool ChainEditing::showOutcome (EditSession::SlotActionOutcome outcome)
{
    if (outcome == EditSession::SlotActionOutcome::gone)
        editor.showStatusMessage (EditSession::slotGoneMessage, EditorPalette::warning);

    return outcome == EditSession::SlotActionOutcome::done;
}
