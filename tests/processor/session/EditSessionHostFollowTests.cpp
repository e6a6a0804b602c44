/*
 * Checks how the session follows host parameter moves (Chaotic Fill, the groove values humanize,
 * drift, chaos and speed, and the section selector) without a window. Host moves are made with
 * setValueNotifyingHost and taken in by calling followHostParameters directly, which returns
 * whether anything was followed; the tests expect such moves to reach the active section without
 * staging anything or adding undo steps, while undo and redo leave host-owned values where the
 * host put them. Edits held in an EditSession::Gesture delay a host section switch until the
 * gesture ends, and a state restore in the middle cuts the gesture off. HostListener counts
 * parameter and song notices so each test can show what the host was told.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/PatternFunctions.h"
#include "support/MessageLoop.h"
#include "support/RestoredSessions.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." }, { 4, "x.x.x.x.x.x.x.x." } });

/** What the processor tells its host: parameter changes and song changes (non-parameter state). */
struct HostListener final : public juce::AudioProcessorListener
{
    // Counts each parameter change reported to the host.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Counts only notices flagged as non-parameter state, which the tests treat as song
        // changes.
        songChanges += details.nonParameterStateChanged ? 1 : 0;
    }

    int parameterChanges = 0;
    int songChanges = 0;
};

/** A processor without a window holding section "A" (One, Two) and "B" (Three), A's first slot shown; the host
    moves parameters and the processor's follower ticks (called here directly). */
class EditSessionHostFollowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[1].name = "B";
        // Gives B a humanize of 0.25 so a switch to B shows on the humanize knob.
        song.sections[1].humanize = 0.25f;
        processor.session.openProject (song);
        processor.addListener (&host);
    }

    void TearDown() override { processor.removeListener (&host); }

    /** The host sets a parameter as automation does (plain value). */
    void hostSets (const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // convertTo0to1 turns the plain value into the normalised value the parameter stores, as
        // automation sends it.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    void hostSelectsSection (int index)
    {
        auto& selector = *processor.sectionParameter;
        // indexToValue maps a section index to the selector's normalised value.
        selector.setValueNotifyingHost (selector.indexToValue (index));
    }

    // Plain value of the parameter, not the normalised one.
    float plain (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    SongMode::Section section (int index) const
    {
        return processor.liveEngine.getSectionedProject().sections[(size_t) index];
    }

    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
    HostListener host;
};
} // namespace

//==============================================================================
TEST_F (EditSessionHostFollowTest, ChaoticFillFollowsTheHostWithoutAWindowAndUndoLeavesItToTheHost)
{
    // Kept to check that switching the fill off gives back exactly this pattern.
    const auto plainPattern = processor.liveEngine.getCurrentPattern();

    hostSets ("fillMode", 1.0f);
    // This tick follows the fill; the next finds nothing new and returns false.
    EXPECT_TRUE (session.followHostParameters());
    ASSERT_TRUE (processor.liveEngine.isFillActive()) << "the host's fill was not followed";
    EXPECT_NE (processor.liveEngine.getCurrentPattern(), plainPattern);
    EXPECT_FALSE (session.isStaged()) << "the host's switch is no edit of the user's";
    EXPECT_TRUE (session.getUndoHistory().undoStack.empty()) << "the host's switch is no step of the user's";
    EXPECT_FALSE (session.followHostParameters()) << "nothing more to follow";

    // A step of the user's during the fill, undone and redone: the fill stays as the host has it.
    hostSets ("humanize", 0.3f);
    // Makes the knob's 0.3 a user step, so the undo below has something to take back.
    ASSERT_TRUE (session.takeGrooveFromKnob());
    // Undo sets humanize back to 0 but leaves fillMode above 0.5 and the fill playing.
    ASSERT_TRUE (session.undo());
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.0f);
    EXPECT_TRUE (processor.liveEngine.isFillActive()) << "the undo leaves the fill to the host";
    EXPECT_GT (plain ("fillMode"), 0.5f);
    EXPECT_FALSE (session.followHostParameters()) << "the session's own state is no host move";
    ASSERT_TRUE (session.redo());
    EXPECT_TRUE (processor.liveEngine.isFillActive());
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.3f);

    hostSets ("fillMode", 0.0f);
    EXPECT_TRUE (session.followHostParameters());
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_EQ (processor.liveEngine.getCurrentPattern(), plainPattern);
}

