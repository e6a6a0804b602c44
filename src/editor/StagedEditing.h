#pragma once

#include "editor/EditorPatternFunctions.h"
#include "model/SectionedProject.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** Staged editing: every edit is applied to the live project at once, against a baseline of the section list as
    it was before the first change, which Write accepts and Revert puts back. The baseline is mirrored into the
    processor so that it outlives the window. Also applies the JSON panel's project, chain and pattern as staged
    edits. Every change goes through the processor's edit operations. The window owns one. Message thread only. */
class StagedEditing
{
public:
    StagedEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** Starts staging (takes the baseline unless one is held) and shows Write and Revert. */
    void beginStagedEdit();

    /** Compares the live project with the baseline: staging ends when they match again. */
    void updateStagedEditState();

    /** Hands the baseline (and whether anything is staged) to the processor. */
    void mirrorBaselineToProcessor();

    /** Puts the grid's pattern into its slot of the chain strip and the active section. */
    void commitEditedPatternToChain();

    /** Folds the grid's pattern and the groove knobs into the live project. */
    void flushPendingEdits();

    /** Ends staging without changing the project: no Revert target (and, when asked, a fresh undo history). */
    void endStagedEdit (bool resetUndo);

    /** Write: the live project becomes the new baseline. */
    void writeStagedEdits();

    /** Revert: the baseline becomes the live project again. */
    void revertStagedEdits();

    /** The grid or a row header changed the pattern. */
    void handlePatternEdited();

    /** A knob's move (mouse or host) as a staged edit of the active section's groove. */
    void stageGrooveEdit();

    /** The fill turned on or off as a staged pattern edit. */
    void stageFillChange();

    /** The JSON panel's project, chain or pattern, applied as a staged edit. */
    void applyProjectJson (const SongMode::SectionedProject& project);
    void applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName);
    void applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName);

    /** When the processor holds no staged edit (a project load, an assistant change or a host state replaced
        it), forgets the Revert target and slot references, so that no later Revert brings back a project from
        before that change. */
    void dropStaleStagedBaseline();

    /** The section list before the first staged change; empty when nothing is staged. */
    std::optional<SongMode::SectionedProject> stagedBaseline;

    /** The pattern each (section, slot) was loaded from, the grid's reference for staged slots. */
    SlotReferenceMap slotReferences;

private:
    void publishStagedState (bool staged);
    void renameActiveSection (const juce::String& name);
    void finishJsonApply();

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (StagedEditing)
};
