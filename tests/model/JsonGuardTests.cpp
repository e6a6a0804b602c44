#include "model/JsonGuard.h"
#include "support/UncheckedText.h"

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
        { "[" + juce::String::repeatedString ("[],", 999) + "[]]", true },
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
        // The parser reads the integer part into a 64-bit integer before it sees a fraction or exponent.
        { R"([9223372036854775807.5, 9223372036854775807e0, 00000000000000000000001.5])", true },
        { R"([18446744073709551618.5])", false },
        { R"([18446744073709551618e0])", false },
        { R"([-99999999999999999999E-3])", false },
        { R"([9223372036854775808.0])", false },
        // A minus sign without a digit is read as a number by the parser (a lone "-" before "," as 4).
        { R"({"humanize": -,, "b": 1})", false },
        { R"([-])", false },
        { R"([- 5])", false },
        { R"([-5, -0.5, 1e-5, 2E-3])", true },
        { R"({"a": "-", "b": '-,'})", true },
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
    for (const juce::String text : { "[-x]", "[- ]", "[- 2]", "{\"a\": -}", "-", "{\"\": 1}", "{\"a\": {\"\" : 2}}" })
        EXPECT_TRUE (Pimbra::parseGuardedJson (text).isVoid()) << text;

    for (const juce::String text : { "[-1, -2, 1e-5, \"-x\", \"\"]", "{\"a\": \"\", \"b\": [\"\"]}", "{\"-\": -0.5}" })
        EXPECT_FALSE (Pimbra::parseGuardedJson (text).isVoid()) << text;
}

/** Text holding exactly these bytes, as the framework makes it from unchecked input. */
juce::String rawText (const std::string& bytes) { return uncheckedText (bytes); }

TEST (JsonGuard, InvalidUtf8NeverReachesTheParser)
{
    const std::string deep (100000, '[');

    // The framework's character pointer jumps several bytes after an invalid lead byte, over the closing
    // quote, so a walk by its characters and the parser would disagree about where the string ends.
    const std::vector<std::pair<const char*, std::string>> table {
        { "0xFF in a string before deep nesting", "[\"\xff\"," + deep },
        { "0xFF before a closing quote", "{\"a\": \"\xff\", \"b\": " + deep + "}" },
        { "lone 0xC0 at the end", "[\"a\"]\xc0" },
        { "truncated sequence at the end", "[1]\xe2\x82" },
        { "overlong quote", "[\"\xc0\xa2, " + deep + "\"]" },
        { "surrogate", "[\"\xed\xa0\x80\"]" },
    };

    for (const auto& [name, bytes] : table)
    {
        EXPECT_FALSE (Pimbra::isWithinJsonLimits (rawText (bytes))) << name;
        juce::var result = 5;
        EXPECT_TRUE (Pimbra::parseGuardedJson (rawText (bytes), result).failed()) << name;
        EXPECT_TRUE (result.isVoid()) << name;
    }

    EXPECT_TRUE (Pimbra::parseGuardedJson (juce::String::fromUTF8 ("[\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\"]")).isArray());
}

