#include "processor/engine/GrooveRandom.h"
#include "processor/playback/CompiledPlayback.h"
#include "processor/playback/SpeedDivisions.h"
#include "processor/playback/StepSequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz

RowRouting kickRouting()
{
    RowRouting routing;
    routing.present = true;
    routing.channel = 10;
    routing.notes.add (36);
    return routing;
}

SequencerBlock blockAt (double startBeat, int numSamples)
{
    SequencerBlock block;
    block.startPosition = startBeat;
    block.endPosition = startBeat + numSamples / samplesPerBeat;
    block.samplesPerBeat = samplesPerBeat;
    block.sampleRate = 48000.0;
    block.numSamples = numSamples;
    block.lastSample = numSamples - 1;
    return block;
}

std::vector<NoteEvent> play (const std::string& text, const SequencerBlock& block, int row = 0)
{
    std::vector<NoteEvent> events;
    StepSequencer::collectRowEvents (row, Pimbra::stepRowFromText (text), kickRouting(), block, events);
    return events;
}

TEST (StepSequencerTest, BlockEndingOnAStepLeavesItToTheNextBlock)
{
    // Step 1 starts at 0.25 beats = 6000 samples.
    EXPECT_TRUE (play (".x..............", blockAt (0.0, 6000)).empty());

    const auto next = play (".x..............", blockAt (0.25, 512));
    ASSERT_EQ (next.size(), 1u);
    EXPECT_EQ (next[0].sampleOffset, 0);
}

TEST (StepSequencerTest, BlockAcrossTheLoopEndPlaysBothSidesOfTheWrap)
{
    // A 16-step row loops every 4 beats; this block runs from 3.7 to 4.1 beats.
    const auto events = play ("x..............x", blockAt (3.7, 9600));
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].sampleOffset, 1200); // step 15 at 3.75
    EXPECT_EQ (events[1].sampleOffset, 7200); // step 0 of the next pass at 4.0
}

TEST (StepSequencerTest, RowsLongerThanABarLoopOnTheirOwnLength)
{
    // 24 steps loop every 6 beats: step 0 sounds again at beat 6, not at beat 4.
    const std::string row = "x" + std::string (23, '.');
    EXPECT_TRUE (play (row, blockAt (4.0, 512)).empty());
    EXPECT_EQ (play (row, blockAt (6.0, 512)).size(), 1u);
}

TEST (StepSequencerTest, HatRowsPlaySofter)
{
    const int cases[][2] = { { 110, 94 }, { 127, 108 }, { 70, 60 }, { 10, 8 }, { 1, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ (StepSequencer::scaleHatVelocity (c[0]), c[1]) << c[0];

    // Every velocity a row can hold rounds as the library rounds, ties to even (10 * 0.85 = 8.5 gives 8).
    for (int velocity = -5; velocity <= 20000; ++velocity)
    {
        const auto expected = std::clamp ((int) std::nearbyint ((float) velocity * 0.85f), 1, 127);
        ASSERT_EQ (StepSequencer::scaleHatVelocity (velocity), expected) << velocity;
    }

    const auto hat = play ("x...............", blockAt (0.0, 512), 4);
    ASSERT_EQ (hat.size(), 1u);
    EXPECT_EQ (hat[0].velocity, 94);

    // A hit of every MIDI velocity: scaled on both hat rows, unchanged on the others.
    const auto routing = kickRouting();
    const auto block = blockAt (0.0, 512);

    for (int row = 0; row < 6; ++row)
    {
        for (int velocity = 1; velocity <= 127; ++velocity)
        {
            std::vector<NoteEvent> events;
            StepSequencer::emitHit (row, 0, 0, routing, block, velocity, 0, events);
            ASSERT_EQ (events.size(), 1u);
            const auto expected = row >= 4 ? StepSequencer::scaleHatVelocity (velocity) : velocity;
            ASSERT_EQ (events[0].velocity, expected) << "row " << row << ", velocity " << velocity;
        }
    }
}

TEST (StepSequencerTest, EveryNoteLayerSoundsOnEveryHitShiftedByTheOctave)
{
    auto routing = kickRouting();
    routing.notes.add (35);
    auto block = blockAt (0.0, 512);
    block.octaveOffset = -1;

    std::vector<NoteEvent> events;
    StepSequencer::collectRowEvents (0, Pimbra::stepRowFromText ("x"), routing, block, events);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].note, 24);
    EXPECT_EQ (events[1].note, 23);
    EXPECT_EQ (events[0].channel, 10);
}