TEST_F (EditSessionHostFollowTest, AFillOnAPatternWithoutRowsSetsTheParameterBack)
{
    // makeInitPattern gives a pattern without rows; the follower is expected to refuse the fill on
    // it and set fillMode back below 0.5.
    RestoredSessions::showPattern (processor, makeInitPattern());

    hostSets ("fillMode", 1.0f);
    session.followHostParameters();
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_LT (plain ("fillMode"), 0.5f);
    EXPECT_FALSE (session.isStaged());
}

TEST_F (EditSessionHostFollowTest, AGrooveMoveByTheHostGoesIntoItsSectionUnstagedAndIsKept)
{
    struct Case
    {
        const char* id;
        float value;
        // Reads the section field the parameter is stored in; speed is an integer field, cast for
        // the float compare.
        std::function<float (const SongMode::Section&)> stored;
    };
    const Case cases[] = {
        { "humanize", 0.4f, [] (const SongMode::Section& s) { return s.humanize; } },
        { "drift", 0.3f, [] (const SongMode::Section& s) { return s.drift; } },
        { "chaos", 0.6f, [] (const SongMode::Section& s) { return s.chaos; } },
        { "speed", 4.0f, [] (const SongMode::Section& s) { return (float) s.speed; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        SetUp(); // the song reopened: nothing staged, undo afresh

        hostSets (c.id, c.value);
        EXPECT_TRUE (session.followHostParameters());
        EXPECT_FALSE (session.isStaged()) << "a host move is no edit of the user's";
        EXPECT_FLOAT_EQ (c.stored (section (0)), c.value) << "a single host move goes into its section";
        EXPECT_TRUE (session.getUndoHistory().undoStack.empty()) << "a host move is no step of the user's";

        // Another section and back: the section kept the value, and the knob shows it again.
        ASSERT_TRUE (session.selectSection (1));
        EXPECT_FLOAT_EQ (plain ("humanize"), 0.25f) << "the knobs show the other section";
        ASSERT_TRUE (session.selectSection (0));
        // Back in A, the knob again shows the host's value, taken from the section.
        EXPECT_FLOAT_EQ (plain (c.id), c.value);
        EXPECT_FLOAT_EQ (c.stored (section (0)), c.value);
        EXPECT_FALSE (session.followHostParameters()) << "the session's own moves are no host moves";
    }
}

TEST_F (EditSessionHostFollowTest, GrooveAutomationTakesNoUndoStepAndUndoLeavesItsValuesToTheHost)
{
    // The user's grid edit, then a second of the host's automation over Humanize, Drift and Chaos.
    session.setStep (3, 0, 110);
    session.finishPatternEdit();
    ASSERT_EQ (session.getUndoHistory().undoStack.size(), 1u);

    // Thirty ticks ramp the three values; at tick 30 they reach humanize 0.02 × 30 = 0.6, drift
    // 0.01 × 30 = 0.3 and chaos 0.03 × 30 = 0.9, the values checked below.
    for (int tick = 1; tick <= 30; ++tick)
    {
        hostSets ("humanize", 0.02f * (float) tick);
        hostSets ("drift", 0.01f * (float) tick);
        hostSets ("chaos", 0.03f * (float) tick);
        session.followHostParameters();
    }

    EXPECT_EQ (session.getUndoHistory().undoStack.size(), 1u) << "the host's moves are no steps of the user's";
    EXPECT_TRUE (session.getUndoHistory().redoStack.empty());
    EXPECT_FLOAT_EQ (section (0).humanize, 0.6f) << "they are staged in the section all the same";

    // The automation goes on after the last tick: the undo takes its latest value along, and moves no parameter.
    hostSets ("humanize", 0.65f);
    host.parameterChanges = 0;
    ASSERT_TRUE (session.undo());
    // Velocity 0 at row 3, step 0 shows the user's hit at 110 was undone.
    EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0) << "the first undo removes the user's hit";
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.65f) << "what the host automates keeps following the host";
    EXPECT_FLOAT_EQ (plain ("chaos"), 0.9f);
    EXPECT_FLOAT_EQ (section (0).humanize, 0.65f);
    EXPECT_FLOAT_EQ (section (0).drift, 0.3f);
    EXPECT_EQ (host.parameterChanges, 0) << "the undo does not fight the automation";
    EXPECT_FALSE (session.followHostParameters()) << "nothing moved back for the follower to take";

    // More automation between undo and redo keeps the redo.
    hostSets ("chaos", 0.2f);
    // A host move between undo and redo, taken by the follower, must leave the redo stack in
    // place.
    ASSERT_TRUE (session.followHostParameters());
    ASSERT_TRUE (session.redo());
    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[0], 0) << "the redo brings the hit back";
    EXPECT_FLOAT_EQ (plain ("chaos"), 0.2f);
    EXPECT_FLOAT_EQ (section (0).chaos, 0.2f);
    ASSERT_TRUE (session.undo());
    EXPECT_EQ (processor.liveEngine.getStepRow (3).velocities[0], 0);

    // A value the user turns is the user's again: its own step, undone as one.
    ASSERT_TRUE (session.redo());
    hostSets ("humanize", 0.1f);
    EXPECT_TRUE (session.takeGrooveFromKnob());
    EXPECT_EQ (session.getUndoHistory().undoStack.size(), 2u);
    ASSERT_TRUE (session.undo());
    // Undoing the turn brings humanize back to 0.65, the host's value before the turn, and leaves
    // the hit.
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.65f) << "the knob's turn undone";
    EXPECT_GT (processor.liveEngine.getStepRow (3).velocities[0], 0);
}

