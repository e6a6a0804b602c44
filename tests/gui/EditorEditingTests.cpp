/*
 * Tests the plugin editor against a live processor: staged edits with Write and Revert, the
 * bounded undo history, section and chain operations, the pattern browser's targets, strip clicks
 * and drags, wheel and knob gestures, and host automation. The fixture opens a two-section project
 * in the processor and creates the editor window with a manual clock. Tests act through editor
 * methods, session calls or simulated input, then deliver pending model changes or pump messages
 * before checking the session, live engine, undo stacks and widgets. Staged state lives in the
 * processor's session, so the window can be destroyed and reopened, or the host state restored,
 * without losing it.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/UndoController.h"
#include "editor/look/EditorPalette.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/SectionOperations.h"
#include "processor/session/StagedEditRules.h"
#include "support/HostNoticeCounter.h"
#include "support/MessageLoop.h"
#include "support/TestPatterns.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace
{
// Each pattern gives rows as (row index, 16-step string) where 'x' is a hit; after setting row 0
// step 1, pattern A's row reads "xx..x...x...x...".
const auto patternA = TestPatterns::make ("A beat", { { 0, "x...x...x...x..." } });
const auto patternB = TestPatterns::make ("B beat", { { 1, "....x.......x..." } });
const auto patternC = TestPatterns::make ("C beat", { { 4, "x.x.x.x.x.x.x.x." } });
const auto patternD = TestPatterns::make ("D beat", { { 0, "x.......x......." }, { 1, "....x......." } });

/** Two sections: "Section 1" with the chain A, B, C and "Section 2" with D. */
SongMode::SectionedProject startingProject()
{
    return TestPatterns::project ({ { patternA, patternB, patternC }, { patternD } });
}

void setParameter (PimbraAudioProcessor& processor, const char* id, float plainValue)
{
    // Looks up the parameter by id; an unknown id fails the test and returns early.
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The plain value goes through the parameter's own range to the 0..1 value the host would
    // send, so observers see a host change.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::StringArray sectionNames (const PimbraAudioProcessor& processor)
{
    juce::StringArray names;
    for (const auto& section : processor.liveEngine.getSectionedProject().sections)
        names.add (section.name);
    return names;
}

std::vector<std::string> chainNames (const PimbraAudioProcessor& processor)
{
    std::vector<std::string> names;
    for (const auto& pattern : processor.liveEngine.getActiveChain())
        names.push_back (pattern.name);
    return names;
}

// Reports the enabled state of the first item whose text matches; a missing item is a test failure
// and reads as disabled.
bool menuItemEnabled (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().isEnabled;

    ADD_FAILURE() << "no menu item " << text;
    return false;
}

/** A processor holding the starting project and its window showing slot 0 of "Section 1", with the window's
    clock in the test's hands. */
class EditorEditingTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        processor.session.openProject (startingProject());
        openWindow();
    }

    // The window goes before the processor that created it.
    void TearDown() override { editor.reset(); }

    void openWindow()
    {
        // The first-run welcome would cover the window.
        processor.telemetryClient.markWelcomeSeen();
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // Status messages and wheel runs are then timed by the test's clock, which only moves when
        // advanced.
        editor->setClock (clock.function());
    }

    /** A tick after every held message ended: what the status line shows by itself. */
    juce::String settledStatus()
    {
        // 3000 ms of clock time outlasts every held status message, so the timer shows the status
        // the line falls back to.
        clock.advance (3000);
        editor->timerCallback();
        return editor->statusLabel.getText();
    }

    /** A click of a step in the grid as the grid reports it: the step written, then the edit reported. */
    void editStep (int row, int step, int velocity)
    {
        // The step is set first and the edit reported after it, which is when the session records
        // the undo step and stages the project.
        processor.session.setStep (row, step, velocity);
        processor.session.finishPatternEdit();
    }

    /** The open browser's title and the index it shows as current. */
    void expectBrowserOpen (const juce::String& title, std::optional<int> shownIndex = std::nullopt)
    {
        auto& browser = *editor->patternBrowser;
        ASSERT_TRUE (browser.isVisible());
        EXPECT_EQ (browser.title, title);
        if (shownIndex.has_value())
        {
            EXPECT_EQ (browser.currentLibraryIndex, *shownIndex);
        }
    }

    /** Picks the library index in the open browser as the keys do: its category, the highlight onto it,
        Return. */
    void pickFromBrowser (int libraryIndex)
    {
        auto& browser = *editor->patternBrowser;
        ASSERT_TRUE (browser.isVisible());

        // Recomputed on each call, since selecting a category changes which indices are listed.
        const auto listed = [&browser, libraryIndex]
        {
            const auto visible = browser.getVisibleLibraryIndices();
            return std::find (visible.begin(), visible.end(), libraryIndex) != visible.end();
        };

        // Switches to the index's category only while the index is not already listed.
        for (const auto& category : browser.categories)
            for (const auto& entry : category.entries)
                if (entry.libraryIndex == libraryIndex && ! listed())
                    browser.selectCategory (category.name);

        const auto visible = browser.getVisibleLibraryIndices();
        const auto found = std::find (visible.begin(), visible.end(), libraryIndex);
        ASSERT_NE (found, visible.end()) << "library index " << libraryIndex << " is not listed";

        // Moving far up parks the highlight on the first entry, so the next move by the index's
        // position lands on it.
        browser.moveHighlight (-1000);
        browser.moveHighlight ((int) (found - visible.begin()));
        browser.activateHighlight();
        // Activation picks the entry and closes the browser.
        EXPECT_FALSE (browser.isVisible());
    }

    PimbraAudioProcessor processor;
    GuiTestBench::ManualClock clock;
    // Declared after processor, so the window is destroyed before the processor it refers to.
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
};
} // namespace

