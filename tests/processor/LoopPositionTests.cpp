/*
 * Checks LoopPosition::inLoop against a reference that takes std::fmod of the position by the loop
 * length and moves negative remainders up by one length. Results are compared as raw bit patterns,
 * so the sign of zero and the last bit must agree. Inputs cluster around whole-loop boundaries and
 * are mixed with seeded random values at several scales, and infinities and NaN must both give
 * NaN.
 */
#include "processor/playback/LoopPosition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** The plain definition: the library's remainder, moved into the loop. */
double byFmod (double position, int stepCount)
{
    // The loop is a quarter per step, so 16 steps give a length of 4.0.
    const auto length = stepCount * 0.25;
    const auto remainder = std::fmod (position, length);
    // fmod keeps the sign of the position, so -1.0 in a loop of 4.0 gives -1.0, which becomes 3.0.
    // A remainder of -0.0 is not below 0.0 and is returned unchanged, so inLoop must return -0.0
    // as well.
    return remainder < 0.0 ? remainder + length : remainder;
}

std::uint64_t bitsOf (double value)
{
    std::uint64_t bits = 0;
    // Comparing bits rather than values tells 0.0 from -0.0, which == treats as equal.
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

/** Positions where rounding matters most: whole loops and their neighbours a few units in the last place
    away, small and large, on both sides of zero, and the tolerance-shifted block edges the player uses. */
std::vector<double> awkwardPositions (int stepCount)
{
    std::vector<double> positions { 0.0, -0.0, 1.0e-300, -1.0e-300, 0.001, -0.001, 0x1p39, -0x1p39 };
    const auto length = stepCount * 0.25;

    for (const auto loops : { 1.0, 2.0, 3.0, 7.0, 10.0, 1000.0, 123457.0, 1.0e9, 1.0e11 })
    {
        for (const auto sign : { 1.0, -1.0 })
        {
            auto position = sign * loops * length;

            // Steps four representable doubles down, so the nine collected below leave the exact
            // multiple in the middle with four neighbours on each side.
            for (int i = 0; i < 4; ++i)
                position = std::nextafter (position, -std::numeric_limits<double>::infinity());

            for (int i = 0; i < 9; ++i)
            {
                positions.push_back (position);
                position = std::nextafter (position, std::numeric_limits<double>::infinity());
            }

            for (const auto samplesPerBeat : { 24000.0, 22050.0, 6000.0, 11025.0 * 3.0 })
                positions.push_back (sign * loops * length - 0.001 / samplesPerBeat);
        }
    }

    return positions;
}

TEST (LoopPositionTest, EqualsTheLibraryRemainderToTheLastBit)
{
    std::mt19937_64 random (20261213);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);

    // Covers every step count from 1 to 32, then 69, 106, and so on up to 254.
    for (int stepCount = 1; stepCount <= 256; stepCount += (stepCount < 32 ? 1 : 37))
    {
        auto positions = awkwardPositions (stepCount);

        for (const auto scale : { 1.0e-3, 1.0, 37.0, 1.0e4, 1.0e9, 0x1p41 })
            for (int i = 0; i < 2000; ++i)
                positions.push_back (unit (random) * scale);

        for (const auto position : positions)
            ASSERT_EQ (bitsOf (LoopPosition::inLoop (position, stepCount)), bitsOf (byFmod (position, stepCount)))
                << "position " << position << " steps " << stepCount;
    }
}

TEST (LoopPositionTest, InfinityAndNanGiveNan)
{
    // fmod of an infinity is NaN, and a NaN position stays NaN.
    for (const auto position : { std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (std::isnan (LoopPosition::inLoop (position, 16))) << position;
}
} // namespace
