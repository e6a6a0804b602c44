/*
 * Tests that the values the host owns keep what the host set when the user undoes, redoes or
 * reverts. Those values are Humanize, Chaos, the Section selector and the Chaotic Fill. The host
 * is also expected to hear of a parameter only when its value really changes. The listener counts
 * parameter moves by index and non-parameter notices. Helpers imitate host automation (a write
 * followed by a follower tick), knob drags and wheel notches inside session gestures, and grid
 * clicks. In the table tests, each row rebuilds the song and runs its steps. userDoesLast then
 * runs the last action, measured alone by clearing the counts after a message drain.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/PatternFunctions.h"
#include "support/MessageLoop.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// One has hits on rows 0 and 1 but none on row 3. A grid click at row 3, step 0 is therefore new,
// and its undo leaves velocity 0 there.
const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." }, { 4, "x.x.x.x.x.x.x.x." } });

/** What the processor tells its host: each parameter's moves, and song changes (non-parameter state). */
struct HostListener final : public juce::AudioProcessorListener
{
    // Keyed by parameter index. Reading a missing index with operator[] inserts a zero.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++moves[index]; }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notices flagged as non-parameter state changes count as song changes.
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
    // The single processor is reused. Tests reset it by opening this song again, not by building a
    // new instance.
    void SetUp() override
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[0].humanize = 0.2f;
        song.sections[1].name = "B";
        processor.session.openProject (song);
        // The listener is added after the open, so the open's synchronous notices are not counted.
        processor.addListener (&host);
    }

    // The tables call TearDown before SetUp, so the listener is removed before it is added again.
    void TearDown() override { processor.removeListener (&host); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    /** The host sets a parameter as automation does (plain value), and the follower ticks. */
    void hostSets (const char* id, float plainValue)
    {
        // The plain value is normalised, as automation sends it. followHostParameters is how the
        // session takes the move. Its result is checked at the end of each row, where it must be
        // false.
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        session.followHostParameters();
    }

    /** The user drags a groove knob from press to release. */
    void userDrags (const char* id, float plainValue)
    {
        // The gesture spans the press to the release. The value is taken inside the gesture, so a
        // drag forms one undo step when its end value differs.
        const EditSession::Gesture drag (session);
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        session.takeGrooveFromKnob();
    }

    /** Wheel notches on a groove knob, one gesture each, with no pause between them. */
    void userTurnsWheel (const char* id, std::initializer_list<float> plainValues)
    {
        for (const auto value : plainValues)
        {
            // Each notch is its own gesture tagged with the parameter id. The rows show a run of
            // notches undone as one step, while a host move between notches splits the run.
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

    // Reads the plain value the host sees, not the normalised one.
    float plain (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    SongMode::Section section (int index) const
    {
        return processor.liveEngine.getSectionedProject().sections[(size_t) index];
    }

    int movesOf (const char* id) { return host.moves[parameter (id).getParameterIndex()]; }

    /** What the user does last in a row of a table. */
    enum class Last
    {
        undo,
        undoThenRedo,
        revert,
        nothing
    };

    /** The last action, what the host heard before it forgotten, and the messages it sends delivered. */
    void userDoesLast (Last last)
    {
        // Asynchronous notices from the steps are delivered and then cleared, so the counts below
        // hold only the last action. The second drain delivers that action's own messages.
        dispatchMessagesFor (20);
        host.moves.clear();
        host.songChanges = 0;

        switch (last)
        {
            case Last::undo:
                // undo and redo return a value only when they applied a step.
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
                break;
        }

        dispatchMessagesFor (20);
    }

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

    // Row 3, step 0 starts empty in One, so velocity 0 means the click was undone.
    const auto clickGone = [this]
    { EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0) << "the click is undone"; };

    // A drag undone returns to the host's 0.7, one move. Undo then redo is two moves, ending at
    // 0.78 and staged again. A host move between notches undoes only the later notch. Steps that
    // don't touch Humanize leave the host's value with no move. Undoing the JSON import moves
    // Chaos once, back to 0.52, restores both sections and leaves the song staged.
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
        { "a wheel notch, host Humanize at once, a notch at once, undo: the second notch alone, back to the host's",
          [&]
          {
              userTurnsWheel ("humanize", { 0.23f });
              hostSets ("humanize", 0.7f);
              userTurnsWheel ("humanize", { 0.73f });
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
        // Rebuilds the song with the listener attached once. The drain lets the open's messages
        // pass before the song mark is read.
        TearDown();
        SetUp();
        dispatchMessagesFor (20);
        const auto markBefore = session.getSongMark();

        row.steps();
        userDoesLast (row.last);

        // With no user action, a host move alone must not mark the song as changed or offer a
        // Revert.
        if (row.last == Last::nothing)
        {
            EXPECT_EQ (session.getSongMark(), markBefore) << "the project file stays saved";
            EXPECT_FALSE (session.getStagedBaseline().has_value()) << "Revert is not offered";
        }

        // The value is read from section A, the section shown, in the field that the row's
        // parameter checks.
        const auto stored = juce::String (row.parameterId) == "chaos" ? section (0).chaos : section (0).humanize;
        EXPECT_NEAR (stored, row.expected, 1.0e-6f) << "in the song";
        EXPECT_NEAR (plain (row.parameterId), row.expected, 1.0e-6f) << "what the host hears";
        EXPECT_EQ (movesOf (row.parameterId), row.expectedMoves) << "the host hears a value only when it changes";
        EXPECT_EQ (session.isStaged(), row.stagedAfter);
        // After the session's own writes to the parameters, the follower must find no host move to
        // take.
        EXPECT_FALSE (session.followHostParameters()) << "nothing the session did reads as a host move";

        if (row.last == Last::nothing)
        {
            // Only this row expects silence. The others may tell the host of their undo or Revert.
            EXPECT_EQ (host.songChanges, 0);
        }

        row.check();
    }
}

TEST_F (HostOwnedValuesTest, AKnobDraggedAwayAndBackChangesNothing)
{
    // Runs once on a clean song and once with a click already staged. In both runs the drag must
    // leave the staged state as it found it.
    for (const auto clickFirst : { false, true })
    {
        SCOPED_TRACE (clickFirst ? "a click staged before the drag" : "nothing staged before the drag");
        TearDown();
        SetUp();

        if (clickFirst)
            userClicksGrid (3, 0);

        dispatchMessagesFor (20);
        host.songChanges = 0;
        const auto markBefore = session.getSongMark();
        const auto stepsBefore = session.getUndoHistory().undoStack.size();

        {
            // One gesture passes through 0.35 and 0.6 and ends at 0.2, which is A's starting
            // Humanize, so the drag as a whole changes nothing.
            const EditSession::Gesture drag (session);

            for (const auto value : { 0.35f, 0.6f, 0.2f })
            {
                parameter ("humanize").setValueNotifyingHost (parameter ("humanize").convertTo0to1 (value));
                session.takeGrooveFromKnob();
            }
        }

        dispatchMessagesFor (20);
        EXPECT_EQ (host.songChanges, 0) << "the host hears of no change";
        EXPECT_EQ (session.getUndoHistory().undoStack.size(), stepsBefore) << "no step";
        // Staging and the baseline exist only when the click made them; the drag adds neither.
        EXPECT_EQ (session.isStaged(), clickFirst);
        EXPECT_EQ (session.getStagedBaseline().has_value(), clickFirst);
        EXPECT_EQ (session.getSongMark(), markBefore) << "a project file holding the song still holds it";
        EXPECT_FLOAT_EQ (section (0).humanize, 0.2f);
    }
}

TEST_F (HostOwnedValuesTest, AnUndoOrRedoThatWouldChangeNothingIsPassedOverAndTellsNothing)
{
    // The user's drag undone, then the host's automation sets the value the drag ended at.
    userDrags ("humanize", 0.78f);
    // The undo puts Humanize back to 0.2. The host then sets 0.78, the value the redo would
    // restore, so the redo would change nothing.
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
    // Redo replays in the original order: the click first, then the drag, which reports a groove
    // step and returns Humanize to 0.78.
    EXPECT_EQ (session.redo(), std::optional<StepKind> (StepKind::pattern));
    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[0], 0);
    EXPECT_EQ (session.redo(), std::optional<StepKind> (StepKind::groove)) << "the drag comes back by redo";
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.78f);
}

TEST_F (HostOwnedValuesTest, TheHostsChaoticFillStaysThroughUndoAndStagesNothing)
{
    // The host turns the fill on by automation alone, so nothing is staged and no baseline is
    // kept.
    hostSets ("fillMode", 1.0f);
    ASSERT_TRUE (processor.liveEngine.isFillActive());
    EXPECT_FALSE (session.isStaged());
    EXPECT_FALSE (session.getStagedBaseline().has_value());

    // A step of the user's taken with the fill on, the fill then turned off by the host: the undo keeps it off.
    userDrags ("humanize", 0.5f);
    hostSets ("fillMode", 0.0f);
    ASSERT_FALSE (processor.liveEngine.isFillActive());
    host.moves.clear();
    // Undoing the drag returns Humanize to 0.2 but leaves the fill as the host last set it, with
    // no fillMode move.
    ASSERT_TRUE (session.undo().has_value());
    EXPECT_FALSE (processor.liveEngine.isFillActive()) << "the undo leaves the fill as the host set it";
    EXPECT_LT (plain ("fillMode"), 0.5f);
    EXPECT_EQ (movesOf ("fillMode"), 0);
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.2f);
    // While the fill was on, slot 0 kept One's plain rows.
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

    // With the fill still on, slot 0 and the grid's pattern hold the same rows. Once the host
    // turns it off, the grid shows One again.
    EXPECT_EQ (section (0).sequence[0].instruments, processor.liveEngine.getCurrentPattern().instruments);
    hostSets ("fillMode", 0.0f);
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, one.instruments) << "the click is gone";
}

