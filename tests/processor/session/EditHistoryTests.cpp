/*
 * Exercises the edit session's undo history on a processor whose project holds the patterns One
 * and Two. The tests cover new edits, slot clicks, Write, Revert, section renames and routing
 * changes, and how each affects the undo and redo stacks and the song. EditHistoryTest opens the
 * project in SetUp and keeps the song as opened, which later cases reopen to start afresh.
 * LibraryPickTest additionally places a tagged factory pattern in slot 0 and checks that its tags
 * survive edits, Write, undo, redo, saves and a host state round trip.
 */
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });

class EditHistoryTest : public ::testing::Test
{
public: // the tables' steps reach the fixture through a reference
    void SetUp() override
    {
        processor.session.openProject (TestPatterns::project ({ { one, two } }));
        song = processor.liveEngine.getSectionedProject();
    }

    // This makes exactly one undo step. It sets the given step of row 1 to velocity 100, and
    // finishPatternEdit then closes the edit, so consecutive calls count as separate steps.
    void edit (int step)
    {
        ASSERT_TRUE (session.setStep (1, step, 100));
        session.finishPatternEdit();
    }

    size_t undoSteps() const { return session.getUndoHistory().undoStack.size(); }
    size_t redoSteps() const { return session.getUndoHistory().redoStack.size(); }

    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    // This reference is valid because processor is declared just above and is therefore
    // constructed first.
    EditSession& session = processor.session;
    // This holds the project as first opened, read back from the engine. The Write/Revert cases
    // reopen it so that each case starts from the same song.
    SongMode::SectionedProject song;
};
} // namespace

// Trace: the edits at 2 and 3 make two undo steps. The undo moves one of them to redo. The edit at
// 5 clears redo and pushes a new step, leaving 1 + 1 = 2 undo steps.
TEST_F (EditHistoryTest, ANewEditAfterAnUndoClearsRedo)
{
    edit (2);
    edit (3);
    ASSERT_TRUE (session.undo());
    ASSERT_EQ (redoSteps(), 1u);

    edit (5);
    EXPECT_EQ (redoSteps(), 0u);
    EXPECT_FALSE (session.redo());
    EXPECT_EQ (undoSteps(), 2u);
}

// Undo and redo first leave a pending redo step. This shows that clickSlot empties both stacks,
// not just undo.
TEST_F (EditHistoryTest, AClickOnASlotRestartsTheHistory)
{
    edit (2);
    ASSERT_TRUE (session.undo());
    ASSERT_TRUE (session.redo());
    ASSERT_TRUE (session.undo());
    ASSERT_EQ (redoSteps(), 1u);

    session.clickSlot (1);
    EXPECT_EQ (undoSteps(), 0u);
    EXPECT_EQ (redoSteps(), 0u);
    EXPECT_FALSE (session.undo());
}

TEST_F (EditHistoryTest, WriteKeepsTheEditAndRevertBringsTheSongBack)
{
    struct Case
    {
        const char* name;
        std::function<void (EditSession&)> finish;
        bool keepsEdit;
    };

    const Case cases[] = {
        { "Write", [] (EditSession& s) { s.writeStagedEdits(); }, true },
        { "Revert", [] (EditSession& s) { s.revertStagedEdits(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.session.openProject (song);

        edit (4);
        // This is a chain change staged alongside the grid edit, so Write or Revert has more than
        // a single grid edit to keep or drop.
        session.applyChainEdit (session.getShownChain(), { 1, 0 }, 1);
        const auto edited = processor.liveEngine.getSectionedProject();
        ASSERT_TRUE (session.isStaged());

        c.finish (session);
        EXPECT_FALSE (session.isStaged());
        EXPECT_FALSE (session.getStagedBaseline().has_value());
        EXPECT_TRUE (session.getEditedSlots (16).empty()) << "nothing is marked once nothing is staged";
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()),
                   TestPatterns::stepsOf (c.keepsEdit ? edited : song));

        // However the staging ends, the pattern playing must equal its slot in the active chain.
        const auto slot = (size_t) session.getSelectedSlot();
        EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments,
                   processor.liveEngine.getActiveChain()[slot].instruments);
        EXPECT_EQ (processor.liveEngine.getPatternState().reference.instruments,
                   processor.liveEngine.getCurrentPattern().instruments)
            << "the slot on screen is compared with itself";

        // After Write, the undo count is left unchecked.
        if (! c.keepsEdit)
        {
            EXPECT_EQ (undoSteps(), 0u) << "Revert starts the history afresh";
        }
    }
}

TEST_F (EditHistoryTest, ASectionRenameIsAStepOfItsOwn)
{
    edit (2);
    ASSERT_EQ (session.renameSection (session.targetOfSection (0), "Chorus"), EditSession::SectionEditOutcome::done);
    edit (3);

    // This reads the live row 1, the same row that edit() writes.
    const auto velocityAt = [this] (int step) { return processor.liveEngine.getStepRow (1).velocities[(size_t) step]; };

    // The first undo removes only the edit at 3. The second undo removes only the rename, leaving
    // the edit at 2 in place.
    ASSERT_TRUE (session.undo());
    EXPECT_EQ (session.getActiveSectionName(), "Chorus") << "the grid step alone undone";
    EXPECT_EQ (velocityAt (3), 0);

    ASSERT_TRUE (session.undo());
    EXPECT_EQ (session.getActiveSectionName(), song.sections[0].name) << "the rename undone alone";
    EXPECT_GT (velocityAt (2), 0) << "the step before the rename stays";

    ASSERT_TRUE (session.redo());
    EXPECT_EQ (session.getActiveSectionName(), "Chorus");
}

