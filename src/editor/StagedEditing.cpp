#include "editor/StagedEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

StagedEditing::StagedEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

std::optional<SongMode::SectionedProject> StagedEditing::stagedBaseline() const
{
    return processor.session.getStagedBaseline();
}

SlotReferenceMap StagedEditing::slotReferences() const { return processor.session.getSlotReferences(); }

void StagedEditing::refreshStrips()
{
    if (editor.chainStrip != nullptr)
    {
        editor.chainStrip->setPatterns (processor.liveEngine.getActiveChain());
        editor.chainStrip->setSelectedSlot (processor.session.getSelectedSlot());
    }

    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->setProject (processor.liveEngine.getSectionedProject());

    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::beginStagedEdit()
{
    processor.session.beginStagedEdit();
    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::updateStagedEditState()
{
    processor.session.updateStagedEditState();
    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::flushPendingEdits()
{
    processor.session.flushPendingEdits();
    refreshStrips();
}

void StagedEditing::endStagedEdit (bool resetUndo)
{
    processor.session.endStagedEdit (resetUndo);
    editor.chainEditing.refreshSectionControls();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

void StagedEditing::writeStagedEdits()
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.writeStagedEdits();
    }

    editor.refreshEditingViews();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    editor.showStatusMessage ("Status: Project changes written", EditorPalette::accent);
}

void StagedEditing::revertStagedEdits()
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.revertStagedEdits();
    }

    editor.refreshEditingViews();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    editor.showStatusMessage ("Status: Project changes reverted", EditorPalette::warning);
}

void StagedEditing::handlePatternEdited()
{
    if (editor.applyingState || editor.writeButton == nullptr)
        return;

    processor.session.finishPatternEdit();
    refreshStrips();
}

void StagedEditing::stageGrooveEdit()
{
    if (editor.applyingState || editor.writeButton == nullptr || processor.session.isPushingParameters())
        return;

    processor.session.stageGrooveEdit();
    refreshStrips();
}

void StagedEditing::stageFillChange()
{
    // The fill changes the pattern in the grid, so it is staged exactly as a grid edit is.
    handlePatternEdited();
}

//==============================================================================
void StagedEditing::applyProjectJson (const SongMode::SectionedProject& project)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    const EditTransaction action (processor);
    processor.session.flushPendingEdits();

    auto copy = project;
    copy.normalise();

    for (auto& section : copy.sections)
        if (section.sequence.empty())
            section.sequence = { makeInitPattern() };

    processor.session.applySectionEdit (copy, {}, true);
    editor.refreshEditingViews();
    finishJsonApply();
}

void StagedEditing::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    processor.session.flushPendingEdits();
    processor.session.beginStagedEdit();
    renameActiveSection (sectionName);

    auto copy = chain;

    if (copy.empty())
        copy = { makeInitPattern() };

    eraseSlotReferencesOfSection (processor.session.fields (action).slotReferences, live.getActiveSectionIndex());
    processor.edits.setActiveChain (copy);
    processor.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    processor.edits.setSelectedSlot (0);
    processor.session.loadChainSlot (0, true, true, false);
    editor.refreshEditingViews();
    finishJsonApply();
}

void StagedEditing::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    processor.session.flushPendingEdits();
    processor.session.beginStagedEdit();
    renameActiveSection (sectionName);

    eraseSlotReferencesOfSection (processor.session.fields (action).slotReferences, live.getActiveSectionIndex());
    processor.edits.loadPattern (pattern);
    processor.edits.setSelectedPatternIndex (-1);
    processor.edits.setActiveChain ({ pattern });
    processor.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    processor.edits.setSelectedSlot (0);
    processor.session.loadChainSlot (0, true, true, false);
    editor.refreshEditingViews();
    finishJsonApply();
}

void StagedEditing::renameActiveSection (const juce::String& name)
{
    if (name.isEmpty())
        return;

    auto project = processor.liveEngine.getSectionedProject();

    if (project.sections.empty())
        return;

    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, juce::jmax (0, project.activeSectionIndex));
    auto section = project.sections[(size_t) active];
    section.name = name;
    processor.edits.setSection (active, section);
    processor.edits.setActiveSectionName (name);
}

void StagedEditing::finishJsonApply()
{
    if (processor.session.getSelectedSlot() < 0)
        processor.session.endStagedEdit (false);
    else
        processor.session.loadChainSlot (processor.session.getSelectedSlot(), false, false, false);

    processor.session.recordUndoSnapshot();
    editor.refreshEditingViews();

    // The imported state is what the dirty check compares against from now on.
    if (editor.projectFiles != nullptr)
        editor.projectFiles->markProjectSaved();

    editor.showStatusMessage ("Status: JSON applied", EditorPalette::accent);
}
