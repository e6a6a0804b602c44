#include "processor/PimbraAudioProcessor.h"
#include "processor/session/PatternFunctions.h"
#include "support/MessageLoop.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." }, { 4, "x.x.x.x.x.x.x.x." } });

/** What the processor tells its host: each parameter's moves, and song changes (non-parameter state). */
struct HostListener final : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++moves[index]; }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        songChanges += details.nonParameterStateChanged ? 1 : 0;
    }

    std::map<int, int> moves; // by parameter index
    int songChanges = 0;
};

/** A processor without a window holding section "A" (One, Two; Humanize 0.2) and "B" (Three), A's first slot
    shown; the host moves parameters and the processor's follower ticks (called here directly). */
class HostOwnedValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[0].humanize = 0.2f;
        song.sections[1].name = "B";
        processor.session.openProject (song);
        processor.addListener (&host);
    }

    void TearDown() override { processor.removeListener (&host); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    /** The host sets a parameter as automation does (plain value), and the follower ticks. */
    void hostSets (const char* id, float plainValue)
    {
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        session.followHostParameters();
    }

    /** The user drags a groove knob from press to release. */
    void userDrags (const char* id, float plainValue)
    {
        const EditSession::Gesture drag (session);
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        session.takeGrooveFromKnob();
    }

    /** Wheel notches on a groove knob, one gesture each, with no pause between them. */
    void userTurnsWheel (const char* id, std::initializer_list<float> plainValues)
    {
        for (const auto value : plainValues)
        {
            const EditSession::Gesture notch (session, EditSession::WheelNotch { id });
            parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value));
            session.takeGrooveFromKnob();
        }
    }

    void userClicksGrid (int row, int step)
    {
        const EditSession::Gesture click (session);
        session.setStep (row, step, 110);
    }

    float plain (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    SongMode::Section section (int index) const
    {
        return processor.liveEngine.getSectionedProject().sections[(size_t) index];
    }

    int movesOf (const char* id) { return host.moves[parameter (id).getParameterIndex()]; }

    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
    HostListener host;
};
} // namespace

//==============================================================================
/** Host moves interleaved with the user's steps, then what the user does last: the song, the parameters the host
    hears, the staged state and the host's notices after it. */
TEST_F (HostOwnedValuesTest, UndoRedoAndRevertLeaveWhatTheHostSetAsTheHostSetIt)
{
    enum class Last
    {
        undo,
        undoThenRedo,
        revert,
        nothing
    };

    struct Row
    {
        const char* name;
        std::function<void()> steps;
        Last last;
        const char* parameterId; // the host-owned value checked
        float expected; // in A, and on the parameter
        int expectedMoves; // of that parameter during the last action
        bool stagedAfter;
        std::function<void()> check = [] {};
    };

    const auto clickGone = [this]
    { EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0) << "the click is undone"; };

    const Row rows[] = {
        { "host Humanize, knob drag, undo: what the knob showed before the drag",
          [&]
          {
              hostSets ("humanize", 0.7f);
              userDrags ("humanize", 0.78f);
          },
          Last::undo,
          "humanize",
          0.7f,
          1,
          false },
        { "host Humanize, knob drag, undo, redo: the drag again",
          [&]
          {
              hostSets ("humanize", 0.7f);
              userDrags ("humanize", 0.78f);
          },
          Last::undoThenRedo,
          "humanize",
          0.78f,
          2,
          true },
        { "host Humanize, a wheel run, undo: one step back to the host's value",
          [&]
          {
              hostSets ("humanize", 0.7f);
              userTurnsWheel ("humanize", { 0.71f, 0.72f, 0.73f });
          },
          Last::undo,
          "humanize",
          0.7f,
          1,
          false },
        { "grid click, host Humanize, undo: the host's value stays, no move",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("humanize", 0.7f);
          },
          Last::undo,
          "humanize",
          0.7f,
          0,
          false,
          clickGone },
        { "host Humanize, section added, undo: A keeps the host's value",
          [&]
          {
              hostSets ("humanize", 0.7f);
              ASSERT_EQ (session.addSection(), EditSession::SectionEditOutcome::done);
          },
          Last::undo,
          "humanize",
          0.7f,
          0,
          false,
          [&] { EXPECT_EQ (processor.liveEngine.getSectionCount(), 2); } },
        { "host Humanize, section renamed, undo: the name goes back, the value stays",
          [&]
          {
              hostSets ("humanize", 0.7f);
              ASSERT_EQ (session.renameSection (session.targetOfSection (0), "Verse"),
                         EditSession::SectionEditOutcome::done);
          },
          Last::undo,
          "humanize",
          0.7f,
          0,
          false,
          [&] { EXPECT_EQ (section (0).name, "A"); } },
        { "host Humanize, routing change, undo: the channel goes back, the value stays",
          [&]
          {
              hostSets ("humanize", 0.7f);
              ASSERT_TRUE (session.changeRouting (RoutingChange::withChannels ({ { 0, 10 } })));
          },
          Last::undo,
          "humanize",
          0.7f,
          0,
          false,
          [&] { EXPECT_NE (processor.liveEngine.getChannelMap().at (0), 10); } },
        { "host Chaos, JSON import, undo: Chaos as the host set it",
          [&]
          {
              hostSets ("chaos", 0.52f);
              ASSERT_TRUE (session.applyProjectJson (TestPatterns::project ({ { two } })).wasOk());
          },
          Last::undo,
          "chaos",
          0.52f,
          1,
          true,
          [&] { EXPECT_EQ (processor.liveEngine.getSectionCount(), 2); } },
        { "host Humanize alone: nothing staged",
          [&] { hostSets ("humanize", 0.7f); },
          Last::nothing,
          "humanize",
          0.7f,
          0,
          false },
        { "staged click, host Humanize, Revert: the click goes, the host's value stays",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("humanize", 0.7f);
          },
          Last::revert,
          "humanize",
          0.7f,
          0,
          false,
          clickGone },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TearDown();
        SetUp();
        dispatchMessagesFor (20);
        const auto markBefore = session.getSongMark();

        row.steps();
        dispatchMessagesFor (20);
        host.moves.clear();
        host.songChanges = 0;

        switch (row.last)
        {
            case Last::undo:
                EXPECT_TRUE (session.undo().has_value());
                break;
            case Last::undoThenRedo:
                EXPECT_TRUE (session.undo().has_value());
                EXPECT_TRUE (session.redo().has_value());
                break;
            case Last::revert:
                session.revertStagedEdits();
                break;
            case Last::nothing:
                EXPECT_EQ (session.getSongMark(), markBefore) << "the project file stays saved";
                EXPECT_FALSE (session.getStagedBaseline().has_value()) << "Revert is not offered";
                break;
        }

        dispatchMessagesFor (20);
        const auto stored = juce::String (row.parameterId) == "chaos" ? section (0).chaos : section (0).humanize;
        EXPECT_NEAR (stored, row.expected, 1.0e-6f) << "in the song";
        EXPECT_NEAR (plain (row.parameterId), row.expected, 1.0e-6f) << "what the host hears";
        EXPECT_EQ (movesOf (row.parameterId), row.expectedMoves) << "the host hears a value only when it changes";
        EXPECT_EQ (session.isStaged(), row.stagedAfter);
        EXPECT_FALSE (session.followHostParameters()) << "nothing the session did reads as a host move";

        if (row.last == Last::nothing)
        {
            EXPECT_EQ (host.songChanges, 0);
        }

        row.check();
    }
}