//==============================================================================
TEST_F (EditorEditingTest, StagedEditingTable)
{
    struct Case
    {
        const char* what;
        // Runs against a freshly opened project and window; staged and markers are the expected
        // results.
        std::function<void (EditorEditingTest&)> operations;
        bool staged;
        // Slot indices of the chain strip that carry the edited marker.
        std::vector<int> markers; // edited slots of the chain strip
    };

    const Case cases[] = {
        { "nothing", [] (auto&) {}, false, {} },
        { "a step set", [] (auto& t) { t.editStep (0, 1, 110); }, true, { 0 } },
        { "a step set then unset",
          [] (auto& t)
          {
              // Setting then clearing the same step leaves the pattern equal to its baseline, so
              // nothing is staged.
              t.editStep (0, 1, 110);
              t.editStep (0, 1, 0);
          },
          false,
          {} },
        { "a knob moved by +0.0005",
          [] (auto& t) { GuiTestBench::turnKnob (t.editor->humanizeKnob, 0.0005); },
          false,
          {} },
        { "a knob moved by +0.01", [] (auto& t) { GuiTestBench::turnKnob (t.editor->humanizeKnob, 0.01); }, true, {} },
        { "speed", [] (auto& t) { GuiTestBench::turnKnob (t.editor->speedKnob, 3.0); }, true, {} },
        { "a section renamed", [] (auto& t) { t.editor->renameSection (1, "Chorus"); }, true, {} },
        { "a section renamed and back",
          [] (auto& t)
          {
              t.editor->renameSection (1, "Chorus");
              t.editor->renameSection (1, "Section 2");
          },
          false,
          {} },
        // Each slot is compared with its own pattern, as the grid's marks are: a moved section marks nothing.
        { "a section moved", [] (auto& t) { t.editor->moveSection (0, 2); }, true, {} },
        { "a section moved and back",
          [] (auto& t)
          {
              // With two sections, moving 0 to position 2 gives [Section 2, Section 1]; moving 1
              // to 0 restores the order.
              t.editor->moveSection (0, 2);
              t.editor->moveSection (1, 0);
          },
          false,
          {} },
        // The picked pattern is what the slot is compared with: no marks until it is edited.
        { "a slot replaced", [] (auto& t) { t.editor->applyPatternChoice (0, 1); }, true, {} },
        { "Write",
          [] (auto& t)
          {
              t.editStep (0, 1, 110);
              // Write makes the current project the new baseline, so nothing stays staged.
              t.editor->writeStagedEdits();
          },
          false,
          {} },
        { "Revert",
          [] (auto& t)
          {
              t.editStep (0, 1, 110);
              GuiTestBench::turnKnob (t.editor->speedKnob, 4.0);
              t.editor->revertStagedEdits();
          },
          false,
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case destroys the window before reopening the project, so no view keeps state from
        // the previous case.
        editor.reset();
        processor.session.openProject (startingProject());
        // Fixed humanize 0 and speed 2 give the knob cases a known starting value, e.g. speed
        // turned from 2 to 3.
        setParameter (processor, "humanize", 0.0f);
        setParameter (processor, "speed", 2.0f);
        openWindow();

        // Captured before the case acts, so the staged baseline must equal this project.
        const auto baseline = processor.liveEngine.getSectionedProject();
        c.operations (*this);
        processor.modelChanges.deliverPendingChanges(); // the views follow the session's announcement

        auto& e = *editor;
        EXPECT_EQ (processor.session.isStaged(), c.staged);
        EXPECT_EQ (e.stagedEditing.stagedBaseline().has_value(), c.staged);
        EXPECT_EQ (processor.session.getStagedBaseline().has_value(), c.staged) << "mirrored into the processor";

        // Checked only when staged, and only if a baseline exists, since dereferencing an empty
        // optional would be undefined.
        if (c.staged && e.stagedEditing.stagedBaseline().has_value())
        {
            EXPECT_EQ (*e.stagedEditing.stagedBaseline(), baseline) << "the project before the first change";
            EXPECT_EQ (processor.session.getStagedBaseline(), e.stagedEditing.stagedBaseline());
        }

        EXPECT_EQ (e.writeButton->isEnabled(), c.staged);
        EXPECT_EQ (e.revertButton->isEnabled(), c.staged);
        // Disabled buttons are drawn at alpha 0.45; 8-bit storage makes the value only
        // approximate.
        EXPECT_NEAR (e.writeButton->getAlpha(), c.staged ? 1.0f : 0.45f, 0.005f); // alpha is kept in 8 bits
        EXPECT_EQ (e.chainStrip->getEditedSlots(), c.markers);
        // The status line keeps a staged-project prompt only while edits are staged.
        EXPECT_EQ (settledStatus(), c.staged ? "Status: Project edited - Write or Revert" : "");
    }
}

TEST_F (EditorEditingTest, WriteKeepsTheEditAndTheUndoHistory)
{
    editStep (0, 1, 110);
    ASSERT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    editor->writeStagedEdits();
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Project changes written");
    // Write does not clear the undo stack: the edit stays undoable.
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    EXPECT_EQ (processor.liveEngine.getActiveChain()[0].instruments[0], "xx..x...x...x...");

    // The written pattern is now the slot's reference: reverting the step goes back to it.
    processor.session.setStep (0, 1, 0);
    // revertStep goes back to the written pattern, where step 1 holds 110.
    EXPECT_TRUE (processor.session.revertStep (0, 1));
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[1], 110);
}

TEST_F (EditorEditingTest, RevertRestoresTheBaselineAndClearsUndo)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    editStep (0, 1, 110);
    editor->renameSection (0, "Verse");
    editor->addSection();
    ASSERT_EQ (processor.liveEngine.getSectionCount(), 3);
    // Adding a section opens the browser for its first pattern; Escape closes it with the section
    // still added.
    ASSERT_TRUE (editor->patternBrowser->isVisible()) << "a new section asks for its pattern";
    GuiTestBench::UserInput (*editor).pressKey (editor->patternBrowser->searchBox,
                                                juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_FALSE (editor->patternBrowser->isVisible());

    // Ctrl+Shift+S reverts every staged change at once, including the added section, the rename
    // and the step.
    EXPECT_TRUE (GuiTestBench::UserInput (*editor).pressKey (
        *editor,
        juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, startingProject().sections);
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Project changes reverted");
}

TEST_F (EditorEditingTest, StagedEditsOutliveTheWindow)
{
    editStep (0, 1, 110);
    editor.reset();

    // A new window reads the staged state, baseline and edited slots from the processor's session.
    openWindow();
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_TRUE (editor->writeButton->isEnabled());
    EXPECT_EQ (editor->chainStrip->getEditedSlots(), std::vector<int> ({ 0 }));

    editor->revertStagedEdits();
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, startingProject().sections);
}

TEST_F (EditorEditingTest, StagedEditsTravelThroughTheHostStateWithTheWindowClosed)
{
    editStep (0, 1, 110);
    editor.reset();

    juce::MemoryBlock state;
    // The processor's state holds the staged edits even though no window is open.
    processor.getStateInformation (state);

    PimbraAudioProcessor restored;
    // A second processor restored from that state is staged too, and its window can revert to the
    // same baseline.
    restored.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (restored.session.isStaged());

    auto window = std::unique_ptr<PimbraAudioProcessorEditor> (
        dynamic_cast<PimbraAudioProcessorEditor*> (restored.createEditor()));
    EXPECT_TRUE (window->writeButton->isEnabled());
    window->revertStagedEdits();
    EXPECT_EQ (restored.liveEngine.getSectionedProject().sections, startingProject().sections);
    EXPECT_FALSE (restored.session.isStaged());
}

TEST_F (EditorEditingTest, RevertAfterALoadedProjectGoesBackToTheLoadedProject)
{
    // Another project with its own groove: applying it moves the knobs while the window is open.
    PimbraAudioProcessor other;
    auto loaded = TestPatterns::project ({ { patternC }, { patternA, patternB } });
    loaded.sections[0].name = "Loaded";
    loaded.sections[0].humanize = 0.5f;
    loaded.sections[0].speed = 4;
    other.session.openProject (loaded);

    // The project goes across as exported data; applying it sets a new baseline instead of staging
    // against the old one.
    ASSERT_TRUE (processor.applyPortableProject (other.exportPortableProject()).wasOk());
    processor.modelChanges.deliverPendingChanges(); // the window hears of the load

    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (editor->stagedEditing.stagedBaseline().has_value()) << "no Revert target from before the load";

    const auto afterLoad = processor.liveEngine.getSectionedProject();
    // Row 4 exists in the loaded first section, whose chain is pattern C.
    editStep (4, 1, 110);
    ASSERT_TRUE (processor.session.isStaged());

    editor->revertStagedEdits();
    // Revert goes back to the loaded project, keeping its section name "Loaded", not the project
    // opened in SetUp.
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Loaded", "Section 2" }));
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, afterLoad.sections);
}

