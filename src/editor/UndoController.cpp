/*
 * Routes undo, redo and the window's Ctrl shortcuts to the processor's session. undo and redo both
 * go through travel, which calls the session step by member pointer and turns the kind of step it
 * reports into a status line through statusFor. handleShortcut decides for each key whether to
 * act, swallow it or pass it on, and an open panel blocks edits.
 */
#include "editor/UndoController.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

UndoController::UndoController (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void UndoController::undo() { travel (&EditSession::undo, true); }

void UndoController::redo() { travel (&EditSession::redo, false); }

juce::String UndoController::statusFor (StepKind kind, bool undone)
{
    // Each listed StepKind returns its word here; the trailing "Edit" covers any value outside
    // these cases.
    const auto what = [kind]
    {
        switch (kind)
        {
            case StepKind::pattern:
                return "Pattern";
            case StepKind::groove:
                return "Groove";
            case StepKind::section:
                return "Section";
            case StepKind::chain:
                return "Chain";
            case StepKind::routing:
                return "Routing";
            case StepKind::import:
                return "Import";
        }

        return "Edit";
    }();

    return juce::String ("Status: ") + what + (undone ? " undone" : " redone");
}

// step is &EditSession::undo or &EditSession::redo, and undone picks the wording.
void UndoController::travel (std::optional<StepKind> (EditSession::*step)(), bool undone)
{
    // A step that would change nothing is passed over by the session; with none left nothing is said.
    if (const auto kind = (processor.session.*step)(); kind.has_value())
        editor.showStatusMessage (statusFor (*kind, undone), EditorPalette::accent);
}

bool UndoController::handleShortcut (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    // Space releases keyboard focus and reports the key unused, so it passes on to the host.
    if (code == juce::KeyPress::spaceKey)
    {
        editor.giveAwayKeyboardFocus();
        return false;
    }

    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code);

    // Only Ctrl without Alt goes further; Ctrl+Alt+Z, for example, returns false.
    if (! mods.isCtrlDown() || mods.isAltDown())
        return false;

    // Under an open panel the shortcuts would change the project unseen; the panel has its own keys.
    const auto panelOpen = editor.isAnyOverlayVisible();

    if (letter == 'S')
    {
        if (processor.session.isStaged() && ! panelOpen)
        {
            if (mods.isShiftDown())
                editor.revertStagedEdits();
            else
                editor.writeStagedEdits();
        }

        // Ctrl+S counts as used even when nothing is staged or a panel is open, so it is never
        // passed on.
        return true;
    }

    if (letter == 'Z')
    {
        // Under an open panel, Ctrl+Z is swallowed without undoing.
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
