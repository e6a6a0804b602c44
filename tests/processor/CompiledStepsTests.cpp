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

/** The first hit at or after the time from the step's first hit on, by reading every hit. */
const CompiledSteps::Hit* scanFrom (const CompiledSteps& steps, int step, double time)
{
    auto* hit = steps.begin();

    while (hit != steps.end() && hit->step() < step)
        ++hit;

    while (hit != steps.end() && hit->time() < time)
        ++hit;

    return hit;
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

        for (auto* hit = steps.begin(); hit != steps.end(); ++hit)
        {
            if (hit != steps.begin())
            {
                EXPECT_LT ((hit - 1)->time(), hit->time());
            }

            EXPECT_EQ (steps.velocity (hit->step()), row.velocities[hit->step()]);
            EXPECT_EQ (hit->velocity(),
                       hit->isPlain() ? row.velocities[hit->step()]
                                      : row.ratchets[hit->step()][(size_t) hit->subHit()]);
        }
    }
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
            for (auto* hit = steps.begin(); hit != steps.end(); ++hit)
            {
                if (hit->step() != step)
                    continue;

                times.push_back (hit->time());
                times.push_back (std::nextafter (hit->time(), 0.0));
                times.push_back (std::nextafter (hit->time(), 1.0e9));
            }

            for (const auto time : times)
            {
                const auto place = steps.firstHitFrom (step, time);
                const auto* expected = scanFrom (steps, step, time);

                ASSERT_EQ (place.hit, expected) << "step " << step << " time " << time;

                if (expected == steps.end())
                    EXPECT_EQ (place.time, std::numeric_limits<double>::infinity());
                else
                    EXPECT_EQ (place.time, expected->time()) << "step " << step << " time " << time;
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
            EXPECT_EQ (fromText.firstHitFrom (step, 0.0).hit - fromText.begin(),
                       fromRow.firstHitFrom (step, 0.0).hit - fromRow.begin())
                << text << " step " << step;
        }

        for (auto a = fromText.begin(), b = fromRow.begin(); b != fromRow.end(); ++a, ++b)
        {
            EXPECT_EQ (a->velocity(), b->velocity()) << text;
            EXPECT_EQ (a->step(), b->step()) << text;
            EXPECT_EQ (a->subHit(), b->subHit()) << text;
            EXPECT_EQ (a->subHitCount(), b->subHitCount()) << text;
        }
    }
}