TEST (StepSequencerTest, MutedRowsAndRowsWithoutNotesAreSkipped)
{
    auto block = blockAt (0.0, 512);
    block.muted[0] = true;
    EXPECT_TRUE (play ("x", block).empty());

    std::vector<NoteEvent> events;
    StepSequencer::collectRowEvents (0, Pimbra::stepRowFromText ("x"), RowRouting {}, blockAt (0.0, 512), events);
    EXPECT_TRUE (events.empty());
}

TEST (StepSequencerTest, ChaosBelowItsThresholdChangesNothing)
{
    auto block = blockAt (0.0, 48000);
    block.chaos = 0.001f;
    EXPECT_EQ (play ("x.x.x.x.x.x.x.x.", block).size(), 4u);
}

struct ExpectedHit
{
    int sampleOffset;
    int velocity;
};

void expectHits (const std::vector<NoteEvent>& events, const std::vector<ExpectedHit>& expected)
{
    ASSERT_EQ (events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (events[i].sampleOffset, expected[i].sampleOffset) << "hit " << i;
        EXPECT_EQ (events[i].velocity, expected[i].velocity) << "hit " << i;
    }
}

// The expected values below were worked out from the groove hashes by hand (a few lines of integer
// arithmetic per step), not taken from a run of the sequencer.

TEST (StepSequencerTest, ChaosDropsHitsAndAddsGhostsByTheStepHash)
{
    // Pass 4 of row 0 (block 16.0 to 19.9 beats) at chaos 1: the hash of steps 4 and 14 falls below
    // 0.05, so those hits drop; the rests 1, 3 and 7 rise above 0.9 and become ghosts of 40 + x mod 30.
    auto block = blockAt (16.0, 93600);
    block.chaos = 1.0f;

    expectHits (play ("x.x.x.x.x.x.x.x.", block),
                { { 0, 110 },
                  { 6000, 65 },
                  { 12000, 110 },
                  { 18000, 61 },
                  { 36000, 110 },
                  { 42000, 57 },
                  { 48000, 110 },
                  { 60000, 110 },
                  { 72000, 110 } });
}

TEST (StepSequencerTest, PreRollPassesHashAsTheirTwosComplement)
{
    // Block -8.0 to -7.1 beats: pass trunc (-7.1 / 4) = -1, hashed as 0xFFFFFFFF; rests 0 and 1 of row 0
    // become ghosts of 65 and 66 at chaos 1.
    auto block = blockAt (-8.0, 21600);
    block.chaos = 1.0f;

    expectHits (play ("................", block), { { 0, 65 }, { 6000, 66 } });
}

// Recorded from a run of the sequencer rather than worked out: ratchets under every groove, so that a change
// to how a row's hits are laid out or walked leaves each event where it was. The row has plain steps and
// rests, ratchets of 2 to 5, silent sub-hits and rests whose sub-hits sound only as chaos's ghost notes; the
// block runs from pass 3's step 10 across the loop's end into pass 4.
TEST (StepSequencerTest, RatchetsUnderEveryGrooveKeepTheirRecordedEvents)
{
    struct Groove
    {
        int row;
        float chaos, humanize, drift;
    };

    struct Case
    {
        Groove groove;
        std::string events; // "sample:velocity" of each event in turn
    };

    const std::vector<Case> cases {
        { { 0, 0.0f, 0.0f, 0.0f },
          "0:127 3000:70 6000:110 9000:110 30000:110 31200:110 32400:110 33600:110 34800:110 36000:110 "
          "40000:70 42000:110 44000:110 46000:110 66000:110 67500:110 69000:110 70500:110" },
        { { 0, 1.0f, 0.0f, 0.0f },
          "0:127 3000:70 6000:110 9000:110 30000:110 31200:110 32400:110 33600:110 34800:110 36000:110 "
          "40000:70 42000:110 44000:110 46000:110 56000:110 58000:127 66000:110 67500:110 69000:110 "
          "70500:110" },
        { { 0, 0.0f, 1.0f, 0.0f },
          "0:100 5250:55 6000:127 11250:127 30000:108 32100:108 32400:108 34500:108 34800:108 36000:127 "
          "40000:81 42000:115 45500:115 46000:115 66000:89 68625:89 69000:89 71625:89" },
        { { 0, 0.0f, 0.0f, 1.0f },
          "-376:127 3223:76 6168:105 9148:105 30034:97 31553:97 32615:97 33185:97 35130:97 36057:106 "
          "39624:66 42424:107 43917:107 45713:107 65877:108 67974:108 69372:108 70227:108" },
        { { 0, 1.0f, 1.0f, 1.0f },
          "-376:106 5473:61 6168:122 11398:122 30034:95 32453:95 32615:95 34085:95 35130:95 36057:123 "
          "39624:77 42424:112 45417:112 45713:112 57415:83 58387:96 65877:87 69099:87 69372:87 71352:87" },
        { { 4, 0.6f, 0.4f, 0.7f },
          "27:105 3768:60 6310:94 9828:94 30238:94 31652:94 32104:94 33685:94 35110:94 36020:96 39948:62 "
          "41939:105 44604:105 46125:105 65703:96 68222:96 68751:96 71021:96" },
    };

    for (const auto& [groove, expected] : cases)
    {
        auto block = blockAt (14.5, 72000);
        block.chaos = groove.chaos;
        block.humanize = groove.humanize;
        block.drift = groove.drift;
        const auto events = play ("[x.g]3.[.xa].4....[ag]2.[.g].5", block, groove.row);

        std::string played;

        for (const auto& event : events)
            played += (played.empty() ? "" : " ") + std::to_string (event.sampleOffset) + ":"
                      + std::to_string (event.velocity);

        EXPECT_EQ (played, expected) << "row " << groove.row << ", chaos " << groove.chaos << ", humanize "
                                     << groove.humanize << ", drift " << groove.drift;
    }
}

