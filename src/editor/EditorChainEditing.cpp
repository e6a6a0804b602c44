// Section and chain editing: which section is active, which chain slot the grid shows, and how a picked
// pattern lands in the chain. Members of PimbraAudioProcessorEditor.

#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/editing/StagedEditRules.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

namespace
{
// A null parameter pointer gives the fallback instead of a load; storeGrooveInSection passes 0.
float readRaw (const std::atomic<float>* parameter, float fallback)
{
    return parameter != nullptr ? parameter->load() : fallback;
}
} // namespace

// The value is normalised to 0..1; an id the parameter tree does not know changes nothing.
void PimbraAudioProcessorEditor::setParameterNotifying (const char* id, float normalisedValue)
{
    if (auto* parameter = processorRef.parameters.getParameter (id))
        parameter->setValueNotifyingHost (normalisedValue);
}

// Maps the active section to the stepped selector's normalised value as index divided by (steps -
// 1); with 4 steps and active section 2 that is 2/3, about 0.667, and with one step or none it is
// 0.
void PimbraAudioProcessorEditor::moveSectionParameterToActiveSection()
{
    auto* selector = processorRef.sectionParameter;

    if (selector == nullptr)
        return;

    const auto count = selector->getNumSteps();
    // A negative active index (no section) is clamped to 0 before the mapping.
    const auto active = juce::jmax (0, processorRef.liveEngine.getActiveSectionIndex());
    const auto value = count <= 1 ? 0.0f : (float) juce::jlimit (0, count - 1, active) / (float) (count - 1);

    // The begin and end gestures wrap the single change, so the host records it as one automation
    // move.
    selector->beginChangeGesture();
    selector->setValueNotifyingHost (value);
    selector->endChangeGesture();
}

//==============================================================================
void PimbraAudioProcessorEditor::loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo)
{
    // Loads one slot of the active section's chain into the grid. The applying guard lives until
    // the method returns, early returns included.
    const ScopedApplyingState applying (*this);
    auto& live = processorRef.liveEngine;
    auto& edits = processorRef.edits;

    // The host parameter is moved before the slot is read, so it moves even when the slot cannot
    // be read and the method returns below.
    if (moveHostParameter)
        moveSectionParameterToActiveSection();

    Pimbra::PatternData pattern;

    if (! live.getActiveChainPattern (slot, pattern))
        return;

    const auto masks = live.getNoteLayerMasks();
    // A pattern with its own note layers or mappings loads without the engine's masks; any other
    // pattern gets the engine's current masks.
    const auto ownRouting = ! pattern.note_layers.empty() || ! pattern.note_mappings.empty();

    // Fill is switched off in both the edit state and the host's fillMode parameter, so they agree
    // after every load.
    edits.setChaoticFill (false);
    setParameterNotifying ("fillMode", 0.0f);

    std::optional<Pimbra::PatternData> reference;

    // The reference comes only while a staged edit is kept: first the pattern recorded for this
    // section and slot in slotReferences, else the same slot of the staged baseline when that
    // section and slot exist there; for example section 1, slot 3 with no recorded entry and a
    // baseline chain of 2 slots leaves no reference.
    if (keepStaged && slot >= 0)
    {
        const auto section = live.getActiveSectionIndex();

        if (const auto found = slotReferences.find ({ section, slot }); found != slotReferences.end())
        {
            reference = found->second;
        }
        else if (stagedBaseline.has_value()
                 && juce::isPositiveAndBelow (section, (int) stagedBaseline->sections.size()))
        {
            const auto& chain = stagedBaseline->sections[(size_t) section].sequence;

            if (juce::isPositiveAndBelow (slot, (int) chain.size()))
                reference = chain[(size_t) slot];
        }
    }

    // Without a reference the library index is -1.
    const auto libraryIndex = reference.has_value() ? findLibraryIndex (live, *reference) : -1;
    edits.loadChainPattern (pattern,
                            reference,
                            libraryIndex,
                            ownRouting ? std::optional<NoteLayerMasks>() : std::optional<NoteLayerMasks> (masks));

    // The library selection is cleared here; callers that know the pick set it again after this
    // method returns.
    edits.setSelectedPatternIndex (-1);
    edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    edits.setSelectedSlot (slot);

    if (chainStrip != nullptr)
        chainStrip->setSelectedSlot (slot);

    pushSectionGrooveToParameters (live.getActiveSection());
    refreshRowHeaders();
    syncFillState();
    drumGrid.repaint();
    processorRef.requestPlayingReload();

    // A kept staged edit only refreshes the buttons and edited marks; otherwise the staged edit
    // ends, and resetUndo then also clears the undo history.
    if (keepStaged)
        refreshSectionControls();
    else
        endStagedEdit (resetUndo);

    if (resetUndo)
        resetUndoHistory();
}

