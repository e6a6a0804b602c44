#include "editor/PatternPlacement.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

PatternPlacement::PatternPlacement (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void PatternPlacement::applyPatternChoice (int libraryPick, int target)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    const auto merge = target == PimbraAudioProcessorEditor::sectionChainTarget
                       && editor.sectionEditing.newSectionSnapshot.has_value();

    if (libraryPick == PimbraAudioProcessorEditor::initPatternPick)
    {
        const auto init = makeInitPattern();

        if (target == PimbraAudioProcessorEditor::sectionChainTarget)
        {
            replaceSectionChain (editor.sectionEditing.chooseSectionIndex, init, -1);

            if (merge)
                processor.session.history (action).popIfTopEquals (*editor.sectionEditing.newSectionSnapshot);

            editor.sectionEditing.chooseSectionIndex = -1;
        }
        else if (target == PimbraAudioProcessorEditor::chooseOnePatternTarget)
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

        editor.sectionEditing.newSectionSnapshot.reset();
        return;
    }

    const auto library = live.getLibrary();

    if (! juce::isPositiveAndBelow (libraryPick, (int) library->size()))
        return;

    const auto pattern = (*library)[(size_t) libraryPick];
    bool done = false;

    if (target == PimbraAudioProcessorEditor::sectionChainTarget)
    {
        done = replaceSectionChain (editor.sectionEditing.chooseSectionIndex, pattern, libraryPick);

        if (done && merge)
            processor.session.history (action).popIfTopEquals (*editor.sectionEditing.newSectionSnapshot);

        editor.sectionEditing.newSectionSnapshot.reset();
        editor.sectionEditing.chooseSectionIndex = -1;
    }
    else
    {
        if (target == PimbraAudioProcessorEditor::chooseOnePatternTarget)
            done = chooseOnePattern (pattern, libraryPick);
        else if (target >= 0)
            done = replaceChainSlot (pattern, libraryPick, target);
        else
            done = appendToChain (pattern, libraryPick);

        editor.sectionEditing.newSectionSnapshot.reset();
    }

    if (done)
    {
        processor.addRecentPattern (libraryPick);
        editor.chainEditing.refreshSectionControls();
    }
}

bool PatternPlacement::replaceChainSlot (const Pimbra::PatternData& pattern, int libraryIndex, int slot)
{
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    editor.stagedEditing.flushPendingEdits();
    auto chain = live.getActiveChain();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return false;

    editor.stagedEditing.beginStagedEdit();
    chain[(size_t) slot] = pattern;
    processor.session.setSlotReference (live.getActiveSectionIndex(), slot, pattern);
    processor.edits.setActiveChain (chain);

    editor.chainEditing.refreshSongRow();
    editor.chainEditing.loadChainSlot (slot, true, true, false);
    processor.session.setSelectedPatternIndex (libraryIndex);
    editor.stagedEditing.updateStagedEditState();
    editor.undoController.recordUndoSnapshot();
    return true;
}

bool PatternPlacement::appendToChain (const Pimbra::PatternData& pattern, int libraryIndex)
{
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    editor.stagedEditing.flushPendingEdits();
    auto chain = live.getActiveChain();
    const auto selected = processor.session.getSelectedSlot();
    const auto active = live.getActiveSectionIndex();

    if (libraryIndex >= 0 && juce::isPositiveAndBelow (selected, (int) chain.size())
        && isPatternEmpty (chain[(size_t) selected]))
    {
        editor.stagedEditing.beginStagedEdit();
        chain[(size_t) selected] = pattern;
        processor.session.setSlotReference (active, selected, pattern);
        processor.edits.setActiveChain (chain);
        editor.chainEditing.refreshSongRow();
        editor.chainEditing.loadChainSlot (selected, true, true, true);
        processor.session.setSelectedPatternIndex (libraryIndex);
        editor.stagedEditing.updateStagedEditState();
        return true;
    }

    if ((int) chain.size() < SongRowComponent::maxPatterns)
    {
        editor.stagedEditing.beginStagedEdit();
        chain.push_back (pattern);
        const auto last = (int) chain.size() - 1;
        processor.session.setSlotReference (active, last, pattern);
        processor.edits.setActiveChain (chain);
        editor.chainEditing.refreshSongRow();
        editor.chainEditing.loadChainSlot (last, true, true, true);

        if (libraryIndex >= 0)
            processor.session.setSelectedPatternIndex (libraryIndex);

        editor.stagedEditing.updateStagedEditState();
        return true;
    }

    editor.showStatusMessage ("Status: Chain is full", EditorPalette::warning);
    return false;
}

