#include "model/DeviceProfileStore.h"
#include "processor/session/EditSnapshot.h"
#include "processor/session/StagedEditRules.h"
#include "processor/session/UndoHistory.h"
#include "support/TestPatterns.h"

#include <functional>

#include <gtest/gtest.h>

namespace
{
SongMode::SectionedProject twoSections()
{
    return TestPatterns::project (
        { { TestPatterns::make ("one", { { 0, "x..." } }), TestPatterns::make ("two", { { 1, "..x." } }) },
          { TestPatterns::make ("three", { { 4, "xxxx" } }) } });
}

const DeviceProfileStore& factoryStore()
{
    static const DeviceProfileStore store;
    return store;
}
} // namespace

TEST (StagedEditRulesTest, BaselineComparisonTolerancesAndFields)
{
    struct Case
    {
        const char* what;
        std::function<void (SongMode::SectionedProject&)> change;
        bool matches;
    };
    const Case cases[] = {
        { "unchanged", [] (auto&) {}, true },
        { "humanize +0.0005", [] (auto& p) { p.sections[0].humanize += 0.0005f; }, true },
        { "humanize +0.01", [] (auto& p) { p.sections[0].humanize += 0.01f; }, false },
        { "negative drift counts as 0", [] (auto& p) { p.sections[1].drift = -0.5f; }, true },
        { "speed", [] (auto& p) { p.sections[0].speed = 3; }, false },
        { "speed above 4 counts as 4", [] (auto& p) { p.sections[0].speed = 4; }, false },
        { "name", [] (auto& p) { p.sections[1].name = "Chorus"; }, false },
        { "active index ignored", [] (auto& p) { p.activeSectionIndex = 1; }, true },
        { "step", [] (auto& p) { p.sections[0].sequence[0].instruments[0] = "x.x."; }, false },
        { "chain length", [] (auto& p) { p.sections[1].sequence.push_back (p.sections[1].sequence[0]); }, false },
        { "order of sections", [] (auto& p) { std::swap (p.sections[0], p.sections[1]); }, false },
        { "tags only", [] (auto& p) { p.sections[0].sequence[0].tags = { "x" }; }, true },
    };

    const auto baseline = twoSections();

    for (const auto& c : cases)
    {
        auto current = baseline;
        c.change (current);
        EXPECT_EQ (StagedEditRules::sectionsMatchBaseline (current, baseline, factoryStore()), c.matches) << c.what;
    }
}

TEST (StagedEditRulesTest, EditedSlotMarkersCompareEachSlotWithItsReference)
{
    const auto baseline = twoSections();
    const auto references = SlotReferences::ofProject (baseline);
    auto live = baseline;
    live.sections[0].sequence[1].instruments[1] = "xxxx";

    EXPECT_TRUE (StagedEditRules::editedSlots (live, references, false, 2, factoryStore()).empty()); // not staged
    EXPECT_EQ (StagedEditRules::editedSlots (live, references, true, 2, factoryStore()), std::vector<int> ({ 1 }));
    EXPECT_TRUE (StagedEditRules::editedSlots (live, references, true, 1, factoryStore()).empty())
        << "beyond the strip";

    // The slots swapped, their references with them: the edited one keeps its dot at its new place.
    auto swapped = live;
    std::swap (swapped.sections[0].sequence[0], swapped.sections[0].sequence[1]);
    auto swappedReferences = references;
    SlotReferences::followChainEdit (swappedReferences, 0, { 1, 0 });
    EXPECT_EQ (StagedEditRules::editedSlots (swapped, swappedReferences, true, 2, factoryStore()),
               std::vector<int> ({ 0 }));

    // A slot without a reference came in during the edit and is compared with itself.
    swappedReferences.erase ({ 0, 0 });
    EXPECT_TRUE (StagedEditRules::editedSlots (swapped, swappedReferences, true, 2, factoryStore()).empty());
}