// The dirty flag is read before the pending edits are flushed, so the load keeps a staged edit
// exactly when one existed at the click; the undo history is reset.
void PimbraAudioProcessorEditor::clickChainSlot (int slot)
{
    const auto staged = processorRef.patternBufferDirty;
    flushPendingEdits();
    loadChainSlot (slot, true, staged, true);
}

void PimbraAudioProcessorEditor::selectSection (int section, bool moveHostParameter)
{
    auto& live = processorRef.liveEngine;

    // Picking the section already active only resyncs its name and reloads nothing.
    if (section == live.getActiveSectionIndex())
    {
        syncSectionName();
        return;
    }

    flushPendingEdits();

    // When the edit state refuses the section, nothing else changes.
    if (! processorRef.edits.selectSection (section, moveHostParameter))
        return;

    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (live.getSectionName (section));

    // The strip gets the new section's chain before slot 0 is loaded, and the selected slot is
    // already 0, so refreshSongRow finds it in range.
    refreshSongRow();
    loadChainSlot (0, moveHostParameter, processorRef.patternBufferDirty, true);
    syncSectionName();
    refreshSectionControls();
}

// An empty active section name is shown as "Section 1"; the section strip is handed the whole
// project each time.
void PimbraAudioProcessorEditor::syncSectionName()
{
    auto& live = processorRef.liveEngine;
    auto name = live.getSectionName (live.getActiveSectionIndex());

    if (name.isEmpty())
        name = "Section 1";

    processorRef.edits.setActiveSectionName (name);

    if (sectionStrip != nullptr)
        sectionStrip->setProject (live.getSectionedProject());
}

// The raw speed value is rounded and clamped to the five indices 0..4, so 3.6 gives 4; a missing
// parameter gives 2.
int PimbraAudioProcessorEditor::speedIndexFromParameter() const
{
    if (processorRef.speedParam == nullptr)
        return 2;

    return juce::jlimit (0, 4, juce::roundToInt (processorRef.speedParam->load()));
}

// Speed is stored as an index and turned into the parameter's normalised value through its own
// range; a section speed of 7 is clamped to 4 first. The other three are stored as 0..1 and passed
// straight through after clamping.
void PimbraAudioProcessorEditor::pushSectionGrooveToParameters (const SongMode::Section& section)
{
    auto& parameters = processorRef.parameters;

    if (auto* speed = parameters.getParameter ("speed"))
        speed->setValueNotifyingHost (speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    setParameterNotifying ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    setParameterNotifying ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    setParameterNotifying ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));
}

// Copies the active section, fills in the groove from the parameters and writes it back only when
// it differs, so an unchanged groove makes no edit.
void PimbraAudioProcessorEditor::storeGrooveInSection()
{
    auto& live = processorRef.liveEngine;
    auto project = live.getSectionedProject();

    if (project.sections.empty())
        return;

    // An active index outside the list is clamped; with 3 sections an index of 5 becomes 2.
    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
    auto section = project.sections[(size_t) active];
    section.speed = speedIndexFromParameter();
    section.humanize = readRaw (processorRef.humanizeParam, 0.0f);
    section.drift = readRaw (processorRef.driftParam, 0.0f);
    section.chaos = readRaw (processorRef.chaosParam, 0.0f);

    if (section != project.sections[(size_t) active])
        processorRef.edits.setSection (active, section);
}

