/*
 * Builds the window's pattern browser, project library and "Projects" button into the editor's own
 * members and creates the project-file and user-pattern workflows, whose hooks call back into the
 * editor. The constructor only keeps references, so buildLibraryAndProjectPanels must run before
 * any other member is called. Each time the pattern browser opens it gets fresh choose, rename and
 * delete callbacks bound to the placement it was opened for, plus category and recent lists built
 * again from the live engine. focusPanelOf walks up the parents of a component to find which of
 * the two full-window panels it belongs to.
 */
#include "editor/LibraryPanelWiring.h"
#include "editor/PatternBrowserData.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "processor/PimbraAudioProcessor.h"

LibraryPanelWiring::LibraryPanelWiring (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire)
    : editor (owner), processor (processorToWire)
{
}

void LibraryPanelWiring::buildLibraryAndProjectPanels()
{
    editor.projectLibrary = std::make_unique<ProjectLibraryOverlay>();
    editor.addChildComponent (*editor.projectLibrary);

    editor.patternBrowser = std::make_unique<PresetSelectOverlay>();
    editor.addChildComponent (*editor.patternBrowser);

    editor.projectsButton = std::make_unique<juce::TextButton> ("Projects");
    editor.projectsButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    editor.projectsButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffcad3f5));
    editor.projectsButton->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffcad3f5));
    editor.projectsButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The button also passes its mouse events on to the editor.
    editor.projectsButton->addMouseListener (&editor, false);
    editor.projectsButton->onClick = [this] { openProjectLibrary(); };
    editor.addAndMakeVisible (*editor.projectsButton);

    ProjectFileWorkflow::Hooks projectHooks;
    projectHooks.showStatusMessage = [this] (const juce::String& text, juce::Colour colour, int holdMs)
    { editor.showStatusMessage (text, colour, holdMs); };
    // The workflow gets raw pointers to the library and the unsaved-project dialog; the editor
    // keeps ownership.
    editor.projectFiles = std::make_unique<ProjectFileWorkflow> (processor,
                                                                 editor.projectLibrary.get(),
                                                                 editor.unsavedProjectDialog.get(),
                                                                 std::move (projectHooks));

    UserPatternWorkflow::Hooks patternHooks;
    patternHooks.showStatusMessage = [this] (const juce::String& text, juce::Colour colour)
    { editor.showStatusMessage (text, colour); };
    patternHooks.openPatternBrowser = [this] (const PatternBrowserContext& context, int currentIndex)
    { openPatternBrowser (context, currentIndex); };
    patternHooks.selectBrowserCategory = [this] (const juce::String& category)
    {
        if (editor.patternBrowser != nullptr)
            editor.patternBrowser->selectCategory (category);
    };
    // The hook reads the placement's index each time it is called, not once at construction.
    patternHooks.currentLibraryIndex = [this] { return editor.patternPlacement.currentLibraryIndex(); };
    // nameDialog and confirmDialog are dereferenced here, so the editor must have made them before
    // this call.
    editor.userPatterns = std::make_unique<UserPatternWorkflow> (processor,
                                                                 *editor.nameDialog,
                                                                 *editor.confirmDialog,
                                                                 std::move (patternHooks));
}

void LibraryPanelWiring::openPatternBrowser (int target, int shownLibraryIndex, const juce::String& title)
{
    // The integer target is turned into a placement by patternPlacement.targetFor.
    openPatternBrowser (PatternBrowserContext { editor.patternPlacement.targetFor (target), title }, shownLibraryIndex);
}

void LibraryPanelWiring::openPatternBrowser (const PatternBrowserContext& context, int shownLibraryIndex)
{
    if (editor.patternBrowser == nullptr)
        return;

    // Neither strip may keep a hover hint from under the panel.
    if (editor.chainStrip != nullptr)
        editor.chainStrip->clearHover();

    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->clearHover();

    // The pick goes where the browser was opened for, whatever the host made active meanwhile.
    const auto placement = context.placement;
    const auto title = context.title;
    // The callbacks are replaced on every open, so whichever open came last decides where a pick
    // goes; the placement is captured by value.
    editor.patternBrowser->onPatternChosen = [this, placement] (int libraryIndex)
    {
        if (editor.chainStrip != nullptr)
            editor.chainStrip->clearHover();

        editor.patternPlacement.applyPatternChoice (libraryIndex, placement);
    };
    // Rename and delete capture the whole context, so their dialogs work on the same placement.
    editor.patternBrowser->onRenameUserPattern = [this, context] (int libraryIndex)
    { editor.userPatterns->showRenameUserPatternDialog (libraryIndex, context); };
    editor.patternBrowser->onDeleteUserPattern = [this, context] (int libraryIndex)
    { editor.userPatterns->confirmDeleteUserPattern (libraryIndex, context); };

    editor.patternBrowser->setBounds (0,
                                      0,
                                      PimbraAudioProcessorEditor::designWidth,
                                      PimbraAudioProcessorEditor::designHeight);

    // -1 falls back to the current library index; 12 or placeInitPattern is shown as given.
    const auto shownIndex = shownLibraryIndex >= 0 || shownLibraryIndex == EditSession::placeInitPattern
                                ? shownLibraryIndex
                                : editor.patternPlacement.currentLibraryIndex();
    // Both lists are built again from the live engine each time the browser opens.
    auto recent = buildRecentEntries (processor.liveEngine, processor.session.getRecentPatterns());
    auto categories = buildBrowserCategories (processor.liveEngine);
    editor.patternBrowser->show (std::move (categories), shownIndex, title, std::move (recent));
}

void LibraryPanelWiring::openProjectLibrary()
{
    if (editor.projectFiles != nullptr)
        editor.projectFiles->openProjectLibrary();
}

bool LibraryPanelWiring::focusPanelOf (juce::Component* component)
{
    // The first panel found while walking up that is showing takes the focus; a hidden panel is
    // passed over and the walk goes on to the root.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        if (c == editor.patternBrowser.get() && editor.patternBrowser->isShowing())
        {
            editor.patternBrowser->grabKeyboardFocus();
            return true;
        }

        if (c == editor.projectLibrary.get() && editor.projectLibrary->isShowing())
        {
            editor.projectLibrary->grabKeyboardFocus();
            return true;
        }
    }

    return false;
}
