/*
 * Tests that section edits, library placements and slot actions made through EditSession change
 * the live song as expected. A section edit that is done is staged, made active and recorded on
 * the undo stack, while a refused one leaves the song, staging and listeners untouched. The
 * fixture opens a two-section song in SetUp, and table-driven tests call SetUp again so that each
 * case starts from that same song. The helpers read section names, chains, the active index and
 * library positions back from the processor's liveEngine, so every assertion checks the engine's
 * state rather than the session's own view of it.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/StagedEditRules.h"
#include "support/HostNoticeCounter.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Three small patterns whose names the assertions read back; Three sits on row 1 and the other two
// on row 0.
const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." } });

using Outcome = EditSession::SectionEditOutcome;
using Target = EditSession::PlacementTarget;

/** A processor without a window holding "A" (One, Two) and "B" (Three), A's first slot shown. */
class EditSessionSectionsTest : public ::testing::Test
{
protected:
    // Opening the project replaces whatever song and edit state came before, which is what lets
    // the loops below reuse this as a reset between cases.
    void SetUp() override
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[1].name = "B";
        processor.session.openProject (song);
    }

    // Reads the names in their current order from the engine's sectioned project, so a move shows
    // up as a reordering.
    std::vector<juce::String> sectionNames() const
    {
        std::vector<juce::String> names;

        for (const auto& section : processor.liveEngine.getSectionedProject().sections)
            names.push_back (section.name);

        return names;
    }

    // Returns the pattern names of one section's sequence; the index is not checked, so callers
    // pass a section that exists.
    std::vector<std::string> chainOf (int section) const
    {
        std::vector<std::string> names;
        const auto project = processor.liveEngine.getSectionedProject();

        for (const auto& pattern : project.sections[(size_t) section].sequence)
            names.push_back (pattern.name);

        return names;
    }

    int activeSection() const { return processor.liveEngine.getActiveSectionIndex(); }

    // Linear search that returns the first library entry with that name, or -1 when none matches.
    int libraryIndexNamed (const std::string& name) const
    {
        const auto library = processor.liveEngine.getLibrary();

        for (size_t index = 0; index < library->size(); ++index)
            if ((*library)[index].name == name)
                return (int) index;

        return -1;
    }

    // Declared before session, because members are initialised in declaration order and the
    // reference binds to processor.session.
    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
};
} // namespace

// Each row runs one section intent on a fresh song and checks the outcome, the resulting names,
// the active index and the undo depth; for example, moveSection(0, 2) puts A after B, giving {
// "B", "A" } with A active at index 1.
TEST_F (EditSessionSectionsTest, SectionIntentsAreStagedAndShowTheirSection)
{
    struct Case
    {
        const char* what;
        std::function<Outcome (EditSession&)> run;
        Outcome outcome;
        std::vector<juce::String> names;
        int active;
        // Expected size of the undo stack after the intent; the refused rows expect 0, and so does
        // the duplicate row.
        size_t undoSteps;
    };

    const Case cases[] = {
        { "add", [] (EditSession& s) { return s.addSection(); }, Outcome::done, { "A", "B", "Section 3" }, 2, 1 },
        { "move A after B", [] (EditSession& s) { return s.moveSection (0, 2); }, Outcome::done, { "B", "A" }, 1, 1 },
        { "move onto its own place",
          [] (EditSession& s) { return s.moveSection (0, 0); },
          Outcome::refused,
          { "A", "B" },
          0,
          0 },
        { "duplicate B",
          [] (EditSession& s) { return s.duplicateSection (1); },
          Outcome::done,
          { "A", "B", "B" },
          2,
          0 },
        { "duplicate a missing one",
          [] (EditSession& s) { return s.duplicateSection (5); },
          Outcome::refused,
          { "A", "B" },
          0,
          0 },
        { "delete A",
          [] (EditSession& s) { return s.deleteSection (s.targetOfSection (0)); },
          Outcome::done,
          { "B" },
          0,
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Resetting here relies on reopening the song to leave nothing staged and an empty undo
        // stack; the refused rows' zero expectations depend on that.
        SetUp();
        const auto before = processor.liveEngine.getSectionedProject();

        EXPECT_EQ (c.run (session), c.outcome);
        EXPECT_EQ (sectionNames(), c.names);
        EXPECT_EQ (activeSection(), c.active);
        // Staging follows the outcome exactly: a done edit stages, and a refused one does not.
        EXPECT_EQ (session.isStaged(), c.outcome == Outcome::done);
        EXPECT_EQ (session.getUndoHistory().undoStack.size(), c.undoSteps);
        // The active name must equal the name at the expected active index, so c.active has to lie
        // within c.names.
        EXPECT_EQ (session.getActiveSectionName(), c.names[(size_t) c.active]);

        if (c.outcome == Outcome::done)
        {
            // Only applied edits are reverted, and Revert must restore the sections as they were
            // before the case ran.
            session.revertStagedEdits();
            EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, before.sections) << "Revert puts it back";
        }
    }
}

