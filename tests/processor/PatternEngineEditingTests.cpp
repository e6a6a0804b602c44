/*
 * Exercises PatternEngine's editing rules on one thread: reading absent rows, setStep,
 * changeRatchet and revertStep against the reference pattern, beat-to-step lookup, note-layer
 * masks, the channel map and the octave offset. Each test gets a fresh engine from the fixture.
 * The helpers addedStepsOf and putStep reach into the engine's fields under engineLock. One reads
 * the set of steps marked as added. The other plants a step state without going through the edit
 * methods, so no added mark is set.
 */
#include "EngineTestSupport.h"

#include <limits>

using namespace EngineTestSupport;

namespace
{
class PatternEngineEditing : public EngineTest
{
protected:
    PatternEngine engine;

    // Returns a copy so the result outlives the lock; a row with no entry yields an empty set.
    std::set<int> addedStepsOf (int row)
    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        const auto found = engine.addedSteps.find (row);
        return found != engine.addedSteps.end() ? found->second : std::set<int> {};
    }

    /** Sets one step directly (velocity and sub-hits) in the current rows. */
    void putStep (int row, int step, int velocity, std::vector<int> subHits)
    {
        // Writes the fields directly, bypassing setStep, so the added-step marks stay as they
        // were.
        const PatternEngine::ScopedLock lock (engine.engineLock);
        engine.rows[row].velocities[step] = velocity;
        engine.rows[row].ratchets[step] = std::move (subHits);
    }
};
} // namespace

TEST_F (PatternEngineEditing, AbsentRowReadsAsEmptySixteenSteps)
{
    // An absent row still reports the default length of 16 steps.
    EXPECT_FALSE (engine.hasInstrumentRow (2));
    EXPECT_EQ (engine.getStepCount (2), 16);
    EXPECT_EQ (engine.getStepRow (2), Pimbra::StepRow());
    EXPECT_FALSE (engine.hasInstrumentRow (2)); // reading does not create it
}

TEST_F (PatternEngineEditing, SetStepKeepsRatchetAndCreatesMissingRow)
{
    engine.loadPattern (TestPatterns::make ("P", { { 1, "....3..........." } }));

    // A new non-zero velocity keeps the step's existing sub-hit list unchanged, while velocity 0
    // below clears it.
    engine.setStep (1, 4, 90);
    const auto row = engine.getStepRow (1);
    EXPECT_EQ (row.velocities[4], 90);
    EXPECT_EQ (row.ratchets[4], (std::vector<int> { 110, 110, 110 }));

    engine.setStep (1, 4, 0);
    EXPECT_EQ (engine.getStepRow (1).velocities[4], 0);
    EXPECT_TRUE (engine.getStepRow (1).ratchets[4].empty());

    // Step 20 lies past the new row's 16 steps, so the row is created but stays all rests.
    engine.setStep (3, 20, 110); // outside the new 16-step row: the row is still created
    EXPECT_TRUE (engine.hasInstrumentRow (3));
    EXPECT_EQ (engine.getStepRow (3), Pimbra::StepRow());

    // Row 6 is outside the instrument rows 0 to 5, so nothing is created.
    engine.setStep (6, 0, 110); // not an instrument row
    EXPECT_FALSE (engine.hasInstrumentRow (6));
}

TEST_F (PatternEngineEditing, SetStepTracksStepsAddedToTheReference)
{
    engine.loadPattern (TestPatterns::make ("P", { { 0, "x..............." } }));

    // Step 0 is a hit in the reference, so no added mark is set.
    engine.setStep (0, 0, 70); // a hit in the reference: never "added"
    EXPECT_TRUE (addedStepsOf (0).empty());

    engine.setStep (0, 3, 127);
    EXPECT_EQ (addedStepsOf (0), (std::set<int> { 3 }));

    // Clearing the step removes its added mark again.
    engine.setStep (0, 3, 0);
    EXPECT_TRUE (addedStepsOf (0).empty());

    engine.setStep (5, 2, 110); // no reference row at all
    EXPECT_EQ (addedStepsOf (5), (std::set<int> { 2 }));
}

