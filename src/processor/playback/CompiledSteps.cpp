#include "processor/playback/CompiledSteps.h"

#include <juce_core/juce_core.h>

CompiledSteps::CompiledSteps (const Pimbra::StepRow& row)
    : stepCount (juce::jlimit (1, Pimbra::StepRow::maxSteps, row.stepCount))
{
    size_t total = 0;

    for (const auto& ratchet : row.ratchets)
        total += ratchet.size();

    subHits.reserve (total);

    for (int step = 0; step < Pimbra::StepRow::maxSteps; ++step)
    {
        steps[(size_t) step] = { row.velocities[step], (std::uint32_t) subHits.size() };
        subHits.insert (subHits.end(), row.ratchets[step].begin(), row.ratchets[step].end());
    }

    steps.back().firstSubHit = (std::uint32_t) subHits.size();
}
