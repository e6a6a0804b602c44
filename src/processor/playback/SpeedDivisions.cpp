/*
 * Turns a raw "speed" value into a row of speedDivisions by rounding it and limiting it to the
 * table's range.
 */
#include "processor/playback/SpeedDivisions.h"

#include <cmath>

namespace Pimbra
{
int speedDivisionIndexForValue (float speedValue) noexcept
{
    if (! std::isfinite (speedValue))
        return 2;

    const auto lastIndex = (float) (speedDivisions.size() - 1);
    const auto rounded = std::round (speedValue); // halves away from zero
    // Limited as a float before the conversion, so a huge value never overflows the int; 2.5 gives
    // 3, -0.6 gives 0, 9 gives 4.
    return (int) (rounded < 0.0f ? 0.0f : (rounded > lastIndex ? lastIndex : rounded));
}
} // namespace Pimbra