TEST_F (PatternEngineEditing, ChangeRatchetFollowsHitCounts)
{
    struct Case
    {
        const char* what;
        int velocity;
        std::vector<int> subHits;
        int delta;
        int expectedVelocity;
        std::vector<int> expectedSubHits;
    };

    // For example, +1 on a plain 110 hit yields two 110 sub-hits. -1 on two sub-hits empties the
    // list instead of leaving one entry. The count never goes above nine. A delta near the int
    // minimum must clear the step without overflowing.
    const Case cases[] = {
        { "+1 on a rest makes a plain hit", 0, {}, 1, 110, {} },
        { "+2 on a rest makes two sub-hits", 0, {}, 2, 110, { 110, 110 } },
        { "+1 on a plain hit", 110, {}, 1, 110, { 110, 110 } },
        { "+2 on a ghost", 70, {}, 2, 70, { 70, 70, 70 } },
        { "-1 drops the last sub-hit", 127, { 127, 70, 127 }, -1, 127, { 127, 70 } },
        { "-1 on two sub-hits leaves a plain hit", 70, { 70, 127 }, -1, 70, {} },
        { "more than nine is nine", 110, {}, 20, 110, { 110, 110, 110, 110, 110, 110, 110, 110, 110 } },
        { "-1 on a plain hit clears", 110, {}, -1, 0, {} },
        { "a huge negative delta clears", 110, { 110, 110 }, -2147483647, 0, {} },
        { "new sub-hits take the step's velocity", 127, { 127, 70 }, 1, 127, { 127, 70, 127 } },
    };

    for (const auto& c : cases)
    {
        // Reloading for each case resets both the steps and the added marks, so no case sees the
        // previous one's state.
        engine.loadPattern (TestPatterns::make ("P", { { 1, "................" } }));
        putStep (1, 5, c.velocity, c.subHits);

        engine.changeRatchet (1, 5, c.delta);

        const auto row = engine.getStepRow (1);
        EXPECT_EQ (row.velocities[5], c.expectedVelocity) << c.what;
        EXPECT_EQ (row.ratchets[5], c.expectedSubHits) << c.what;
        // The reference row is all rests, so the step carries an added mark exactly when it ends
        // up sounding.
        EXPECT_EQ (addedStepsOf (1).count (5), c.expectedVelocity > 0 ? 1u : 0u) << c.what;
    }
}

TEST_F (PatternEngineEditing, ChangeRatchetOnAReferenceHitIsNotAdded)
{
    // The reference already has a hit at step 4, so adding sub-hits there sets no added mark.
    engine.loadPattern (TestPatterns::make ("P", { { 1, "....x..........." } }));
    engine.changeRatchet (1, 4, 2);

    EXPECT_EQ (engine.getStepRow (1).ratchets[4], (std::vector<int> { 110, 110, 110 }));
    EXPECT_TRUE (addedStepsOf (1).empty());
}

TEST_F (PatternEngineEditing, RevertStepComparesWithTheReference)
{
    struct Case
    {
        const char* what;
        int velocity;
        std::vector<int> subHits;
        bool expectedResult;
    };

    // The reference step is a plain 110 hit (no sub-hit list).
    const Case cases[] = {
        { "a one-entry list counts as no list", 110, { 110 }, false },
        { "two sub-hits differ from a plain hit", 110, { 110, 110 }, true },
        { "another velocity differs", 70, {}, true },
        { "a rest differs", 0, {}, true },
        { "the same plain hit", 110, {}, false },
    };

    for (const auto& c : cases)
    {
        engine.loadPattern (TestPatterns::make ("P", { { 1, "....x..........." } }));
        putStep (1, 4, c.velocity, c.subHits);

        // revertStep returns true only when the step differed from the reference and was restored
        // to it.
        EXPECT_EQ (engine.revertStep (1, 4), c.expectedResult) << c.what;

        const auto row = engine.getStepRow (1);

        if (c.expectedResult)
        {
            EXPECT_EQ (row.velocities[4], 110) << c.what;
            EXPECT_TRUE (row.ratchets[4].empty()) << c.what;
        }
        else
        {
            // When nothing differed, the step is left untouched, including a one-entry list.
            EXPECT_EQ (row.ratchets[4], c.subHits) << c.what;
        }
    }
}