TEST_F (EditSessionHostFollowTest, AStateWithoutParameterTreeShowsItsOwnGroove)
{
    auto song = TestPatterns::project ({ { one } });
    song.sections[0].name = "Restored";
    song.sections[0].humanize = 0.2f;
    song.sections[0].speed = 3;

    juce::XmlElement state ("PimbraState");
    // The state holds only the song JSON, with no parameter tree, so the restore must set the
    // knobs from the restored section.
    state.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", song.toJson (true));
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);

    hostSets ("humanize", 0.7f);
    hostSets ("chaos", 0.5f);
    hostSets ("fillMode", 1.0f);
    // The host's moves are taken in before the restore, which must then override them: humanize
    // 0.2 and speed 3 from the song, chaos 0 and the fill off.
    session.followHostParameters();
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_FLOAT_EQ (plain ("humanize"), 0.2f) << "the knobs keep the song before";
    EXPECT_FLOAT_EQ (plain ("chaos"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("speed"), 3.0f);
    EXPECT_LT (plain ("fillMode"), 0.5f);
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_FALSE (session.followHostParameters()) << "a restore is no host move";

    // The first edit writes no previous knob value into the restored song.
    session.setStep (2, 0, 110);
    session.finishPatternEdit();
    EXPECT_FLOAT_EQ (section (0).humanize, 0.2f);
    EXPECT_FLOAT_EQ (section (0).chaos, 0.0f);
    EXPECT_EQ (section (0).speed, 3);
}

//==============================================================================
TEST_F (EditSessionHostFollowTest, FollowingTheHostTellsItNothingAndAClickOnTheSelectedSlotSendsNothing)
{
    // The host selects B; following it must send no song change back.
    hostSelectsSection (1);
    host.songChanges = 0;
    ASSERT_TRUE (session.followHostParameters());
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);

    hostSets ("chaos", 0.5f);
    ASSERT_TRUE (session.followHostParameters());
    hostSets ("fillMode", 1.0f);
    ASSERT_TRUE (session.followHostParameters());
    // Gives queued messages time to be delivered before the count is checked.
    dispatchMessagesFor (50);
    EXPECT_EQ (host.songChanges, 0) << "the host's automation reproduces what followed it";

    hostSets ("fillMode", 0.0f);
    ASSERT_TRUE (session.followHostParameters());
    host.parameterChanges = 0;
    // A click on the slot already selected must move no parameter.
    session.clickSlot (session.getSelectedSlot());
    EXPECT_EQ (host.parameterChanges, 0) << "a click on the selected slot changes no parameter";

    // A user's change still tells the host, once (a click on the grid is one gesture).
    host.songChanges = 0;
    {
        // Holds the step and its finish as one gesture, so the host hears one song change for
        // both.
        const EditGesture click (processor);
        session.setStep (2, 3, 110);
        session.finishPatternEdit();
    }

    dispatchMessagesFor (50);
    EXPECT_EQ (host.songChanges, 1);
}