// Deleting B leaves A as the only section, and deleting that one is refused; the song is then
// grown to maxSections, where both add and duplicate report projectFull and the count stays at the
// maximum.
TEST_F (EditSessionSectionsTest, TheLastSectionIsNotDeletedAndAFullProjectTakesNoMore)
{
    ASSERT_EQ (session.deleteSection (session.targetOfSection (1)), Outcome::done);
    EXPECT_EQ (session.deleteSection (session.targetOfSection (0)), Outcome::refused);
    EXPECT_EQ (sectionNames(), std::vector<juce::String> { "A" });

    while (processor.liveEngine.getSectionCount() < SectionOperations::maxSections)
        ASSERT_EQ (session.addSection(), Outcome::done);

    EXPECT_EQ (session.addSection(), Outcome::projectFull);
    EXPECT_EQ (session.duplicateSection (0), Outcome::projectFull);
    EXPECT_EQ (processor.liveEngine.getSectionCount(), SectionOperations::maxSections);
}

// Sets up a staged edit whose sections already equal its baseline, then checks that each refused,
// gone or full outcome keeps staging on and tells neither the host nor the views anything.
TEST_F (EditSessionSectionsTest, ARefusedSectionEditLeavesAStagedEditEqualToItsBaselineAlone)
{
    struct Case
    {
        const char* what;
        // Number of sections in the opened song; each one holds One and Two.
        int sections;
        std::function<Outcome (EditSession&)> run;
        Outcome outcome;
    };

    const auto full = SectionOperations::maxSections;
    // An out-of-range delete goes through a target and reports gone, while an out-of-range
    // duplicate takes a plain index and reports refused.
    const Case cases[] = {
        { "delete the last section",
          1,
          [] (EditSession& s) { return s.deleteSection (s.targetOfSection (0)); },
          Outcome::refused },
        { "move a section onto its own place",
          2,
          [] (EditSession& s) { return s.moveSection (0, 0); },
          Outcome::refused },
        { "delete a section outside",
          2,
          [] (EditSession& s) { return s.deleteSection (s.targetOfSection (5)); },
          Outcome::gone },
        { "duplicate a section outside", 2, [] (EditSession& s) { return s.duplicateSection (-1); }, Outcome::refused },
        { "add a section to a full project",
          full,
          [] (EditSession& s) { return s.addSection(); },
          Outcome::projectFull },
        { "duplicate a section of a full project",
          full,
          [] (EditSession& s) { return s.duplicateSection (0); },
          Outcome::projectFull },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        session.openProject (TestPatterns::project (
            std::vector<std::vector<Pimbra::PatternData>> ((size_t) c.sections,
                                                           std::vector<Pimbra::PatternData> { one, two })));

        // A stroke that set a step and set it back: staged, and the song equals its Revert target.
        ASSERT_TRUE (session.setStep (0, 1, 100));
        // No finishPatternEdit follows this stroke, so staging stays on even though the step is
        // back to its first value.
        ASSERT_TRUE (session.setStep (0, 1, 0));
        ASSERT_TRUE (session.isStaged());
        const auto before = processor.liveEngine.getSectionedProject();
        // Precondition of the test: the staged song matches its baseline before the refused edit
        // runs.
        ASSERT_TRUE (StagedEditRules::sectionsMatchBaseline (before,
                                                             *session.getStagedBaseline(),
                                                             *processor.liveEngine.getOutputProfiles()));

        // The counter and the announcement count are both taken after the staging stroke, so only
        // notices caused by the refused edit are measured.
        HostNoticeCounter host (processor);
        const auto announcements = processor.modelChanges.getAnnouncementCount();
        EXPECT_EQ (c.run (session), c.outcome);

        EXPECT_TRUE (session.isStaged()) << "nothing changed, so staging goes on";
        // Compares the whole sectioned project, not only its sections.
        EXPECT_EQ (processor.liveEngine.getSectionedProject(), before);
        EXPECT_EQ (host.songChanges, 0) << "the host hears nothing";
        EXPECT_EQ (processor.modelChanges.getAnnouncementCount(), announcements) << "the views hear nothing";
    }
}

