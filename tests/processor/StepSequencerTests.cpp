#include "processor/GrooveRandom.h"
#include "processor/SpeedDivisions.h"
#include "processor/StepSequencer.h"

#include <gtest/gtest.h>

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

    const auto hat = play ("x...............", blockAt (0.0, 512), 4);
    ASSERT_EQ (hat.size(), 1u);
    EXPECT_EQ (hat[0].velocity, 94);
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

TEST (GrooveRandomTest, MixesAsSpecifiedOnUnsignedThirtyTwoBits)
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

    EXPECT_STREQ (Pimbra::speedDivisions[2].label, "1/16");
    EXPECT_EQ (Pimbra::speedDivisionIndexForValue (std::nanf ("")), 2);
}
} // namespace
