/*
 * Exercises the choices an EditSession offers from slot clicks, slot menus, the library browser,
 * saves and section deletion, on a processor with no window. Each test starts from the fixture's
 * two-section song, opened through openProject, then drives session methods and reads the outcome
 * back from the processor's liveEngine, often through chainOf. Many checks compare the undo-stack
 * size and isStaged before and after a call, so a refused or empty action must leave both as they
 * were. Targets from targetOfSlot or targetOfSection are kept across later calls, and the tests
 * expect them to name nothing once a project has been applied.
 */
#include "processor/PimbraAudioProcessor.h"
#include "support/HostNoticeCounter.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// The tests tell chains apart by these names alone, since chainOf reports only pattern names.
const auto a1 = TestPatterns::make ("a1", { { 0, "x...x...x...x..." } });
const auto a2 = TestPatterns::make ("a2", { { 0, "..x...x...x....." } });
const auto b1 = TestPatterns::make ("b1", { { 1, "....x.......x..." } });
const auto b2 = TestPatterns::make ("b2", { { 2, "x.x.x.x.x.x.x.x." } });

using Target = EditSession::PlacementTarget;
using SlotOutcome = EditSession::SlotActionOutcome;

/** A processor without a window holding "A" (a1, a2) and "B" (b1, b2), A's first slot shown, nothing staged. */
class EditSessionChoicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One inner list per section, so this makes two sections of two slots each.
        auto song = TestPatterns::project ({ { a1, a2 }, { b1, b2 } });
        song.sections[0].name = "A";
        song.sections[1].name = "B";
        session.openProject (song);
        // Every test relies on a clean start: opening a project leaves nothing staged.
        ASSERT_FALSE (session.isStaged());
    }

    // Lists the pattern names of a section's chain in slot order; section must name an existing
    // section.
    std::vector<std::string> chainOf (int section) const
    {
        std::vector<std::string> names;
        // Read from liveEngine, so staged copies and placements already show in the chain.
        const auto project = processor.liveEngine.getSectionedProject();

        for (const auto& pattern : project.sections[(size_t) section].sequence)
            names.push_back (pattern.name);

        return names;
    }

    PimbraAudioProcessor processor;
    // A reference into processor; declared after it, so processor is built before the reference is
    // bound.
    EditSession& session = processor.session;
};
} // namespace

// A first click on slot 1 shows a2; a second click on the slot now shown asks for the browser
// instead, aimed at replacing slot 1 of section 0.
TEST_F (EditSessionChoicesTest, AClickShowsAnotherSlotOrOffersTheShownOneToTheBrowser)
{
    HostNoticeCounter host (processor);
    const auto onOther = session.clickSlot (1);
    EXPECT_FALSE (onOther.opensBrowser);
    EXPECT_EQ (session.getSelectedSlot(), 1);
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().name, "a2");

    // Taken after the first click, so only the second click's notices are compared.
    const auto songChanges = host.songChanges;
    const auto onShown = session.clickSlot (1);
    EXPECT_TRUE (onShown.opensBrowser);
    EXPECT_EQ (onShown.browserTarget.kind, Target::replaceSlot);
    EXPECT_EQ (onShown.browserTarget.section, 0);
    EXPECT_EQ (onShown.browserTarget.slot, 1);
    EXPECT_EQ (host.songChanges, songChanges) << "a click on the slot shown changes nothing";
}

TEST_F (EditSessionChoicesTest, TheSlotMenusReplaceAndCopyActOnTheirSlotInItsOwnSection)
{
    // The menu opened on B's b2; the host made A active before the choice.
    session.selectSection (1);
    // Taken while B is active, so the target keeps naming B's slot 1 (b2) after A is made active
    // again.
    const auto target = session.targetOfSlot (1);
    session.selectSection (0);
    const auto undoSteps = session.getUndoHistory().undoStack.size();

    // The copy goes right after its original, giving b1 b2 b2; A's chain and the active section
    // stay, and the copy adds one undo step.
    ASSERT_EQ (session.copySlot (target), SlotOutcome::done);
    EXPECT_EQ (chainOf (1), (std::vector<std::string> { "b1", "b2", "b2" }));
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "a1", "a2" }));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0) << "the host's choice of section holds";
    EXPECT_TRUE (session.isStaged());
    EXPECT_EQ (session.getUndoHistory().undoStack.size(), undoSteps + 1);

    // The copy is compared with what its original is compared with: neither shows as edited.
    const auto references = session.getSlotReferences();
    // References are keyed by section and slot; the copy at {1, 2} must share the reference of b2
    // at {1, 1}.
    ASSERT_EQ (references.count ({ 1, 2 }), 1u);
    EXPECT_EQ (references.at ({ 1, 2 }), references.at ({ 1, 1 }));

    // For a slot outside the active section the placement target is built without changing the
    // selected slot, which stays 0.
    const auto placement = session.replacementTargetFor (target);
    ASSERT_TRUE (placement.has_value());
    EXPECT_EQ (placement->kind, Target::replaceSlot);
    EXPECT_EQ (placement->section, 1);
    EXPECT_EQ (placement->slot, 1);
    EXPECT_EQ (session.getSelectedSlot(), 0) << "a slot of a section not shown is not shown";
    // placeInitPattern puts the Init pattern in place of b2, so B reads b1 Init b2.
    ASSERT_EQ (session.placeLibraryPattern (*placement, EditSession::placeInitPattern),
               EditSession::PlacementOutcome::placed);
    EXPECT_EQ (chainOf (1), (std::vector<std::string> { "b1", "Init", "b2" }));

    // In the active section the slot is shown first, as a click on it shows it, and a copy is shown.
    const auto inActive = session.targetOfSlot (1);
    // For the active section the call also selects slot 1, as a click would.
    ASSERT_TRUE (session.replacementTargetFor (inActive).has_value());
    EXPECT_EQ (session.getSelectedSlot(), 1);
    // The copy of a1 lands at slot 1, so the selected index 1 now shows that copy.
    ASSERT_EQ (session.copySlot (session.targetOfSlot (0)), SlotOutcome::done);
    EXPECT_EQ (chainOf (0), (std::vector<std::string> { "a1", "a1", "a2" }));
    EXPECT_EQ (session.getSelectedSlot(), 1);

    // Once a project was applied the targets name nothing: nothing changes.
    auto applied = processor.liveEngine.getSectionedProject();
    // Applying a project, here one equal to the live song, makes the earlier target stale: copy
    // answers gone, replacement gives nothing, and the song is unchanged.
    ASSERT_TRUE (session.applyProjectJson (applied).wasOk());
    EXPECT_EQ (session.copySlot (target), SlotOutcome::gone);
    EXPECT_FALSE (session.replacementTargetFor (target).has_value());
    EXPECT_EQ (processor.liveEngine.getSectionedProject(), applied);
}