TEST (StepSequencerTest, HumanizeDelaysOddStepsAndSpreadsEveryVelocity)
{
    // Row 2 at humanize 1: velocities 110 + trunc (0.45 * (u - 0.5) * 110) = 100, 99, 104, 121; odd steps
    // three quarters of a step (4500 samples) late.
    auto block = blockAt (0.0, 24000);
    block.humanize = 1.0f;

    expectHits (play ("xxxx", block, 2), { { 0, 100 }, { 6000 + 4500, 99 }, { 12000, 104 }, { 18000 + 4500, 121 } });
}

TEST (StepSequencerTest, DriftMovesEachSubHitByItsOwnHash)
{
    // Row 3, step 2 a ratchet of three at drift 1: sub-hits at 12000, 14000 and 16000 shift by +244, -123
    // and -338 samples (+-10 ms at most); the step's velocity drift, +4, is shared by all of them.
    auto block = blockAt (0.0, 24000);
    block.drift = 1.0f;

    expectHits (play ("..3.", block, 3), { { 12244, 114 }, { 13877, 114 }, { 15662, 114 } });
}

TEST (StepSequencerTest, PartOfABlockPlacesHitsWithinItsOwnSamples)
{
    // The second part of a block that starts at beat 3.9 and crosses into the next bar at 4.0.
    auto part = blockAt (3.9, 4800);
    part.startPosition = 4.0;
    part.leadIn = 0.1;
    part.firstSample = 2400;
    const auto events = play ("x...............", part);

    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].sampleOffset, 2400);
}

TEST (StepSequencerTest, EverySubHitOfARatchetSoundsOnceWhateverTheBlocks)
{
    // A row whose steps ratchet 2 to 9 times, played for two loops in consecutive blocks of many sizes
    // (some cut a step between its sub-hits, some cross the loop end), starting off the grid: every sub-hit
    // sounds exactly once, at the sample of its own time.
    const std::string text = "23456789x.98765.";
    const auto row = Pimbra::stepRowFromText (text);

    std::vector<std::int64_t> expected;
    for (int pass = 0; pass < 2; ++pass)
        for (int step = 0; step < 16; ++step)
        {
            const auto count = std::max (1, (int) row.ratchets[step].size());
            if (row.velocities[step] <= 0)
                continue;
            for (int k = 0; k < count; ++k)
                expected.push_back ((std::int64_t) ((pass * 4.0 + step * 0.25 + k * (0.25 / count)) * samplesPerBeat));
        }

    for (const auto blockSize : { 1, 7, 100, 512, 1000, 3000, 6000, 6001, 20000, 47999 })
    {
        std::vector<std::int64_t> played;
        const auto totalSamples = (std::int64_t) (8.0 * samplesPerBeat);

        for (std::int64_t first = 0; first < totalSamples; first += blockSize)
        {
            const auto size = (int) std::min<std::int64_t> (blockSize, totalSamples - first);
            std::vector<NoteEvent> events;
            StepSequencer::collectRowEvents (0,
                                             row,
                                             kickRouting(),
                                             blockAt ((double) first / samplesPerBeat, size),
                                             events);

            for (const auto& event : events)
                played.push_back (first + event.sampleOffset);
        }

        std::sort (played.begin(), played.end());
        ASSERT_EQ (played.size(), expected.size()) << "blocks of " << blockSize;

        for (size_t i = 0; i < played.size(); ++i)
            EXPECT_NEAR ((double) played[i], (double) expected[i], 1.0) << "blocks of " << blockSize << ", hit " << i;
    }
}

