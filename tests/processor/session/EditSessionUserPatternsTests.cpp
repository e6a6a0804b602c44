/*
 * Tests that saving, renaming and deleting user patterns through the edit session change the live
 * library and the user patterns file but never the song's host state, and that a refused request
 * leaves everything as it was. The fixture writes the file first and then builds a fresh
 * processor, because the processor reads the file as it starts. The table-driven tests call SetUp
 * again for each case, so every case starts from the same library and song. Helpers read the
 * library back through its user indices, and a HostNoticeCounter scope counts only what the host
 * hears during the call under test.
 */
#include "processor/PimbraAudioProcessor.h"
#include "support/HostNoticeCounter.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
// The song's patterns each use only row 0. Their instrument maps double as the expected steps of
// the table cases below.
const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });

// The section field serves as the category, and users() prints it after the name. These patterns
// use row 1, so their rows never match One's or Two's by chance.
Pimbra::PatternData userPattern (const std::string& name, const std::string& steps)
{
    auto pattern = TestPatterns::make (name, { { 1, steps } });
    pattern.section = "User";
    return pattern;
}

const auto mine = userPattern ("Mine", "x...x...x...x...");
const auto other = userPattern ("Other", "....x.......x...");

// Two histories count as equal only when both stacks match and the last snapshot matches, together
// with its flag. The refusal test needs all four to be unchanged.
bool sameHistory (const UndoHistory& a, const UndoHistory& b)
{
    return a.undoStack == b.undoStack && a.redoStack == b.redoStack && a.hasLastSnapshot == b.hasLastSnapshot
           && a.lastSnapshot == b.lastSnapshot;
}

// Serialises the host state so that a byte comparison catches any change the host would store.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** A processor without a window in a home of its own whose user pattern file holds Mine and Other (category
    "User", library indices 204 and 205); its song is one section of One and Two, slot 0 shown. */
class EditSessionUserPatternsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new instance for each start: it reads the user pattern file as it starts.
        processor.reset();
        ASSERT_TRUE (PatternEngine::saveUserPatterns ({ mine, other }));
        processor = std::make_unique<PimbraAudioProcessor>();
        processor->session.openProject (TestPatterns::project ({ { one, two } }));
        // These pin the layout the tests rely on: Mine at 204 and Other at 205. A rename is
        // expected to keep 204, and deleting Mine moves Other to 204.
        ASSERT_EQ (users(), (std::vector<std::string> { "Mine/User", "Other/User" }));
        ASSERT_EQ (indexOf ("Mine"), 204);
    }

    /** The user patterns of the live library in index order, as name/category. */
    std::vector<std::string> users() const
    {
        // The user indices are positions in the whole library, so each one indexes the library
        // itself. The result follows the order of those indices.
        const auto library = processor->liveEngine.getLibrary();
        std::vector<std::string> names;

        for (const auto index : library->getUserIndices())
            names.push_back ((*library)[(size_t) index].name + "/" + (*library)[(size_t) index].section);

        return names;
    }

    // Returns the first user pattern whose name matches exactly, or -1. The match is
    // case-sensitive, so after the save over Mine, only the new spelling "mine" is found.
    int indexOf (const std::string& name) const
    {
        const auto library = processor->liveEngine.getLibrary();

        for (const auto index : library->getUserIndices())
            if ((*library)[(size_t) index].name == name)
                return index;

        return -1;
    }

    Pimbra::PatternData libraryPattern (const std::string& name) const
    {
        const auto index = indexOf (name);
        // A missing name yields a default pattern, so its instruments compare as empty and the
        // test does not crash.
        return index >= 0 ? (*processor->liveEngine.getLibrary())[(size_t) index] : Pimbra::PatternData();
    }

    /** The browser's pick of a library pattern for the slot shown, as the user makes it (it joins the recent
        patterns). */
    void pickIntoShownSlot (int libraryIndex)
    {
        // Targets the slot shown in the active section for replacement. Anything other than placed
        // stops the test, because later checks count on that pattern being among the recent ones.
        const auto target = processor->session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot);
        ASSERT_EQ (processor->session.placeLibraryPattern (target, libraryIndex),
                   EditSession::PlacementOutcome::placed);
    }

    /** The user file becomes a link to a copy of itself: it still reads, but no save may replace it. */
    void makeTheFileUnwritable()
    {
        // The link is created at the user file's own path and points to elsewhere.json. Loading
        // follows the link, while a save has to replace a link.
        const auto file = PatternEngine::getUserPatternsFile();
        ASSERT_TRUE (file.copyFileTo (copyOfTheFile));
        ASSERT_TRUE (file.deleteFile());
        ASSERT_TRUE (copyOfTheFile.createSymbolicLink (file, true));
    }

    TemporaryUserFolders userFolders;
    // The copy sits under the temporary root, away from the user file's path. The refusal test
    // moves it back after each unwritable case.
    const juce::File copyOfTheFile = userFolders.getRoot().getChildFile ("elsewhere.json");
    std::unique_ptr<PimbraAudioProcessor> processor;

    EditSession& session() { return processor->session; }
};
} // namespace

