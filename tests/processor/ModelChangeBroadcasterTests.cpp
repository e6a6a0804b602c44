/*
 * Checks how the processor's ModelChangeBroadcaster reports changes. The tests cover which kinds
 * each way of changing the model announces, how announcements made on any thread are merged into
 * one delivery on the message thread, and how a session action that changes nothing announces
 * nothing. Writers call announce, which only records the kinds. deliverPendingChanges hands the
 * merged kinds to listeners at once; otherwise the message loop does so later. Each case starts
 * from a fresh processor and flushes what construction and loading announced before its listener
 * joins, so only the change under test is heard.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/ModelChangeBroadcaster.h"
#include "support/HostFill.h"
#include "support/HostNoticeCounter.h"
#include "support/MessageLoop.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace
{
/** Keeps every delivery, and whether it came on the message thread. */
struct RecordingListener : public ModelChangeBroadcaster::Listener
{
    // Joining in the constructor and leaving in the destructor ties a listener's subscription to
    // its scope, which the removed-listener test relies on.
    explicit RecordingListener (ModelChangeBroadcaster& broadcasterToJoin) : broadcaster (broadcasterToJoin)
    {
        broadcaster.addListener (this);
    }

    ~RecordingListener() override { broadcaster.removeListener (this); }

    void modelChanged (ModelChanges changes) override
    {
        deliveries.push_back (changes);
        // A single delivery off the message thread makes this false for good.
        allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    ModelChanges all() const
    {
        // Starts empty, so a listener that heard nothing yields no kinds.
        ModelChanges changes;
        for (const auto delivery : deliveries)
            changes = changes | delivery;
        return changes;
    }

    ModelChangeBroadcaster& broadcaster;
    std::vector<ModelChanges> deliveries;
    bool allOnMessageThread = true;
};

// Saving is itself a case under test, and its bytes also feed the restore case.
juce::MemoryBlock savedState (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}
} // namespace

TEST (ModelChangeBroadcaster, EveryWriterAnnouncesTheKindsOfItsChange)
{
    // Used as the not-announced set for a save, so a save may announce none of the three kinds.
    const auto everyKind = ModelChange::wholeModel | ModelChange::outputRouting | ModelChange::livePattern;

    struct Case
    {
        const char* change;
        std::function<void (PimbraAudioProcessor&)> make;
        ModelChanges announced; // each of these kinds
        ModelChanges notAnnounced; // none of these
    };

    const Case cases[] = {
        { "a step written",
          [] (PimbraAudioProcessor& p) { p.session.setStep (0, 3, 110); },
          ModelChange::livePattern,
          ModelChange::wholeModel | ModelChange::outputRouting },
        { "a pattern loaded",
          [] (PimbraAudioProcessor& p) {
              p.session.applyPatternJson (TestPatterns::make ("New", { { 1, "x..............." } }), {});
          },
          ModelChange::livePattern,
          ModelChange::wholeModel | ModelChange::outputRouting },
        { "the fill turned on",
          [] (PimbraAudioProcessor& p) { switchFillFromHost (p, true); },
          ModelChange::livePattern,
          ModelChange::wholeModel | ModelChange::outputRouting },
        { "the routing changed, whoever asked",
          [] (PimbraAudioProcessor& p) {
              // A routing change announces livePattern as well as outputRouting.
              p.session.changeRouting (RoutingChange::withChannels ({ { 0, 7 } }));
          },
          ModelChange::outputRouting | ModelChange::livePattern,
          ModelChange::wholeModel },
        { "an outside change recorded",
          [] (PimbraAudioProcessor& p) { p.markLiveStateChanged (false); },
          ModelChange::outputRouting,
          ModelChange::wholeModel | ModelChange::livePattern },
        { "a host state restored",
          [] (PimbraAudioProcessor& p)
          {
              const auto state = savedState (p);
              // Restoring the processor's own saved state reports the whole model and the live
              // pattern, yet not the routing.
              p.setStateInformation (state.getData(), (int) state.getSize());
          },
          ModelChange::wholeModel | ModelChange::livePattern,
          ModelChange::outputRouting },
        { "a state chunk that is not one",
          [] (PimbraAudioProcessor& p) { p.setStateInformation ("junk", 4); },
          ModelChange::wholeModel,
          ModelChange::outputRouting },
        { "a portable project applied",
          [] (PimbraAudioProcessor& p) { ASSERT_TRUE (p.applyPortableProject (p.exportPortableProject()).wasOk()); },
          ModelChange::wholeModel | ModelChange::livePattern,
          ModelChange::outputRouting },
        { "a portable project refused",
          [] (PimbraAudioProcessor& p) { ASSERT_TRUE (p.applyPortableProject (juce::var ("no project")).failed()); },
          {},
          ModelChange::wholeModel | ModelChange::outputRouting },
        { "the state saved", [] (PimbraAudioProcessor& p) { savedState (p); }, {}, everyKind },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        // A fresh processor per case keeps earlier cases' announcements out of this one.
        PimbraAudioProcessor processor;
        processor.session.applyPatternJson (TestPatterns::make ("Start", { { 0, "x...x...x...x..." } }), {});
        processor.modelChanges.deliverPendingChanges(); // what construction and loading announced

        RecordingListener listener (processor.modelChanges);
        c.make (processor);
        // Delivers synchronously, so the listener has heard everything before the checks without
        // running the message loop.
        processor.modelChanges.deliverPendingChanges();

        const auto heard = listener.all().getBits();
        // Masking with the announced bits checks that each required kind was heard; an empty
        // announced set passes trivially.
        EXPECT_EQ (heard & c.announced.getBits(), c.announced.getBits()) << "heard " << heard;
        EXPECT_EQ (heard & c.notAnnounced.getBits(), 0u) << "heard " << heard;
        // Zero deliveries are allowed for a change that announces nothing, but never more than
        // one.
        EXPECT_LE (listener.deliveries.size(), 1u) << "one delivery for one change";
    }
}

