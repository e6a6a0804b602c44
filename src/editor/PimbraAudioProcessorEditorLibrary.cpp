// The window's part of the pattern library and the project files: it owns the two panels and the two
// workflows and wires them; the work lives in ProjectFileWorkflow, UserPatternWorkflow and the panels.

#include "editor/PatternBrowserData.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "processor/PimbraAudioProcessor.h"

// Builds the pattern browser and the project library as hidden children, adds a visible Projects
// button that opens the library, and then constructs the two workflows. Each workflow gets a set
// of hooks that call back into the editor, so it can reach status messages, pending edits, the
// browser and the undo history without holding the editor. The library panel must exist before the
// project workflow is built, because that workflow takes its pointer and sets the panel's
// callbacks. The name and confirm dialogs are dereferenced here, so they must already exist. The
// browser's own callbacks are set later, on each opening.
void PimbraAudioProcessorEditor::buildLibraryAndProjectPanels()
{
    projectLibrary = std::make_unique<ProjectLibraryOverlay>();
    addChildComponent (*projectLibrary);

    patternBrowser = std::make_unique<PresetSelectOverlay>();
    addChildComponent (*patternBrowser);

    projectsButton = std::make_unique<juce::TextButton> ("Projects");
    projectsButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    projectsButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffcad3f5));
    projectsButton->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffcad3f5));
    projectsButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    projectsButton->addMouseListener (this, false);
    projectsButton->onClick = [this] { openProjectLibrary(); };
    addAndMakeVisible (*projectsButton);

    ProjectFileWorkflow::Hooks projectHooks;
    projectHooks.showStatusMessage = [this] (const juce::String& text, juce::Colour colour, int holdMs)
    { showStatusMessage (text, colour, holdMs); };
    projectHooks.flushPendingEdits = [this] { flushPendingEdits(); };
    projectHooks.endStagedEdit = [this]
    {
        endStagedEdit (true);
        refreshSongRow();
    };
    projectHooks.applyProject = [this] (const juce::var& project)
    {
        // The load moves the groove parameters; the knob handlers must not stage that as an edit of the old
        // project.
        const ScopedApplyingState applying (*this);
        return processorRef.applyPortableProject (project);
    };
    projectHooks.refreshAfterLoad = [this]
    {
        // Takes the processor's load counter before redrawing, so the editor's stored counter
        // already matches the state this load produced.
        lastStateLoadCounter = processorRef.stateLoadCounter.load();
        refreshAll();
    };
    projectFiles = std::make_unique<ProjectFileWorkflow> (processorRef,
                                                          projectLibrary.get(),
                                                          unsavedProjectDialog.get(),
                                                          std::move (projectHooks),
                                                          [this] { return clock(); });

    UserPatternWorkflow::Hooks patternHooks;
    patternHooks.showStatusMessage = [this] (const juce::String& text, juce::Colour colour)
    { showStatusMessage (text, colour); };
    patternHooks.flushPendingEdits = [this] { flushPendingEdits(); };
    patternHooks.openPatternBrowser = [this] (int target, int currentIndex, const juce::String& title)
    { openPatternBrowser (target, currentIndex, title); };
    patternHooks.selectBrowserCategory = [this] (const juce::String& category)
    {
        // The hook is a no-op while the browser has not been built.
        if (patternBrowser != nullptr)
            patternBrowser->selectCategory (category);
    };
    patternHooks.currentLibraryIndex = [this] { return currentLibraryIndex(); };
    // The remap takes an old library index and returns the index that pattern now has after a
    // rename or delete.
    patternHooks.libraryIndicesMoved = [this] (const std::function<int (int)>& remap)
    { remapStoredLibraryIndices (remap); };
    userPatterns =
        std::make_unique<UserPatternWorkflow> (processorRef, *nameDialog, *confirmDialog, std::move (patternHooks));
}

void PimbraAudioProcessorEditor::openPatternBrowser (int target, int shownLibraryIndex, const juce::String& title)
{
    // Without the browser there is nothing to open, and its callbacks stay as they were.
    if (patternBrowser == nullptr)
        return;

    // Neither strip may keep a hover hint from under the panel.
    if (chainStrip != nullptr)
        chainStrip->clearHover();

    if (sectionStrip != nullptr)
        sectionStrip->clearHover();

    const PatternBrowserContext context { target, title };
    // The callbacks are rebuilt on every opening so they capture this opening's target and title;
    // a choice, rename or delete therefore acts for the target the browser was opened for, not an
    // earlier one.
    patternBrowser->onPatternChosen = [this, target] (int libraryIndex)
    {
        if (chainStrip != nullptr)
            chainStrip->clearHover();

        applyPatternChoice (libraryIndex, target);
    };
    patternBrowser->onRenameUserPattern = [this, context] (int libraryIndex)
    { userPatterns->showRenameUserPatternDialog (libraryIndex, context); };
    patternBrowser->onDeleteUserPattern = [this, context] (int libraryIndex)
    { userPatterns->confirmDeleteUserPattern (libraryIndex, context); };

    // The browser covers the whole design area of the editor.
    patternBrowser->setBounds (0, 0, designWidth, designHeight);

    // A non-negative index, or the initPatternPick marker, is shown as given; any other negative
    // value falls back to the current pattern. For example, a value of -1 that is not the marker
    // shows currentLibraryIndex().
    const auto shownIndex =
        shownLibraryIndex >= 0 || shownLibraryIndex == initPatternPick ? shownLibraryIndex : currentLibraryIndex();
    auto recent = buildRecentEntries (processorRef.liveEngine, processorRef.recentPatterns);
    auto categories = buildBrowserCategories (processorRef.liveEngine);
    patternBrowser->show (std::move (categories), shownIndex, title, std::move (recent));
}

void PimbraAudioProcessorEditor::openProjectLibrary()
{
    if (projectFiles != nullptr)
        projectFiles->openProjectLibrary();
}

bool PimbraAudioProcessorEditor::focusPanelOf (juce::Component* component)
{
    // Walks from the component up through its parents. A click on any child inside an open panel
    // therefore moves keyboard focus to that panel, and the call returns true. It returns false
    // when no ancestor is a showing panel.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        if (c == patternBrowser.get() && patternBrowser->isShowing())
        {
            patternBrowser->grabKeyboardFocus();
            return true;
        }

        if (c == projectLibrary.get() && projectLibrary->isShowing())
        {
            projectLibrary->grabKeyboardFocus();
            return true;
        }
    }

    return false;
}

void PimbraAudioProcessorEditor::remapStoredLibraryIndices (const std::function<int (int)>& remap)
{
    // The undo history's states name library patterns by index; after a rename or delete those indices would
    // name other patterns, or none.
    undoHistory.remapLibraryIndices (remap);

    // The pending new-section snapshot also names a pattern by index, so it needs the same remap.
    if (newSectionSnapshot.has_value())
        remapLibraryIndex (*newSectionSnapshot, remap);
}
