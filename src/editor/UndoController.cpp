#include "editor/UndoController.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

UndoController::UndoController (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

EditSnapshot UndoController::captureEditSnapshot() { return ::captureEditSnapshot (processor); }

void UndoController::recordUndoSnapshot()
{
    if (restoringSnapshot)
        return;

    auto snapshot = captureEditSnapshot();

    if (! undoHistory.hasLastSnapshot)
    {
        undoHistory.lastSnapshot = std::move (snapshot);
        undoHistory.hasLastSnapshot = true;
        return;
    }

    if (snapshot == undoHistory.lastSnapshot)
        return;

    UndoHistory::pushLimited (undoHistory.undoStack, undoHistory.lastSnapshot);
    UndoHistory::clearStack (undoHistory.redoStack);
    undoHistory.lastSnapshot = std::move (snapshot);
}

void UndoController::resetUndoHistory()
{
    auto snapshot = captureEditSnapshot();
    UndoHistory::clearStack (undoHistory.undoStack);
    UndoHistory::clearStack (undoHistory.redoStack);
    undoHistory.lastSnapshot = std::move (snapshot);
    undoHistory.hasLastSnapshot = true;
}

bool UndoController::restoreEditSnapshot (const EditSnapshot& snapshot)
{
    const auto wasRestoring = restoringSnapshot;
    restoringSnapshot = true;

    auto& live = processor.liveEngine;
    auto& edits = processor.edits;

    // An undo is a staged change: its Revert target is the state before it.
    editor.stagedEditing.dropStaleStagedBaseline();

    if (! editor.stagedEditing.stagedBaseline.has_value())
    {
        editor.stagedEditing.stagedBaseline = live.getSectionedProject();
        editor.stagedEditing
            .mirrorBaselineToProcessor(); // the processor now holds the Revert target too, so it is not stale
    }

    auto project = snapshot.sections;
    project.normalise();
    edits.replaceProject (project);

    const auto* section = project.getActiveSection();
    const auto chainLength = section != nullptr ? (int) section->sequence.size() : 0;
    const auto slot = chainLength >= 1 ? juce::jlimit (0, chainLength - 1, snapshot.slotIndex) : 0;
    edits.setSelectedSlot (slot);
    edits.setActiveSectionName (section != nullptr ? section->name : juce::String());

    editor.chainEditing.refreshSongRow();

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setSelectedSlot (slot);

    editor.chainEditing.syncSectionName();

    {
        // The editor's own parameter pushes stage nothing.
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        editor.chainEditing.pushSectionGrooveToParameters (live.getActiveSection());

        edits.setChaoticFill (false);
        bool fill = false;

        if (snapshot.fillActive && snapshot.fillBasePattern.has_value())
        {
            edits.loadPattern (*snapshot.fillBasePattern, snapshot.fillBaseReference, snapshot.libraryIndex);
            fill = edits.setChaoticFill (true);
        }

        if (! fill)
            edits.loadPattern (snapshot.currentPattern, snapshot.referencePattern, snapshot.libraryIndex);

        edits.setSelectedPatternIndex (snapshot.libraryIndex >= 0 ? snapshot.libraryIndex : -1);

        if (const auto active = live.getActiveSectionIndex(); slot >= 0 && active >= 0)
            editor.stagedEditing.slotReferences[{ active, slot }] = snapshot.referencePattern;

        editor.chainEditing.setParameterNotifying ("fillMode", fill ? 1.0f : 0.0f);
        editor.refreshRowHeaders();
        editor.syncFillState();
        editor.drumGrid.repaint();
    }

    if (! editor.applyingState && editor.writeButton != nullptr)
    {
        editor.stagedEditing.beginStagedEdit();
        editor.stagedEditing.commitEditedPatternToChain();
        editor.stagedEditing.updateStagedEditState();
    }

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    restoringSnapshot = wasRestoring;
    return true;
}

void UndoController::undo()
{
    auto current = captureEditSnapshot();

    if (undoHistory.undoStack.empty())
        return;

    const auto target = undoHistory.undoStack.back();
    undoHistory.undoStack.pop_back();

    if (current != target)
        UndoHistory::pushLimited (undoHistory.redoStack, current);

    restoreEditSnapshot (target);
    undoHistory.lastSnapshot = target;
    undoHistory.hasLastSnapshot = true;
    editor.showStatusMessage ("Status: Pattern undone", EditorPalette::accent);
}

void UndoController::redo()
{
    auto current = captureEditSnapshot();

    if (undoHistory.redoStack.empty())
        return;

    const auto target = undoHistory.redoStack.back();
    undoHistory.redoStack.pop_back();

    if (current != target)
        UndoHistory::pushLimited (undoHistory.undoStack, current);

    restoreEditSnapshot (target);
    undoHistory.lastSnapshot = target;
    undoHistory.hasLastSnapshot = true;
    editor.showStatusMessage ("Status: Pattern redone", EditorPalette::accent);
}

bool UndoController::handleShortcut (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    if (code == juce::KeyPress::spaceKey)
    {
        editor.giveAwayKeyboardFocus();
        return false;
    }

    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code);

    if (! mods.isCtrlDown() || mods.isAltDown())
        return false;

    // Under an open panel the shortcuts would change the project unseen; the panel has its own keys.
    const auto panelOpen = editor.isAnyOverlayVisible();

    if (letter == 'S')
    {
        if (processor.patternBufferDirty && ! panelOpen)
        {
            if (mods.isShiftDown())
                editor.revertStagedEdits();
            else
                editor.writeStagedEdits();
        }

        return true;
    }

    if (letter == 'Z')
    {
        if (panelOpen)
            return true;

        if (mods.isShiftDown())
            redo();
        else
            undo();

        return true;
    }

    return false;
}