//==============================================================================
TEST_F (EditSessionHostFollowTest, AStrokeStaysInTheSectionItStartedIn)
{
    // Held in an optional so reset ends the gesture at a chosen point.
    std::optional<EditSession::Gesture> stroke;
    stroke.emplace (session);
    session.setStep (3, 0, 110);

    hostSelectsSection (1);
    // A host section switch during a gesture is held back, and the follower reports nothing done.
    EXPECT_FALSE (session.followHostParameters()) << "the switch waits for the gesture's end";
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0);

    session.setStep (3, 1, 110);
    session.finishPatternEdit();
    stroke.reset();

    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1) << "the switch applies when the gesture ends";
    const auto strokeSlot = section (0).sequence[0];
    // Steps 0 and 1 of row 3 both land in A's first slot, read as the first two characters of the
    // row text.
    EXPECT_EQ (strokeSlot.instruments.at (3).substr (0, 2), "xx") << "the whole stroke is in section A";
    EXPECT_EQ (section (1).sequence[0], three) << "nothing of it landed in B";
}

TEST_F (EditSessionHostFollowTest, AGestureCutOffByARestoreTellsTheHostNothingAfterIt)
{
    juce::MemoryBlock saved;
    // The fixture's song, restored before each case and again in the middle of its gesture.
    processor.getStateInformation (saved);

    struct Case
    {
        const char* name;
        std::function<void()> beforeRestore, afterRestore;
    };

    const Case cases[] = {
        { "a grid stroke",
          [&] { session.setStep (3, 0, 110); },
          [&]
          {
              session.setStep (3, 1, 110);
              session.finishPatternEdit();
          } },
        { "a knob drag",
          [&]
          {
              hostSets ("humanize", 0.4f);
              session.takeGrooveFromKnob();
          },
          [&]
          {
              hostSets ("humanize", 0.6f);
              session.takeGrooveFromKnob();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        // Lets notices from the first restore arrive before the counter is reset.
        dispatchMessagesFor (20);
        host.songChanges = 0;

        std::optional<EditSession::Gesture> stroke;
        stroke.emplace (session);
        c.beforeRestore();
        // The restore in the middle of the gesture must cut it off: what the gesture does
        // afterwards reaches neither the song nor the host.
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        c.afterRestore();
        stroke.reset();
        dispatchMessagesFor (50);

        EXPECT_EQ (host.songChanges, 0) << "the host's restored song is untouched";
        EXPECT_FALSE (session.isStaged());
    }
}

TEST_F (EditSessionHostFollowTest, ASaveDuringAGestureHoldsTheHostsSectionMoveMadeJustBeforeIt)
{
    struct Case
    {
        const char* name;
        std::function<void()> gestureSoFar;
    };

    const Case cases[] = {
        { "a knob drag",
          [&]
          {
              hostSets ("humanize", 0.4f);
              session.takeGrooveFromKnob();
          } },
        { "a grid stroke", [&] { session.setStep (3, 0, 110); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        dispatchMessagesFor (20);
        host.songChanges = 0;

        std::optional<EditSession::Gesture> stroke;
        stroke.emplace (session);
        c.gestureSoFar();
        // The host switches to B while the gesture is still open; the save that follows must
        // already carry that switch.
        hostSelectsSection (1);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        PimbraAudioProcessor reopened;
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reopened.liveEngine.getActiveSectionIndex(), 1) << "the reopened song opens the host's section";
        EXPECT_EQ (reopened.liveEngine.getCurrentPattern().instruments, three.instruments);

        // The gesture made so far stays in its own section as one step; its rest is dropped.
        hostSets ("humanize", 0.9f);
        session.takeGrooveFromKnob();
        session.setStep (3, 5, 110);
        stroke.reset();
        dispatchMessagesFor (50);

        EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
        EXPECT_EQ (host.songChanges, 1) << "the user's gesture tells the host once";
        EXPECT_FLOAT_EQ (section (1).humanize, 0.25f) << "nothing of it landed in B";
        EXPECT_FLOAT_EQ (plain ("humanize"), 0.25f) << "the knob shows B";
        EXPECT_EQ (section (1).sequence[0], three);
        const auto a = section (0);
        // Which part landed in A depends on the case: the knob drag leaves humanize at 0.4, the
        // grid stroke a row 3.
        EXPECT_TRUE (a.humanize > 0.3f || a.sequence[0].instruments.count (3) > 0) << "what it made is in A";
    }
}

TEST_F (EditSessionHostFollowTest, AStrokeEndsWhenTheHostRestoresASong)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    std::optional<EditSession::Gesture> stroke;
    stroke.emplace (session);
    session.setStep (3, 0, 110);
    // A restore in the middle of the stroke ends it; restored is the song the host's state holds.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto restored = processor.liveEngine.getSectionedProject();

    session.setStep (3, 1, 110);
    session.finishPatternEdit();
    stroke.reset();

    EXPECT_EQ (processor.liveEngine.getSectionedProject(), restored) << "the stroke went on in the restored song";
    EXPECT_FALSE (session.isStaged());

    // A step after the stroke ended is a fresh edit and stages again.
    session.setStep (3, 2, 110);
    EXPECT_TRUE (session.isStaged()) << "the next gesture edits again";
}

TEST_F (EditSessionHostFollowTest, TheHostsSectionSwitchesKeepTheUsersHistoryAndUndoLeavesTheHostsSection)
{
    struct Case
    {
        const char* name;
        std::vector<int> hostSections; // the host's "Section" moves, in order
        bool takenBySave; // taken by a host save rather than the follower's tick
    };
    const Case cases[] = {
        { "to B and back, followed", { 1, 0 }, false },
        { "to B, followed", { 1 }, false },
        { "to B and back, taken by a save", { 1, 0 }, true },
        { "to B, taken by a save", { 1 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp(); // the song reopened: nothing staged, undo afresh
        const auto song = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());

        // A click on A's first pattern, then the host's switches.
        ASSERT_TRUE (session.setStep (3, 0, 110));
        session.finishPatternEdit();
        const auto clicked = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());
        ASSERT_NE (clicked, song);

        for (const auto index : c.hostSections)
        {
            hostSelectsSection (index);

            // Takes the host's switch as a save would, instead of through the follower's tick;
            // both paths must lead to the same state.
            if (c.takenBySave)
                session.takePendingHostMovesForSave();
            else
                session.followHostParameters();
        }

        const auto hostsSection = c.hostSections.back();
        ASSERT_EQ (processor.liveEngine.getActiveSectionIndex(), hostsSection);

        // Undo takes the click out of A wherever the host is, and leaves the host's selector where the host put it.
        host.parameterChanges = 0;
        // Undo removes the click from A even while B is active, and moves neither the active
        // section nor the selector parameter.
        ASSERT_TRUE (session.undo()) << "the host's switches erased no step of the user's";
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), song);
        EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), hostsSection);
        // valueToIndex turns the selector's normalised value back into a section index.
        EXPECT_EQ (processor.sectionParameter->valueToIndex (processor.sectionParameter->getValue()), hostsSection);
        EXPECT_EQ (host.parameterChanges, 0) << "the undo does not move the host's Section";
        EXPECT_FALSE (session.followHostParameters()) << "the session shows what the host selects";

        ASSERT_TRUE (session.redo());
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), clicked);
        EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), hostsSection);
        EXPECT_EQ (host.parameterChanges, 0);
    }
}