//==============================================================================
TEST_F (EditSessionUserPatternsTest, EachIntentChangesTheLibraryAndNoSongInOneTransaction)
{
    // These are Two's rows with a hit at row 3, step 0. The first case's setStep (3, 0, 110) on
    // slot 1 is expected to leave exactly this.
    auto savedSteps = two.instruments;
    savedSteps[3] = "x...............";

    struct Case
    {
        const char* name;
        std::function<void (EditSession&)> prepare;
        std::function<juce::Result (EditSession&)> run;
        std::vector<std::string> usersAfter;
        std::string checkedName; // a user pattern whose steps the case checks
        std::map<int, std::string> checkedSteps;
    };

    const auto nothing = [] (EditSession&) {};
    // This out-parameter is written by both rename cases. It starts at -2, which is neither -1 nor
    // a real index, so the final check proves a rename wrote it.
    int renamedIndex = -2;
    // The first save trims "  Saved " and " User " and appends after Mine and Other. Saving as
    // "mine"/"user" matches Mine regardless of case, keeps Mine's position and takes the new
    // spelling with One's rows. Renaming onto Other removes the old Other, leaving one pattern.
    // The delete matches " other "/"USER" after trimming and ignoring case.
    const Case cases[] = {
        { "save an edited slot as a new pattern",
          [] (EditSession& s)
          {
              // Selects slot 1, which holds Two. The step set next lands in Two's rows, and the
              // save then reads that slot.
              s.clickSlot (1);
              s.setStep (3, 0, 110);
          },
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (1), "  Saved ", " User "); },
          { "Mine/User", "Other/User", "Saved/User" },
          "Saved",
          savedSteps },
        { "save over a pattern of that name and category, in its place",
          nothing,
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (0), "mine", "user"); },
          { "mine/user", "Other/User" },
          "mine",
          one.instruments },
        { "rename",
          nothing,
          [&] (EditSession& s) { return s.renameUserPattern ("Mine", "User", "Renamed", "Grooves", renamedIndex); },
          { "Renamed/Grooves", "Other/User" },
          "Renamed",
          mine.instruments },
        { "rename onto another pattern's name, which gives way",
          nothing,
          [&] (EditSession& s) { return s.renameUserPattern ("Mine", "User", "Other", "User", renamedIndex); },
          { "Other/User" },
          "Other",
          mine.instruments },
        { "delete",
          nothing,
          [] (EditSession& s) { return s.deleteUserPattern (" other ", "USER"); },
          { "Mine/User" },
          "Mine",
          mine.instruments },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Called again so that each case gets a freshly written file and a new processor. The
        // fixture's own SetUp ran only once, before this body.
        SetUp();
        c.prepare (session());
        // Both the state and the compile count are taken after prepare. That way, the staged edit
        // of the first case belongs to the baseline and not to the run.
        const auto state = stateOf (*processor);
        const auto compiles = processor->getPlaybackCompileCount();

        {
            const HostNoticeCounter host (*processor);
            const auto result = c.run (session());
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (host.total(), 0) << "the library is no part of the song";
        }

        // The library change may recompile playback at most once; zero is also accepted.
        EXPECT_LE (processor->getPlaybackCompileCount() - compiles, 1);
        // The host state is byte-identical, even though the library changed.
        EXPECT_EQ (stateOf (*processor), state);
        EXPECT_EQ (users(), c.usersAfter);
        // The file is read back directly, and it must hold as many patterns as the live library
        // shows.
        EXPECT_EQ (PatternEngine::loadUserPatterns().size(), c.usersAfter.size()) << "the file holds the library";
        EXPECT_EQ (libraryPattern (c.checkedName).instruments, c.checkedSteps);
    }

    // This holds for both rename cases: Mine was at 204, and its renamed pattern stays there even
    // when the old Other at 205 gives way.
    EXPECT_EQ (renamedIndex, 204) << "a renamed pattern keeps its place";
}