TEST (ModelChangeBroadcaster, AnnouncementsFromAnyThreadArriveTogetherOnTheMessageThread)
{
    ModelChangeBroadcaster broadcaster;
    RecordingListener listener (broadcaster);

    std::thread hostThread (
        [&broadcaster]
        {
            // A hundred announcements from another thread, alternating two kinds, followed by a
            // third kind from this thread.
            for (int i = 0; i < 100; ++i)
                broadcaster.announce (i % 2 == 0 ? ModelChange::livePattern : ModelChange::wholeModel);
        });
    hostThread.join();
    broadcaster.announce (ModelChange::outputRouting);

    // announce only records the kinds; delivery waits for the message loop.
    EXPECT_TRUE (listener.deliveries.empty()) << "nothing is delivered inside the writer's call";
    // Runs the message loop until the first delivery, giving up after 5000 milliseconds.
    EXPECT_TRUE (dispatchMessagesUntil ([&listener] { return ! listener.deliveries.empty(); }, 5000));
    // A further 50 milliseconds would catch a second delivery, so the single delivery checked next
    // must hold all 101 announcements merged.
    dispatchMessagesFor (50);

    ASSERT_EQ (listener.deliveries.size(), 1u);
    EXPECT_EQ (listener.deliveries[0].getBits(),
               (ModelChange::livePattern | ModelChange::wholeModel | ModelChange::outputRouting).getBits());
    EXPECT_TRUE (listener.allOnMessageThread);
}

TEST (ModelChangeBroadcaster, ARemovedListenerHearsNothingAndAnEmptyAnnouncementIsNone)
{
    ModelChangeBroadcaster broadcaster;
    RecordingListener staying (broadcaster);

    {
        // Destroyed at the end of this block, which removes it before the later announcements.
        RecordingListener leaving (broadcaster);
        broadcaster.announce (ModelChange::livePattern);
        broadcaster.deliverPendingChanges();
        EXPECT_EQ (leaving.deliveries.size(), 1u);
    }

    // An empty set of kinds schedules nothing, so staying still has only its first delivery.
    broadcaster.announce (ModelChanges());
    broadcaster.deliverPendingChanges();
    EXPECT_EQ (staying.deliveries.size(), 1u);

    broadcaster.announce (ModelChange::wholeModel);
    // No explicit delivery this time: the message loop delivers within these 50 milliseconds.
    dispatchMessagesFor (50);
    ASSERT_EQ (staying.deliveries.size(), 2u);
    // The second delivery holds only what was announced since the first; livePattern was not
    // carried over.
    EXPECT_TRUE (staying.deliveries[1].contains (ModelChange::wholeModel));
    EXPECT_FALSE (staying.deliveries[1].contains (ModelChange::livePattern));
}

