#include "processor/playback/CompiledSteps.h"

#include "processor/playback/LoopPosition.h"

#include <juce_core/juce_core.h>

#include <limits>

using LoopPosition::stepLength;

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

        // Silent sub-hits keep their place too, so that a sub-hit's place follows from its time.
        const auto count = (int) subHits.size();
        const auto subLength = subHitLength (count);

        for (int k = 0; k < count; ++k)
            hits.push_back ({ stepStart + k * subLength, subHits[(size_t) k], stepVelocity, step, k, count });
    }

    for (auto step = (size_t) stepCount; step < firstHitOfStep.size(); ++step)
        firstHitOfStep[step] = (std::uint32_t) hits.size();
}

CompiledSteps::Place CompiledSteps::firstHitFrom (int step, double time) const noexcept
{
    // Hit times are worked out here exactly as the list was made, so that finding the place reads only the
    // step index: a block often finds no hit of a row in its window, and then reads none.
    const auto start = firstHitOfStep[(size_t) step];
    const auto count = (int) (firstHitOfStep[(size_t) step + 1] - start);
    const double stepStart = step * stepLength;
    const auto timeOf = [&] (int k) { return count > 1 ? stepStart + k * subHitLength (count) : stepStart; };

    // The hits lie evenly over the step: the estimate of the place is within one of the true one, which the
    // times then settle.
    const auto estimate = (time - stepStart) * (double) count * (1.0 / stepLength);
    auto k = estimate <= 0.0 ? 0 : (estimate >= (double) count ? count : (int) estimate);

    while (k > 0 && timeOf (k - 1) >= time)
        --k;

    while (k < count && timeOf (k) < time)
        ++k;

    if (k < count)
        return { hits.data() + start + k, timeOf (k) };

    // The next step's first hit lies at its start.
    const auto next = step + 1;
    return { hits.data() + start + count,
             next < stepCount ? next * stepLength : std::numeric_limits<double>::infinity() };
}