TEST_F (EditSessionUserPatternsTest, ASaveFoldsThePendingGridEditIntoItsSlotFirst)
{
    // The grid's pattern has an edit that its slot does not hold yet (as between a row header change and the end
    // of its gesture): the saved pattern has it, and so has the slot.
    session().clickSlot (1);
    // A copy of the grid's pattern, with row 3 given a hit at step 0, becomes the live pattern in
    // the restored state.
    auto edited = processor->liveEngine.getCurrentPattern();
    edited.instruments[3] = "x...............";
    // Restores a host state with the pattern buffer flagged dirty and the staged baseline equal to
    // the project. The grid's pattern then carries the edit that slot 1 lacks, as the next
    // assertion confirms.
    RestoredSessions::restoreChanged (*processor,
                                      [&edited] (HostStateDocument::WriteValues& values)
                                      {
                                          values.patternBufferDirty = true;
                                          values.stagedProjectBaseline = values.project;
                                          values.livePattern = edited;
                                      });
    ASSERT_NE (processor->liveEngine.getActiveChain()[1], processor->liveEngine.getCurrentPattern());

    // The save must first fold the grid's edit into slot 1. The checks below find the edit both in
    // the saved library pattern and in the slot.
    ASSERT_TRUE (session().saveUserPattern (session().targetOfSlot (1), "Saved", "User").wasOk());
    auto saved = libraryPattern ("Saved");
    EXPECT_EQ (saved.instruments[3], "x...............");
    EXPECT_EQ (processor->liveEngine.getActiveChain()[1], processor->liveEngine.getCurrentPattern());
    EXPECT_EQ (processor->liveEngine.getActiveChain()[1].name, "Two") << "the slot keeps its own name";
}

TEST_F (EditSessionUserPatternsTest, StoredLibraryIndicesFollowTheirPatternsAndTheHostIsToldOnce)
{
    // Other (205) is the selected library pattern, picked before; Mine goes, so Other becomes 204.
    pickIntoShownSlot (205);
    // Index 205 is Other, both here and in the recent list from the pick above. Deleting Mine must
    // move the selection to 204 and empty the recent list.
    RestoredSessions::select (*processor, 0, 205);
    ASSERT_EQ (session().getRecentPatterns(), std::deque<int> { 205 });

    {
        const HostNoticeCounter host (*processor);
        // Other shifts from 205 to 204, and only that stored selection changes. That gives one
        // song change and no parameter notices.
        ASSERT_TRUE (session().deleteUserPattern ("Mine", "User").wasOk());
        EXPECT_EQ (host.songChanges, 1) << "the selection the host state stores moved";
        EXPECT_EQ (host.parameterChanges, 0);
    }

    EXPECT_EQ (session().getSelectedPatternIndex(), 204);
    EXPECT_EQ (indexOf ("Other"), 204);
    EXPECT_TRUE (session().getRecentPatterns().empty()) << "indices into the old library are dropped";

    // The selected pattern itself goes: nothing is selected.
    int renamed = -2;
    // The renamed pattern keeps index 204, so the selection keeps pointing at it. Deleting it then
    // leaves -1, because no pattern is left at that index to select.
    ASSERT_TRUE (session().renameUserPattern ("Other", "User", "Kept", "User", renamed).wasOk());
    EXPECT_EQ (session().getSelectedPatternIndex(), 204) << "a rename keeps the selection on its pattern";
    ASSERT_TRUE (session().deleteUserPattern ("Kept", "User").wasOk());
    EXPECT_EQ (session().getSelectedPatternIndex(), -1);
}