//==============================================================================
void PimbraAudioProcessorEditor::applyPatternChoice (int libraryPick, int target)
{
    // Routes a browser pick by target: the section chain target replaces the chosen section's
    // chain, the choose-one target makes the chain one pattern, a target of 0 or more is a slot to
    // replace, and any other negative target appends, or for the init pick resets the whole
    // project.
    const ScopedApplyingState applying (*this);
    auto& live = processorRef.liveEngine;
    // merge holds when a section was just created for this pick: after its chain is replaced, the
    // snapshot taken for the new section is popped from undo if it is still on top, so the two
    // steps undo as one.
    const auto merge = target == sectionChainTarget && newSectionSnapshot.has_value();

    if (libraryPick == initPatternPick)
    {
        const auto init = makeInitPattern();

        if (target == sectionChainTarget)
        {
            replaceSectionChain (chooseSectionIndex, init, -1);

            if (merge)
                undoHistory.popIfTopEquals (*newSectionSnapshot);

            chooseSectionIndex = -1;
        }
        else if (target == chooseOnePatternTarget)
        {
            chooseOnePattern (init, -1);
        }
        else if (target >= 0)
        {
            replaceChainSlot (init, -1, target);
        }
        else
        {
            resetToInitProject();
        }

        // The init pick returns here, so it never enters the recent patterns list.
        newSectionSnapshot.reset();
        return;
    }

    // A library pick outside the library changes nothing.
    if (! juce::isPositiveAndBelow (libraryPick, (int) live.library.size()))
        return;

    const auto pattern = live.library[(size_t) libraryPick];
    bool done = false;

    if (target == sectionChainTarget)
    {
        done = replaceSectionChain (chooseSectionIndex, pattern, libraryPick);

        if (done && merge)
            undoHistory.popIfTopEquals (*newSectionSnapshot);

        newSectionSnapshot.reset();
        chooseSectionIndex = -1;
    }
    else
    {
        if (target == chooseOnePatternTarget)
            done = chooseOnePattern (pattern, libraryPick);
        else if (target >= 0)
            done = replaceChainSlot (pattern, libraryPick, target);
        else
            done = appendToChain (pattern, libraryPick);

        newSectionSnapshot.reset();
    }

    // The recent list, the section name and the controls are updated only when the chosen action
    // took effect.
    if (done)
    {
        processorRef.addRecentPattern (libraryPick);
        processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
        refreshSectionControls();
    }
}

// Replaces one slot of the active chain. A slot outside the chain returns false before any staged
// edit begins.
bool PimbraAudioProcessorEditor::replaceChainSlot (const Pimbra::PatternData& pattern, int libraryIndex, int slot)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto chain = live.getActiveChain();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return false;

    beginStagedEdit();
    chain[(size_t) slot] = pattern;
    // The pattern is recorded as this section and slot's reference, which loadChainSlot then finds
    // as the slot's reference.
    slotReferences[{ live.getActiveSectionIndex(), slot }] = pattern;
    processorRef.edits.setActiveChain (chain);

    refreshSongRow();
    loadChainSlot (slot, true, true, false);
    // Set after the load, since loadChainSlot clears the library selection to -1.
    processorRef.edits.setSelectedPatternIndex (libraryIndex);
    updateStagedEditState();
    recordUndoSnapshot();
    return true;
}