TEST_F (PatternEngineEditing, RevertStepClearsAnAddedHitAndItsMark)
{
    engine.loadPattern (TestPatterns::make ("P", { { 0, "x..............." } }));
    engine.setStep (0, 7, 127);
    ASSERT_EQ (addedStepsOf (0), (std::set<int> { 7 }));

    EXPECT_TRUE (engine.revertStep (0, 7));
    EXPECT_EQ (engine.getStepRow (0).velocities[7], 0);
    EXPECT_TRUE (addedStepsOf (0).empty());

    // Steps out of range, such as 32 on a 16-step row or -1, return false.
    EXPECT_FALSE (engine.revertStep (0, 32));
    EXPECT_FALSE (engine.revertStep (0, -1));
}

TEST_F (PatternEngineEditing, RevertStepOnAMissingRowRestoresThatStepOnly)
{
    const auto reference = TestPatterns::make ("Ref", { { 2, "x.g.a..........." } });
    // Row 2 exists only in the reference.
    engine.loadPatternWithReference (TestPatterns::make ("Cur", { { 0, "x" } }), reference, -1);
    ASSERT_FALSE (engine.hasInstrumentRow (2));

    // Reverting creates row 2 and copies only reference step 4; the reference's other hits at
    // steps 0 and 2 stay rests.
    EXPECT_TRUE (engine.revertStep (2, 4));
    EXPECT_EQ (engine.getStepRow (2), Pimbra::stepRowFromText ("....a..........."));
}

TEST_F (PatternEngineEditing, RevertStepBeyondTheCurrentRowIsFalse)
{
    // Reference of 20 steps, current row of 16: step 18 differs but lies outside the current row.
    const auto reference = TestPatterns::make ("Ref", { { 0, "..................x." } });
    engine.loadPatternWithReference (TestPatterns::make ("Cur", { { 0, "x" } }), reference, -1);

    // Step 18 is past the current 16 steps, so nothing is restored and the row does not grow.
    EXPECT_FALSE (engine.revertStep (0, 18));
    EXPECT_EQ (engine.getStepCount (0), 16);
}