// With B holding 16 slots the copy is refused, and chain length, undo stack and staged state all
// stay as they were.
TEST_F (EditSessionChoicesTest, CopyIsRefusedForAFullChain)
{
    auto full = processor.liveEngine.getSectionedProject();
    // Replaces B's chain with 16 copies of b1.
    full.sections[1].sequence.assign (16, b1);
    ASSERT_TRUE (session.applyProjectJson (full).wasOk());
    session.selectSection (1);
    const auto undoSteps = session.getUndoHistory().undoStack.size();

    EXPECT_EQ (session.copySlot (session.targetOfSlot (3)), SlotOutcome::refused);
    EXPECT_EQ (chainOf (1).size(), 16u);
    EXPECT_EQ (session.getUndoHistory().undoStack.size(), undoSteps);
    EXPECT_FALSE (session.isStaged());
}

TEST_F (EditSessionChoicesTest, InitPickedForTheChainsEndStartsANewProject)
{
    const struct
    {
        const char* what;
        Target::Kind kind;
        int pick;
        std::vector<std::string> chainA;
        // Expected section count afterwards: 1 for append, which the test name calls a new
        // project, 2 for the other kinds.
        size_t sections;
    } cases[] = {
        { "Init for the end", Target::append, EditSession::placeInitPattern, { "Init" }, 1 },
        { "Init for a slot", Target::replaceSlot, EditSession::placeInitPattern, { "Init", "a2" }, 2 },
        { "Init for the chain alone", Target::chooseOne, EditSession::placeInitPattern, { "Init" }, 2 },
    };

    // Captured once so each case reopens the same song.
    const auto start = processor.liveEngine.getSectionedProject();

    for (const auto& c : cases)
    {
        // Labels any failure with the case's text.
        SCOPED_TRACE (c.what);
        session.openProject (start);
        ASSERT_EQ (session.placeLibraryPattern (session.targetInActiveSection (c.kind), c.pick),
                   EditSession::PlacementOutcome::placed);
        EXPECT_EQ (processor.liveEngine.getSectionedProject().sections.size(), c.sections);
        EXPECT_EQ (chainOf (0), c.chainA);
    }
}

TEST_F (EditSessionChoicesTest, ASaveMakesAStagedEditFinalOnlyWhenTheFileHoldsIt)
{
    // Saved as it is: the staged edit is final, undo starts afresh, the host hears once.
    session.setStep (1, 3, 110);
    session.finishPatternEdit();
    ASSERT_TRUE (session.isStaged());
    HostNoticeCounter host (processor);
    // The song as it would go into the file, the staged grid edit included.
    const auto saved = session.projectForSave();
    EXPECT_EQ (saved.sections[0].sequence[0], processor.liveEngine.getCurrentPattern()) << "the grid's edit";
    // The written song matches the live one, so the staged edit becomes final, undo is cleared and
    // the host hears one song change.
    session.projectSaved (saved);
    EXPECT_FALSE (session.isStaged());
    EXPECT_TRUE (session.getUndoHistory().undoStack.empty());
    EXPECT_EQ (host.songChanges, 1);

    // A change made after the project was read for the file stays staged.
    session.setStep (1, 4, 110);
    session.finishPatternEdit();
    // Read before the step at 5, so the file misses that step and the save must keep the edits
    // staged and the undo history kept.
    const auto older = session.projectForSave();
    session.setStep (1, 5, 110);
    session.finishPatternEdit();
    session.projectSaved (older);
    EXPECT_TRUE (session.isStaged());
    EXPECT_FALSE (session.getUndoHistory().undoStack.empty());

    // Nothing staged: a save changes nothing and tells the host nothing.
    session.writeStagedEdits();
    const auto songChanges = host.songChanges;
    session.projectSaved (session.projectForSave());
    EXPECT_EQ (host.songChanges, songChanges);
}

TEST_F (EditSessionChoicesTest, OnlyASectionThatMayGoIsOfferedForDeletion)
{
    // True for an existing section while another remains; false for index 2, which does not exist,
    // and for the last section left.
    EXPECT_TRUE (session.canDeleteSection (1));
    EXPECT_FALSE (session.canDeleteSection (2));
    ASSERT_EQ (session.deleteSection (session.targetOfSection (1)), EditSession::SectionEditOutcome::done);
    EXPECT_FALSE (session.canDeleteSection (0)) << "the last section stays";
    EXPECT_EQ (processor.liveEngine.getSectionCount(), 1);
}
