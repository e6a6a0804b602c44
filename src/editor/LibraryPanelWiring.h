#pragma once

#include "editor/UserPatternWorkflow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's part of the pattern library and the project files: makes the pattern browser, the project
    library and the "Projects" button (the window owns them), makes the two workflows and wires them; the work
    lives in ProjectFileWorkflow, UserPatternWorkflow and the panels. The window owns one. Message thread
    only. */
class LibraryPanelWiring
{
public:
    LibraryPanelWiring (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire);

    /** Construction: the panels, the button and the workflows, hidden, with their hooks. */
    void buildLibraryAndProjectPanels();

    /** Opens the pattern browser for a target (see PimbraAudioProcessorEditor::BrowserTarget) and a title; the
        pick comes back through applyPatternChoice with that target. shownLibraryIndex >= 0 or EditSession::placeInitPattern
        is shown as current; anything else (callers pass -1) means the pattern of the selected slot. */
    void openPatternBrowser (int target, int shownLibraryIndex, const juce::String& title);

    /** Opens the pattern browser for a pick into the placement the session named. */
    void openPatternBrowser (const PatternBrowserContext& context, int shownLibraryIndex);

    /** The "Projects" button. */
    void openProjectLibrary();

    /** Gives the keyboard focus to the full-window panel the component belongs to (the browser's search box,
        the project library); false when it belongs to none. */
    bool focusPanelOf (juce::Component* component);

private:
    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (LibraryPanelWiring)
};
