#include "editor/StagedEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/editing/StagedEditRules.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
float readRaw (const std::atomic<float>* parameter) { return parameter != nullptr ? parameter->load() : 0.0f; }
} // namespace

StagedEditing::StagedEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void StagedEditing::publishStagedState (bool staged) { processor.edits.setStagedEdit (staged, stagedBaseline); }

void StagedEditing::dropStaleStagedBaseline()
{
    if (processor.patternBufferDirty || processor.stagedProjectBaseline.has_value())
        return;

    stagedBaseline.reset();
    slotReferences.clear();
}

void StagedEditing::beginStagedEdit()
{
    dropStaleStagedBaseline();

    // The processor may hold the Revert target of an edit staged while this window did not follow it.
    if (! stagedBaseline.has_value() && processor.patternBufferDirty)
        stagedBaseline = processor.stagedProjectBaseline;

    if (! stagedBaseline.has_value())
        stagedBaseline = processor.liveEngine.getSectionedProject();

    publishStagedState (true);
    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::updateStagedEditState()
{
    dropStaleStagedBaseline();

    if (! stagedBaseline.has_value() && processor.stagedProjectBaseline.has_value())
        stagedBaseline = processor.stagedProjectBaseline;

    if (! stagedBaseline.has_value())
    {
        editor.chainEditing.refreshSectionControls();
        return;
    }

    auto current = processor.liveEngine.getSectionedProject();

    if (! current.sections.empty())
    {
        auto& section =
            current.sections[(size_t) juce::jlimit (0, (int) current.sections.size() - 1, current.activeSectionIndex)];
        section.speed = editor.chainEditing.speedIndexFromParameter();
        section.humanize = readRaw (processor.humanizeParam);
        section.drift = readRaw (processor.driftParam);
        section.chaos = readRaw (processor.chaosParam);
    }

    if (StagedEditRules::sectionsMatchBaseline (current, *stagedBaseline, *processor.liveEngine.getOutputProfiles()))
    {
        stagedBaseline.reset();
        slotReferences.clear();
        publishStagedState (false);
    }
    else
    {
        publishStagedState (true);
    }

    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::mirrorBaselineToProcessor() { publishStagedState (processor.patternBufferDirty); }

void StagedEditing::commitEditedPatternToChain()
{
    if (editor.chainStrip == nullptr)
        return;

    const auto slot = processor.selectedSongSlotIndex;
    auto chain = editor.chainStrip->getPatterns();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return;

    chain[(size_t) slot] = processor.liveEngine.getCurrentPattern();
    processor.edits.setActiveChain (chain);
    editor.chainEditing.storeGrooveInSection();
    editor.chainStrip->setPatterns (chain);
    editor.chainStrip->setSelectedSlot (slot);
    editor.chainEditing.syncSectionName();
}

void StagedEditing::flushPendingEdits()
{
    if (! processor.patternBufferDirty)
        return;

    beginStagedEdit();
    commitEditedPatternToChain();
    editor.chainEditing.storeGrooveInSection();
    updateStagedEditState();
}

void StagedEditing::endStagedEdit (bool resetUndo)
{
    stagedBaseline.reset();
    slotReferences.clear();
    publishStagedState (false);
    editor.chainEditing.refreshSectionControls();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    if (resetUndo)
        editor.undoController.resetUndoHistory();
}

void StagedEditing::writeStagedEdits()
{
    flushPendingEdits();
    editor.undoController.recordUndoSnapshot();
    endStagedEdit (false);
    editor.loadChainSlot (processor.selectedSongSlotIndex, false, false, false);
    editor.showStatusMessage ("Status: Project changes written", EditorPalette::accent);
}

void StagedEditing::revertStagedEdits()
{
    const auto slotBefore = processor.selectedSongSlotIndex;
    dropStaleStagedBaseline();

    if (! stagedBaseline.has_value() && processor.stagedProjectBaseline.has_value())
        stagedBaseline = processor.stagedProjectBaseline;

    if (stagedBaseline.has_value())
    {
        auto project = *stagedBaseline;
        project.normalise();
        processor.edits.replaceProject (project);

        const auto* section = project.getActiveSection();
        const auto chainLength = section != nullptr ? (int) section->sequence.size() : 0;
        processor.edits.setSelectedSlot (chainLength >= 1 ? juce::jlimit (0, chainLength - 1, slotBefore) : 0);
        processor.edits.setSelectedPatternIndex (-1);
        processor.edits.setActiveSectionName (section != nullptr ? section->name : juce::String());

        editor.chainEditing.refreshSongRow();
        editor.loadChainSlot (processor.selectedSongSlotIndex, false, false, true);
    }
    else if (slotBefore >= 0)
    {
        editor.loadChainSlot (slotBefore, false, false, true);
    }

    endStagedEdit (true);
    editor.showStatusMessage ("Status: Project changes reverted", EditorPalette::warning);
}

void StagedEditing::handlePatternEdited()
{
    if (editor.applyingState || editor.writeButton == nullptr)
        return;

    beginStagedEdit();
    commitEditedPatternToChain();
    updateStagedEditState();
    editor.undoController.recordUndoSnapshot();
}

void StagedEditing::stageGrooveEdit()
{
    if (editor.applyingState || editor.writeButton == nullptr)
        return;

    beginStagedEdit();
    editor.chainEditing.storeGrooveInSection();
    updateStagedEditState();
    editor.undoController.recordUndoSnapshot();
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
    flushPendingEdits();
    beginStagedEdit();

    auto copy = project;
    copy.normalise();

    for (auto& section : copy.sections)
        if (section.sequence.empty())
            section.sequence = { makeInitPattern() };

    editor.chainEditing.showReplacedProject (copy, std::nullopt, false);
    finishJsonApply();
}

void StagedEditing::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    auto& live = processor.liveEngine;
    flushPendingEdits();
    beginStagedEdit();
    renameActiveSection (sectionName);

    auto copy = chain;

    if (copy.empty())
        copy = { makeInitPattern() };

    processor.edits.setActiveChain (copy);
    processor.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setPatterns (copy);

    editor.chainEditing.syncSectionName();

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setSelectedSlot (0);

    processor.edits.setSelectedSlot (0);
    editor.loadChainSlot (0, true, true, false);
    finishJsonApply();
}

void StagedEditing::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    auto& live = processor.liveEngine;
    flushPendingEdits();
    beginStagedEdit();
    renameActiveSection (sectionName);

    processor.edits.loadPattern (pattern);
    processor.edits.setSelectedPatternIndex (-1);
    processor.edits.setActiveChain ({ pattern });
    processor.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    processor.edits.setSelectedSlot (0);

    if (editor.chainStrip != nullptr)
    {
        editor.chainStrip->setPatterns ({ pattern });
        editor.chainStrip->setSelectedSlot (0);
    }

    editor.loadChainSlot (0, true, true, false);
    editor.refreshRowHeaders();
    editor.syncFillState();
    editor.drumGrid.repaint();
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
    editor.chainEditing.syncSectionName();
}

void StagedEditing::finishJsonApply()
{
    if (processor.selectedSongSlotIndex < 0)
        endStagedEdit (false);
    else
        editor.loadChainSlot (processor.selectedSongSlotIndex, false, false, false);

    editor.undoController.recordUndoSnapshot();

    // The imported state is what the dirty check compares against from now on.
    if (editor.projectFiles != nullptr)
        editor.projectFiles->markProjectSaved();

    editor.showStatusMessage ("Status: JSON applied", EditorPalette::accent);
}