/** Rows of 16, 24 and 32 steps with ratchets and rests, each sounding one to three notes. */
CompiledPattern grooveTestPattern()
{
    CompiledPattern pattern;
    const char* rows[] = { "x.2.x.3.x.9.x..x", "..x...x...x...x4..x...x.", "5.x.x.6.x.x.7.x.x.8.x.x.9.x.x.2.",
                           "xxxx2xxx3xxx4xxx", "x.x.x.x.x.x.x.x.",         "..8...8...8...8." };
    auto routing = std::make_shared<BlockRouting>();

    for (int row = 0; row < 6; ++row)
    {
        pattern.rows.add (row, CompiledSteps (Pimbra::stepRowFromText (rows[row])));
        auto& entry = (*routing)[(size_t) row];
        entry.present = true;
        entry.channel = 1 + row % 3;
        for (int note = 0; note <= row % 3; ++note)
            entry.notes.add (36 + row * 2 + note);
    }

    pattern.routing = routing;
    return pattern;
}

bool sameEvents (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
{
    return std::equal (a.begin(),
                       a.end(),
                       b.begin(),
                       b.end(),
                       [] (const NoteEvent& x, const NoteEvent& y)
                       {
                           return std::tie (x.instrument, x.note, x.velocity, x.sampleOffset, x.channel)
                                  == std::tie (y.instrument, y.note, y.velocity, y.sampleOffset, y.channel);
                       });
}

TEST (StepSequencerTest, ABlockAndItsLookAheadGiveWhatTwoWalksGive)
{
    // The walk through a block going on into the look-ahead just past it gives the same events as walking
    // both apart: rows of 16, 24 and 32 steps with ratchets and rests, blocks across loop ends and in the
    // pre-roll, grooves, mutes, a block that keeps only its own samples, and a look-ahead that does not start
    // where the block ends or not at its tempo.
    const auto pattern = grooveTestPattern();
    juce::Random random (13);

    for (int i = 0; i < 3000; ++i)
    {
        const auto numSamples = 1 + random.nextInt ({ 1, 4096 });
        const auto start = (random.nextDouble() * 40.0 - 8.0) + (random.nextBool() ? 0.0 : 1.0 / samplesPerBeat);
        auto block = blockAt (i % 7 == 0 ? std::round (start) : start, numSamples);
        block.drift = random.nextBool() ? 1.0f : random.nextFloat();
        block.humanize = random.nextBool() ? 0.0f : random.nextFloat();
        block.chaos = random.nextBool() ? 0.0f : random.nextFloat();
        block.muted[(size_t) random.nextInt (6)] = i % 3 == 0;
        block.keepFirst = i % 2 == 0 ? 0 : std::numeric_limits<int>::min();

        const auto lookAheadSamples = std::ceil (block.drift * 15.0 * block.sampleRate / 1000.0) + 1.0;
        auto ahead = block;
        ahead.startPosition = i % 11 == 0 ? block.endPosition - 0.001 : block.endPosition;
        ahead.samplesPerBeat = i % 13 == 0 ? samplesPerBeat * 1.5 : samplesPerBeat;
        ahead.endPosition = block.endPosition + lookAheadSamples / block.samplesPerBeat;
        ahead.leadIn = block.endPosition - block.startPosition;
        ahead.firstSample = numSamples;
        ahead.lastSample = numSamples + (int) lookAheadSamples;
        ahead.keepFirst = 0;
        ahead.keepEnd = numSamples;

        std::vector<NoteEvent> apartEvents, apartAhead, events, aheadEvents;
        StepSequencer::collectEvents (pattern, block, apartEvents);
        StepSequencer::collectEvents (pattern, ahead, apartAhead);
        StepSequencer::collectEventsAndAhead (pattern, block, ahead, events, aheadEvents);

        ASSERT_TRUE (sameEvents (events, apartEvents)) << "case " << i;
        ASSERT_TRUE (sameEvents (aheadEvents, apartAhead)) << "case " << i;
    }
}

TEST (StepSequencerTest, APiecesOwnHitsArePlacedInItOrHandedOnAsTheyAreGiven)
{
    // Hits that timing moves past the piece's end go to the later list, those moved before its start sound
    // at its start, and nothing else changes: the same hits as an unplaced walk, whole hits (every note of one)
    // on one side, in the order given, with and without a look-ahead.
    const auto pattern = grooveTestPattern();
    juce::Random random (29);

    for (int i = 0; i < 2000; ++i)
    {
        const auto numSamples = 1 + random.nextInt ({ 1, 4096 });
        auto block = blockAt (random.nextDouble() * 40.0 - 8.0, numSamples);
        block.drift = random.nextBool() ? 1.0f : random.nextFloat();
        block.humanize = random.nextBool() ? 1.0f : random.nextFloat();
        block.chaos = random.nextBool() ? 0.0f : random.nextFloat();

        auto ahead = block;
        ahead.startPosition = block.endPosition;
        ahead.endPosition = block.endPosition + 800.0 / samplesPerBeat;
        ahead.leadIn = block.endPosition - block.startPosition;
        ahead.firstSample = numSamples;
        ahead.lastSample = numSamples + 800;
        ahead.keepFirst = 0;
        ahead.keepEnd = numSamples;

        std::vector<NoteEvent> unplaced, unplacedAhead;
        StepSequencer::collectEvents (pattern, block, unplaced);
        StepSequencer::collectEvents (pattern, ahead, unplacedAhead);

        auto placedBlock = block;
        placedBlock.playFrom = random.nextInt (numSamples);
        placedBlock.carryFrom = placedBlock.playFrom + random.nextInt (numSamples);

        // Half the time the end falls on a hit's own sample, which belongs to the later list.
        if (i % 2 == 0 && ! unplaced.empty())
            placedBlock.carryFrom = unplaced[(size_t) random.nextInt ((int) unplaced.size())].sampleOffset;

        std::vector<NoteEvent> wanted, wantedLater;

        for (auto event : unplaced)
        {
            if (event.sampleOffset >= placedBlock.carryFrom)
            {
                wantedLater.push_back (event);
                continue;
            }

            event.sampleOffset = std::max (event.sampleOffset, placedBlock.playFrom);
            wanted.push_back (event);
        }

        std::vector<NoteEvent> events, later;
        StepSequencer::collectEvents (pattern, placedBlock, events, &later);
        ASSERT_TRUE (sameEvents (events, wanted)) << "case " << i;
        ASSERT_TRUE (sameEvents (later, wantedLater)) << "case " << i;

        std::vector<NoteEvent> eventsBeforeAhead, aheadEvents, laterBeforeAhead;
        StepSequencer::collectEventsAndAhead (pattern,
                                              placedBlock,
                                              ahead,
                                              eventsBeforeAhead,
                                              aheadEvents,
                                              &laterBeforeAhead);
        ASSERT_TRUE (sameEvents (eventsBeforeAhead, wanted)) << "case " << i;
        ASSERT_TRUE (sameEvents (laterBeforeAhead, wantedLater)) << "case " << i;
        ASSERT_TRUE (sameEvents (aheadEvents, unplacedAhead)) << "case " << i;
    }
}

TEST (GrooveRandomTest, MixesOnUnsignedThirtyTwoBits)
{
    EXPECT_EQ (GrooveRandom::hashMix32 (0u), 0u);
    // 1: x ^= 0 -> 1; x *= 0x045D9F3B -> 0x045D9F3B; x ^= x >> 16 -> 0x045D9F3B ^ 0x045D
    EXPECT_EQ (GrooveRandom::hashMix32 (1u), 0x045D9F3Bu ^ 0x045Du);
    EXPECT_GE (GrooveRandom::hashUnit (0xFFFFFFFFu), 0.0f);
    EXPECT_LT (GrooveRandom::hashUnit (0xFFFFFFFFu), 1.0f);
}

TEST (SpeedDivisionsTest, ValuesPickTheNearestRate)
{
    const std::pair<float, float> cases[] = { { -3.0f, 0.5f }, { 0.0f, 0.5f }, { 0.5f, 0.75f }, { 1.49f, 0.75f },
                                              { 2.0f, 1.0f },  { 3.0f, 1.5f }, { 4.0f, 2.0f },  { 9.0f, 2.0f } };
    for (const auto& [value, multiplier] : cases)
        EXPECT_EQ (Pimbra::speedDivisions[(size_t) Pimbra::speedDivisionIndexForValue (value)].multiplier, multiplier)
            << value;

    const char* const labels[] = { "1/8", "1/8T", "1/16", "1/16T", "1/32" };
    for (size_t i = 0; i < Pimbra::speedDivisions.size(); ++i)
        EXPECT_STREQ (Pimbra::speedDivisions[i].label, labels[i]);
    EXPECT_EQ (Pimbra::speedDivisionIndexForValue (std::nanf ("")), 2);
}
} // namespace
