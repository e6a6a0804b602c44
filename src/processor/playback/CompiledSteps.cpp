#include "processor/playback/CompiledSteps.h"

#include <juce_core/juce_core.h>

CompiledSteps::CompiledSteps (const Pimbra::StepRow& row)
    : stepCount (juce::jlimit (1, Pimbra::StepRow::maxSteps, row.stepCount))
{
    const auto limited = [] (int velocity)
    { return (std::int32_t) juce::jlimit (-Hit::maxVelocity, Hit::maxVelocity, velocity); };

    size_t numHits = 0;

    for (int step = 0; step < stepCount; ++step)
        numHits += std::max ((size_t) 1, row.ratchets[step].size());

    auto list = std::make_shared<std::vector<Hit>>();
    list->reserve (numHits);

    for (int step = 0; step < stepCount; ++step)
    {
        firstHitOfStep[(size_t) step] = (std::uint32_t) list->size();

        const auto& subHits = row.ratchets[step];
        const auto stepVelocity = row.velocities[step];
        stepVelocities[(size_t) step] = stepVelocity;

        if (subHits.size() < 2)
        {
            list->push_back ({ limited (stepVelocity), (std::uint32_t) step, 0, 0 });
            continue;
        }

        // Silent sub-hits keep their place too, so that a sub-hit's place follows from its time. A step holds
        // at most 64 sub-hits.
        const auto count = std::min ((int) subHits.size(), Pimbra::StepRow::maxSubHitsPerStep);

        for (int k = 0; k < count; ++k)
            list->push_back (
                { limited (subHits[(size_t) k]), (std::uint32_t) step, (std::uint32_t) k, (std::uint32_t) count - 1 });
    }

    for (auto step = (size_t) stepCount; step < firstHitOfStep.size(); ++step)
        firstHitOfStep[step] = (std::uint32_t) list->size();

    firstHit = list->data();
    endHit = list->data() + list->size();
    hits = std::move (list);
}
