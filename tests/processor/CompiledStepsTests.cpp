#include "processor/playback/CompiledSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/** Rows with plain steps, rests, ratchets of 2 to 9 sub-hits, a silent sub-hit and an uneven length. */
std::vector<Pimbra::StepRow> awkwardRows()
{
    std::vector<Pimbra::StepRow> rows { Pimbra::stepRowFromText ("x...x.g.a...x..."),
                                        Pimbra::stepRowFromText ("[xg]x[xgx].[aaaa]g[xxxxx]x.[ggggggggg]x....."),
                                        Pimbra::stepRowFromText ("[x.x]..x[.x]...x...x..x...x...x...") };

    auto withSilentSubHits = Pimbra::stepRowFromText ("x...............");
    withSilentSubHits.setStep (3, { 100, 0, 90, 0, 80 });
    withSilentSubHits.setStep (4, { 0, 70, 60 }); // a rest whose sub-hits sound only when chaos sounds the step
    rows.push_back (withSilentSubHits);
    return rows;
}

/** The number of hits: the index of the place at the list's end. */
std::uint32_t hitCount (const CompiledSteps& steps) { return (std::uint32_t) (steps.end() - steps.begin()); }

/** Every place of the list in order, read on from the first. */
std::vector<CompiledSteps::Place> everyPlace (const CompiledSteps& steps)
{
    std::vector<CompiledSteps::Place> places;

    for (auto place = steps.firstPlace(); place.index != hitCount (steps); steps.moveOn (place))
        places.push_back (place);

    return places;
}

/** The place after the last hit, read on from the first. */
CompiledSteps::Place placeAtTheEnd (const CompiledSteps& steps)
{
    auto place = steps.firstPlace();

    while (place.index != hitCount (steps))
        steps.moveOn (place);

    return place;
}

/** The first place at or after the time from the step's first hit on, by reading every hit. */
CompiledSteps::Place scanFrom (const CompiledSteps& steps, int step, double time)
{
    for (const auto& place : everyPlace (steps))
        if (place.step >= step && place.time >= time)
            return place;

    return placeAtTheEnd (steps);
}

void expectSamePlace (const CompiledSteps::Place& a, const CompiledSteps::Place& b, const std::string& where)
{
    EXPECT_EQ (a.index, b.index) << where;
    EXPECT_EQ (a.time, b.time) << where;
    EXPECT_EQ (a.step, b.step) << where;
    EXPECT_EQ (a.subHit, b.subHit) << where;
    EXPECT_EQ (a.count, b.count) << where;
}
} // namespace

TEST (CompiledSteps, HitsLieInTimeOrderWithEveryStepAndSubHit)
{
    for (const auto& row : awkwardRows())
    {
        const CompiledSteps steps (row);
        int numHits = 0;

        for (int step = 0; step < steps.getStepCount(); ++step)
            numHits += row.ratchets[step].size() < 2 ? 1 : (int) row.ratchets[step].size();

        ASSERT_EQ (steps.end() - steps.begin(), numHits);
        EXPECT_EQ (steps.getHitBytes(), (size_t) numHits);

        // Reading on from the first hit meets every step's sub-hits in turn, each at its own time.
        const auto places = everyPlace (steps);
        ASSERT_EQ ((int) places.size(), numHits);
        size_t i = 0;

        for (int step = 0; step < steps.getStepCount(); ++step)
        {
            const auto& subHits = row.ratchets[step];
            const auto count = subHits.size() < 2 ? 1 : (int) subHits.size();

            for (int k = 0; k < count; ++k, ++i)
            {
                const auto& place = places[i];
                const auto where = "step " + std::to_string (step) + " sub-hit " + std::to_string (k);

                EXPECT_EQ (place.index, i) << where;
                EXPECT_EQ (&steps.hitAt (place), steps.begin() + i) << where;
                EXPECT_EQ (place.step, step) << where;
                EXPECT_EQ (place.subHit, k) << where;
                EXPECT_EQ (place.count, count) << where;
                EXPECT_EQ (place.isPlain(), count == 1) << where;
                EXPECT_EQ (place.time, step * 0.25 + k * (0.25 / count)) << where;
                EXPECT_EQ (place.time, CompiledSteps::timeOf (step, k, count)) << where;

                if (i > 0)
                {
                    EXPECT_LT (places[i - 1].time, place.time) << where;
                }

                EXPECT_EQ (steps.velocity (step), row.velocities[step]) << where;
                EXPECT_EQ (steps.hitAt (place).velocity(), count == 1 ? row.velocities[step] : subHits[(size_t) k])
                    << where;
            }
        }

        const auto end = placeAtTheEnd (steps);
        EXPECT_EQ (end.index, (std::uint32_t) numHits);
        EXPECT_EQ (end.step, steps.getStepCount());
        EXPECT_EQ (end.count, 0);
        EXPECT_EQ (end.time, std::numeric_limits<double>::infinity());
    }
}

