// Staged editing: every edit is applied to the live project at once, against a baseline of the section list as
// it was before the first change, which Write accepts and Revert puts back. Members of
// PimbraAudioProcessorEditor.

#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/editing/StagedEditRules.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
// A null parameter pointer reads as 0, so a section compared against the baseline then holds 0 for
// that groove amount.
float readRaw (const std::atomic<float>* parameter) { return parameter != nullptr ? parameter->load() : 0.0f; }
} // namespace

// Hands the staged flag and this window's current baseline, or an empty one after a reset, to the
// processor's edits object; the processor keeps the copy that beginStagedEdit,
// updateStagedEditState and revertStagedEdits read back when the window's own baseline is empty.
void PimbraAudioProcessorEditor::publishStagedState (bool staged)
{
    processorRef.edits.setStagedEdit (staged, stagedBaseline);
}

// When the processor shows no staged edit (pattern buffer clean and no stored baseline), the
// window's baseline and slot references are out of date and are dropped, so they cannot become a
// Revert target for a later edit; otherwise both are kept.
void PimbraAudioProcessorEditor::dropStaleStagedBaseline()
{
    if (processorRef.patternBufferDirty || processorRef.stagedProjectBaseline.has_value())
        return;

    stagedBaseline.reset();
    slotReferences.clear();
}

// Chooses the Revert target in this order: the window's own baseline, then the processor's when
// its pattern buffer is dirty, then a snapshot of the live project. Callers run this before they
// put their change into the project, so the snapshot is the state before the change.
void PimbraAudioProcessorEditor::beginStagedEdit()
{
    dropStaleStagedBaseline();

    // The processor may hold the Revert target of an edit staged while this window did not follow it.
    if (! stagedBaseline.has_value() && processorRef.patternBufferDirty)
        stagedBaseline = processorRef.stagedProjectBaseline;

    // Only the first change of an edit takes the snapshot; later calls find the baseline set and
    // keep it, so Revert goes back past every change made since.
    if (! stagedBaseline.has_value())
        stagedBaseline = processorRef.liveEngine.getSectionedProject();

    publishStagedState (true);
    refreshSectionControls();
}

// Ends the staged state when the live project again matches the baseline, so changes undone by
// hand clear Write and Revert; with no baseline anywhere it only refreshes the section controls.
void PimbraAudioProcessorEditor::updateStagedEditState()
{
    dropStaleStagedBaseline();

    // Unlike beginStagedEdit, this adopts the processor's baseline even when its pattern buffer is
    // clean.
    if (! stagedBaseline.has_value() && processorRef.stagedProjectBaseline.has_value())
        stagedBaseline = processorRef.stagedProjectBaseline;

    if (! stagedBaseline.has_value())
    {
        refreshSectionControls();
        return;
    }

    auto current = processorRef.liveEngine.getSectionedProject();

    // The groove values of the active section are taken from the parameters rather than from the
    // stored section, so a knob moved counts as a change and a knob moved back counts as a match.
    // The index is clamped: activeSectionIndex 7 with 3 sections uses section 2, and -1 uses
    // section 0.
    if (! current.sections.empty())
    {
        auto& section =
            current.sections[(size_t) juce::jlimit (0, (int) current.sections.size() - 1, current.activeSectionIndex)];
        section.speed = speedIndexFromParameter();
        section.humanize = readRaw (processorRef.humanizeParam);
        section.drift = readRaw (processorRef.driftParam);
        section.chaos = readRaw (processorRef.chaosParam);
    }

    // On a match the baseline and slot references are dropped and false is published; otherwise
    // the same baseline is published again with true.
    if (StagedEditRules::sectionsMatchBaseline (current, *stagedBaseline, processorRef.liveEngine.profileStore))
    {
        stagedBaseline.reset();
        slotReferences.clear();
        publishStagedState (false);
    }
    else
    {
        publishStagedState (true);
    }

    refreshSectionControls();
}

// Republishes the window's baseline with the processor's dirty flag as the staged state.
void PimbraAudioProcessorEditor::mirrorBaselineToProcessor() { publishStagedState (processorRef.patternBufferDirty); }