// A library pick fills the selected slot when that slot is empty; otherwise it appends. With 3
// slots, slot 1 selected and empty, pick 5 lands in slot 1 and the chain stays at 3; a
// libraryIndex of -1 never fills a slot.
bool PimbraAudioProcessorEditor::appendToChain (const Pimbra::PatternData& pattern, int libraryIndex)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto chain = live.getActiveChain();
    const auto selected = processorRef.selectedSongSlotIndex;
    const auto active = live.getActiveSectionIndex();

    if (libraryIndex >= 0 && juce::isPositiveAndBelow (selected, (int) chain.size())
        && isPatternEmpty (chain[(size_t) selected]))
    {
        beginStagedEdit();
        chain[(size_t) selected] = pattern;
        slotReferences[{ active, selected }] = pattern;
        processorRef.edits.setActiveChain (chain);
        refreshSongRow();
        loadChainSlot (selected, true, true, true);
        processorRef.edits.setSelectedPatternIndex (libraryIndex);
        updateStagedEditState();
        return true;
    }

    // Appending stops at the strip's maximum slot count; a full chain only shows a warning and
    // returns false.
    if ((int) chain.size() < SongRowComponent::maxPatterns)
    {
        beginStagedEdit();
        chain.push_back (pattern);
        // The new slot's index is the chain size minus one after the push; that slot is recorded,
        // loaded and selected.
        const auto last = (int) chain.size() - 1;
        slotReferences[{ active, last }] = pattern;
        processorRef.edits.setActiveChain (chain);
        refreshSongRow();
        loadChainSlot (last, true, true, true);

        if (libraryIndex >= 0)
            processorRef.edits.setSelectedPatternIndex (libraryIndex);

        updateStagedEditState();
        return true;
    }

    showStatusMessage ("Status: Chain is full", EditorPalette::warning);
    return false;
}

// Makes the active chain a single pattern; the section's old slot references are erased, so no
// slot beyond 0 keeps a stale reference.
bool PimbraAudioProcessorEditor::chooseOnePattern (const Pimbra::PatternData& pattern, int libraryIndex)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    beginStagedEdit();

    const auto active = live.getActiveSectionIndex();
    eraseSlotReferencesOfSection (slotReferences, active);
    slotReferences[{ active, 0 }] = pattern;
    processorRef.edits.setActiveChain ({ pattern });

    // Slot 0 is selected before the strip is refilled: a selected slot beyond the new one-pattern chain would
    // make refreshSongRow fall back to a load that ends the staged edit and loses its Revert target.
    processorRef.edits.setSelectedSlot (0);
    refreshSongRow();
    loadChainSlot (0, true, true, true);
    processorRef.edits.setSelectedPatternIndex (libraryIndex);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    syncSectionName();
    updateStagedEditState();
    return true;
}

bool PimbraAudioProcessorEditor::replaceSectionChain (int section, const Pimbra::PatternData& pattern, int libraryIndex)
{
    auto& live = processorRef.liveEngine;

    // A section index outside the project returns false before any staged edit begins.
    if (! juce::isPositiveAndBelow (section, (int) live.getSectionedProject().sections.size()))
        return false;

    beginStagedEdit();
    auto project = live.getSectionedProject();
    // The section's chain becomes the one pattern and that section becomes active, in a copy of
    // the project that then replaces the live one whole.
    project.sections[(size_t) section].sequence = { pattern };
    project.activeSectionIndex = section;

    eraseSlotReferencesOfSection (slotReferences, section);
    slotReferences[{ section, 0 }] = pattern;
    processorRef.edits.replaceProject (project);

    processorRef.edits.setSelectedPatternIndex (libraryIndex);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (live.getSectionName (section));

    refreshSongRow();
    loadChainSlot (0, true, true, false);
    // Set again after the load, which clears the library selection that was set above.
    processorRef.edits.setSelectedPatternIndex (libraryIndex);
    syncSectionName();
    refreshSectionControls();
    updateStagedEditState();
    recordUndoSnapshot();
    return true;
}

// Replaces the whole project with one "Section 1" holding the init pattern, and clears every slot
// reference.
void PimbraAudioProcessorEditor::resetToInitProject()
{
    flushPendingEdits();
    beginStagedEdit();
    slotReferences.clear();

    SongMode::SectionedProject project;
    SongMode::Section section;
    section.name = "Section 1";
    section.sequence = { makeInitPattern() };
    project.sections = { section };
    project.activeSectionIndex = 0;
    processorRef.edits.replaceProject (project);

    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setActiveSectionName ("Section 1");
    processorRef.edits.setSelectedSlot (0);

    // The strip is filled directly, with its playing mark cleared, before the load.
    if (chainStrip != nullptr)
    {
        chainStrip->setPatterns (project.sections.front().sequence);
        chainStrip->setSelectedSlot (0);
        chainStrip->setPlayingSlot (-1, 0.0f);
    }

    syncSectionName();
    loadChainSlot (0, true, true, true);
    beginStagedEdit();
    updateStagedEditState();

    // The project file state is refreshed after the reset, when the editor has a project file
    // helper.
    if (projectFiles != nullptr)
        projectFiles->refreshDirtyState (true);
}

