#pragma once

#include "processor/session/UndoHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;
class EditSession;

/** The window's side of undo and redo: the processor's editing session keeps the history and restores a state in
    one transaction; this unit asks for it, says what was done and handles the window's keyboard shortcuts. The
    views follow the session's announcement. The window owns one. Message thread only. */
class UndoController
{
public:
    UndoController (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    void undo();
    void redo();

    /** The status line's text for a step of the kind undone (or redone): "Status: Groove undone". */
    static juce::String statusFor (StepKind kind, bool undone);

    /** Ctrl+S Write, Ctrl+Shift+S Revert (both only while staged), Ctrl+Z undo, Ctrl+Shift+Z redo; Space goes
        to the host. True when the key was used. */
    bool handleShortcut (const juce::KeyPress& key);

private:
    void travel (std::optional<StepKind> (EditSession::*step)(), bool undone);

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (UndoController)
};