// Writes the live engine's current pattern into the selected slot of the chain strip's copy, then
// gives that chain to the processor and back to the strip. It changes nothing without a strip or
// when the slot is out of range, such as -1 or 4 in a four-slot chain.
void PimbraAudioProcessorEditor::commitEditedPatternToChain()
{
    if (chainStrip == nullptr)
        return;

    const auto slot = processorRef.selectedSongSlotIndex;
    auto chain = chainStrip->getPatterns();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return;

    chain[(size_t) slot] = processorRef.liveEngine.getCurrentPattern();
    processorRef.edits.setActiveChain (chain);
    storeGrooveInSection();
    chainStrip->setPatterns (chain);
    chainStrip->setSelectedSlot (slot);
    syncSectionName();
    processorRef.requestPlayingReload();
}

// Runs only while the processor's pattern buffer is dirty, so pattern and groove edits still
// waiting there reach the project, with a baseline taken before them, ahead of a Write or a JSON
// apply.
void PimbraAudioProcessorEditor::flushPendingEdits()
{
    if (! processorRef.patternBufferDirty)
        return;

    beginStagedEdit();
    commitEditedPatternToChain();
    storeGrooveInSection();
    updateStagedEditState();
}

// Clears the baseline whatever the project holds, then has the project files recompute their dirty
// state; only Revert passes resetUndo.
void PimbraAudioProcessorEditor::endStagedEdit (bool resetUndo)
{
    stagedBaseline.reset();
    slotReferences.clear();
    publishStagedState (false);
    refreshSectionControls();

    if (projectFiles != nullptr)
        projectFiles->refreshDirtyState (true);

    if (resetUndo)
        resetUndoHistory();
}

// Pending buffer edits are flushed first so they are part of what is written, and the undo
// snapshot is recorded before the staged state ends; the live project is kept as it stands.
void PimbraAudioProcessorEditor::writeStagedEdits()
{
    flushPendingEdits();
    recordUndoSnapshot();
    endStagedEdit (false);
    loadChainSlot (processorRef.selectedSongSlotIndex, false, false, false);
    showStatusMessage ("Status: Project changes written", EditorPalette::accent);
}

// The baseline is found as in updateStagedEditState; a normalised copy of it replaces the project.
// Without any baseline only the slot that was selected is reloaded, if there was one.
void PimbraAudioProcessorEditor::revertStagedEdits()
{
    const auto slotBefore = processorRef.selectedSongSlotIndex;
    dropStaleStagedBaseline();

    if (! stagedBaseline.has_value() && processorRef.stagedProjectBaseline.has_value())
        stagedBaseline = processorRef.stagedProjectBaseline;

    if (stagedBaseline.has_value())
    {
        auto project = *stagedBaseline;
        project.normalise();
        processorRef.edits.replaceProject (project);

        const auto* section = project.getActiveSection();
        const auto chainLength = section != nullptr ? (int) section->sequence.size() : 0;
        // The slot is clamped to the restored chain: slot 5 with three patterns gives 2; an empty
        // chain or no active section gives 0.
        processorRef.edits.setSelectedSlot (chainLength >= 1 ? juce::jlimit (0, chainLength - 1, slotBefore) : 0);
        processorRef.edits.setSelectedPatternIndex (-1);
        processorRef.edits.setActiveSectionName (section != nullptr ? section->name : juce::String());

        refreshSongRow();
        loadChainSlot (processorRef.selectedSongSlotIndex, false, false, true);
    }
    else if (slotBefore >= 0)
    {
        loadChainSlot (slotBefore, false, false, true);
    }

    endStagedEdit (true);
    showStatusMessage ("Status: Project changes reverted", EditorPalette::warning);
}

// Ignored while applyingState is set or before the Write button exists. beginStagedEdit runs
// before the commit because the baseline is read from the sectioned project, which gets the edited
// pattern only in commitEditedPatternToChain.
void PimbraAudioProcessorEditor::handlePatternEdited()
{
    if (applyingState || writeButton == nullptr)
        return;

    beginStagedEdit();
    commitEditedPatternToChain();
    updateStagedEditState();
    recordUndoSnapshot();
}

