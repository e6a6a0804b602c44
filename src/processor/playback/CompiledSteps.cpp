#include "processor/playback/CompiledSteps.h"

#include <juce_core/juce_core.h>

namespace
{
constexpr double stepLength = 0.25; // scaled beats per step
}

double CompiledSteps::subHitLength (int count) noexcept
{
    // The same division for every count a step can hold, done once.
    static constexpr auto lengths = []
    {
        std::array<double, Pimbra::StepRow::maxSubHitsPerStep + 1> table {};

        for (int n = 1; n < (int) table.size(); ++n)
            table[(size_t) n] = stepLength / n;

        return table;
    }();

    return count > 0 && count < (int) lengths.size() ? lengths[(size_t) count] : stepLength / count;
}

CompiledSteps::CompiledSteps (const Pimbra::StepRow& row)
    : stepCount (juce::jlimit (1, Pimbra::StepRow::maxSteps, row.stepCount))
{
    std::copy (std::begin (row.velocities), std::end (row.velocities), velocities.begin());

    for (int step = 0; step < stepCount; ++step)
    {
        firstHitOfStep[(size_t) step] = (std::uint32_t) hits.size();

        const auto& subHits = row.ratchets[step];
        const auto stepVelocity = row.velocities[step];
        const double stepStart = step * stepLength;

        if (subHits.size() < 2)
        {
            hits.push_back ({ stepStart, stepVelocity, stepVelocity, step, 0, (int) subHits.size() });
            continue;
        }

        // A silent sub-hit never sounds, so it gets no place.
        const auto count = (int) subHits.size();
        const auto subLength = subHitLength (count);

        for (int k = 0; k < count; ++k)
            if (subHits[(size_t) k] > 0)
                hits.push_back ({ stepStart + k * subLength, subHits[(size_t) k], stepVelocity, step, k, count });
    }

    for (auto step = (size_t) stepCount; step < firstHitOfStep.size(); ++step)
        firstHitOfStep[step] = (std::uint32_t) hits.size();
}
