#include "model/JsonGuard.h"

#include <gtest/gtest.h>

namespace
{
juce::String nested (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}

TEST (JsonGuard, NestingLimitCountsBracketsOutsideStrings)
{
    struct Case
    {
        juce::String text;
        bool accepted;
    };

    const std::vector<Case> table {
        { nested (64), true },
        { nested (65), false },
        { "{\"a\": " + nested (63) + "}", true },
        { "{\"a\": " + nested (64) + "}", false },
        { "{\"a\": \"" + juce::String::repeatedString ("[{", 200) + "\"}", true },
        { "{\"a\": \"\\\"" + juce::String::repeatedString ("[", 100) + "\"}", true },
        { "{\"a\": \"\\\\\", \"b\": " + nested (64) + "}", false },
        { juce::String::repeatedString ("[]", 1000), true },
        // Single-quoted values are strings to the framework's parser, so a double quote inside one
        // opens nothing and brackets inside one are not nesting.
        { "{\"a\": '\"', \"b\": " + nested (65) + "}", false },
        { "{\"a\": '\\'\"', \"b\": " + nested (65) + "}", false },
        { "{\"a\": '" + juce::String::repeatedString ("[{", 200) + "'}", true },
    };

    for (const auto& c : table)
        EXPECT_EQ (Pimbra::isWithinJsonLimits (c.text), c.accepted) << c.text.substring (0, 40);
}

TEST (JsonGuard, IntegersBeyondSixtyFourBitsAndLongExponentsAreRefused)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };

    // The parser would wrap these integers into other numbers, and overflow its exponent counter on
    // long exponents; fractions of any length and exponents of up to six digits read as doubles.
    const std::vector<Case> table {
        { R"({"speed": 9223372036854775807})", true },
        { R"({"speed": 9223372036854775808})", false },
        { R"({"speed": 18446744073709551618})", false },
        { R"({"speed": -9223372036854775807})", true },
        { R"({"speed": -18446744073709551618})", false },
        { R"([00000000000000000000000000002])", true },
        { R"([18446744073709551618.5, 18446744073709551618e0, 18446744073709551618E-3])", true },
        { R"([0.123456789012345678901234567890, 1e400, 2E+999999, 3e-000000999999])", true },
        { R"([1e1234567])", false },
        { R"([2E+123456789012345678901])", false },
        { R"([1e-2857142850])", false },
        { R"([1e-123456789012345678901, 3.5, 12, 18446744073709551618])", false },
        { R"({"a": "18446744073709551618", "b": '18446744073709551618'})", true },
    };

    for (const auto& c : table)
        EXPECT_EQ (Pimbra::isWithinJsonLimits (juce::String (c.text)), c.accepted) << c.text;

    const auto wrapped = Pimbra::parseGuardedJson (R"({"speed": 18446744073709551618})");
    EXPECT_TRUE (wrapped.isVoid());
}

TEST (JsonGuard, SizeLimitIsFourMebibytesOfUtf8)
{
    const auto limit = (int) Pimbra::maxJsonTextBytes;
    const auto padding = [] (int bytes) { return "[\"" + juce::String::repeatedString ("a", bytes - 4) + "\"]"; };

    EXPECT_TRUE (Pimbra::isWithinJsonLimits (padding (limit)));
    EXPECT_FALSE (Pimbra::isWithinJsonLimits (padding (limit + 1)));

    // Multi-byte characters count by their UTF-8 size.
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), limit / 2);
    EXPECT_FALSE (Pimbra::isWithinJsonLimits ("[\"" + accented + "\"]"));
}

TEST (JsonGuard, ParsesOnlyWhatPassesTheGuard)
{
    juce::var result;
    EXPECT_TRUE (Pimbra::parseGuardedJson ("{\"a\": [1, 2]}", result).wasOk());
    EXPECT_EQ ((int) result["a"][1], 2);

    result = 5;
    EXPECT_TRUE (Pimbra::parseGuardedJson (nested (100000), result).failed());
    EXPECT_TRUE (result.isVoid());

    for (const juce::String text : { "", "   ", "null", "{\"a\": ", "5" })
    {
        result = 5;
        EXPECT_TRUE (Pimbra::parseGuardedJson (text, result).failed()) << text;
        EXPECT_TRUE (result.isVoid()) << text;
    }

    // Deep nesting hidden behind a quote inside a single-quoted value never reaches the parser.
    EXPECT_TRUE (Pimbra::parseGuardedJson ("{\"a\": '\"', \"b\": " + nested (100000) + "}").isVoid());
    EXPECT_TRUE (Pimbra::parseGuardedJson ("{\"a\": '\"', \"b\": [1]}").isObject());

    EXPECT_TRUE (Pimbra::parseGuardedJson (nested (64, "1")).isArray());
    EXPECT_TRUE (Pimbra::parseGuardedJson (nested (65, "1")).isVoid());
}

TEST (JsonGuard, FormsTheParserMisreadsAreRefused)
{
    // A minus sign must lead a number: the framework would read "-x" as a number made from the "x".
    // An empty property name is no property.
    for (const juce::String text : { "[-x]", "[- ]", "{\"a\": -}", "-", "{\"\": 1}", "{\"a\": {\"\" : 2}}" })
        EXPECT_TRUE (Pimbra::parseGuardedJson (text).isVoid()) << text;

    for (const juce::String text : { "[-1, - 2, 1e-5, \"-x\", \"\"]", "{\"a\": \"\", \"b\": [\"\"]}", "{\"-\": -0.5}" })
        EXPECT_FALSE (Pimbra::parseGuardedJson (text).isVoid()) << text;
}
} // namespace