TEST_F (EditSessionUserPatternsTest, ARefusalChangesNothingAndTellsTheHostNothing)
{
    // The three failure messages shared by the cases that fail on the file or on a pattern lookup.
    // The other cases expect their own messages.
    const juce::String saveFailed = "Status: Could not save user pattern";
    const juce::String renameFailed = "Status: Could not rename user pattern";
    const juce::String deleteFailed = "Status: Could not delete user pattern";

    struct Case
    {
        const char* name;
        bool unwritableFile;
        std::function<juce::Result (EditSession&)> run;
        juce::String message;
    };

    // An out-parameter for the rename cases. Every rename here is refused, so its value is never
    // checked.
    int newIndex = 0;
    const Case cases[] = {
        { "save without a name",
          false,
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (0), "  ", "User"); },
          "Status: User pattern name required" },
        { "save without a category",
          false,
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (0), "New", " "); },
          "Status: User pattern category required" },
        { "save a slot outside the chain",
          false,
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (2), "New", "User"); },
          EditSession::slotGoneMessage },
        { "save into a file that cannot be written",
          true,
          [] (EditSession& s) { return s.saveUserPattern (s.targetOfSlot (0), "New", "User"); },
          saveFailed },
        { "rename to an empty name",
          false,
          [&] (EditSession& s) { return s.renameUserPattern ("Mine", "User", " ", "User", newIndex); },
          renameFailed },
        { "rename a pattern that is not there",
          false,
          [&] (EditSession& s) { return s.renameUserPattern ("Gone", "User", "New", "User", newIndex); },
          renameFailed },
        { "rename in a file that cannot be written",
          true,
          [&] (EditSession& s) { return s.renameUserPattern ("Mine", "User", "New", "User", newIndex); },
          renameFailed },
        { "delete a pattern that is not there",
          false,
          [] (EditSession& s) { return s.deleteUserPattern ("Gone", "User"); },
          deleteFailed },
        { "delete from a file that cannot be written",
          true,
          [] (EditSession& s) { return s.deleteUserPattern ("Mine", "User"); },
          deleteFailed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        // Placing Mine puts 204 in the recent list, which gives the check below a non-empty list
        // to find unchanged.
        pickIntoShownSlot (204);
        session().writeStagedEdits(); // nothing staged for a refused save to flush
        RestoredSessions::select (*processor, 0, 205); // undo starts here

        if (c.unwritableFile)
            makeTheFileUnwritable();

        const auto file = PatternEngine::getUserPatternsFile();
        const auto fileBefore = file.loadFileAsString();
        const auto stateBefore = stateOf (*processor);
        const auto undoBefore = session().getUndoHistory();
        const auto recentBefore = session().getRecentPatterns();
        const auto compiles = processor->getPlaybackCompileCount();

        {
            const HostNoticeCounter host (*processor);
            // A refused call must return exactly the listed message. Its host scope must hear
            // nothing.
            EXPECT_EQ (c.run (session()).getErrorMessage(), c.message);
            EXPECT_EQ (host.total(), 0);
        }

        // Library, file bytes, host state, selection, recents, undo history and compile count are
        // all compared with their values from before the call.
        EXPECT_EQ (users(), (std::vector<std::string> { "Mine/User", "Other/User" }));
        EXPECT_EQ (file.loadFileAsString(), fileBefore);
        EXPECT_EQ (file.isSymbolicLink(), c.unwritableFile) << "the link is left where it is";
        EXPECT_EQ (stateOf (*processor), stateBefore);
        EXPECT_EQ (session().getSelectedPatternIndex(), 205);
        EXPECT_EQ (session().getRecentPatterns(), recentBefore);
        EXPECT_TRUE (sameHistory (session().getUndoHistory(), undoBefore));
        EXPECT_EQ (processor->getPlaybackCompileCount(), compiles);

        // Deleting removes only the link, and the copy goes back to the user file's path. The next
        // case's SetUp then writes an ordinary file again.
        if (c.unwritableFile)
        {
            ASSERT_TRUE (file.deleteFile());
            ASSERT_TRUE (copyOfTheFile.moveFileTo (file));
        }
    }
}