TEST_F (EditorEditingTest, TheSessionsOwnKnobMovesStageNothing)
{
    auto project = startingProject();
    project.sections[1].drift = 0.7f;
    // Opening the project is not a user edit, so it stages nothing and records no undo step.
    processor.session.openProject (project);
    editor->selectSection (1);
    EXPECT_NEAR (editor->driftKnob.getValue(), 0.7, 1.0e-6) << "the knob shows the section";

    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());

    // The host automates it: the processor's follower stores it in the section, as no edit or step of the user's.
    setParameter (processor, "drift", 0.3f);
    // followHostParameters copies the host's value into the active section without staging or
    // recording undo.
    processor.session.followHostParameters();
    EXPECT_NEAR (processor.liveEngine.getSectionedProject().sections[1].drift, 0.3f, 1.0e-6f);
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
}

//==============================================================================
TEST_F (EditorEditingTest, SixtyFiveEditsLeaveSixtyFourUndoSteps)
{
    for (int i = 0; i < 65; ++i)
        editStep (i / 16 + 1, i % 16, 127);

    // The history keeps 64 steps; the 65th edit pushes out the oldest.
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 64u);

    for (int i = 0; i < 64; ++i)
        editor->undo();

    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_EQ (processor.session.getUndoHistory().redoStack.size(), 64u);

    // The state after the first edit: the first state is out of reach.
    EXPECT_EQ (processor.liveEngine.getStepRow (1).velocities[0], 127);
    EXPECT_EQ (processor.liveEngine.getStepRow (1).velocities[1], 0);
    // With an empty undo stack, undo changes nothing.
    editor->undo();
    EXPECT_EQ (processor.liveEngine.getStepRow (1).velocities[0], 127);
}

TEST_F (EditorEditingTest, TheStatusNamesTheKindOfStepUndoneOrRedone)
{
    {
        // The gesture groups the changes made within its scope into one undo step, ended when it
        // goes out of scope.
        const EditSession::Gesture drag (processor.session);
        setParameter (processor, "humanize", 0.4f);
        processor.session.takeGrooveFromKnob();
    }

    editor->undo();
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Groove undone");
    editor->redo();
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Groove redone");
    // The boolean chooses the verb: true gives "undone" and false gives "redone".
    EXPECT_EQ (UndoController::statusFor (StepKind::section, true), "Status: Section undone");
    EXPECT_EQ (UndoController::statusFor (StepKind::import, false), "Status: Import redone");
}

TEST_F (EditorEditingTest, UndoThenANewEditClearsRedo)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    editStep (0, 1, 110);
    editStep (0, 2, 110);

    // Ctrl+Z undoes the most recent edit (step 2) and leaves it on the redo stack.
    EXPECT_TRUE (user.pressKey (*editor, juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[2], 0);
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Pattern undone");
    EXPECT_EQ (processor.session.getUndoHistory().redoStack.size(), 1u);

    EXPECT_TRUE (
        user.pressKey (*editor,
                       juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[2], 110);
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Pattern redone");

    editor->undo();
    // Any new edit after an undo empties the redo stack.
    editStep (0, 5, 110);
    EXPECT_TRUE (processor.session.getUndoHistory().redoStack.empty());
}

TEST_F (EditorEditingTest, UndoBackToTheWrittenStateEndsStaging)
{
    editStep (0, 1, 110);
    ASSERT_TRUE (processor.session.isStaged());

    editor->undo();
    // Undoing to the written state ends staging and drops the baseline.
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (editor->stagedEditing.stagedBaseline().has_value());
    EXPECT_EQ (settledStatus(), "");

    // Undoing again (redo here) stages the change with the state before it as the Revert target.
    editor->redo();
    EXPECT_TRUE (processor.session.isStaged());
    ASSERT_TRUE (editor->stagedEditing.stagedBaseline().has_value());
    // The baseline after the redo is compared as playback would hear it, using the engine's output
    // profiles.
    EXPECT_TRUE (StagedEditRules::sectionsMatchBaseline (startingProject(),
                                                         *editor->stagedEditing.stagedBaseline(),
                                                         *processor.liveEngine.getOutputProfiles()))
        << "the state before the redo, which plays as the written one";
}

TEST_F (EditorEditingTest, ASlotClickEmptiesBothStacks)
{
    editStep (0, 1, 110);
    editStep (0, 2, 110);
    editor->undo();
    ASSERT_FALSE (processor.session.getUndoHistory().undoStack.empty());
    ASSERT_FALSE (processor.session.getUndoHistory().redoStack.empty());

    // Selecting another slot clears both undo and redo, so undo afterwards finds nothing to do.
    editor->handleSlotClicked (1);
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_TRUE (processor.session.getUndoHistory().redoStack.empty());
    EXPECT_EQ (processor.session.getSelectedSlot(), 1);

    const auto before = processor.liveEngine.getSectionedProject();
    editor->undo();
    EXPECT_EQ (processor.liveEngine.getSectionedProject(), before);
}

TEST_F (EditorEditingTest, UndoLeavesTheFillAsTheHostHasIt)
{
    setParameter (processor, "fillMode", 1.0f);
    // The follower turns the host's fill parameter into the engine's fill state.
    processor.session.followHostParameters();
    ASSERT_TRUE (processor.liveEngine.isFillActive());

    // The user's step made with the fill on, then the host switches the fill off.
    GuiTestBench::turnKnob (editor->chaosKnob, 0.5);
    setParameter (processor, "fillMode", 0.0f);
    processor.session.followHostParameters();
    ASSERT_FALSE (processor.liveEngine.isFillActive());

    editor->undo();
    // Undo restores chaos to 0 but does not put back the fill state the host has since changed.
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("chaos")->load(), 0.0f, 1.0e-6f) << "the turn undone";
    EXPECT_FALSE (processor.liveEngine.isFillActive()) << "the undo does not switch the host's fill back on";
    EXPECT_LT (processor.fillModeParam->load(), 0.5f);
    // A false return means the follower found no host value differing from the session.
    EXPECT_FALSE (processor.session.followHostParameters()) << "nothing for the follower to put back";
}

//==============================================================================
TEST_F (EditorEditingTest, DeletingTheLastSectionIsRefused)
{
    processor.session.openProject (TestPatterns::project ({ { patternA } }));
    editor->refreshAll();

    // With a single section, deletion is refused at once with a status message and no
    // confirmation.
    editor->deleteSectionWithConfirmation (0);
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Cannot delete the last section");
    EXPECT_FALSE (editor->confirmDialog->isVisible());
    EXPECT_FALSE (menuItemEnabled (editor->sectionStrip->makeChipMenu (0), "Delete Section"));
}