TEST (UndoHistoryTest, StacksHoldAtMostSixtyFourAndStepsJoinOnlyAtTheirJoint)
{
    std::vector<HistoryStep> stack;

    for (int i = 0; i < 65; ++i)
    {
        HistoryStep step;
        step.before.slotIndex = i;
        step.after.slotIndex = i + 1;
        UndoHistory::pushLimited (stack, step);
    }

    ASSERT_EQ (stack.size(), 64u);
    EXPECT_EQ (stack.front().before.slotIndex, 1);
    EXPECT_EQ (stack.back().before.slotIndex, 64);

    UndoHistory history;
    history.undoStack = stack;
    EditSnapshot other;
    other.slotIndex = 3;
    EXPECT_FALSE (history.joinTopAt (other));
    other.slotIndex = 64;
    EXPECT_TRUE (history.joinTopAt (other));
    ASSERT_EQ (history.undoStack.size(), 63u);
    EXPECT_EQ (history.undoStack.back().before.slotIndex, 63);
    EXPECT_EQ (history.undoStack.back().after.slotIndex, 65);
}

TEST (UndoHistoryTest, SnapshotEqualityComparesWholePercentsAndTheActiveIndex)
{
    EditSnapshot a;
    a.project = SnapshotProject::share (twoSections(), nullptr);

    const auto withProject = [&] (const std::function<void (SongMode::SectionedProject&)>& change)
    {
        auto changed = a;
        auto project = a.project.toProject();
        change (project);
        changed.project = SnapshotProject::share (project, &a.project);
        return changed;
    };

    EXPECT_EQ (a, withProject ([] (auto& p) { p.sections[0].chaos = 0.004f; })); // 0 %
    EXPECT_NE (a, withProject ([] (auto& p) { p.sections[0].chaos = 0.006f; })); // 1 %
    EXPECT_NE (a, withProject ([] (auto& p) { p.activeSectionIndex = 1; }));
    EXPECT_NE (a, withProject ([] (auto& p) { p.sections[0].sequence[0].tags = { "x" }; })); // stored records

    auto b = a;
    b.fillBasePattern = Pimbra::PatternData();
    EXPECT_NE (a, b);
}

// An undo step holds only what its edit changed: every other pattern is the one its neighbouring step holds, so
// that 64 steps of a song of thousands of patterns do not hold 64 copies of it.
TEST (UndoHistoryTest, AStepSharesEveryPatternItsEditLeftAsItWas)
{
    const auto song = twoSections();
    const auto before = SnapshotProject::share (song, nullptr);
    EXPECT_EQ (before.toProject(), song);

    auto edited = song;
    edited.sections[0].sequence[1].instruments[1] = "x.x.";
    const auto after = SnapshotProject::share (edited, &before);
    EXPECT_EQ (after.toProject(), edited);

    EXPECT_EQ (*after.find (0, 0), *before.find (0, 0)) << "unchanged: the same pattern, not a copy";
    EXPECT_EQ (*after.find (1, 0), *before.find (1, 0));
    EXPECT_NE (*after.find (0, 1), *before.find (0, 1)) << "the edited pattern is its own";
    EXPECT_EQ (**before.find (0, 1), song.sections[0].sequence[1]) << "and the step before keeps its own";
    EXPECT_EQ (after.find (2, 0), nullptr);
}

// The first step of a history that starts afresh holds the engine's project snapshot rather than a copy of its
// patterns: a restored song of megabytes is not held twice. The snapshot never changes, so sharing it is safe.
TEST (UndoHistoryTest, AFreshHistorySharesTheProjectSnapshotsOwnPatterns)
{
    auto project = std::make_shared<const SongMode::SectionedProject> (twoSections());
    const auto song = *project;
    const auto shared = SnapshotProject::share (project, nullptr);
    EXPECT_EQ (shared.toProject(), song);
    EXPECT_EQ (shared.find (0, 1)->get(), &project->sections[0].sequence[1]) << "the snapshot's own pattern";

    // The step keeps the snapshot alive after everyone else let it go.
    const std::weak_ptr<const SongMode::SectionedProject> watched = project;
    project.reset();
    EXPECT_FALSE (watched.expired());
    EXPECT_EQ (shared.toProject(), song);

    // A step after it shares what it left as it was, and copies what its edit changed.
    auto edited = song;
    edited.sections[1].sequence[0].instruments[4] = "x.x.";
    const auto after = SnapshotProject::share (edited, &shared);
    EXPECT_EQ (*after.find (0, 0), *shared.find (0, 0));
    EXPECT_NE (*after.find (1, 0), *shared.find (1, 0));
    EXPECT_EQ (after.toProject(), edited);
}
