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

        // Silent sub-hits keep their place too, so that a sub-hit's place follows from its time.
        const auto count = (int) subHits.size();
        const auto subLength = subHitLength (count);

        for (int k = 0; k < count; ++k)
            hits.push_back ({ stepStart + k * subLength, subHits[(size_t) k], stepVelocity, step, k, count });
    }

    for (auto step = (size_t) stepCount; step < firstHitOfStep.size(); ++step)
        firstHitOfStep[step] = (std::uint32_t) hits.size();
}

const CompiledSteps::Hit* CompiledSteps::firstHitFrom (int step, double time) const noexcept
{
    const auto* first = hits.data() + firstHitOfStep[(size_t) step];
    const auto* const end = hits.data() + firstHitOfStep[(size_t) step + 1];
    const auto count = end - first;

    // A step's first hit lies at its start (read from the step, not from memory).
    const double stepStart = step * stepLength;

    if (count <= 1)
        return (count == 1 && stepStart < time) ? end : first;

    // The sub-hits lie evenly over the step: the estimate of the place is within one of the true one, which
    // the times themselves then settle.
    const auto estimate = (time - stepStart) * (double) count * (1.0 / stepLength);
    auto* hit = first + (estimate <= 0.0 ? 0 : (estimate >= (double) count ? count : (std::ptrdiff_t) estimate));

    while (hit != first && (hit - 1)->time >= time)
        --hit;

    while (hit != end && hit->time < time)
        ++hit;

    return hit;
}