TEST_F (EditSessionSectionsTest, AddingASectionAndPickingItsPatternIsOneUndoStep)
{
    // Looks up library entry 3 by its name, which yields 3 unless an earlier entry has the same
    // name.
    const auto pick = libraryIndexNamed ((*processor.liveEngine.getLibrary())[3].name);

    ASSERT_EQ (session.addSection(), Outcome::done);
    Target target;
    target.kind = Target::sectionChain;
    // The add made the new third section active, so this target names section 2's chain.
    target.section = activeSection();
    ASSERT_EQ (session.placeLibraryPattern (target, pick), EditSession::PlacementOutcome::placed);

    EXPECT_EQ (chainOf (2), std::vector<std::string> { (*processor.liveEngine.getLibrary())[(size_t) pick].name });
    // The placed library index is pushed to the front of the recent patterns.
    EXPECT_EQ (session.getRecentPatterns().front(), pick);
    // The add and the placement share one step, so the single undo below removes both the section
    // and its pattern.
    ASSERT_EQ (session.getUndoHistory().undoStack.size(), 1u) << "the add and its pick are one step";

    ASSERT_TRUE (session.undo());
    EXPECT_EQ (sectionNames(), (std::vector<juce::String> { "A", "B" }));
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "One", "Two" }));
    EXPECT_EQ (chainOf (1), std::vector<std::string> { "Three" });
}

// A target keeps the slot it was taken for even after the host changes the active section.
TEST_F (EditSessionSectionsTest, APickGoesToTheSlotTheBrowserWasOpenedFor)
{
    // The browser opened for B's slot; the host's automation made A active while it was open.
    ASSERT_TRUE (session.selectSection (1));
    // Taken while B is active, so the target names B's slot 0.
    const auto openedFor = session.targetInActiveSection (Target::replaceSlot, 0);
    auto& selector = *processor.sectionParameter;
    // Moves the section selector to index 0 as host automation would; followHostParameters then
    // applies that change and makes A active.
    selector.setValueNotifyingHost (selector.indexToValue (0));
    ASSERT_TRUE (session.followHostParameters());
    ASSERT_EQ (activeSection(), 0);

    const auto pick = 5;
    const auto picked = (*processor.liveEngine.getLibrary())[(size_t) pick].name;
    // Placed through the stored target, so the pattern goes to B even though A is now the active
    // section.
    ASSERT_EQ (session.placeLibraryPattern (openedFor, pick), EditSession::PlacementOutcome::placed);

    EXPECT_EQ (chainOf (1), std::vector<std::string> { picked }) << "B's slot took the pick";
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "One", "Two" })) << "A's slot was left alone";
    EXPECT_EQ (activeSection(), 0) << "what the host made active stays shown";
    EXPECT_TRUE (session.isStaged());
    EXPECT_EQ (session.getUndoHistory().undoStack.size(), 1u);

    ASSERT_TRUE (session.undo());
    EXPECT_EQ (chainOf (1), std::vector<std::string> { "Three" });
}