//==============================================================================
int PimbraAudioProcessorEditor::currentLibraryIndex() const
{
    // An explicit library selection wins; otherwise the selected slot's pattern is looked up in
    // the library, and a slot that cannot be read gives -1.
    if (processorRef.selectedPatternIndex >= 0)
        return processorRef.selectedPatternIndex;

    Pimbra::PatternData pattern;

    if (! processorRef.liveEngine.getActiveChainPattern (processorRef.selectedSongSlotIndex, pattern))
        return -1;

    return findLibraryIndex (processorRef.liveEngine, pattern);
}

// A section index out of range gives -1; an empty chain gives the init pick; otherwise the first
// slot's library index.
int PimbraAudioProcessorEditor::sectionLibraryIndex (int section) const
{
    const auto project = processorRef.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return -1;

    const auto& chain = project.sections[(size_t) section].sequence;
    return chain.empty() ? initPatternPick : findLibraryIndex (processorRef.liveEngine, chain.front());
}

void PimbraAudioProcessorEditor::refreshSectionControls()
{
    // Write and Revert are enabled only while the buffer is dirty and drawn at 0.45 alpha
    // otherwise.
    const auto staged = processorRef.patternBufferDirty;

    for (auto* button : { writeButton.get(), revertButton.get() })
    {
        if (button != nullptr)
        {
            button->setEnabled (staged);
            button->setAlpha (staged ? 1.0f : 0.45f);
        }
    }

    if (chainStrip == nullptr)
        return;

    // The edited marks come from StagedEditRules, comparing the live project with the staged
    // baseline for the slots the strip shows.
    chainStrip->setEditedSlots (StagedEditRules::editedSlots (processorRef.liveEngine.getSectionedProject(),
                                                              stagedBaseline,
                                                              staged,
                                                              processorRef.selectedSongSlotIndex,
                                                              (int) chainStrip->getPatterns().size(),
                                                              processorRef.liveEngine.profileStore));
}

void PimbraAudioProcessorEditor::refreshSongRow()
{
    if (chainStrip == nullptr)
        return;

    auto chain = processorRef.liveEngine.getActiveChain();

    // An empty active chain is repaired with the init pattern, which is loaded, stored as the
    // chain and selected.
    if (chain.empty())
    {
        chain.push_back (makeInitPattern());
        processorRef.edits.loadPattern (chain.front());
        processorRef.edits.setActiveChain (chain);
        processorRef.edits.setSelectedSlot (0);
    }

    chainStrip->setPatterns (chain);

    // A selected slot outside the chain falls back to loading slot 0 without keeping the staged
    // edit; a slot in range is only marked in the strip.
    if (! juce::isPositiveAndBelow (processorRef.selectedSongSlotIndex, (int) chain.size()))
        loadChainSlot (0, true, false, true);
    else
        chainStrip->setSelectedSlot (processorRef.selectedSongSlotIndex);

    syncSectionName();
    refreshSectionControls();
}

// Each piece of feedback is hidden only when shown, so repeated calls change nothing.
void PimbraAudioProcessorEditor::hidePatternDragFeedback()
{
    if (chainStrip != nullptr && chainStrip->isDragOverExternal())
        chainStrip->setDragOverExternal (false);

    if (dragGhost != nullptr && dragGhost->isVisible())
        dragGhost->setVisible (false);
}

