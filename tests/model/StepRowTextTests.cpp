/*
 * Pins down the step-row text format both ways. stepRowFromText turns letters, digits and
 * bracketed groups into per-step velocities and sub-hit lists, and stepRowToText writes the
 * canonical form back. Reading cases list every hit so the rest of the row can be checked as
 * rests, and writing cases check that canonical text reads and writes to itself. The remaining
 * tests fix the velocity bands, the choice between digit and group, and the limits on steps and
 * sub-hits.
 */
#include "model/StepRow.h"

#include <gtest/gtest.h>

using Pimbra::StepRow;
using Pimbra::stepRowFromText;
using Pimbra::stepRowToText;

namespace
{
struct ReadCase
{
    std::string text;
    int stepCount;
    std::vector<int> firstVelocities; // checked from step 0 on
    std::vector<std::vector<int>> firstSubHits; // checked from step 0 on
};

class StepRowTextReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P (StepRowTextReading, GivesVelocitiesSubHitsAndLength)
{
    const auto& c = GetParam();
    const auto row = stepRowFromText (c.text);

    EXPECT_EQ (row.stepCount, c.stepCount);

    for (size_t i = 0; i < c.firstVelocities.size(); ++i)
        EXPECT_EQ (row.velocities[i], c.firstVelocities[i]) << "step " << i;

    for (size_t i = 0; i < c.firstSubHits.size(); ++i)
        EXPECT_EQ (row.ratchets[i], c.firstSubHits[i]) << "step " << i;

    // Every hit of a case is listed, so the remaining steps are plain rests.
    for (size_t i = c.firstVelocities.size(); i < (size_t) StepRow::maxSteps; ++i)
    {
        EXPECT_EQ (row.velocities[i], 0) << "step " << i;
        EXPECT_TRUE (row.ratchets[i].empty()) << "step " << i;
    }
}

// Letters are case-blind, with x, g and a reading as 110, 70 and 127. The digit 3 repeats velocity
// 110 three times, but 1 and 0 read as rests. A group's first sub-hit sets the step velocity, an
// unclosed group ends with the text, a bracket inside a group reads as a silent sub-hit, and an
// empty group is a rest. '-', ' ' and each byte of a two-byte UTF-8 character read as rests. Rows
// pad to 16 steps and stop at 32.
INSTANTIATE_TEST_SUITE_P (StepRowText,
                          StepRowTextReading,
                          ::testing::Values (ReadCase { "", 16, std::vector<int> (16, 0), {} },
                                             ReadCase { "x", 16, { 110, 0 }, { {}, {} } },
                                             ReadCase { "XGA", 16, { 110, 70, 127, 0 }, { {}, {}, {} } },
                                             ReadCase { "xga.", 16, { 110, 70, 127, 0 }, {} },
                                             ReadCase { "3", 16, { 110 }, { { 110, 110, 110 } } },
                                             ReadCase { "10", 16, { 0, 0 }, { {}, {} } },
                                             ReadCase { "[xa]", 16, { 110, 0 }, { { 110, 127 }, {} } },
                                             ReadCase { "[ax", 16, { 127, 0 }, { { 127, 110 }, {} } },
                                             ReadCase { "[ax]x", 16, { 127, 110 }, { { 127, 110 }, {} } },
                                             ReadCase { "[x.[g]x", 16, { 110, 110 }, { { 110, 0, 0, 70 }, {} } },
                                             ReadCase { "[]x", 16, { 0, 110 }, { {}, {} } },
                                             ReadCase { "[x]", 16, { 110 }, { { 110 } } },
                                             ReadCase { "[.x]", 16, { 0 }, { { 0, 110 } } },
                                             ReadCase { "x-x x", 16, { 110, 0, 110, 0, 110 }, {} },
                                             ReadCase { "\xc3\xa9x", 16, { 0, 0, 110 }, {} },
                                             ReadCase { std::string (20, 'x'), 20, std::vector<int> (20, 110), {} },
                                             ReadCase { std::string (40, 'x'), 32, std::vector<int> (32, 110), {} }));

struct WriteCase
{
    std::string text;
    std::string written;
};

class StepRowTextRoundTrip : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P (StepRowTextRoundTrip, WritesCanonicalText)
{
    const auto& c = GetParam();
    const auto written = stepRowToText (stepRowFromText (c.text));
    EXPECT_EQ (written, c.written);

