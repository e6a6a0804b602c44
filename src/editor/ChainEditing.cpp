#include "editor/ChainEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/StagedEditRules.h"

ChainEditing::ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void ChainEditing::loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);

        if (! processor.session.loadChainSlot (slot, moveHostParameter, keepStaged, resetUndo))
            return;
    }

    editor.refreshEditingViews();

    if (! keepStaged && editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

void ChainEditing::clickChainSlot (int slot)
{
    const auto wasStaged = processor.session.isStaged();

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);

        if (! processor.session.clickChainSlot (slot))
            return;
    }

    editor.refreshEditingViews();

    if (! wasStaged && editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

void ChainEditing::selectSection (int section, bool moveHostParameter)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.selectSection (section, moveHostParameter);
    }

    editor.refreshEditingViews();
}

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
        editor.chainStrip->setPatterns (processor.liveEngine.getActiveChain());
        editor.chainStrip->setSelectedSlot (processor.session.getSelectedSlot());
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
    // A click on the slot shown also opens the browser for it; the session decides what the click changes.
    const auto wasShown = slot == processor.session.getSelectedSlot();
    clickChainSlot (slot);

    if (wasShown)
        editor.openPatternBrowser (slot, -1, "Select Pattern");
}

void ChainEditing::handleChainEditStarting()
{
    // The grid's pattern goes into its slot first, and the strip makes its edit on the chain that holds it.
    processor.session.flushPendingEdits();

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setPatterns (processor.liveEngine.getActiveChain());
}

void ChainEditing::handleChainEdited()
{
    if (editor.chainStrip == nullptr)
        return;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.applyChainEdit (editor.chainStrip->getLastEditOrigins(),
                                          editor.chainStrip->getSelectedSlot());
    }

    editor.refreshEditingViews();
}

void ChainEditing::renameSlotWithDialog (int slot) { renameSlotWithDialog (processor.session.targetOfSlot (slot)); }

void ChainEditing::renameSlotWithDialog (const EditSession::SlotTarget& target)
{
    if (editor.nameDialog == nullptr)
        return;

    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (target.section, (int) project.sections.size())
        || ! juce::isPositiveAndBelow (target.slot, (int) project.sections[(size_t) target.section].sequence.size()))
        return;

    const auto& pattern = project.sections[(size_t) target.section].sequence[(size_t) target.slot];
    auto initialName = juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size());

    if (initialName.isEmpty())
        initialName = "Slot " + juce::String (target.slot + 1);

    // The dialog renames the slot it opened for, in its own section, whatever becomes active before the confirm.
    editor.nameDialog->onNameConfirmed = [this, target] (const juce::String& name)
    {
        EditSession::SlotActionOutcome outcome;

        {
            const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
            outcome = processor.session.renameSlot (target, name);
        }

        if (showOutcome (outcome))
            editor.refreshEditingViews();
    };
    editor.nameDialog->show ("Rename Pattern", "Rename", "PATTERN NAME", initialName);
    editor.layoutContent();
}

void ChainEditing::renameSlot (int slot, const juce::String& name)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);

        if (! processor.session.renameSlot (slot, name))
            return;
    }

    editor.refreshEditingViews();
}

void ChainEditing::slotMenuOpened (int slot) { menuTarget = processor.session.targetOfSlot (slot); }

EditSession::SlotTarget ChainEditing::menuTargetFor (int slot) const
{
    if (menuTarget.has_value() && menuTarget->slot == slot)
        return *menuTarget;

    return processor.session.targetOfSlot (slot);
}

void ChainEditing::deleteSlot (const EditSession::SlotTarget& target)
{
    EditSession::SlotActionOutcome outcome;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        outcome = processor.session.deleteSlot (target);
    }

    showOutcome (outcome);
    editor.refreshEditingViews();
}

bool ChainEditing::showOutcome (EditSession::SlotActionOutcome outcome)
{
    if (outcome == EditSession::SlotActionOutcome::gone)
        editor.showStatusMessage (EditSession::slotGoneMessage, EditorPalette::warning);

    return outcome == EditSession::SlotActionOutcome::done;
}