TEST_F (EditorEditingTest, DeletingTheFirstOfThreeActivatesTheSectionInItsPlace)
{
    auto project = TestPatterns::project ({ { patternA }, { patternB }, { patternC } });
    project.sections[0].name = "A";
    project.sections[1].name = "B";
    project.sections[2].name = "C";
    processor.session.openProject (project);
    editor->refreshAll();
    GuiTestBench::ShownOnDesktop window (*editor);
    // The third section is active while the first is deleted.
    editor->selectSection (2);
    EXPECT_TRUE (menuItemEnabled (editor->sectionStrip->makeChipMenu (0), "Delete Section"));

    editor->deleteSectionWithConfirmation (0);
    ASSERT_TRUE (editor->confirmDialog->isVisible());
    EXPECT_EQ (editor->confirmDialog->messageLabel.getText(), "Delete \"A\" and its chain?");
    // After the deletion the active index becomes 0, which now holds "B", the section that took
    // the deleted one's place.
    editor->confirmDialog->confirm();

    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "B", "C" }));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0);
    EXPECT_EQ (processor.session.getActiveSectionName(), "B");
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "B beat" }));
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
}

TEST_F (EditorEditingTest, AddingSectionsStopsAtThirtyTwo)
{
    editor->addSection();
    // A new section gets the init pattern offered as the browser's current choice.
    expectBrowserOpen ("Choose One Pattern", EditSession::placeInitPattern);
    EXPECT_EQ (processor.liveEngine.getSectionCount(), 3);
    EXPECT_EQ (processor.session.getActiveSectionName(), "Section 3");

    // The pick merges with the addition: one undo removes both.
    pickFromBrowser (0);
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ (*processor.liveEngine.getLibrary())[0].name }));
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    editor->undo();
    EXPECT_EQ (processor.liveEngine.getSectionCount(), 2);

    // Fills the project to maxSections; each addition opens a browser that is left open.
    while (processor.liveEngine.getSectionCount() < SectionOperations::maxSections)
        editor->addSection();

    editor->addSection();
    editor->duplicateSection (0);
    // Neither add nor duplicate goes past the maximum, and both report the project as full.
    EXPECT_EQ (processor.liveEngine.getSectionCount(), SectionOperations::maxSections);
    EXPECT_EQ (editor->statusLabel.getText(), SectionOperations::projectFullStatus);
}

TEST_F (EditorEditingTest, DropsOntoSectionsThroughTheStrips)
{
    auto project = startingProject();
    // A chain of 16 patterns counts as full, the same length the append test below uses.
    project.sections[1].sequence.assign (16, patternD);
    processor.session.openProject (project);
    editor->refreshAll();

    GuiTestBench::ShownOnDesktop window (*editor);
    auto& strip = *editor->sectionStrip;
    const auto layout = strip.computeLayout();
    const auto chipOfSection2 = strip.localPointToGlobal (strip.getChipBounds (layout, 1).getCentre().toInt());

    // A full target chain: the drop is taken (the chain strip does not reorder) and nothing changes.
    EXPECT_TRUE (editor->dropPatternOnSection (1, chipOfSection2));
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Target section chain is full");
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, project.sections);
    EXPECT_FALSE (processor.session.isStaged());

    // Into the gap after the last chip: a new section holding the pattern, as one staged edit and undo step.
    const auto afterLastChip =
        strip.localPointToGlobal (juce::Point<int> ((int) strip.getAddButtonBounds (layout).getX() - 2, 10));
    EXPECT_TRUE (editor->dropPatternOnSection (1, afterLastChip));
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Section 1", "Section 2", "Section 3" }));
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "B beat" }));
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Pattern sent to Section 3");
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    // Outside the strip: not taken.
    EXPECT_FALSE (editor->dropPatternOnSection (0, editor->localPointToGlobal (juce::Point<int> (400, 300))));
}

//==============================================================================
TEST_F (EditorEditingTest, AGridClickInTheWindowCompilesThePlaybackOnce)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& grid = editor->drumGrid;
    const auto columns = grid.getColumnCount();
    // Aims at the middle of column 5 and, with 6 rows, of row 3: x = 5.5/columns of the width, y =
    // 3.5/6 of the height.
    const juce::Point<int> cell ((int) ((5.5f / (float) columns) * (float) grid.getWidth()),
                                 (int) ((3.5f / 6.0f) * (float) grid.getHeight()));
    ASSERT_EQ (processor.liveEngine.getStepRow (3).velocities[5], 0);
    const auto compiles = processor.getPlaybackCompileCount();

    user.click (grid, cell);

    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[5], 0);
    // Setting the step and updating its chain slot are compiled into playback together, not once
    // each.
    EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 1) << "the step and its slot, compiled together";
    // The clicked pattern and the chain's first slot are the same after the edit.
    EXPECT_EQ (processor.liveEngine.getActiveChain()[0], processor.liveEngine.getCurrentPattern());
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
}

TEST_F (EditorEditingTest, ChainStripClickAgainstDrag)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& strip = *editor->chainStrip;
    const auto centre = [&strip] (int slot) { return strip.getSlotBounds (slot).getCentre().toInt(); };

    user.click (strip, centre (1));
    EXPECT_EQ (processor.session.getSelectedSlot(), 1);
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().name, "B beat");
    EXPECT_FALSE (editor->patternBrowser->isVisible());

    // 4 px of travel is still a click: the selected slot clicked again opens the browser.
    user.press (strip, centre (1));
    user.dragTo (strip, centre (1) + juce::Point<int> (4, 0));
    user.release (strip, centre (1) + juce::Point<int> (4, 0));
    expectBrowserOpen ("Select Pattern");
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "A beat", "B beat", "C beat" }));
    EXPECT_TRUE (user.pressKey (editor->patternBrowser->searchBox, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->patternBrowser->isVisible());

    // A drag to the right end moves slot 0 behind C, as a staged edit.
    user.press (strip, centre (0));
    // The first 10 px move starts the drag; the second carries it to the strip's right end.
    user.dragTo (strip, centre (0) + juce::Point<int> (10, 0));
    user.dragTo (strip, { strip.getWidth() - 2, centre (0).y });
    user.release (strip, { strip.getWidth() - 2, centre (0).y });
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "B beat", "C beat", "A beat" }));
    EXPECT_TRUE (processor.session.isStaged());
    // The selection follows the moved pattern to its new slot 2.
    EXPECT_EQ (processor.session.getSelectedSlot(), 2);

    // Each slot is compared with its own pattern: moved, none is edited; the moved A, edited, carries the orange
    // edited dot at its top right.
    ASSERT_TRUE (strip.getEditedSlots().empty());
    editStep (0, 1, 110);
    processor.modelChanges.deliverPendingChanges();
    ASSERT_EQ (strip.getEditedSlots(), std::vector<int> ({ 2 }));
    const auto image = GuiTestBench::saveSnapshot (*editor, "EditorEditingChainMoved");
    const auto dot =
        editor->getLocalPoint (&strip, strip.getSlotBounds (2).getTopRight().toInt() + juce::Point<int> (-8, 8));
    EXPECT_TRUE (GuiTestBench::isColourNear (image.getPixelAt (dot.x, dot.y), juce::Colour (0xfff5a97f), 24));
}