// The same sequence as for a pattern edit, with the groove stored in the section in place of the
// chain commit.
void PimbraAudioProcessorEditor::stageGrooveEdit()
{
    if (applyingState || writeButton == nullptr)
        return;

    beginStagedEdit();
    storeGrooveInSection();
    updateStagedEditState();
    recordUndoSnapshot();
}

// Runs the same sequence as handlePatternEdited.
void PimbraAudioProcessorEditor::stageFillChange()
{
    if (applyingState || writeButton == nullptr)
        return;

    beginStagedEdit();
    commitEditedPatternToChain();
    updateStagedEditState();
    recordUndoSnapshot();
}

//==============================================================================
void PimbraAudioProcessorEditor::applyProjectJson (const SongMode::SectionedProject& project)
{
    const ScopedApplyingState applying (*this);
    auto& live = processorRef.liveEngine;
    // Pending edits are flushed and the baseline is taken before the import replaces anything, so
    // Revert brings back the project as it was before the JSON.
    flushPendingEdits();
    beginStagedEdit();

    auto copy = project;
    copy.normalise();

    // Each section gets at least one slot, which the loadChainSlot (0, ...) call below relies on.
    for (auto& section : copy.sections)
        if (section.sequence.empty())
            section.sequence = { makeInitPattern() };

    processorRef.edits.replaceProject (copy);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    refreshSongRow();
    loadChainSlot (0, true, true, false);
    syncSectionName();
    finishJsonApply();
}

void PimbraAudioProcessorEditor::applyChainJson (const std::vector<Pimbra::PatternData>& chain,
                                                 const juce::String& sectionName)
{
    const ScopedApplyingState applying (*this);
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    beginStagedEdit();
    renameActiveSection (sectionName);

    // An empty chain becomes one init pattern, so slot 0 always exists.
    auto copy = chain;

    if (copy.empty())
        copy = { makeInitPattern() };

    processorRef.edits.setActiveChain (copy);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    if (chainStrip != nullptr)
        chainStrip->setPatterns (copy);

    syncSectionName();

    if (chainStrip != nullptr)
        chainStrip->setSelectedSlot (0);

    processorRef.edits.setSelectedSlot (0);
    loadChainSlot (0, true, true, false);
    finishJsonApply();
}

void PimbraAudioProcessorEditor::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    const ScopedApplyingState applying (*this);
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    beginStagedEdit();
    // The chain is replaced by this single pattern; the section is renamed first so the name set
    // on the processor below is already the new one.
    renameActiveSection (sectionName);

    processorRef.edits.loadPattern (pattern);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setActiveChain ({ pattern });
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    processorRef.edits.setSelectedSlot (0);

    if (chainStrip != nullptr)
    {
        chainStrip->setPatterns ({ pattern });
        chainStrip->setSelectedSlot (0);
    }

    loadChainSlot (0, true, true, false);
    refreshRowHeaders();
    syncFillState();
    drumGrid.repaint();
    finishJsonApply();
}

void PimbraAudioProcessorEditor::renameActiveSection (const juce::String& name)
{
    // An empty name leaves the section as it is. The index goes through jmax, then jlimit: -1
    // gives 0, and 9 with 4 sections gives 3.
    if (name.isEmpty())
        return;

    auto project = processorRef.liveEngine.getSectionedProject();

    if (project.sections.empty())
        return;

    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, juce::jmax (0, project.activeSectionIndex));
    auto section = project.sections[(size_t) active];
    section.name = name;
    processorRef.edits.setSection (active, section);
    processorRef.edits.setActiveSectionName (name);
    syncSectionName();
}

void PimbraAudioProcessorEditor::finishJsonApply()
{
    // With no slot selected the staged state ends here; otherwise the selected slot is reloaded
    // and the edit stays staged.
    if (processorRef.selectedSongSlotIndex < 0)
        endStagedEdit (false);
    else
        loadChainSlot (processorRef.selectedSongSlotIndex, false, false, false);

    recordUndoSnapshot();

    // The imported state is what the dirty check compares against from now on.
    if (projectFiles != nullptr)
        projectFiles->markProjectSaved();

    showStatusMessage ("Status: JSON applied", EditorPalette::accent);
}