//==============================================================================
/** The user's steps on sections (a click, a move, a delete, an add, a rename) between the host's moves of the
    groove, the "Section" and the Chaotic Fill in a song of A (a1, a2; Humanize 20), B (b1, b2, b3; Humanize 50)
    and C (c1; Humanize 50), then an undo, a redo or a Revert: each section's values by its name, the section shown,
    the parameters and what the host hears of the last action. */
TEST_F (HostOwnedValuesTest, SectionsKeepTheirOwnValuesAndTheHostsSectionThroughUndoRedoAndRevert)
{
    // Every pattern has the same single row. Only their names tell the sections' slots apart.
    const auto pattern = [] (const char* name) { return TestPatterns::make (name, { { 0, "x...x...x...x..." } }); };

    struct Row
    {
        const char* name;
        std::function<void()> steps;
        Last last;
        std::vector<std::pair<juce::String, float>> humanize; // each section in order: its name, its Humanize
        juce::String shown;
        std::vector<juce::String> clicked; // the sections whose first pattern holds the user's click
        // For example, adding a section and undoing it changes the count twice, yet the table
        // expects one move during the undo.
        int sectionMoves = 0; // of "Section" during the last action: its value follows the number of sections
        bool fillAfter = false;
    };

    // Moves the Section parameter by index, as host automation would, and lets the follower take
    // it.
    const auto hostSelects = [this] (int index)
    {
        auto& selector = *processor.sectionParameter;
        selector.setValueNotifyingHost (selector.indexToValue (index));
        session.followHostParameters();
    };
    // Looks sections up by name, because moves and deletes change their indices. An unknown name
    // fails the row and returns an empty target.
    const auto sectionOf = [this] (const char* name)
    {
        const auto project = processor.liveEngine.getSectionedProject();

        for (int index = 0; index < (int) project.sections.size(); ++index)
            if (project.sections[(size_t) index].name == name)
                return session.targetOfSection (index);

        ADD_FAILURE() << "no section " << name;
        return EditSession::SectionTarget {};
    };

    // sectionMoves counts changes of the shown index during the last action. Undoing B's move
    // shows A at 0 again (one move); redoing adds a second. Deleting B with B shown and undoing
    // brings B back shown (one move). Undoing an added section with C shown counts one. Undoing
    // C's move to the front returns A to index 0.
    const Row rows[] = {
        { "click on a1, B moved before A, undo: the move alone is undone",
          [&]
          {
              userClicksGrid (3, 0);
              ASSERT_EQ (session.moveSection (1, 0), EditSession::SectionEditOutcome::done);
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "A",
          { "A" },
          1 },
        { "click on a1, B moved before A, undo, redo: the move is back",
          [&]
          {
              userClicksGrid (3, 0);
              ASSERT_EQ (session.moveSection (1, 0), EditSession::SectionEditOutcome::done);
          },
          Last::undoThenRedo,
          { { "B", 0.5f }, { "A", 0.2f }, { "C", 0.5f } },
          "A",
          { "A" },
          2 },
        { "B chosen and deleted, the host's Humanize 80 on C, undo: B comes back with its own 50, C keeps 80",
          [&]
          {
              ASSERT_TRUE (session.selectSection (1));
              ASSERT_EQ (session.deleteSection (sectionOf ("B")), EditSession::SectionEditOutcome::done);
              hostSets ("humanize", 0.8f);
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.8f } },
          "B",
          {},
          1 },
        { "the host switches to B, click on b1, undo: the click goes, B stays shown",
          [&]
          {
              hostSelects (1);
              userClicksGrid (3, 0);
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "B",
          {} },
        { "the host switches to B, click on b1, undo, redo: the click is back in B",
          [&]
          {
              hostSelects (1);
              userClicksGrid (3, 0);
          },
          Last::undoThenRedo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "B",
          { "B" } },
        { "click on a1, the host's Humanize 70 on A, the host switches to B, its Humanize 90, Revert: B stays",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("humanize", 0.7f);
              hostSelects (1);
              hostSets ("humanize", 0.9f);
          },
          Last::revert,
          { { "A", 0.7f }, { "B", 0.9f }, { "C", 0.5f } },
          "B",
          {} },
        { "click on a1, Write, the host switches to B, Write with nothing staged, undo: the click goes, B stays",
          [&]
          {
              userClicksGrid (3, 0);
              session.writeStagedEdits();
              hostSelects (1);
              session.writeStagedEdits();
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "B",
          {} },
        { "click on a1, the host's Chaos, a stroke that changes nothing, undo: the click goes, Chaos stays",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("chaos", 0.4f);
              session.setStep (0, 0, processor.liveEngine.getStepRow (0).velocities[0]);
              session.finishPatternEdit();
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "A",
          {} },
        { "the host's Humanize 70 on A, B renamed, the host switches to B, its Humanize 90, undo: the name only",
          [&]
          {
              hostSets ("humanize", 0.7f);
              ASSERT_EQ (session.renameSection (sectionOf ("B"), "Verse"), EditSession::SectionEditOutcome::done);
              hostSelects (1);
              hostSets ("humanize", 0.9f);
          },
          Last::undo,
          { { "A", 0.7f }, { "B", 0.9f }, { "C", 0.5f } },
          "B",
          {} },
        { "a section added, the host switches to C, its Humanize 60, undo: the new section goes, C stays",
          [&]
          {
              ASSERT_EQ (session.addSection(), EditSession::SectionEditOutcome::done);
              hostSelects (2);
              hostSets ("humanize", 0.6f);
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.6f } },
          "C",
          {},
          1 },
        { "click on a1, the host's fill on and off, C moved first, the host's Humanize 30, undo: the move only",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("fillMode", 1.0f);
              hostSets ("fillMode", 0.0f);
              ASSERT_EQ (session.moveSection (2, 0), EditSession::SectionEditOutcome::done);
              hostSets ("humanize", 0.3f);
          },
          Last::undo,
          { { "A", 0.3f }, { "B", 0.5f }, { "C", 0.5f } },
          "A",
          { "A" },
          1 },
        { "click on a1, the host's fill on, undo: the click goes, the fill stays on",
          [&]
          {
              userClicksGrid (3, 0);
              hostSets ("fillMode", 1.0f);
          },
          Last::undo,
          { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } },
          "A",
          {},
          0,
          true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto song = TestPatterns::project ({ { pattern ("a1"), pattern ("a2") },
                                             { pattern ("b1"), pattern ("b2"), pattern ("b3") },
                                             { pattern ("c1") } });
        // A starts at Humanize 0.2, B and C at 0.5, so host changes of 0.7, 0.8, 0.9, 0.6 and 0.3
        // stand out in the results.
        const std::pair<const char*, float> grooves[] = { { "A", 0.2f }, { "B", 0.5f }, { "C", 0.5f } };

        for (size_t index = 0; index < song.sections.size(); ++index)
        {
            song.sections[index].name = grooves[index].first;
            song.sections[index].humanize = grooves[index].second;
        }

        // The processor carries over from the previous row. The fill is turned off before the
        // open, so every row starts with it off.
        hostSets ("fillMode", 0.0f);
        session.openProject (song);
        dispatchMessagesFor (20);

        row.steps();

        if (row.last == Last::revert)
        {
            // A Revert row must have something staged, or the Revert would prove nothing.
            EXPECT_TRUE (session.isStaged());
        }

        userDoesLast (row.last);
        EXPECT_FALSE (session.isStaged() && row.last == Last::revert);
        const auto project = processor.liveEngine.getSectionedProject();
        std::vector<std::pair<juce::String, float>> humanize;
        std::vector<juce::String> clicked;

        for (const auto& section : project.sections)
        {
            // Rounded to two decimals, so values read back from the parameters compare exactly
            // with the table.
            humanize.emplace_back (section.name, std::round (section.humanize * 100.0f) / 100.0f);
            const auto& rowsOfFirst = section.sequence.front().instruments;

            // A section counts as clicked when its first pattern has row 3 with a non-rest at step
            // 0. Patterns without row 3 are skipped.
            if (const auto found = rowsOfFirst.find (3); found != rowsOfFirst.end() && found->second[0] != '.')
                clicked.push_back (section.name);
        }

        EXPECT_EQ (humanize, row.humanize);
        EXPECT_EQ (clicked, row.clicked);

        const auto shown = project.getActiveSectionIndex();
        EXPECT_EQ (project.sections[(size_t) shown].name, row.shown);
        // The Section parameter, mapped back to an index, must equal the index of the section
        // shown.
        EXPECT_EQ (processor.sectionParameter->valueToIndex (processor.sectionParameter->getValue()), shown)
            << "Section names the section shown";
        EXPECT_EQ (host.moves[processor.sectionParameter->getParameterIndex()], row.sectionMoves);
        // Humanize and Chaos must mirror the groove of the section shown after the last action.
        EXPECT_NEAR (plain ("humanize"), project.sections[(size_t) shown].humanize, 1.0e-6f);
        EXPECT_NEAR (plain ("chaos"), project.sections[(size_t) shown].chaos, 1.0e-6f);
        EXPECT_EQ (movesOf ("fillMode"), 0) << "the fill stays as the host set it";
        EXPECT_EQ (processor.liveEngine.isFillActive(), row.fillAfter);
        // An undo or a Revert tells the host once. Undo followed by redo tells it twice.
        EXPECT_EQ (host.songChanges, row.last == Last::undoThenRedo ? 2 : 1)
            << "the user's undo, redo or Revert tells the host once each";
        EXPECT_FALSE (session.followHostParameters()) << "nothing the session did reads as a host move";
    }
}
