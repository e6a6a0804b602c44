#pragma once

#include "model/StepRow.h"

#include <cstdint>
#include <vector>

/** Step-level edits of a parsed row that the pattern engine and the chaotic fill share. Positions
    outside 0..stepCount - 1 are ignored by every function here.
*/
namespace Pimbra
{
/** Velocity 0 and an empty sub-hit list. */
void clearStep (StepRow& row, int step);

/** When the list is not empty: the step's velocity becomes its first entry and its sub-hits the list. */
void setStepHits (StepRow& row, int step, const std::vector<int>& subHits);

/** A short roll chosen by shapeNumber mod 6, with a = accent and g = ghost velocity:
    g a | a g | g g a | a g a | g a g a | g g a g a. */
void setShapedRatchet (StepRow& row, int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber);

/** True when the step lies inside the row's step count (and the 32-step capacity). */
bool isStepInRow (const StepRow& row, int step);
} // namespace Pimbra