TEST (JsonGuard, MembersPerObjectAndDistinctNamesAreBounded)
{
    const auto objectWith = [] (int members, const juce::String& prefix)
    {
        juce::StringArray parts;

        for (int i = 0; i < members; ++i)
            parts.add ("\"" + prefix + juce::String (i) + "\": " + juce::String (i));

        return "{" + parts.joinIntoString (", ") + "}";
    };

    EXPECT_TRUE (Pimbra::isWithinJsonLimits (objectWith (Pimbra::maxJsonObjectMembers, "k")));
    EXPECT_FALSE (Pimbra::isWithinJsonLimits (objectWith (Pimbra::maxJsonObjectMembers + 1, "k")));

    // Repeated names count as members too: the parser looks each one up among those before it.
    EXPECT_FALSE (Pimbra::isWithinJsonLimits (
        "{" + juce::String::repeatedString ("\"a\": 1, ", Pimbra::maxJsonObjectMembers) + "\"a\": 2}"));

    // Many small objects may hold many members, but only so many distinct names.
    juce::StringArray sameNames, freshNames;

    for (int i = 0; i < 64; ++i)
    {
        sameNames.add (objectWith (Pimbra::maxJsonObjectMembers, "k"));
        freshNames.add (objectWith (Pimbra::maxJsonObjectMembers, "k" + juce::String (i) + "_"));
    }

    EXPECT_TRUE (Pimbra::isWithinJsonLimits ("[" + sameNames.joinIntoString (",") + "]"));
    EXPECT_FALSE (Pimbra::isWithinJsonLimits ("[" + freshNames.joinIntoString (",") + "]"));

    // Arrays, and colons inside strings, are no members.
    EXPECT_TRUE (Pimbra::isWithinJsonLimits ("[" + juce::String::repeatedString ("1,", 60000) + "1]"));
    EXPECT_TRUE (Pimbra::isWithinJsonLimits ("{\"a\": \"" + juce::String::repeatedString (":", 100000) + "\"}"));
}
TEST (JsonGuard, ValuesOfEveryKindCountTowardsTheLimit)
{
    // An array of n elements holds n + 1 values; member names are not values.
    const auto arrayOf = [] (const char* element, int count)
    { return "[" + juce::String::repeatedString (juce::String (element) + ",", count - 1) + element + "]"; };
    const auto limit = Pimbra::maxJsonValues;

    const std::vector<std::tuple<const char*, juce::String, bool>> table {
        { "numbers at the limit", arrayOf ("0", limit - 1), true },
        { "numbers over the limit", arrayOf ("0", limit), false },
        { "strings over the limit", arrayOf ("\"\"", limit), false },
        { "single-quoted strings over the limit", arrayOf ("''", limit), false },
        { "literals over the limit",
          arrayOf ("null", limit / 2).replace ("]", ",") + arrayOf ("true", limit / 2).substring (1),
          false },
        { "empty arrays over the limit", arrayOf ("[]", limit), false },
        { "empty objects at the limit", arrayOf ("{}", limit - 1), true },
        { "objects of one member at the limit", arrayOf ("{\"a\":1}", limit / 2 - 1), true },
        { "objects of one member over the limit", arrayOf ("{\"a\":1}", limit / 2), false },
        { "brackets and literals inside strings", arrayOf ("\"[1,true,{}]\"", limit - 1), true },
    };

    for (const auto& [name, text, accepted] : table)
        EXPECT_EQ (Pimbra::isWithinJsonLimits (text), accepted) << name;

    const auto usage = Pimbra::measureJsonText (arrayOf ("0", 2 * limit));
    ASSERT_TRUE (usage.has_value());
    EXPECT_EQ (usage->values, 2 * limit + 1);
    EXPECT_FALSE (Pimbra::measureJsonText ("[1] 2").has_value());
}

TEST (JsonGuard, NothingButBlanksMayFollowTheDocument)
{
    const std::vector<std::pair<juce::String, bool>> table {
        { "{\"a\": 1}", true },
        { " \t\r\n{\"a\": 1} \t\r\n", true },
        { "[1, [2]]\n", true },
        { "{\"a\": \"}x\"}", true },
        { "{\"a\": '}x'}", true },
        { "{\"a\": 1}garbage", false },
        { "{\"a\": 1} {\"b\": 2}", false },
        { "{\"a\": 1}}", false },
        { "[1]]", false },
        { "[1],", false },
        { "[1] 2", false },
        { "[1] \"x\"", false },
        { "[1] null", false },
        { "{\"a\": [1]}\n//", false },
    };

    for (const auto& [text, accepted] : table)
    {
        EXPECT_EQ (Pimbra::isWithinJsonLimits (text), accepted) << text;
        EXPECT_EQ (Pimbra::parseGuardedJson (text).isVoid(), ! accepted) << text;
    }
}
} // namespace
