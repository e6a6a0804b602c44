#pragma once

namespace Pimbra
{
/** A groove amount 0..1 as a whole percent 0..100: clamped to 0..1, multiplied by 100 in float,
    rounded half away from zero. NaN gives 0. */
int toPercent (float value);

/** A percent read from JSON (any double) as a groove amount: divided by 100 in float and clamped
    to 0..1. NaN gives 0. */
float fromPercent (double percent);
} // namespace Pimbra
