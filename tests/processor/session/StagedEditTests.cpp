// The staged edit's own rules: its Revert targets, counted so that undo states can name them, and the song's
// revisions a Revert returns to. Staging through the intents is tested through the session.
#include "processor/session/StagedEdit.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// The single pattern carries the given name, so each test can tell baselines apart by reading
// sequence[0].name.
SongMode::SectionedProject oneSection (const char* name)
{
    return TestPatterns::project ({ { TestPatterns::make (name, { { 0, "x..." } }) } });
}
} // namespace

TEST (StagedEditTest, EachBaselineTakenIsANewTargetThatUndoStatesCanName)
{
    StagedEdit edit;
    EXPECT_EQ (edit.heldTarget(), 0u) << "no target held yet";

    // The second argument is the revision the baseline was taken at; revisionOf returns it after a
    // Revert.
    edit.takeBaseline (oneSection ("first"), 1);
    const auto first = edit.heldTarget();
    EXPECT_NE (first, 0u);
    EXPECT_TRUE (edit.isHeldTarget (first));
    EXPECT_FALSE (edit.isHeldTarget (0)) << "a state recorded with no target names none";

    // dropBaseline returns true only when a baseline was held, and sets the held target back to 0.
    EXPECT_TRUE (edit.dropBaseline());
    EXPECT_FALSE (edit.dropBaseline()) << "nothing left to drop";
    EXPECT_EQ (edit.heldTarget(), 0u);

    edit.takeBaseline (oneSection ("second"), 2);
    EXPECT_NE (edit.heldTarget(), first);
    EXPECT_FALSE (edit.isHeldTarget (first)) << "a state recorded before a Write names a target no longer held";
    EXPECT_EQ (edit.getBaseline()->sections[0].sequence[0].name, "second");
}

TEST (StagedEditTest, AReplacedModelEndsEveryTargetNamedBefore)
{
    StagedEdit edit;
    edit.takeBaseline (oneSection ("held"), 1);
    const auto held = edit.heldTarget();

    // A staged restore with a baseline, then a replaced model.
    edit.restoreSaved (true, oneSection ("restored"), {});
    edit.modelReplaced();
    EXPECT_FALSE (edit.isHeldTarget (held)) << "the restored baseline is another song's target";
}

TEST (StagedEditTest, ASongPutBackStandsAtTheRevisionItHad)
{
    StagedEdit edit;
    EXPECT_EQ (edit.revisionOf (7), 7u);

    // Maps only engine revision 12 to 7; any other revision passes through unchanged.
    edit.songPutBack (12, 7);
    EXPECT_EQ (edit.revisionOf (12), 7u) << "the engine's revision after the put-back stands for the song before";
    EXPECT_EQ (edit.revisionOf (13), 13u) << "the next change is a change";
}

TEST (StagedEditTest, ARestoredStateKeepsItsBaselineOnlyWhileStaged)
{
    StagedEdit edit;
    edit.takeBaseline (oneSection ("before"), 1);

    // An unstaged restore also drops the baseline taken before it.
    edit.restoreSaved (false, oneSection ("saved"), {});
    EXPECT_FALSE (edit.isStaged());
    EXPECT_FALSE (edit.hasBaseline()) << "a baseline saved with nothing staged is no Revert target";

    edit.restoreSaved (true, oneSection ("saved"), {});
    EXPECT_TRUE (edit.isStaged());
    ASSERT_TRUE (edit.hasBaseline());
    EXPECT_EQ (edit.getBaseline()->sections[0].sequence[0].name, "saved");

    // setStaged reports whether the flag changed.
    EXPECT_FALSE (edit.setStaged (true)) << "already staged";
    EXPECT_TRUE (edit.setStaged (false));
    EXPECT_TRUE (edit.hasBaseline()) << "the flag alone leaves the target to its own operations";
}

TEST (StagedEditTest, ARevertReturnsTheSongToTheRevisionItsTargetWasTakenAt)
{
    StagedEdit edit;
    EXPECT_EQ (edit.revisionOf (7), 7u) << "the engine's revision while nothing was reverted";

    edit.takeBaseline (oneSection ("saved"), 5);
    // Engine revision 9 now stands for revision 5, when the baseline was taken.
    edit.baselineRestored (9);
    EXPECT_EQ (edit.revisionOf (9), 5u) << "the project put back is the one of revision 5";
    EXPECT_EQ (edit.revisionOf (10), 10u) << "an edit after the Revert is a revision of its own";

    // A new edit begun on the reverted project and reverted again still returns to revision 5.
    edit.takeBaseline (oneSection ("saved"), 9);
    // The baseline was taken at engine revision 9, which already maps to 5. So the Revert at 12
    // maps to 5, not 9.
    edit.baselineRestored (12);
    EXPECT_EQ (edit.revisionOf (12), 5u);
}