TEST_F (PatternEngineEditing, StepAtBeatLoopsOnTheRowLength)
{
    // Row 0 has 16 steps and row 1 has 32.
    engine.loadPattern (TestPatterns::make ("P", { { 0, "x" }, { 1, std::string (32, 'x') } }));

    struct Case
    {
        int row;
        double beats;
        int expectedStep;
    };

    // At four steps per beat, 4.25 beats is step 17: it wraps to 1 on the 16-step row and stays 17
    // on the 32-step row. -0.25 gives -1, which wraps to 15. 3.99 gives 15.96, which rounds down
    // to 15. Absent row 3 uses 16 steps, so 4.5 gives 18, which wraps to 2. Huge or NaN input
    // gives 0.
    const Case cases[] = {
        { 0, 4.25, 1 }, { 1, 4.25, 17 },   { 0, -0.25, 15 },
        { 0, 0.0, 0 },  { 0, 3.99, 15 },   { 3, 4.5, 2 },
        { 1, 8.0, 0 },  { 0, 1.0e300, 0 }, { 0, std::numeric_limits<double>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (engine.getStepAtBeat (c.row, c.beats), c.expectedStep) << c.row << " at " << c.beats;
}

TEST_F (PatternEngineEditing, NoteLayerQueries)
{
    // The note 45 enables option index 2 of row 2; indices 0 and 6, index -1 and row 7 all read as
    // disabled.
    engine.setNoteLayerNote (2, 45);
    EXPECT_TRUE (engine.isNoteLayerEnabled (2, 2));
    EXPECT_FALSE (engine.isNoteLayerEnabled (2, 0));
    EXPECT_FALSE (engine.isNoteLayerEnabled (2, 6));
    EXPECT_FALSE (engine.isNoteLayerEnabled (2, -1));
    EXPECT_FALSE (engine.isNoteLayerEnabled (7, 0));
    EXPECT_EQ (engine.getNoteLayerNotes (2), (std::vector<int> { 45 }));
    EXPECT_TRUE (engine.getNoteLayerNotes (9).empty());

    // A note that no option has leaves the mask alone; the reference masks never follow.
    engine.setNoteLayerNote (2, 99);
    EXPECT_EQ (engine.getNoteLayerNotes (2), (std::vector<int> { 45 }));

    const PatternEngine::ScopedLock lock (engine.engineLock);
    // The reference mask of row 2 still has option 0 enabled, which shows that setNoteLayerNote
    // changed only the current mask.
    EXPECT_TRUE (engine.referenceNoteLayerMasks.at (2)[0]);
}

TEST_F (PatternEngineEditing, MasksOfOtherLengthsUseOnlyCommonIndices)
{
    // Row 0 gets a four-entry mask and row 1 an empty one.
    engine.setNoteLayerMasks ({ { 0, { false, true, true, true } }, { 1, {} } });

    EXPECT_EQ (engine.getNoteLayerNotes (0), (std::vector<int> { 35 }));
    EXPECT_TRUE (engine.getNoteLayerNotes (1).empty());

    // The fixed-capacity overload must produce the same notes as the vector overload.
    NoteLayerNoteList fixed;
    engine.getNoteLayerNotes (0, fixed);
    EXPECT_EQ (std::vector<int> (fixed.begin(), fixed.end()), (std::vector<int> { 35 }));

    const PatternEngine::ScopedLock lock (engine.engineLock);
    // setNoteLayerMasks also sets the reference masks, unlike setNoteLayerNote above.
    EXPECT_EQ (engine.referenceNoteLayerMasks, engine.noteLayerMasks);
}

TEST_F (PatternEngineEditing, ChannelMapKeepsOnlyValidChannelsOfMappedRows)
{
    // By default rows 0 to 5 are mapped to channel 1.
    EXPECT_EQ (engine.getChannelMap(),
               (std::map<int, int> { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 } }));

    // Channels 0 and 17 fall outside 1 to 16 and fall back to 1. Row 9 is dropped. Rows 4 and 5,
    // which were not given, keep 1.
    engine.setChannelMap ({ { 0, 10 }, { 1, 0 }, { 2, 17 }, { 3, 16 }, { 9, 5 } });
    EXPECT_EQ (engine.getChannelMap(),
               (std::map<int, int> { { 0, 10 }, { 1, 1 }, { 2, 1 }, { 3, 16 }, { 4, 1 }, { 5, 1 } }));
    EXPECT_EQ (engine.getInstrumentChannel (0), 10);
    // A row with no entry in the map reads as channel 1.
    EXPECT_EQ (engine.getInstrumentChannel (6), 1);

    engine.setChannelArray ({ 2, 3, 4, 5, 6, 7 });
    EXPECT_EQ (engine.getChannelArray(), (InstrumentChannelArray { 2, 3, 4, 5, 6, 7 }));
}

TEST_F (PatternEngineEditing, OctaveOffsetIsLimited)
{
    // Values are clamped to the range -4 to 4.
    const std::pair<int, int> cases[] = { { 7, 4 }, { -9, -4 }, { 3, 3 }, { 0, 0 } };

    for (const auto& [given, stored] : cases)
    {
        engine.setOctaveOffset (given);
        EXPECT_EQ (engine.octaveOffset.load(), stored);
    }
}

TEST_F (PatternEngineEditing, ChangeRatchetSaysWhetherTheStepChangedAndMakesNoRowForNothing)
{
    // Step 4 starts with nine sub-hits, the most allowed.
    engine.loadPattern (TestPatterns::make ("P", { { 1, "....9..........." } }));

    EXPECT_FALSE (engine.changeRatchet (1, 2, -1)) << "no hit to take from an empty step";
    EXPECT_FALSE (engine.changeRatchet (1, 4, 1)) << "nine sub-hits are the most";
    EXPECT_FALSE (engine.changeRatchet (3, 2, -1)) << "a row the pattern lacks";
    EXPECT_FALSE (engine.hasInstrumentRow (3)) << "is not made for nothing";
    // A zero delta changes nothing, so it returns false.
    EXPECT_FALSE (engine.changeRatchet (1, 2, 0));

    EXPECT_TRUE (engine.changeRatchet (1, 4, -1));
    // A non-zero delta on the absent row 3 creates the row, and +1 gives a plain 110 hit.
    EXPECT_TRUE (engine.changeRatchet (3, 2, 1));
    EXPECT_EQ (engine.getStepRow (3).velocities[2], 110);
}