TEST_F (EditorEditingTest, SectionStripClickAgainstDrag)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& strip = *editor->sectionStrip;
    const auto layout = strip.computeLayout();
    const auto chip = [&] (int position) { return strip.getChipBounds (layout, position).getCentre().toInt(); };

    user.click (strip, chip (1));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "D beat" }));
    // With two sections, selecting index 1 sets the section parameter to 1.0.
    EXPECT_FLOAT_EQ (processor.sectionParameter->getValue(), 1.0f);
    EXPECT_FALSE (processor.session.isStaged());

    // 4 px is a click on chip 0.
    user.press (strip, chip (0));
    user.dragTo (strip, chip (0) + juce::Point<int> (0, 4));
    user.release (strip, chip (0) + juce::Point<int> (0, 4));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0);

    // A drag past the last chip moves the active section to the end; it stays active.
    user.press (strip, chip (0));
    user.dragTo (strip, chip (0) + juce::Point<int> (10, 0));
    // Released 40 px past chip 1's centre, the drag moves section 1 to the end and it keeps its
    // active status at its new index 1.
    user.dragTo (strip, chip (1) + juce::Point<int> (40, 0));
    user.release (strip, chip (1) + juce::Point<int> (40, 0));
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Section 2", "Section 1" }));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    EXPECT_FLOAT_EQ (processor.sectionParameter->getValue(), 1.0f);
    EXPECT_TRUE (processor.session.isStaged());

    const auto image = GuiTestBench::saveSnapshot (*editor, "EditorEditingSectionsMoved");
    // The Write button is drawn at full strength while edits are staged: its text colour shows on its face.
    EXPECT_TRUE (editor->writeButton->isEnabled());
    EXPECT_EQ (image.getWidth(), 960);
}

TEST_F (EditorEditingTest, StripMenusAndHintsThroughTheWindow)
{
    auto full = startingProject();
    full.sections[0].sequence.assign (16, patternA);
    processor.session.openProject (full);
    editor->refreshAll();

    // With the chain full, Copy is disabled and the add slot is hidden.
    EXPECT_FALSE (menuItemEnabled (editor->chainStrip->makeSlotMenu (0), "Copy"));
    EXPECT_FALSE (editor->chainStrip->hasAddSlot());

    // Deleting slot 3 stages the edit and frees a place; Copy turns enabled only after the change
    // is delivered to the strip.
    editor->chainStrip->handleSlotMenuResult (3, SongRowComponent::deleteItem);
    EXPECT_EQ (processor.liveEngine.getActiveChain().size(), 15u);
    EXPECT_TRUE (processor.session.isStaged());
    processor.modelChanges.deliverPendingChanges();
    EXPECT_TRUE (menuItemEnabled (editor->chainStrip->makeSlotMenu (0), "Copy"));

    // "Delete all" does not empty the chain directly; it asks for the one pattern to keep.
    editor->chainStrip->handleSlotMenuResult (0, SongRowComponent::deleteAllItem);
    expectBrowserOpen ("Choose One Pattern");
    editor->patternBrowser->setVisible (false);

    // The strips' hover texts reach the status line.
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    user.moveTo (*editor->sectionStrip,
                 editor->sectionStrip->getChipBounds (editor->sectionStrip->computeLayout(), 1).getCentre().toInt());
    // The hovered chip's hint takes over the status line once held messages expire.
    clock.advance (3000);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLabel.getText(), "Section: Section 2");
}

TEST_F (EditorEditingTest, PatternChoicesForEveryBrowserTarget)
{
    const auto library = *processor.liveEngine.getLibrary();
    ASSERT_GT (library.size(), 3u);

    // Chain slot N: the slot's menu "Replace".
    editor->replaceSlotWithBrowser (1);
    expectBrowserOpen ("Select Pattern");
    pickFromBrowser (2);
    EXPECT_EQ (chainNames (processor)[1], library[2].name);
    EXPECT_EQ (processor.session.getSelectedPatternIndex(), 2);
    EXPECT_EQ (processor.session.getRecentPatterns().front(), 2);
    EXPECT_TRUE (processor.session.isStaged());
    // The slot is compared with the picked pattern, so it shows no edited mark.
    EXPECT_TRUE (editor->chainStrip->getEditedSlots().empty()) << "compared with the picked pattern, as the grid is";

    // Append: the chain strip's "+", picked with a click on the browser's first pattern.
    {
        GuiTestBench::ShownOnDesktop window (*editor);
        GuiTestBench::UserInput user (*editor);
        auto& strip = *editor->chainStrip;
        auto& sections = *editor->sectionStrip;
        // Neither strip keeps a hover hint under the panel.
        user.moveTo (sections, sections.getChipBounds (sections.computeLayout(), 1).getCentre().toInt());
        ASSERT_EQ (sections.getHoverItem(), 1);
        editor->addToChainWithBrowser();
        // Opening the browser clears the section strip's hover item.
        EXPECT_NE (sections.getHoverItem(), 1);
        user.pressKey (editor->patternBrowser->searchBox, juce::KeyPress (juce::KeyPress::escapeKey));
        user.moveTo (strip, strip.getSlotBounds (2).getCentre().toInt());
        ASSERT_EQ (strip.getHoverSlot(), 2);
        editor->addToChainWithBrowser();
        // When opened for appending, the browser shows the slot under the pointer, index 2, as
        // current.
        expectBrowserOpen ("Select Pattern", 2);
        EXPECT_TRUE (strip.getHoverText().isEmpty());
        auto& browser = *editor->patternBrowser;
        ASSERT_FALSE (browser.patternButtons.isEmpty());
        const auto visible = browser.getVisibleLibraryIndices();
        ASSERT_EQ (visible.size(), (size_t) browser.patternButtons.size());
        // A negative first index is the "Init / Empty" entry, so the first real pattern is the
        // second button.
        const auto position = visible.front() >= 0 ? 0 : 1; // after "Init / Empty" where listed
        ASSERT_GT (visible.size(), (size_t) position);
        const auto first = visible[(size_t) position];
        user.clickCentre (*browser.patternButtons[position]);
        EXPECT_FALSE (browser.isVisible());
        // The append adds a fourth slot and selects it.
        ASSERT_EQ (chainNames (processor).size(), 4u);
        EXPECT_EQ (chainNames (processor)[3], library[(size_t) first].name);
        EXPECT_EQ (processor.session.getSelectedSlot(), 3);
        EXPECT_EQ (processor.session.getRecentPatterns().front(), first);
    }

    // One pattern for the active chain: "Delete All".
    editor->chooseOnePatternWithBrowser();
    expectBrowserOpen ("Choose One Pattern");
    pickFromBrowser (1);
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ library[1].name }));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0);

    // One pattern for a named section: "Clear / Choose One Pattern" on its chip.
    editor->clearSectionWithBrowser (1);
    expectBrowserOpen ("Choose One Pattern");
    // Clearing section 1 activates it and gives it the init pattern alone, leaving section 0's
    // pick unchanged.
    pickFromBrowser (EditSession::placeInitPattern);
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "Init" }));
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[0].sequence.front().name, library[1].name)
        << "the other section keeps its pick";

    // An index outside the library is ignored and leaves the chain unchanged.
    editor->applyPatternChoice (99999, 0); // not a library index: ignored
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "Init" }));

    // "Init / Empty" through "+": the whole project becomes one section, Revert brings it back.
    ASSERT_TRUE (editor->stagedEditing.stagedBaseline().has_value());
    // The baseline is still the starting project: every change since the first pick is one staged
    // edit.
    EXPECT_EQ (editor->stagedEditing.stagedBaseline()->sections, startingProject().sections)
        << "one staged edit throughout";
    editor->addToChainWithBrowser();
    // Choosing Init through "+" collapses the project to a single section, which Revert undoes.
    pickFromBrowser (EditSession::placeInitPattern);
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Section 1" }));
    EXPECT_TRUE (processor.session.isStaged());
    editor->revertStagedEdits();
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, startingProject().sections);
}

