#include "kit/bridge/McpCanonicalJson.h"
#include "kit/bridge/McpRecentLists.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
juce::var canonical (const juce::String& json)
{
    juce::var result;
    EXPECT_TRUE (ambrel::canonicaliseJson (juce::JSON::parse (json), result).wasOk());
    return result;
}

TEST (McpCanonicalJson, KeysAreSortedByCodePointAtEveryLevelAndArraysKeepTheirOrder)
{
    const auto value = canonical (R"({"b": 1, "a": {"d": 2, "c": [3, {"z": 1, "Z": 2}, 1]}, "Z": 0})");
    EXPECT_EQ (juce::JSON::toString (value, true), R"({"Z": 0, "a": {"c": [3, {"Z": 2, "z": 1}, 1], "d": 2}, "b": 1})");
}

TEST (McpCanonicalJson, EqualContentGivesEqualRevisionWhateverTheKeyOrder)
{
    ambrel::McpSnapshot first, second, third;
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"a": 1, "b": [1, 2]})"), "no", "big", first).wasOk());
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"b": [1, 2], "a": 1})"), "no", "big", second).wasOk());
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"b": [2, 1], "a": 1})"), "no", "big", third).wasOk());

    EXPECT_EQ (first.contentRevision, second.contentRevision);
    EXPECT_NE (first.contentRevision, third.contentRevision);
    EXPECT_EQ (first.contentRevision.length(), 64);
    EXPECT_TRUE (first.contentRevision.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (first.revision, 0);
    EXPECT_EQ (first.contentRevision, ambrel::makeContentRevision (first.json));
}

TEST (McpCanonicalJson, KnownDigestOfTheText)
{
    // SHA-256 of "abc".
    EXPECT_EQ (ambrel::makeContentRevision ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST (McpCanonicalJson, NonJsonValuesAreRefused)
{
    juce::var result;
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ (ambrel::canonicaliseJson (juce::var (juce::Array<juce::var> { juce::var (1), juce::var (nan) }), result)
                   .getErrorMessage(),
               "Project contains a non-finite number");
    EXPECT_EQ (ambrel::canonicaliseJson (juce::var::undefined(), result).getErrorMessage(),
               "Project contains a non-JSON value");
    EXPECT_EQ (ambrel::canonicaliseJson (juce::var (juce::MemoryBlock (4)), result).getErrorMessage(),
               "Project contains a non-JSON value");
    EXPECT_TRUE (result.isVoid());

    ambrel::McpSnapshot snapshot;
    EXPECT_EQ (ambrel::makeMcpSnapshot (juce::var (juce::Array<juce::var>()), "not an object", "big", snapshot)
                   .getErrorMessage(),
               "not an object");
}

TEST (McpCanonicalJson, TextLimitIsExactlyFourMegabytesLessFourKilobytes)
{
    // {"a": "<padding>"} in the multi-line form: measure the frame once, then fill to the limit.
    const auto textOfPadding = [] (int padding)
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("a", juce::String::repeatedString ("x", padding));
        return juce::var (object.get());
    };

    const auto frame = (int) ambrel::makeMcpJsonText (textOfPadding (0)).getNumBytesAsUTF8();
    const auto fits = (int) ambrel::maxMcpProjectTextBytes - frame;

    ambrel::McpSnapshot snapshot;
    EXPECT_TRUE (
        ambrel::makeMcpSnapshot (textOfPadding (fits), "no", "Project exceeds the 4 MB limit", snapshot).wasOk());
    EXPECT_EQ (snapshot.json.getNumBytesAsUTF8(), ambrel::maxMcpProjectTextBytes);
    EXPECT_EQ (ambrel::makeMcpSnapshot (textOfPadding (fits + 1), "no", "Project exceeds the 4 MB limit", snapshot)
                   .getErrorMessage(),
               "Project exceeds the 4 MB limit");
}

TEST (McpRecentLists, ResponseCacheKeepsTheLast256AndNeverChangesAnEntry)
{
    ambrel::McpResponseCache cache;

    for (int i = 0; i < 257; ++i)
        cache.add ("r" + juce::String (i), juce::var (i));

    EXPECT_EQ (cache.size(), 256u);
    EXPECT_FALSE (cache.find ("r0").has_value());
    ASSERT_TRUE (cache.find ("r1").has_value());
    EXPECT_EQ ((int) *cache.find ("r256"), 256);

    cache.add ("r256", juce::var (-1));
    EXPECT_EQ ((int) *cache.find ("r256"), 256);
}

TEST (McpRecentLists, IdListSkipsEmptyAndDuplicateIdsAndForgetsTheOldest)
{
    ambrel::McpIdList ids;
    ids.remember ("");
    ids.remember ("a");
    ids.remember ("a");
    EXPECT_EQ (ids.size(), 1u);
    EXPECT_FALSE (ids.contains (""));
    EXPECT_FALSE (ids.contains ("A"));

    for (int i = 0; i < 256; ++i)
        ids.remember ("id" + juce::String (i));

    EXPECT_EQ (ids.size(), 256u);
    EXPECT_FALSE (ids.contains ("a"));
    EXPECT_TRUE (ids.contains ("id0"));
}
} // namespace