namespace
{
/** A library pattern with tags, picked into slot 0 of the song as the browser does. */
class LibraryPickTest : public EditHistoryTest
{
public:
    void SetUp() override
    {
        EditHistoryTest::SetUp();
        const auto library = processor.liveEngine.getLibrary();

        // This finds the first tagged pattern in library order. If there is none, tagged stays at
        // -1 and the assertion below reports it.
        for (size_t index = 0; index < library->size(); ++index)
            if (! (*library)[index].tags.empty())
            {
                tagged = (int) index;
                break;
            }

        ASSERT_GE (tagged, 0) << "the factory library has tagged patterns";
        tags = (*library)[(size_t) tagged].tags;
        // The pattern replaces slot 0 of the active section, as the browser does. That slot then
        // becomes the selected one.
        ASSERT_EQ (
            session.placeLibraryPattern (session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, 0),
                                         tagged),
            EditSession::PlacementOutcome::placed);
        ASSERT_EQ (session.getSelectedSlot(), 0);
    }

    std::vector<std::string> tagsOfFirstSlot() const
    {
        return processor.liveEngine.getSectionedProject().sections[0].sequence[0].tags;
    }

    int tagged = -1;
    std::vector<std::string> tags;
};
} // namespace

TEST_F (LibraryPickTest, UndoOfARoutingChangeAfterALibraryPickPutsTheRoutingBack)
{
    struct Case
    {
        const char* what;
        RoutingChange change;
        std::function<std::pair<std::map<int, int>, int> (PimbraAudioProcessor&)> routing;
    };

    // Both cases read routing as a pair of the channel map and the atomic octave offset, so a
    // change to either one makes the pairs differ.
    const auto routingOf = [] (PimbraAudioProcessor& p)
    { return std::make_pair (p.liveEngine.getChannelMap(), p.liveEngine.octaveOffset.load()); };

    const Case cases[] = {
        { "the kick's channel", RoutingChange::withChannels ({ { 0, 7 } }), routingOf },
        { "the octave", RoutingChange::withOctaveOffset (2), routingOf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = c.routing (processor);
        // This baseline is taken after the pick, so the check below counts only the routing
        // change.
        const auto steps = undoSteps();
        ASSERT_TRUE (session.changeRouting (c.change));
        const auto changed = c.routing (processor);
        ASSERT_NE (changed, before);
        EXPECT_EQ (undoSteps(), steps + 1) << "one step";

        ASSERT_TRUE (session.undo());
        EXPECT_EQ (c.routing (processor), before);
        EXPECT_EQ (tagsOfFirstSlot(), tags) << "the pick stays";

        ASSERT_TRUE (session.redo());
        EXPECT_EQ (c.routing (processor), changed);
        // The final undo returns the routing and the history depth to where they were, so the next
        // case starts from the same state.
        ASSERT_TRUE (session.undo());
    }
}

TEST_F (LibraryPickTest, APickedPatternKeepsItsTagsWhereverItIsSaved)
{
    struct Case
    {
        const char* where;
        std::function<void (LibraryPickTest&)> act;
    };

    const Case cases[] = {
        { "a grid edit", [] (LibraryPickTest& t) { t.edit (5); } },
        { "Write", [] (LibraryPickTest& t) { t.session.writeStagedEdits(); } },
        { "a click on another slot", [] (LibraryPickTest& t) { t.session.clickSlot (1); } },
        { "a project file save",
          [] (LibraryPickTest& t)
          {
              // The request sets overwrite so that an existing file of that name does not stop the
              // save.
              ProjectFileSession::SaveRequest request;
              request.name = "Tagged";
              request.target = ProjectFileList::projectFileForName (ProjectFileList::getProjectsFolder(), "Tagged");
              request.overwrite = true;
              ASSERT_TRUE (t.processor.projectFiles.save (request).done);
          } },
        { "undo of a grid edit",
          [] (LibraryPickTest& t)
          {
              t.edit (5);
              ASSERT_TRUE (t.session.undo());
          } },
        { "redo of a grid edit",
          [] (LibraryPickTest& t)
          {
              t.edit (5);
              ASSERT_TRUE (t.session.undo());
              ASSERT_TRUE (t.session.redo());
          } },
        { "the host's state saved and restored",
          [] (LibraryPickTest& t)
          {
              juce::MemoryBlock state;
              t.processor.getStateInformation (state);
              // This feeds the processor's own saved state straight back in, as a host would when
              // restoring.
              t.processor.setStateInformation (state.getData(), (int) state.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        // SetUp runs again before each action. It reopens the project and re-places the tagged
        // pattern, so one action's effects cannot hide another's.
        SetUp();
        c.act (*this);
        EXPECT_EQ (tagsOfFirstSlot(), tags);
    }
}