TEST_F (EditorEditingTest, ShortcutsDoNothingUnderAnOpenPanel)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    editStep (0, 1, 110);
    ASSERT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    const auto edited = processor.liveEngine.getCurrentPattern();

    editor->addToChainWithBrowser();
    ASSERT_TRUE (editor->patternBrowser->isVisible());
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto ctrlShift = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier;

    // Sent to the window itself, as a key the panel left alone would arrive.
    for (const auto& key : { juce::KeyPress ('z', ctrl, 0),
                             juce::KeyPress ('z', ctrlShift, 0),
                             juce::KeyPress ('s', ctrl, 0),
                             juce::KeyPress ('s', ctrlShift, 0) })
    {
        // Under an open panel the window still reports the shortcut as handled, so the key goes
        // nowhere else, yet it changes nothing.
        EXPECT_TRUE (editor->keyPressed (key)) << key.getTextDescription();
        EXPECT_EQ (processor.liveEngine.getCurrentPattern(), edited) << key.getTextDescription();
        EXPECT_TRUE (processor.session.isStaged()) << key.getTextDescription();
        EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u) << key.getTextDescription();
    }

    // From the panel's search box: still nothing undone.
    user.pressKey (editor->patternBrowser->searchBox, juce::KeyPress ('z', ctrl, 0));
    EXPECT_EQ (processor.liveEngine.getCurrentPattern(), edited);
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    // Closed, Ctrl+Z undoes again.
    user.pressKey (editor->patternBrowser->searchBox, juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_FALSE (editor->patternBrowser->isVisible());
    // With the panel closed, Ctrl+Z undoes the only edit, which also ends staging.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_FALSE (processor.session.isStaged());
}

TEST_F (EditorEditingTest, ChainFullRefusesAppending)
{
    auto project = startingProject();
    project.sections[0].sequence.assign (16, patternA);
    processor.session.openProject (project);
    editor->refreshAll();

    // Appending to a 16-slot chain is refused with a status message and the length stays at 16.
    editor->applyPatternChoice (3, PimbraAudioProcessorEditor::appendTarget);
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Chain is full");
    EXPECT_EQ (processor.liveEngine.getActiveChain().size(), 16u);
}

TEST_F (EditorEditingTest, EditingControlsSitInTheSectionsPanel)
{
    auto& e = *editor;
    struct Case
    {
        const char* what;
        juce::Component& child;
        juce::Rectangle<int> design;
    };
    const Case cases[] = {
        { "sections caption", e.sectionsCaption, { 16, 55, 48, 22 } },
        { "write", *e.writeButton, { 872, 55, 72, 22 } },
        { "section strip", *e.sectionStrip, { 64, 51, 802, 30 } },
        { "chain caption", e.chainCaption, { 16, 87, 48, 24 } },
        { "revert", *e.revertButton, { 872, 87, 72, 24 } },
        { "chain strip", *e.chainStrip, { 64, 83, 802, 32 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.child.getBounds(), c.design) << c.what;

    EXPECT_EQ (e.sectionsCaption.getText(), "SECTIONS");
    EXPECT_EQ (e.chainCaption.getText(), "CHAIN");
    EXPECT_EQ (e.writeButton->getButtonText(), "Write");
    EXPECT_EQ (e.revertButton->getButtonText(), "Revert");

    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);
    // Hovering Revert shows its hint in the status line at once.
    user.moveTo (*e.revertButton, { 10, 10 });
    EXPECT_EQ (e.statusLabel.getText(), "Revert the section changes");
}

TEST_F (EditorEditingTest, HostAutomationSelectsSectionsWithoutWritingBack)
{
    processor.session.openProject (TestPatterns::project ({ { patternA }, { patternB }, { patternC }, { patternD } }));
    editor->refreshAll();

    struct Case
    {
        float value;
        int section;
    };
    // With four sections the cases pin the 1/2 boundary at 0.5 (0.49 gives 1) and the two ends at
    // 0 and 1.0.
    const Case cases[] = { { 0.49f, 1 }, { 0.5f, 2 }, { 1.0f, 3 }, { 0.0f, 0 } };

    for (const auto& c : cases)
    {
        // The processor's own follower moves the session; the window hears of it and shows the section.
        processor.sectionParameter->setValueNotifyingHost (c.value);
        EXPECT_TRUE (
            dispatchMessagesUntil ([&] { return editor->sectionStrip->getProject().activeSectionIndex == c.section; },
                                   10000))
            << c.value;
        EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), c.section) << c.value;
        EXPECT_EQ (processor.session.getActiveSectionName(), sectionNames (processor)[c.section]) << c.value;
        // Following the host never writes a section value back to the parameter.
        EXPECT_FLOAT_EQ (processor.sectionParameter->getValue(), c.value) << "not written back";
        EXPECT_EQ (chainNames (processor).size(), 1u);
    }
}

TEST_F (EditorEditingTest, PlayingSlotMarkerFollowsTheHost)
{
    processor.playing = true;
    processor.playingSectionIndex = 0;
    processor.playingChainSlot = 2;
    processor.barProgress = 0.25f;
    // The timer reads the processor's playing slot and bar progress into the chain strip.
    editor->timerCallback();
    EXPECT_EQ (editor->chainStrip->getPlayingSlot(), 2);
    EXPECT_FLOAT_EQ (editor->chainStrip->getPlayingProgress(), 0.25f);

    processor.playing = false;
    editor->timerCallback();
    // Once stopped, the strip shows no playing slot (-1).
    EXPECT_EQ (editor->chainStrip->getPlayingSlot(), -1);
}

TEST_F (EditorEditingTest, ASlotDraggedOntoASectionChipMovesThere)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& chain = *editor->chainStrip;
    auto& sections = *editor->sectionStrip;
    const auto slot = chain.getSlotBounds (1).getCentre().toInt();
    const auto chip = sections.getChipBounds (sections.computeLayout(), 1).getCentre().toInt();
    // The chip's centre in chain-strip coordinates, so the drag can be driven entirely through the
    // chain strip.
    const auto chipInChain = chain.getLocalPoint (&sections, chip);

    user.press (chain, slot);
    // A 10 px move upward starts the drag before it moves over the section strip.
    user.dragTo (chain, slot + juce::Point<int> (0, -10));
    user.dragTo (chain, chipInChain);

    EXPECT_TRUE (chain.isDragOverExternal());
    // Kind 1 marks a chip as the drop target; it goes back to 0 after the release.
    EXPECT_EQ (sections.getDropTarget().kind, 1);
    EXPECT_EQ (sections.getDropTarget().sectionIndex, 1);
    ASSERT_TRUE (editor->dragGhost->isVisible());
    EXPECT_EQ (editor->dragGhost->getLabelText(), "B beat");
    // The ghost stays inside the sections panel while over the chip.
    EXPECT_TRUE (editor->sectionsPanelBounds.contains (editor->dragGhost->getBounds()));
    GuiTestBench::saveSnapshot (*editor, "EditorEditingSlotOverSection");

    user.release (chain, chipInChain);
    EXPECT_FALSE (editor->dragGhost->isVisible());
    EXPECT_EQ (sections.getDropTarget().kind, 0);
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    // The dropped pattern is appended to section 2's chain, which becomes active with the new slot
    // selected.
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "D beat", "B beat" }));
    EXPECT_EQ (processor.session.getSelectedSlot(), 1);
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Pattern sent to Section 2");

    // The source section keeps its other slots, and one undo takes the move back.
    editor->undo();
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0);
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "A beat", "B beat", "C beat" }));
}

