#pragma once

#include <cmath>

namespace LoopPosition
{
/** Scaled beats per step: a step is always a quarter of a scaled beat. */
inline constexpr double stepLength = 0.25;

/** position / (the length of a loop of stepCount steps), rounded as the division rounds. Always a division:
    a pattern's rows often differ in length, and a branch on it would be mispredicted row after row. */
inline double loopsIn (double position, int stepCount) noexcept { return position / (stepCount * stepLength); }

/** Where a position in scaled beats lies in a loop of stepCount steps of a quarter beat each: exactly
    std::fmod (position, length), plus the length when that is negative.

    std::fmod is slow, and every block works this out for each loop length it plays. Here the quotient
    comes from one division, whose rounding can carry its whole part one past the true one. The remainder
    is exact either way (whole * length is exact for a length of at most 256 steps and |whole| < 2^43, and
    the subtraction of two such close values is exact), so a whole part one too far leaves the true
    remainder less the length, which adding the length back (as for any negative remainder) turns into the
    same value fmod's remainder gives. Only a zero needs fmod's sign, the position's. Positions of 2^40
    beats and beyond, infinities and NaN go to std::fmod. */
[[gnu::always_inline]] inline double inLoop (double position, int stepCount) noexcept
{
    const auto length = stepCount * stepLength;
    double remainder;

    if (std::abs (position) < 0x1p40 && stepCount >= 1 && stepCount <= 256)
    {
        remainder = position - std::trunc (loopsIn (position, stepCount)) * length;

        if (remainder == 0.0)
            remainder = std::copysign (0.0, position);
    }
    else
    {
        remainder = std::fmod (position, length);
    }

    return remainder < 0.0 ? remainder + length : remainder;
}
} // namespace LoopPosition