TEST (ModelChangeBroadcaster, EachIntentOfTheSessionAnnouncesOnceAndTellsTheHostOnlyOfTheUsersChanges)
{
    // Unlike the Chaos case, which uses setValueNotifyingHost, this sends no notice to the host,
    // so a host move must not count as a song change.
    const auto hostMoves = [] (PimbraAudioProcessor& p, const char* id, float normalisedValue)
    {
        // As the host's automation moves it: the value and its listeners, without a notice back to the host.
        auto* parameter = p.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr);
        parameter->setValue (normalisedValue);
        parameter->sendValueChangedMessageToListeners (normalisedValue);
    };

    struct Case
    {
        const char* intent;
        std::function<void (PimbraAudioProcessor&)> run;
        bool announced; // an editSession change, in one delivery
        // How many song-change notices HostNoticeCounter records during the case.
        int songChanges;
    };

    const Case cases[] = {
        { "a grid click",
          [] (PimbraAudioProcessor& p)
          {
              // The gesture spans both the step write and finishPatternEdit, which together make
              // one host notice and one announcement.
              const EditGesture click (p);
              ASSERT_TRUE (p.session.setStep (0, 1, 110));
              p.session.finishPatternEdit();
          },
          true,
          1 },
        { "a wheel notch that takes a hit from an empty step",
          [] (PimbraAudioProcessor& p) { EXPECT_FALSE (p.session.changeRatchet (0, 1, -1)); },
          false,
          0 },
        { "a wheel notch on a row the pattern lacks",
          [] (PimbraAudioProcessor& p) { EXPECT_FALSE (p.session.changeRatchet (3, 1, -1)); },
          false,
          0 },
        { "a click on the slot shown",
          [] (PimbraAudioProcessor& p)
          { EXPECT_TRUE (p.session.clickSlot (p.session.getSelectedSlot()).opensBrowser); },
          false,
          0 },
        { "a follower tick with nothing moved",
          [] (PimbraAudioProcessor& p) { EXPECT_FALSE (p.session.followHostParameters()); },
          false,
          0 },
        { "a host move of Humanize followed",
          [&hostMoves] (PimbraAudioProcessor& p)
          {
              hostMoves (p, "humanize", 0.4f);
              // Following the host's Humanize value announces the edit but tells the host nothing
              // back.
              EXPECT_TRUE (p.session.followHostParameters());
          },
          true,
          0 },
        { "a save right after a host move of Drift",
          [&hostMoves] (PimbraAudioProcessor& p)
          {
              hostMoves (p, "drift", 0.3f);
              // Right after the host move the section's drift is still 0. Only the save picks up
              // the new value, which is announced without a host notice.
              EXPECT_NEAR (p.liveEngine.getSectionedProject().sections[0].drift, 0.0f, 1.0e-6f);
              savedState (p);
              EXPECT_NEAR (p.liveEngine.getSectionedProject().sections[0].drift, 0.3f, 1.0e-6f);
          },
          true,
          0 },
        { "the user's turn of the Chaos knob",
          [] (PimbraAudioProcessor& p)
          {
              p.parameters.getParameter ("chaos")->setValueNotifyingHost (0.6f);
              // Besides the grid click, the user's knob turn is the only case that tells the host
              // of a song change.
              EXPECT_TRUE (p.session.takeGrooveFromKnob());
          },
          true,
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.intent);
        PimbraAudioProcessor processor;
        processor.session.openProject (
            TestPatterns::project ({ { TestPatterns::make ("Start", { { 0, "x...x...x...x..." } }) } }));
        // Both the synchronous flush and a short run of the message loop clear what opening the
        // project announced.
        processor.modelChanges.deliverPendingChanges();
        dispatchMessagesFor (20);

        RecordingListener listener (processor.modelChanges);
        HostNoticeCounter host (processor);
        // Recorded so that a case announcing nothing can be shown to leave the undo history
        // unchanged.
        const auto undoSteps = processor.session.getUndoHistory().undoStack.size();
        c.run (processor);
        // Flushing and then dispatching catches announcements delivered either way.
        processor.modelChanges.deliverPendingChanges();
        dispatchMessagesFor (50);

        EXPECT_EQ (listener.all().contains (ModelChange::editSession), c.announced);
        EXPECT_LE (listener.deliveries.size(), 1u);
        EXPECT_EQ (host.songChanges, c.songChanges);

        // Actions that announce nothing must leave no trace at all: no delivery and no undo step.
        if (! c.announced)
        {
            EXPECT_TRUE (listener.deliveries.empty()) << "what changes nothing announces nothing";
            EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), undoSteps) << "and records no step";
        }
    }
}