TEST_F (EditorEditingTest, RenamingASlotThroughTheDialogIsAStagedEditWithAnUndoStep)
{
    auto project = startingProject();
    // A name of spaces is kept as it is, so the dialog can offer it unchanged.
    project.sections[0].sequence[2].name = "   ";
    processor.session.openProject (project);
    editor->refreshAll();
    GuiTestBench::ShownOnDesktop window (*editor);

    editor->renameSlotWithDialog (2);
    ASSERT_TRUE (editor->nameDialog->isVisible());
    EXPECT_EQ (editor->nameDialog->titleText, "Rename Pattern");
    EXPECT_EQ (editor->nameDialog->nameEditor.getText(), "   ") << "a name of spaces is offered as it is";

    editor->renameSlotWithDialog (1);
    // The confirmed name is trimmed to "Groove", with one undo step and a staged edit.
    editor->nameDialog->nameEditor.setText ("  Groove  ");
    editor->nameDialog->confirm();
    EXPECT_EQ (chainNames (processor)[1], "Groove");
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    // An unnamed slot is offered as "Slot <n>".
    project.sections[0].sequence[2].name.clear();
    processor.session.openProject (project);
    editor->refreshAll();
    editor->renameSlotWithDialog (2);
    // An empty name is offered as "Slot" followed by the slot's 1-based position: index 2 gives
    // "Slot 3".
    EXPECT_EQ (editor->nameDialog->nameEditor.getText(), "Slot 3");
}

TEST_F (EditorEditingTest, AJsonImportIsSavedNotStagedAndUndoneInOneStep)
{
    // The import replaces the active section's chain and renames the section; it is treated as
    // saved, so nothing is staged.
    editor->applyPatternJson (patternD, "Imported");
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "D beat" }));
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Imported", "Section 2" }));
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_EQ (editor->statusLabel.getText(), "Status: JSON applied");
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    editor->undo();
    EXPECT_EQ (chainNames (processor), std::vector<std::string> ({ "A beat", "B beat", "C beat" }));
    EXPECT_EQ (sectionNames (processor), juce::StringArray ({ "Section 1", "Section 2" }));

    auto imported = TestPatterns::project ({ { patternC }, {} });
    // An imported section with an empty chain is given one Init pattern.
    editor->applyProjectJson (imported);
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[1].sequence.size(), 1u)
        << "an empty chain gets Init";
    EXPECT_FALSE (processor.session.isStaged());
}

//==============================================================================
TEST_F (EditorEditingTest, ARowHeadersChoiceTellsTheHostOnceAndAWheelThatChangesNothingTellsNothing)
{
    ASSERT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    editor->refreshAll();
    // Lets the refresh's messages settle so they are not counted against the first case.
    dispatchMessagesFor (20);
    const auto undoStepsBefore = processor.session.getUndoHistory().undoStack.size();

    struct Case
    {
        const char* what;
        std::function<void()> action;
        int songChanges;
        // Undo steps each action adds on its own.
        size_t undoSteps; // recorded by the action
    };

    auto& snare = *editor->instrumentRows[1];
    auto& grid = editor->drumGrid;
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    const auto wheelOn = [&grid, &user] (int row, int column, float deltaY)
    {
        // Cell size from the grid's width and height, so wheelOn aims at the centre of (row,
        // column).
        const auto cellWidth = (float) grid.getWidth() / (float) grid.getColumnCount();
        const auto cellHeight = (float) grid.getHeight() / (float) DrumGridGeometry::rowCount;
        user.wheel (grid,
                    { (int) (((float) column + 0.5f) * cellWidth), (int) (((float) row + 0.5f) * cellHeight) },
                    deltaY);
    };

    const Case cases[] = {
        { "the snare's header choosing its third note",
          [&] { snare.getSelector().setSelectedId (3, juce::sendNotificationSync); },
          1,
          1 },
        { "the wheel towards the user on an empty step", [&] { wheelOn (0, 1, -1.0f); }, 0, 0 },
        { "the wheel towards the user on a row the pattern lacks", [&] { wheelOn (3, 2, -1.0f); }, 0, 0 },
        { "the wheel away from the user on an empty step", [&] { wheelOn (0, 1, 1.0f); }, 1, 1 },
    };

    auto undoSteps = undoStepsBefore;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto rowsBefore = processor.liveEngine.getCurrentPattern().instruments.size();
        // Counts the host notices sent during this case only.
        HostNoticeCounter host (processor);
        c.action();
        dispatchMessagesFor (50);

        EXPECT_EQ (host.songChanges, c.songChanges);
        undoSteps += c.undoSteps;
        EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), undoSteps);

        if (c.songChanges == 0)
        {
            EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments.size(), rowsBefore) << "no row is added";
        }
    }

    // Selector id 3 enabled note layer 2 on row 1, and the wheel away from the user set row 0 step
    // 1.
    EXPECT_TRUE (processor.liveEngine.isNoteLayerEnabled (1, 2));
    EXPECT_GT (processor.liveEngine.getStepRow (0).velocities[1], 0);
}