// Each row places library entry 7 into the active section A (One, Two) and checks the chain and
// the slot selected afterwards; appending selects the new last slot, 2, and clearing to one
// pattern selects slot 0.
TEST_F (EditSessionSectionsTest, PlacementsOfTheActiveSection)
{
    const auto library = processor.liveEngine.getLibrary();
    const auto pick = 7;
    const auto picked = (*library)[(size_t) pick].name;

    struct Case
    {
        const char* what;
        Target::Kind kind;
        int slot;
        bool placed;
        std::vector<std::string> chain;
        int shownSlot;
    };

    const Case cases[] = {
        { "a slot replaced", Target::replaceSlot, 1, true, { "One", picked }, 1 },
        { "appended", Target::append, 0, true, { "One", "Two", picked }, 2 },
        { "the chain cleared to it", Target::chooseOne, 0, true, { picked }, 0 },
        { "a missing slot", Target::replaceSlot, 9, false, { "One", "Two" }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset so that every row starts from One, Two with slot 0 selected.
        SetUp();

        const auto placed = session.placeLibraryPattern (session.targetInActiveSection (c.kind, c.slot), pick);
        EXPECT_EQ (placed == EditSession::PlacementOutcome::placed, c.placed);
        EXPECT_EQ (chainOf (0), c.chain);
        EXPECT_EQ (session.getSelectedSlot(), c.shownSlot);

        if (placed == EditSession::PlacementOutcome::placed)
        {
            EXPECT_EQ (processor.liveEngine.getCurrentPattern().name, picked) << "the placed pattern is shown";
            // On success, the selected library index matches the pick as well as the grid.
            EXPECT_EQ (session.getSelectedPatternIndex(), pick);
            EXPECT_TRUE (session.isStaged());
        }
    }

    // A library index beyond the library is refused, even for an append target.
    EXPECT_EQ (session.placeLibraryPattern (session.targetInActiveSection (Target::append), 999999),
               EditSession::PlacementOutcome::refused);
}

// Slot targets act on the section they were taken in whatever section is active, and they go stale
// once the sections shift or a new project is applied.
TEST_F (EditSessionSectionsTest, ASlotTargetActsInItsOwnSectionUntilTheSongIsReplaced)
{
    using SlotOutcome = EditSession::SlotActionOutcome;

    // Targets of B's only slot and of A's Two, taken while each section was active; A is active afterwards.
    session.selectSection (1);
    // Target of B's slot 0, which is Three.
    const auto three0 = session.targetOfSlot (0);
    session.selectSection (0);
    // Target of A's slot 1, which is Two.
    const auto two1 = session.targetOfSlot (1);

    // Renaming in a section not shown leaves the active one and the grid as they are, staged with one undo step.
    session.selectSection (1);
    // The rename lands in A while B stays active.
    EXPECT_EQ (session.renameSlot (two1, "Second"), SlotOutcome::done);
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "One", "Second" }));
    EXPECT_EQ (activeSection(), 1);
    EXPECT_TRUE (session.isStaged());
    // An empty name is refused.
    EXPECT_EQ (session.renameSlot (two1, ""), SlotOutcome::refused);

    // Deleting the only slot of a section not shown removes that section.
    session.selectSection (0);
    // Run with A active; removing Three empties B, so B itself disappears.
    EXPECT_EQ (session.deleteSlot (three0), SlotOutcome::done);
    EXPECT_EQ (sectionNames(), (std::vector<juce::String> { "A" }));

    // The sections moved: a target taken before names nothing any more, even where its indices still exist.
    EXPECT_EQ (session.deleteSlot (two1), SlotOutcome::gone);
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "One", "Second" }));

    // A project applied replaces the song: a target taken before it is gone too.
    const auto fresh = session.targetOfSlot (0);
    // applyProjectJson returns a result object whose wasOk reports success.
    ASSERT_TRUE (session.applyProjectJson (TestPatterns::project ({ { one, two } })).wasOk());
    EXPECT_EQ (session.renameSlot (fresh, "Renamed"), SlotOutcome::gone);
    // Saving through a stale target fails with the session's slot-gone message instead of writing
    // anything.
    EXPECT_EQ (session.saveUserPattern (fresh, "Mine", "User").getErrorMessage(), EditSession::slotGoneMessage);
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "One", "Two" }));
}