TEST_F (HostOwnedValuesTest, AnUndoOrRedoThatWouldChangeNothingIsPassedOverAndTellsNothing)
{
    // The user's drag undone, then the host's automation sets the value the drag ended at.
    userDrags ("humanize", 0.78f);
    ASSERT_TRUE (session.undo().has_value());
    hostSets ("humanize", 0.78f);
    dispatchMessagesFor (20);
    host.moves.clear();
    host.songChanges = 0;

    EXPECT_FALSE (session.redo().has_value()) << "nothing to redo that would change anything";
    dispatchMessagesFor (20);
    EXPECT_TRUE (host.moves.empty());
    EXPECT_EQ (host.songChanges, 0);
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.78f);

    // A grid click before the drag is what the next undo reaches, passing the drag over; it names its kind.
    SetUp();
    userClicksGrid (3, 0);
    userDrags ("humanize", 0.78f);
    hostSets ("humanize", 0.2f);
    EXPECT_EQ (session.undo(), std::optional<StepKind> (StepKind::pattern));
    EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0);
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.2f);
    EXPECT_EQ (session.redo(), std::optional<StepKind> (StepKind::pattern));
    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[0], 0);
    EXPECT_EQ (session.redo(), std::optional<StepKind> (StepKind::groove)) << "the drag comes back by redo";
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.78f);
}

TEST_F (HostOwnedValuesTest, TheHostsChaoticFillStaysThroughUndoAndStagesNothing)
{
    hostSets ("fillMode", 1.0f);
    ASSERT_TRUE (processor.liveEngine.isFillActive());
    EXPECT_FALSE (session.isStaged());
    EXPECT_FALSE (session.getStagedBaseline().has_value());

    // A step of the user's taken with the fill on, the fill then turned off by the host: the undo keeps it off.
    userDrags ("humanize", 0.5f);
    hostSets ("fillMode", 0.0f);
    ASSERT_FALSE (processor.liveEngine.isFillActive());
    host.moves.clear();
    ASSERT_TRUE (session.undo().has_value());
    EXPECT_FALSE (processor.liveEngine.isFillActive()) << "the undo leaves the fill as the host set it";
    EXPECT_LT (plain ("fillMode"), 0.5f);
    EXPECT_EQ (movesOf ("fillMode"), 0);
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.2f);
    EXPECT_EQ (section (0).sequence[0].instruments, one.instruments) << "the plain pattern is in its slot";

    // A staged click, the fill switched on by the host, then Revert: the click goes, the fill stays on.
    userClicksGrid (0, 1);
    hostSets ("fillMode", 1.0f);
    ASSERT_TRUE (session.isStaged());
    host.moves.clear();
    session.revertStagedEdits();
    EXPECT_FALSE (session.isStaged());
    EXPECT_TRUE (processor.liveEngine.isFillActive()) << "Revert leaves the fill as the host set it";
    EXPECT_GT (plain ("fillMode"), 0.5f);
    EXPECT_EQ (movesOf ("fillMode"), 0);

    EXPECT_EQ (section (0).sequence[0].instruments, processor.liveEngine.getCurrentPattern().instruments);
    hostSets ("fillMode", 0.0f);
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, one.instruments) << "the click is gone";
}
