/*
 * Edits a single step of a StepRow in place. Each function checks the position with isStepInRow
 * first and writes the velocity and the step's sub-hit list together. setShapedRatchet builds its
 * roll from the two velocities and hands it to setStepHits.
 */
#include "processor/StepRowEdits.h"

#include <algorithm>

namespace Pimbra
{
bool isStepInRow (const StepRow& row, int step)
{
    // Bounding by maxSteps keeps indices inside the arrays when stepCount is larger; a stepCount
    // of 40 allows steps 0..31.
    return step >= 0 && step < std::min (row.stepCount, StepRow::maxSteps);
}

void clearStep (StepRow& row, int step)
{
    if (! isStepInRow (row, step))
        return;

    row.velocities[step] = 0;
    row.ratchets[step].clear();
}

void setStepHits (StepRow& row, int step, const std::vector<int>& subHits)
{
    if (! isStepInRow (row, step) || subHits.empty())
        return;

    row.velocities[step] = subHits.front();
    row.ratchets[step] = subHits;
}

void setShapedRatchet (StepRow& row, int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber)
{
    const int a = accentVelocity;
    const int g = ghostVelocity;

    // For example, shapeNumber 9 gives 9 % 6 = 3, the a g a roll, whose first hit a becomes the
    // step velocity.
    switch (shapeNumber % 6)
    {
        case 0:
            setStepHits (row, step, { g, a });
            break;
        case 1:
            setStepHits (row, step, { a, g });
            break;
        case 2:
            setStepHits (row, step, { g, g, a });
            break;
        case 3:
            setStepHits (row, step, { a, g, a });
            break;
        case 4:
            setStepHits (row, step, { g, a, g, a });
            break;
        default:
            setStepHits (row, step, { g, g, a, g, a });
            break;
    }
}
} // namespace Pimbra