TEST_F (EditorEditingTest, ARunOfWheelNotchesOnOneControlIsOneUndoStep)
{
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& grid = editor->drumGrid;
    const auto cell = juce::Point<int> ((int) (1.5f * (float) grid.getWidth() / (float) grid.getColumnCount()),
                                        (int) (0.5f * (float) grid.getHeight() / (float) DrumGridGeometry::rowCount));
    // Each notch is followed by a short message pump so the control can handle it.
    const auto notchOn = [&user] (juce::Component& control, juce::Point<int> where)
    {
        user.wheel (control, where, 1.0f);
        dispatchMessagesFor (30);
    };
    const auto knobValue = [this] (const char* id)
    { return juce::String (processor.parameters.getRawParameterValue (id)->load(), 2); };

    struct Case
    {
        const char* control;
        std::function<void()> notch;
        std::function<juce::String()> value;
    };

    const Case cases[] = {
        { "the Humanize knob",
          [&] { notchOn (editor->humanizeKnob, editor->humanizeKnob.getLocalBounds().getCentre()); },
          [&] { return knobValue ("humanize"); } },
        { "the Chaos knob",
          [&] { notchOn (editor->chaosKnob, editor->chaosKnob.getLocalBounds().getCentre()); },
          [&] { return knobValue ("chaos"); } },
        { "a grid cell",
          [&] { notchOn (grid, cell); },
          [&] { return juce::String (processor.liveEngine.getCurrentPattern().instruments[0]); } },
    };

    const auto undoSteps = [this] { return processor.session.getUndoHistory().undoStack.size(); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        const auto before = c.value();
        const auto steps = undoSteps();

        // Four notches within the run window make one undo step.
        for (int notch = 0; notch < 4; ++notch)
            c.notch();

        const auto afterRun = c.value();
        ASSERT_NE (afterRun, before);
        EXPECT_EQ (undoSteps(), steps + 1) << "the run is one step";

        // A pause over half a second ends the run: the next notch is a step of its own.
        juce::Thread::sleep (600);
        c.notch();
        ASSERT_NE (c.value(), afterRun);
        EXPECT_EQ (undoSteps(), steps + 2);

        // The first undo removes the lone notch; the second removes the four-notch run.
        editor->undo();
        EXPECT_EQ (c.value(), afterRun);
        editor->undo();
        EXPECT_EQ (c.value(), before);
    }

    // A notch on another control starts a step of its own, however soon it comes.
    const auto steps = undoSteps();
    cases[0].notch();
    cases[1].notch();
    // Alternating controls ends the run each time: three notches give three steps.
    cases[0].notch();
    EXPECT_EQ (undoSteps(), steps + 3);

    // The pointer leaves the knobs, whose hover hints would greet the next window.
    user.moveTo (*editor, { 2, 2 });
    dispatchMessagesFor (30);
}

TEST_F (EditorEditingTest, AKnobDragStaysWithTheSectionItStartedOn)
{
    struct Case
    {
        const char* name;
        // True: mid-drag, the host restores the saved state; false: the host switches "Section" to
        // the second section.
        bool restore; // else the host switches "Section" to the second section mid-drag
    };

    const Case cases[] = { { "host switches Section", false }, { "host restores a song", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto song = startingProject();
        song.sections[0].humanize = 0.2f;
        song.sections[1].humanize = 0.5f;
        processor.sectionParameter->setValueNotifyingHost (0.0f);
        processor.session.openProject (song);
        // A condition that is never true just pumps messages for the timeout.
        dispatchMessagesUntil ([] { return false; }, 50);
        ASSERT_FLOAT_EQ (processor.humanizeParam->load(), 0.2f);

        juce::MemoryBlock saved;
        // Taken before the drag, so the restore returns the song to humanize 0.2, unstaged.
        processor.getStateInformation (saved);

        auto& e = *editor;
        GuiTestBench::ShownOnDesktop window (e);
        GuiTestBench::UserInput user (e);
        const auto centre = e.humanizeKnob.getLocalBounds().getCentre();
        user.press (e.humanizeKnob, centre);

        for (int step = 1; step <= 3; ++step)
            user.dragTo (e.humanizeKnob, centre.translated (0, -6 * step));

        if (c.restore)
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        else
            processor.sectionParameter->setValueNotifyingHost (1.0f);

        dispatchMessagesUntil ([] { return false; }, 100);

        for (int step = 4; step <= 6; ++step)
            user.dragTo (e.humanizeKnob, centre.translated (0, -6 * step));

        user.release (e.humanizeKnob, centre.translated (0, -36));
        dispatchMessagesUntil ([] { return false; }, 100);

        const auto project = processor.liveEngine.getSectionedProject();
        ASSERT_EQ (project.sections.size(), 2u);
        EXPECT_FLOAT_EQ (project.sections[1].humanize, 0.5f) << "the other section is untouched";

        if (c.restore)
        {
            // The drag's rest is dropped: the restored song stays as it was saved, unstaged.
            EXPECT_FLOAT_EQ (project.sections[0].humanize, 0.2f);
            EXPECT_FALSE (processor.session.isStaged());
            EXPECT_FLOAT_EQ (processor.humanizeParam->load(), 0.2f);
            EXPECT_NEAR (e.humanizeKnob.getValue(), 0.2, 1.0e-6);
        }
        else
        {
            // The whole drag went to the first section; the switch came at the release.
            EXPECT_GT (project.sections[0].humanize, 0.3f);
            EXPECT_EQ (project.activeSectionIndex, 1);
            EXPECT_FLOAT_EQ (processor.humanizeParam->load(), 0.5f);
        }
    }
}

TEST_F (EditorEditingTest, AKnobDragIsOneUndoStepAndNoneWhenItEndsWhereItBegan)
{
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);
    auto& session = processor.session;

    // The user's grid edit first: a drag must leave it within reach of undo.
    ASSERT_TRUE (session.setStep (3, 0, 110));
    session.finishPatternEdit();
    const auto stepsBefore = session.getUndoHistory().undoStack.size();
    ASSERT_FLOAT_EQ (processor.humanizeParam->load(), 0.0f);

    // Humanize from 0 to 100% in 150 mouse moves.
    const auto centre = e.humanizeKnob.getLocalBounds().getCentre();
    {
        const HostNoticeCounter host (processor);
        user.press (e.humanizeKnob, centre);

        // 150 moves of 2 px, 300 px in all, take humanize from 0 to 1.
        for (int move = 1; move <= 150; ++move)
            user.dragTo (e.humanizeKnob, centre.translated (0, -2 * move));

        user.release (e.humanizeKnob, centre.translated (0, -300));
        dispatchMessagesUntil ([] { return false; }, 50);
        ASSERT_FLOAT_EQ (processor.humanizeParam->load(), 1.0f);
        // The whole drag tells the host of one song change.
        EXPECT_EQ (host.songChanges, 1) << "the drag tells the host once";
    }

    EXPECT_EQ (session.getUndoHistory().undoStack.size(), stepsBefore + 1) << "the drag is one step";
    ASSERT_TRUE (session.undo());
    EXPECT_FLOAT_EQ (processor.humanizeParam->load(), 0.0f) << "one undo goes back to before the drag";
    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[0], 0);
    // The second undo reaches the grid edit, so the drag did not merge into it or replace it.
    ASSERT_TRUE (session.undo());
    EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0) << "the next one reaches the grid edit";

    // Up 20 px and back to where it began: no step, redo kept, nothing told.
    const auto history = session.getUndoHistory();
    const HostNoticeCounter host (processor);
    user.press (e.humanizeKnob, centre);

    // Ten moves up 20 px and back to the start leave the value where it began.
    for (int move = 1; move <= 10; ++move)
        user.dragTo (e.humanizeKnob, centre.translated (0, -2 * move));

    for (int move = 9; move >= 0; --move)
        user.dragTo (e.humanizeKnob, centre.translated (0, -2 * move));

    user.release (e.humanizeKnob, centre);
    dispatchMessagesUntil ([] { return false; }, 50);

    EXPECT_FLOAT_EQ (processor.humanizeParam->load(), 0.0f);
    // A drag that ends where it began records no step and keeps the redo stack.
    EXPECT_EQ (session.getUndoHistory().undoStack.size(), history.undoStack.size());
    EXPECT_EQ (session.getUndoHistory().redoStack.size(), history.redoStack.size());
    EXPECT_EQ (host.songChanges, 0) << "a drag that changed nothing tells the host nothing";
    EXPECT_FALSE (session.isStaged());
}
