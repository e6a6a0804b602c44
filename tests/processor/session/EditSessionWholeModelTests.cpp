/*
 * Tests that whole-model intents (restoring a state, loading an unreadable chunk, opening a
 * project) each make one model-change announcement and one state load. Each tells the host of song
 * changes as its case lists. A second test covers a routing change: one host notice, one undo
 * step, and views hearing outputRouting. DeliveredChanges ORs together every change set delivered
 * during its lifetime. The fixture opens a two-section song and delivers its pending changes, so
 * each count starts clean.
 */
#include "support/HostNoticeCounter.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include "processor/PimbraAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** Remembers every delivery of the processor's model changes. */
struct DeliveredChanges final : public ModelChangeBroadcaster::Listener
{
    // It registers on construction and unregisters in its destructor, so a scope limits what it
    // hears. It must not outlive the broadcaster it holds by reference.
    explicit DeliveredChanges (ModelChangeBroadcaster& toWatch) : broadcaster (toWatch)
    {
        broadcaster.addListener (this);
    }
    ~DeliveredChanges() override { broadcaster.removeListener (this); }

    // The union keeps the kinds but not how many deliveries there were. The announcement count is
    // checked separately.
    void modelChanged (ModelChanges changes) override { all = all | changes; }

    ModelChangeBroadcaster& broadcaster;
    ModelChanges all;
};

juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." } });
const auto two = TestPatterns::make ("Two", { { 1, "....x.......x..." } });

class EditSessionWholeModelTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;

    void SetUp() override
    {
        processor.session.openProject (TestPatterns::project ({ { one, two }, { two } }));
        // Delivers the open's announcement now, so the first case counts only its own.
        processor.modelChanges.deliverPendingChanges();
    }
};
} // namespace

TEST_F (EditSessionWholeModelTest, EveryWholeModelIntentAnnouncesOnceAndTellsTheHostAsItsRuleSays)
{
    // A staged edit saved with the song, and a chunk that is no host state.
    PimbraAudioProcessor saver;
    saver.session.openProject (TestPatterns::project ({ { two, one } }));
    saver.session.clickSlot (1);
    ASSERT_TRUE (saver.session.setStep (3, 0, 110));
    saver.session.finishPatternEdit();
    const auto staged = stateOf (saver);

    struct Case
    {
        const char* what;
        std::function<void()> run;
        ModelChanges heard; // at least these kinds, in the one announcement
        int songChanges;
    };

    // sizeof includes the terminating zero, so the processor receives those bytes as well.
    const char notOurs[] = "not a host state";

    // The two restores expect no song change. The opened project expects exactly one. Every case
    // expects its listed kinds within a single announcement.
    const Case cases[] = {
        { "a restore of a staged song",
          [&] { processor.setStateInformation (staged.getData(), (int) staged.getSize()); },
          ModelChange::wholeModel | ModelChange::editSession,
          0 },
        { "a chunk that is no host state",
          [&] { processor.setStateInformation (notOurs, (int) sizeof (notOurs)); },
          ModelChange::wholeModel,
          0 },
        { "a project opened",
          [&] {
              processor.session.openProject (TestPatterns::project ({ { two }, { one }, { one } }));
          },
          ModelChange::wholeModel | ModelChange::editSession,
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto announcements = processor.modelChanges.getAnnouncementCount();
        const auto stateLoads = processor.stateLoadCounter.load();
        DeliveredChanges views (processor.modelChanges);
        const HostNoticeCounter host (processor);

        c.run();
        // Delivers now so the scoped listener hears the case's changes before it is destroyed.
        processor.modelChanges.deliverPendingChanges();

        EXPECT_EQ (processor.modelChanges.getAnnouncementCount() - announcements, 1u) << "one intent, one announcement";
        EXPECT_EQ (views.all.getBits() & c.heard.getBits(), c.heard.getBits());
        // Even the unreadable chunk counts as one state load.
        EXPECT_EQ (processor.stateLoadCounter.load() - stateLoads, 1);
        EXPECT_EQ (host.songChanges, c.songChanges);
    }

    // The restored staged edit is as it was saved, and undo starts from it.
    processor.setStateInformation (staged.getData(), (int) staged.getSize());
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getSelectedSlot(), 1);
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    // The restored state serialises back to the same bytes it was loaded from.
    EXPECT_EQ (stateOf (processor), staged);
}

TEST_F (EditSessionWholeModelTest, ARoutingChangeTellsTheHostOnceIsOneUndoStepAndEveryViewHearsOfIt)
{
    const HostNoticeCounter host (processor);
    DeliveredChanges views (processor.modelChanges);
    const auto announcements = processor.modelChanges.getAnnouncementCount();
    const auto liveChanges = processor.liveChangeCounter.load();
    const auto lastAssistantEdit = processor.lastMcpEditMs.load();

    // Note, channels and octave offset travel in one change. One host notice, one announcement and
    // one undo step cover all three.
    auto change = RoutingChange::withNoteLayerNote (0, 35);
    change.channels = { { 0, 10 } };
    change.octaveOffset = 2;
    ASSERT_TRUE (processor.session.changeRouting (change));
    processor.modelChanges.deliverPendingChanges();

    EXPECT_EQ (host.songChanges, 1);
    EXPECT_EQ (processor.modelChanges.getAnnouncementCount() - announcements, 1u);
    EXPECT_TRUE (views.all.contains (ModelChange::outputRouting)) << "the row headers and the combo show it";

    // The user's own change: the status line does not credit the assistant with it.
    EXPECT_EQ (processor.liveChangeCounter.load(), liveChanges);
    EXPECT_EQ (processor.lastMcpEditMs.load(), lastAssistantEdit);

    // The pattern on screen carries it into its slot, staged, one undo step.
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    // The routing reached slot 0 through the pattern on screen, so the slot and the grid's pattern
    // are equal.
    EXPECT_EQ (processor.liveEngine.getActiveChain()[0], processor.liveEngine.getCurrentPattern());
}
