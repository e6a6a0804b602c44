#include "editor/UndoController.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

UndoController::UndoController (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void UndoController::undo() { travel (&EditSession::undo, "Status: Pattern undone"); }

void UndoController::redo() { travel (&EditSession::redo, "Status: Pattern redone"); }

void UndoController::travel (bool (EditSession::*step)(), const juce::String& status)
{
    if ((processor.session.*step)())
        editor.showStatusMessage (status, EditorPalette::accent);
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
        if (processor.session.isStaged() && ! panelOpen)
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
