// The window's part of the pattern library and the project files: it owns the two panels and the two
// workflows and wires them; the work lives in ProjectFileWorkflow, UserPatternWorkflow and the panels.

#include "editor/EditorPatternFunctions.h"
#include "editor/PatternBrowserData.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "processor/PimbraAudioProcessor.h"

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
    projectHooks.flushPendingEdits = [this] { flushPendingEditsForLibrary(); };
    projectHooks.endStagedEdit = [this] { endStagedEditForLibrary(); };
    projectHooks.refreshAfterLoad = [this]
    {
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
    patternHooks.flushPendingEdits = [this] { flushPendingEditsForLibrary(); };
    patternHooks.openPatternBrowser = [this] (int target, int currentIndex, const juce::String& title)
    { openPatternBrowser (target, currentIndex, title); };
    patternHooks.selectBrowserCategory = [this] (const juce::String& category)
    {
        if (patternBrowser != nullptr)
            patternBrowser->selectCategory (category);
    };
    patternHooks.currentLibraryIndex = [this] { return browserCurrentLibraryIndex(); };
    patternHooks.libraryIndicesMoved = [this] (const std::function<int (int)>& remap)
    { remapStoredLibraryIndices (remap); };
    userPatterns =
        std::make_unique<UserPatternWorkflow> (processorRef, *nameDialog, *confirmDialog, std::move (patternHooks));
}

void PimbraAudioProcessorEditor::openPatternBrowser (int target, int currentLibraryIndex, const juce::String& title)
{
    if (patternBrowser == nullptr)
        return;

    const PatternBrowserContext context { target, title };
    patternBrowser->onPatternChosen = [this, target] (int libraryIndex) { applyPatternChoice (libraryIndex, target); };
    patternBrowser->onRenameUserPattern = [this, context] (int libraryIndex)
    { userPatterns->showRenameUserPatternDialog (libraryIndex, context); };
    patternBrowser->onDeleteUserPattern = [this, context] (int libraryIndex)
    { userPatterns->confirmDeleteUserPattern (libraryIndex, context); };

    patternBrowser->setBounds (0, 0, designWidth, designHeight);

    const auto shownIndex =
        currentLibraryIndex >= 0 || currentLibraryIndex == -2 ? currentLibraryIndex : browserCurrentLibraryIndex();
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

//==============================================================================
// Connection points for section editing, staging and undo, which build on this window separately.

void PimbraAudioProcessorEditor::applyPatternChoice (int libraryIndex, int target)
{
    // Section and chain editing decides what a pick does to the chain for each target (replace a slot,
    // append, one pattern for a section). Until it is connected here, a pick loads the chosen pattern into
    // the grid and is remembered as a recent pick.
    juce::ignoreUnused (target);
    const auto& library = processorRef.liveEngine.library;

    if (libraryIndex == -2)
    {
        processorRef.edits.loadPattern (makeInitPattern());
    }
    else if (libraryIndex >= 0 && libraryIndex < (int) library.size())
    {
        processorRef.edits.loadPattern (library[(size_t) libraryIndex], std::nullopt, libraryIndex);
        processorRef.selectedPatternIndex = libraryIndex;
        processorRef.addRecentPattern (libraryIndex);
    }

    refreshRowHeaders();
    drumGrid.repaint();
}

int PimbraAudioProcessorEditor::browserCurrentLibraryIndex() const
{
    // The library index of the pattern the grid shows; section editing may keep its own record of it.
    return findLibraryIndex (processorRef.liveEngine, processorRef.liveEngine.getCurrentPattern());
}

void PimbraAudioProcessorEditor::flushPendingEditsForLibrary()
{
    // Staged editing connects its flushPendingEdits here: a project save and a user-pattern save must see
    // the grid's pending edits folded into the live project. Nothing is pending until staging exists.
}

void PimbraAudioProcessorEditor::endStagedEditForLibrary()
{
    // Called only after a project was written or loaded. Staged editing connects endStagedEdit (with the
    // undo history reset) and refreshSongRow here; until then the processor's staged state is ended.
    processorRef.patternBufferDirty = false;
    processorRef.stagedProjectBaseline.reset();
}

void PimbraAudioProcessorEditor::remapStoredLibraryIndices (const std::function<int (int)>& remap)
{
    // User patterns were renamed or deleted. The undo snapshots' library indices are mapped here once undo
    // exists; the processor's selected index and recent list are already handled.
    juce::ignoreUnused (remap);
}