bool PatternPlacement::chooseOnePattern (const Pimbra::PatternData& pattern, int libraryIndex)
{
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;
    editor.stagedEditing.flushPendingEdits();
    editor.stagedEditing.beginStagedEdit();

    const auto active = live.getActiveSectionIndex();
    eraseSlotReferencesOfSection (processor.session.fields (action).slotReferences, active);
    processor.session.setSlotReference (active, 0, pattern);
    processor.edits.setActiveChain ({ pattern });

    // Slot 0 is selected before the strip is refilled: a selected slot beyond the new one-pattern chain would
    // make refreshSongRow fall back to a load that ends the staged edit and loses its Revert target.
    processor.session.setSelectedSlot (0);
    editor.chainEditing.refreshSongRow();
    editor.chainEditing.loadChainSlot (0, true, true, true);
    processor.session.setSelectedPatternIndex (libraryIndex);
    editor.chainEditing.syncSectionName();
    editor.stagedEditing.updateStagedEditState();
    return true;
}

bool PatternPlacement::replaceSectionChain (int section, const Pimbra::PatternData& pattern, int libraryIndex)
{
    const EditTransaction action (processor);
    auto& live = processor.liveEngine;

    if (! juce::isPositiveAndBelow (section, (int) live.getSectionedProject().sections.size()))
        return false;

    editor.stagedEditing.beginStagedEdit();
    auto project = live.getSectionedProject();
    project.sections[(size_t) section].sequence = { pattern };
    project.activeSectionIndex = section;

    eraseSlotReferencesOfSection (processor.session.fields (action).slotReferences, section);
    processor.session.setSlotReference (section, 0, pattern);
    processor.edits.replaceProject (project);

    processor.session.setSelectedPatternIndex (libraryIndex);
    processor.session.setSelectedSlot (0);

    editor.chainEditing.refreshSongRow();
    editor.chainEditing.loadChainSlot (0, true, true, false);
    processor.session.setSelectedPatternIndex (libraryIndex);
    editor.chainEditing.syncSectionName();
    editor.chainEditing.refreshSectionControls();
    editor.stagedEditing.updateStagedEditState();
    editor.undoController.recordUndoSnapshot();
    return true;
}

void PatternPlacement::resetToInitProject()
{
    const EditTransaction action (processor);
    editor.stagedEditing.flushPendingEdits();
    editor.stagedEditing.beginStagedEdit();
    processor.session.fields (action).slotReferences.clear();

    SongMode::SectionedProject project;
    SongMode::Section section;
    section.name = "Section 1";
    section.sequence = { makeInitPattern() };
    project.sections = { section };
    project.activeSectionIndex = 0;
    processor.edits.replaceProject (project);

    processor.session.setSelectedPatternIndex (-1);
    processor.session.setSelectedSlot (0);

    if (editor.chainStrip != nullptr)
    {
        editor.chainStrip->setPatterns (project.sections.front().sequence);
        editor.chainStrip->setSelectedSlot (0);
        editor.chainStrip->setPlayingSlot (-1, 0.0f);
    }

    editor.chainEditing.syncSectionName();
    editor.chainEditing.loadChainSlot (0, true, true, true);
    editor.stagedEditing.beginStagedEdit();
    editor.stagedEditing.updateStagedEditState();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

int PatternPlacement::currentLibraryIndex() const
{
    if (processor.session.getSelectedPatternIndex() >= 0)
        return processor.session.getSelectedPatternIndex();

    Pimbra::PatternData pattern;

    if (! processor.liveEngine.getActiveChainPattern (processor.session.getSelectedSlot(), pattern))
        return -1;

    return findLibraryIndex (processor.liveEngine, pattern);
}

int PatternPlacement::sectionLibraryIndex (int section) const
{
    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return -1;

    const auto& chain = project.sections[(size_t) section].sequence;
    return chain.empty() ? PimbraAudioProcessorEditor::initPatternPick
                         : findLibraryIndex (processor.liveEngine, chain.front());
}

void PatternPlacement::addToChainWithBrowser()
{
    editor.stagedEditing.flushPendingEdits();
    editor.openPatternBrowser (PimbraAudioProcessorEditor::appendTarget, currentLibraryIndex(), "Select Pattern");
}

void PatternPlacement::replaceSlotWithBrowser (int slot)
{
    editor.chainEditing.clickChainSlot (slot);
    editor.openPatternBrowser (slot, -1, "Select Pattern");
}

void PatternPlacement::chooseOnePatternWithBrowser()
{
    editor.stagedEditing.flushPendingEdits();
    editor.openPatternBrowser (PimbraAudioProcessorEditor::chooseOnePatternTarget,
                               currentLibraryIndex(),
                               "Choose One Pattern");
}