//==============================================================================
void PimbraAudioProcessorEditor::handleSlotClicked (int slot)
{
    // Clicking another slot loads it, keeping a staged edit through clickChainSlot when the buffer
    // is dirty; clicking the selected slot reloads it and opens the browser to replace that slot.
    if (slot != processorRef.selectedSongSlotIndex)
    {
        if (processorRef.patternBufferDirty)
            clickChainSlot (slot);
        else
            loadChainSlot (slot, true, false, true);

        return;
    }

    clickChainSlot (slot);
    openPatternBrowser (slot, -1, "Select Pattern");
}

// Pending edits are flushed and a staged edit begins before the strip changes its copy of the
// chain.
void PimbraAudioProcessorEditor::handleChainEditStarting()
{
    flushPendingEdits();
    beginStagedEdit();
}

void PimbraAudioProcessorEditor::handleChainEdited()
{
    if (chainStrip == nullptr)
        return;

    auto& live = processorRef.liveEngine;
    const auto chain = chainStrip->getPatterns();

    // A non-empty chain from the strip becomes the active chain, and the strip's selected slot, at
    // least 0, is loaded.
    if (! chain.empty())
    {
        processorRef.edits.setActiveChain (chain);
        processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
        syncSectionName();
        updateStagedEditState();
        loadChainSlot (juce::jmax (chainStrip->getSelectedSlot(), 0), true, processorRef.patternBufferDirty, false);
        processorRef.requestPlayingReload();
        recordUndoSnapshot();
        return;
    }

    // An emptied chain with one section gets the init pattern; with more sections the active one
    // is removed and the index clamped, so with 3 sections and section 2 active the new active
    // index is 1.
    beginStagedEdit();
    auto project = live.getSectionedProject();

    if (! project.sections.empty())
    {
        const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
        slotReferences.clear();

        if (project.sections.size() == 1)
        {
            project.sections.front().sequence = { makeInitPattern() };
        }
        else
        {
            project.sections.erase (project.sections.begin() + active);
            project.activeSectionIndex = juce::jmin (active, (int) project.sections.size() - 1);
        }
    }

    processorRef.edits.replaceProject (project);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    refreshSongRow();
    loadChainSlot (0, true, true, false);
    syncSectionName();
    updateStagedEditState();
    recordUndoSnapshot();
}

// Pending edits are flushed first; the browser opens to append, with the current library pattern
// preselected.
void PimbraAudioProcessorEditor::addToChainWithBrowser()
{
    flushPendingEdits();
    openPatternBrowser (appendTarget, currentLibraryIndex(), "Select Pattern");
}

// The slot is loaded, as a click would load it, before the browser opens to replace it.
void PimbraAudioProcessorEditor::replaceSlotWithBrowser (int slot)
{
    clickChainSlot (slot);
    openPatternBrowser (slot, -1, "Select Pattern");
}

void PimbraAudioProcessorEditor::chooseOnePatternWithBrowser()
{
    flushPendingEdits();
    openPatternBrowser (chooseOnePatternTarget, currentLibraryIndex(), "Choose One Pattern");
}

// Missing strip or dialog, or a slot outside the strip's chain, does nothing. An unnamed pattern
// offers "Slot" with its 1-based number, so slot 0 offers "Slot 1".
void PimbraAudioProcessorEditor::renameSlotWithDialog (int slot)
{
    if (chainStrip == nullptr || nameDialog == nullptr
        || ! juce::isPositiveAndBelow (slot, (int) chainStrip->getPatterns().size()))
        return;

    const auto& pattern = chainStrip->getPatterns()[(size_t) slot];
    auto initialName = juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size());

    if (initialName.isEmpty())
        initialName = "Slot " + juce::String (slot + 1);

    // The callback captures the slot index, so the confirmed name goes to whatever pattern is at
    // that index when it is confirmed.
    nameDialog->onNameConfirmed = [this, slot] (const juce::String& name) { renameSlot (slot, name); };
    nameDialog->show ("Rename Pattern", "Rename", "PATTERN NAME", initialName);
    layoutContent();
}

void PimbraAudioProcessorEditor::renameSlot (int slot, const juce::String& name)
{
    // The strip renames its own copy between onBeforeChainEdit and onChainEdited.
    if (chainStrip != nullptr)
        chainStrip->renameSlot (slot, name);
}
