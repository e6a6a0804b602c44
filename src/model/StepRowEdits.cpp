/*
 * Edits a StepRow one step at a time, each guarded by containsStep so that an index outside the
 * row's length or its 32-slot arrays changes nothing. setShapedRatchet picks one of six rolls from
 * shapeNumber and passes it to setStep, which makes the roll's first hit the step's velocity.
 */
#include "model/StepRow.h"

#include <algorithm>

namespace Pimbra
{
bool StepRow::containsStep (int step) const { return step >= 0 && step < std::min (stepCount, maxSteps); }

void StepRow::clearStep (int step)
{
    if (! containsStep (step))
        return;

    velocities[step] = 0;
    ratchets[step].clear();
}

void StepRow::setStep (int step, const std::vector<int>& subHits)
{
    if (! containsStep (step) || subHits.empty())
        return;

    velocities[step] = subHits.front();
    ratchets[step] = subHits;
}

void StepRow::setShapedRatchet (int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber)
{
    const int a = accentVelocity;
    const int g = ghostVelocity;

    // shapeNumber 7 gives 7 mod 6 = 1, so a then g.
    switch (shapeNumber % 6)
    {
        case 0:
            setStep (step, { g, a });
            break;
        case 1:
            setStep (step, { a, g });
            break;
        case 2:
            setStep (step, { g, g, a });
            break;
        case 3:
            setStep (step, { a, g, a });
            break;
        case 4:
            setStep (step, { g, a, g, a });
            break;
        default:
            setStep (step, { g, g, a, g, a });
            break;
    }
}
} // namespace Pimbra
