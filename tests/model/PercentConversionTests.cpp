/*
 * Table-driven checks that toPercent turns a unit-range float into a rounded integer percent
 * clamped to 0 to 100, and that fromPercent turns a percent into a float clamped to 0 to 1, with
 * NaN and infinities included.
 */
#include "model/PercentConversion.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST (PercentConversion, ToPercentRoundsInFloat)
{
    // 0.125 gives 12.5, which rounds up to 13; NaN becomes 0 and infinity becomes 100.
    const std::vector<std::pair<float, int>> table {
        { 0.0f, 0 },
        { 0.005f, 1 },
        { 0.004f, 0 },
        { 0.125f, 13 },
        { 0.5f, 50 },
        { 1.0f, 100 },
        { 1.5f, 100 },
        { -0.2f, 0 },
        { 0.015f, 2 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 100 },
    };

    for (const auto& [value, expected] : table)
        EXPECT_EQ (Pimbra::toPercent (value), expected) << value;
}

TEST (PercentConversion, FromPercentClampsToUnitRange)
{
    const std::vector<std::pair<double, float>> table {
        { 50.0, 0.5f },  { 150.0, 1.0f },  { -5.0, 0.0f },
        { 1e300, 1.0f }, { -1e300, 0.0f }, { std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };

    for (const auto& [value, expected] : table)
        EXPECT_FLOAT_EQ (Pimbra::fromPercent (value), expected) << value;
}
} // namespace
