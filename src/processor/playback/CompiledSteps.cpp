#include "processor/playback/CompiledSteps.h"

#include "processor/playback/LoopPosition.h"

#include <juce_core/juce_core.h>

using LoopPosition::stepLength;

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
