/*
 * Pins down the JSON helper functions with tables of inputs and expected results. The tests cover
 * which values count as objects and when an object's keys all lie in an allowed list. They also
 * cover how doubles and vars become ints by truncation, rounding and saturation, and what text a
 * value yields. Each row streams its input into the failure message, so a failing row names
 * itself.
 */
#include "model/JsonHelpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST (JsonHelpers, ArraysAreNotObjects)
{
    EXPECT_TRUE (Pimbra::isJsonObject (juce::JSON::parse ("{}")));
    EXPECT_FALSE (Pimbra::isJsonObject (juce::JSON::parse ("[]")));
    // A string whose text reads "{}" is not an object, and neither is a void var; only a parsed
    // object value counts.
    EXPECT_FALSE (Pimbra::isJsonObject (juce::var ("{}")));
    EXPECT_FALSE (Pimbra::isJsonObject (juce::var()));
}

TEST (JsonHelpers, HasOnlyAllowedKeys)
{
    const juce::StringArray allowed { "name", "instruments" };
    // Names compare case-sensitively, so "Name" fails. One unknown key fails the whole object. A
    // non-object (array, string, number, void) fails even when its text holds an allowed name.
    const std::vector<std::pair<juce::var, bool>> table {
        { juce::JSON::parse ("{}"), true },
        { juce::JSON::parse ("{\"name\": 1}"), true },
        { juce::JSON::parse ("{\"name\": 1, \"instruments\": {}}"), true },
        { juce::JSON::parse ("{\"Name\": 1}"), false },
        { juce::JSON::parse ("{\"name\": 1, \"tags\": []}"), false },
        { juce::JSON::parse ("[\"name\"]"), false },
        { juce::var ("name"), false },
        { juce::var (3), false },
        { juce::var(), false },
    };

    for (const auto& [value, expected] : table)
        EXPECT_EQ (Pimbra::hasOnlyAllowedKeys (value, allowed), expected) << juce::JSON::toString (value, true);

    // With an empty allowed list, only an object with no keys passes.
    EXPECT_FALSE (Pimbra::hasOnlyAllowedKeys (juce::JSON::parse ("{\"a\": 1}"), {}));
    EXPECT_TRUE (Pimbra::hasOnlyAllowedKeys (juce::JSON::parse ("{}"), {}));
}

TEST (JsonHelpers, DoubleConversionsSaturate)
{
    constexpr int maxInt = std::numeric_limits<int>::max();
    constexpr int minInt = std::numeric_limits<int>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Truncation drops the fraction toward zero, so 1.9 and -1.9 become 1 and -1. Values beyond
    // int's range saturate to its ends instead of overflowing, and NaN gives 0.
    const std::vector<std::pair<double, int>> truncation {
        { 1.9, 1 }, { -1.9, -1 }, { 1e20, maxInt }, { -1e20, minInt }, { 1e300, maxInt }, { nan, 0 },
    };

    for (const auto& [value, expected] : truncation)
        EXPECT_EQ (Pimbra::truncateToInt (value), expected) << value;

    // Results are clamped into 0..4. So 1e300 saturates to 4 and -1e300 to 0. The half -0.5 rounds
    // away from zero to -1 and is then clamped to 0, and NaN gives 0.
    const std::vector<std::pair<double, int>> rounding {
        { 2.5, 3 }, { 2.49, 2 }, { -0.5, 0 }, { 3.5, 4 }, { 1e300, 4 }, { -1e300, 0 }, { nan, 0 },
    };

    for (const auto& [value, expected] : rounding)
        EXPECT_EQ (Pimbra::roundToIntClamped (value, 0, 4), expected) << value;

    // With a wide enough range, -2.5 becomes -3: halves round away from zero on the negative side
    // too.
    EXPECT_EQ (Pimbra::roundToIntClamped (-2.5, -10, 10), -3);
}

TEST (JsonHelpers, VarToIntFollowsVarConversionWithoutOverflow)
{
    // Text is read as the framework converts it: leading digits are taken, so "12abc" gives 12,
    // and leading spaces and a minus sign are allowed. A space after the minus gives 0. Digit runs
    // too long for int saturate to its maximum, as do the 2^40 int64 and 1e20. A double such as
    // -7.9 truncates to -7, true gives 1, and void or an array give 0.
    const std::vector<std::pair<juce::var, int>> table {
        { juce::var (42), 42 },      { juce::var ((juce::int64) 1 << 40), std::numeric_limits<int>::max() },
        { juce::var (-7.9), -7 },    { juce::var (1e20), std::numeric_limits<int>::max() },
        { juce::var ("12abc"), 12 }, { juce::var ("  -5"), -5 },
        { juce::var ("+5"), 0 }, // the framework reads no plus sign
        { juce::var ("- 5"), 0 },    { juce::var ("99999999999999999999999"), std::numeric_limits<int>::max() },
        { juce::var ("abc"), 0 },    { juce::var (true), 1 },
        { juce::var(), 0 },          { juce::JSON::parse ("[1]"), 0 },
    };

    for (const auto& [value, expected] : table)
        EXPECT_EQ (Pimbra::varToIntSaturated (value), expected) << value.toString();

    // The 64-bit variant saturates 1e300 at int64's maximum yet passes 2^40 through unchanged.
    EXPECT_EQ (Pimbra::varToInt64Saturated (juce::var (1e300)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ (Pimbra::varToInt64Saturated (juce::var ((juce::int64) 1 << 40)), (int64_t) 1 << 40);
}
TEST (JsonHelpers, TextOfValueNeverNamesAnAddress)
{
    // Scalars give their plain text and true gives "1". An object gives empty text and an array
    // the fixed word "[Array]", so a container's text holds no pointer value.
    const std::vector<std::pair<juce::var, juce::String>> table {
        { juce::var ("a b"), "a b" },
        { juce::var (5), "5" },
        { juce::var (true), "1" },
        { juce::var(), "" },
        { juce::JSON::parse ("{\"a\": 1}"), "" },
        { juce::JSON::parse ("[1, 2]"), "[Array]" },
    };

    for (const auto& [value, expected] : table)
        EXPECT_EQ (Pimbra::textOfValue (value), expected) << juce::JSON::toString (value, true);
}
} // namespace