    // Canonical text is a fixed point.
    EXPECT_EQ (stepRowToText (stepRowFromText (written)), written);
}

// Fifteen rests fill a one-step head out to the default 16.
const std::string rests15 (15, '.');

// A step writes from its velocity, so a one-element group or a group starting with a rest writes
// as a plain step. Two to nine equal sub-hits collapse to a digit, while ten, or unequal ones such
// as g then x, stay a group. An unclosed group gains its bracket, and 40 steps write back as 32.
INSTANTIATE_TEST_SUITE_P (StepRowText,
                          StepRowTextRoundTrip,
                          ::testing::Values (WriteCase { "", std::string (16, '.') },
                                             WriteCase { "x", "x" + rests15 },
                                             WriteCase { "XGA", "xga" + std::string (13, '.') },
                                             WriteCase { "3", "3" + rests15 },
                                             WriteCase { "9", "9" + rests15 },
                                             WriteCase { "[xa]", "[xa]" + rests15 },
                                             WriteCase { "[x]", "x" + rests15 },
                                             WriteCase { "[xx]", "2" + rests15 },
                                             WriteCase { "[XX]", "2" + rests15 },
                                             WriteCase { "[xxxxxxxxxx]", "[xxxxxxxxxx]" + rests15 },
                                             WriteCase { "[.x]", "." + rests15 },
                                             WriteCase { "[gx]", "[gx]" + rests15 },
                                             WriteCase { "[ax", "[ax]" + rests15 },
                                             WriteCase { std::string (20, 'g'), std::string (20, 'g') },
                                             WriteCase { std::string (40, 'x'), std::string (32, 'x') }));

TEST (StepRowTextWriting, VelocityLettersFollowTheirBands)
{
    // Bands: 0 and below is a rest, 1 to 99 is g, 100 to 119 is x and 120 upward is a, so -5 and
    // 500 fall into the end bands.
    const std::vector<std::pair<int, char>> table {
        { -5, '.' },  { 0, '.' },   { 1, 'g' },   { 80, 'g' },  { 99, 'g' },
        { 100, 'x' }, { 119, 'x' }, { 120, 'a' }, { 127, 'a' }, { 500, 'a' }
    };

    for (const auto& [velocity, letter] : table)
    {
        StepRow row;
        row.velocities[0] = velocity;
        EXPECT_EQ (stepRowToText (row).front(), letter) << velocity;
    }
}

TEST (StepRowTextWriting, SubHitListsChooseDigitOrGroup)
{
    struct Case
    {
        std::vector<int> subHits;
        std::string written;
    };

    // A single sub-hit is written from the step velocity, so 80 still gives x. A digit needs
    // exactly equal sub-hits, so 110 and 111, both x, stay a group. Inside a group each sub-hit
    // takes its band letter, with 0 and -3 as rests.
    const std::vector<Case> table { { { 80 }, "x" },
                                    { { 110, 110 }, "2" },
                                    { { 110, 111 }, "[xx]" },
                                    { std::vector<int> (9, 110), "9" },
                                    { std::vector<int> (10, 110), "[xxxxxxxxxx]" },
                                    { { 0, -3, 50, 100, 120 }, "[..gxa]" } };

    for (const auto& c : table)
    {
        StepRow row;
        row.velocities[0] = 110;
        row.ratchets[0] = c.subHits;
        EXPECT_EQ (stepRowToText (row), c.written + std::string (15, '.'));
    }
}

TEST (StepRowTextWriting, IgnoresStepsBeyondStepCount)
{
    StepRow row;
    // Only stepCount steps are written. Step 19 is the twentieth and last, so the hit at step 25
    // is dropped.
    row.stepCount = 20;
    row.velocities[19] = 127;
    row.velocities[25] = 127;
    EXPECT_EQ (stepRowToText (row), std::string (19, '.') + "a");
}

TEST (StepRowTextLimits, UnterminatedGroupKeepsAtMost64SubHits)
{
    // The group never closes, so it swallows the rest of the text: 64 sub-hits are kept, no later
    // step is read, the row keeps 16 steps, and writing closes the group.
    const auto text = "x[" + std::string (3'000'000, 'a');
    const auto row = stepRowFromText (text);

    EXPECT_EQ (row.velocities[0], 110);
    EXPECT_EQ (row.velocities[1], 127);
    EXPECT_EQ (row.ratchets[1].size(), (size_t) StepRow::maxSubHitsPerStep);
    EXPECT_EQ (row.velocities[2], 0);
    EXPECT_EQ (row.stepCount, 16);
    EXPECT_EQ (stepRowToText (row), "x[" + std::string (64, 'a') + "]" + std::string (14, '.'));
}

TEST (StepRowTextLimits, GroupOf64IsKeptWholeAndTheNextStepStillReads)
{
    // 63 x and one g make exactly 64 sub-hits, so nothing is cut and the bracket still ends the
    // step before a reads as step 1.
    const auto group = "[" + std::string (63, 'x') + "g]";
    const auto row = stepRowFromText (group + "a");

    ASSERT_EQ (row.ratchets[0].size(), 64u);
    EXPECT_EQ (row.ratchets[0].back(), 70);
    EXPECT_EQ (row.velocities[1], 127);
    EXPECT_EQ (stepRowToText (row), group + "a" + std::string (14, '.'));
}

TEST (StepRowTextLimits, OverlongClosedGroupIsOneStepAndReadingGoesOn)
{
    // A closed group of 100 is cut to 64 sub-hits but still counts as one step, so the a after its
    // bracket lands on step 1.
    const auto row = stepRowFromText ("[" + std::string (100, 'x') + "]a");

    EXPECT_EQ (row.ratchets[0].size(), 64u);
    EXPECT_EQ (row.velocities[1], 127);
}

// Steps past the default 16 are checked too, up to maxSteps, and all are rests.
TEST (StepRowDefaults, DefaultRowIsSixteenRests)
{
    const StepRow row;
    EXPECT_EQ (row.stepCount, 16);

    for (int i = 0; i < StepRow::maxSteps; ++i)
    {
        EXPECT_EQ (row.velocities[i], 0);
        EXPECT_TRUE (row.ratchets[i].empty());
    }
}
} // namespace