TEST (CompiledSteps, AVelocityOutsideAByteIsLimitedToIt)
{
    // A song's velocities are 0..127; a row made otherwise keeps what a byte holds, and 0 or less stays silent.
    auto row = Pimbra::stepRowFromText ("x...............");
    row.setStep (1, { 127, 255, 256, 1000, -1, -300, 1 });
    const CompiledSteps steps (row);

    std::vector<int> velocities;
    for (auto* hit = steps.begin() + 1; hit != steps.begin() + 8; ++hit)
        velocities.push_back (hit->velocity());

    EXPECT_EQ (velocities, (std::vector<int> { 127, 255, 255, 255, 0, 0, 1 }));
    EXPECT_EQ (steps.velocity (1), 127);
}

TEST (CompiledSteps, FirstHitFromATimeIsTheFirstHitAtOrAfterIt)
{
    for (const auto& row : awkwardRows())
    {
        const CompiledSteps steps (row);

        for (int step = 0; step < steps.getStepCount(); ++step)
        {
            std::vector<double> times { step * 0.25, (step + 1) * 0.25 - 1.0e-12 };

            for (int i = 0; i <= 200; ++i)
                times.push_back (step * 0.25 + i * (0.25 / 200.0));

            // Each hit's own time and its neighbours, where the estimate and the times must agree exactly.
            for (const auto& place : everyPlace (steps))
            {
                if (place.step != step)
                    continue;

                times.push_back (place.time);
                times.push_back (std::nextafter (place.time, 0.0));
                times.push_back (std::nextafter (place.time, 1.0e9));
            }

            for (const auto time : times)
            {
                const auto place = steps.firstHitFrom (step, time);
                const auto expected = scanFrom (steps, step, time);
                const auto where = "step " + std::to_string (step) + " time " + std::to_string (time);

                ASSERT_EQ (place.index, expected.index) << where;
                expectSamePlace (place, expected, where);

                // A walk reads on from the place it found as from one it read on to.
                if (place.index != hitCount (steps))
                {
                    auto next = place, nextExpected = expected;
                    steps.moveOn (next);
                    steps.moveOn (nextExpected);
                    expectSamePlace (next, nextExpected, where + " read on");
                }
            }
        }
    }
}

// A song's rows are laid out from their text; every text lays out the hits its parsed row does: groups of any
// length (empty, one sub-hit, past 64, unterminated), ratchet digits, letters of either case, stray closing
// brackets and unknown characters, rows shorter than 16 steps and longer than 32.
TEST (CompiledSteps, LaidOutFromTextAsFromItsParsedRow)
{
    const std::string longGroup = "[" + std::string (70, 'g') + "a]";
    const std::vector<std::string> texts {
        "",
        "x...x.g.a...x...",
        "XGA.xga.",
        "[xg]x[xgx].[aaaa]g[xxxxx]x.[ggggggggg]x.....",
        "[]x[a][.x]..]x?9",
        longGroup + "x" + longGroup,
        "23456789" + std::string (40, 'x'),
        "x.x[xgxga",
        std::string (32, '9') + "[ag]",
    };

    for (const auto& text : texts)
    {
        const auto fromText = CompiledSteps::fromText (text);
        const CompiledSteps fromRow (Pimbra::stepRowFromText (text));

        ASSERT_EQ (fromText.getStepCount(), fromRow.getStepCount()) << text;
        ASSERT_EQ (fromText.end() - fromText.begin(), fromRow.end() - fromRow.begin()) << text;

        for (int step = 0; step < fromRow.getStepCount(); ++step)
        {
            EXPECT_EQ (fromText.velocity (step), fromRow.velocity (step)) << text << " step " << step;
            EXPECT_EQ (fromText.firstHitFrom (step, 0.0).index, fromRow.firstHitFrom (step, 0.0).index)
                << text << " step " << step;
        }

        const auto a = everyPlace (fromText), b = everyPlace (fromRow);
        ASSERT_EQ (a.size(), b.size()) << text;

        for (size_t i = 0; i < b.size(); ++i)
        {
            EXPECT_EQ (a[i].index, b[i].index) << text;
            EXPECT_EQ (fromText.hitAt (a[i]).velocity(), fromRow.hitAt (b[i]).velocity()) << text;
            EXPECT_EQ (a[i].step, b[i].step) << text;
            EXPECT_EQ (a[i].subHit, b[i].subHit) << text;
            EXPECT_EQ (a[i].count, b[i].count) << text;
            EXPECT_EQ (a[i].time, b[i].time) << text;
        }
    }
}
