/*
 * Tests the canonical JSON helpers and the bounded recent lists that the MCP bridge relies on.
 * canonicaliseJson sorts object keys and refuses values JSON cannot hold. makeMcpSnapshot turns a
 * project object into canonical text, checks it against the text limit and takes as its content
 * revision the SHA-256 of that text in lowercase hex. writesSameJson compares two values by the
 * JSON they write. McpResponseCache and McpIdList are checked for their 256-entry bound, for
 * dropping the oldest entry first and for how they treat empty or repeated ids.
 */
#include "kit/bridge/McpCanonicalJson.h"
#include "kit/bridge/McpRecentLists.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Records a test failure without stopping the test if canonicalisation fails; the result is then
// whatever canonicaliseJson left in it.
juce::var canonical (const juce::String& json)
{
    juce::var result;
    EXPECT_TRUE (ambrel::canonicaliseJson (juce::JSON::parse (json), result).wasOk());
    return result;
}

TEST (McpCanonicalJson, KeysAreSortedByCodePointAtEveryLevelAndArraysKeepTheirOrder)
{
    // Keys compare by code point, so "Z" (U+005A) sorts before every lowercase key, both at the
    // top and inside the nested object. The array [3, {...}, 1] keeps its order while the object
    // inside it is sorted.
    const auto value = canonical (R"({"b": 1, "a": {"d": 2, "c": [3, {"z": 1, "Z": 2}, 1]}, "Z": 0})");
    EXPECT_EQ (juce::JSON::toString (value, true), R"({"Z": 0, "a": {"c": [3, {"Z": 2, "z": 1}, 1], "d": 2}, "b": 1})");
}

TEST (McpCanonicalJson, EqualContentGivesEqualRevisionWhateverTheKeyOrder)
{
    ambrel::McpSnapshot first, second, third;
    // The third and fourth arguments are the error messages returned for a non-object and for an
    // oversized text. The first two snapshots differ only in key order; the third swaps the array
    // elements, which does change the content.
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"a": 1, "b": [1, 2]})"), "no", "big", first).wasOk());
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"b": [1, 2], "a": 1})"), "no", "big", second).wasOk());
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"b": [2, 1], "a": 1})"), "no", "big", third).wasOk());

    EXPECT_EQ (first.contentRevision, second.contentRevision);
    EXPECT_NE (first.contentRevision, third.contentRevision);
    // Sixty-four hex digits are the 32 bytes of a SHA-256 digest.
    EXPECT_EQ (first.contentRevision.length(), 64);
    EXPECT_TRUE (first.contentRevision.containsOnly ("0123456789abcdef"));
    // A newly made snapshot has revision 0, so the numeric revision is kept apart from the content
    // revision.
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

    // A NaN is refused even when it sits inside an array, and it gets its own message apart from
    // the message for other non-JSON values.
    EXPECT_EQ (ambrel::canonicaliseJson (juce::var (juce::Array<juce::var> { juce::var (1), juce::var (nan) }), result)
                   .getErrorMessage(),
               "Project contains a non-finite number");
    EXPECT_EQ (ambrel::canonicaliseJson (juce::var::undefined(), result).getErrorMessage(),
               "Project contains a non-JSON value");
    EXPECT_EQ (ambrel::canonicaliseJson (juce::var (juce::MemoryBlock (4)), result).getErrorMessage(),
               "Project contains a non-JSON value");
    // None of the failed calls wrote to the output, so it is still void.
    EXPECT_TRUE (result.isVoid());

    ambrel::McpSnapshot snapshot;
    // An empty array is valid JSON but not an object, so the caller's own message comes back
    // unchanged.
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

    // frame is the byte count of the text around an empty string. Padding of limit − frame then
    // fills the text to exactly the limit, because each "x" is one UTF-8 byte.
    const auto frame = (int) ambrel::makeMcpJsonText (textOfPadding (0)).getNumBytesAsUTF8();
    const auto fits = (int) ambrel::maxMcpProjectTextBytes - frame;

    ambrel::McpSnapshot snapshot;
    EXPECT_TRUE (
        ambrel::makeMcpSnapshot (textOfPadding (fits), "no", "Project exceeds the 4 MB limit", snapshot).wasOk());
    // A text of exactly the limit is accepted, so the limit is inclusive; one byte more fails with
    // the caller's message.
    EXPECT_EQ (snapshot.json.getNumBytesAsUTF8(), ambrel::maxMcpProjectTextBytes);
    EXPECT_EQ (ambrel::makeMcpSnapshot (textOfPadding (fits + 1), "no", "Project exceeds the 4 MB limit", snapshot)
                   .getErrorMessage(),
               "Project exceeds the 4 MB limit");
}

TEST (McpRecentLists, ResponseCacheKeepsTheLast256AndNeverChangesAnEntry)
{
    ambrel::McpResponseCache cache;

    // After 257 adds only "r0", the oldest entry, has been dropped, and "r1" is now the oldest one
    // left.
    for (int i = 0; i < 257; ++i)
        cache.add ("r" + juce::String (i), juce::var (i));

    EXPECT_EQ (cache.size(), 256u);
    EXPECT_FALSE (cache.find ("r0").has_value());
    ASSERT_TRUE (cache.find ("r1").has_value());
    EXPECT_EQ ((int) *cache.find ("r256"), 256);

    // Adding an id that is already cached keeps the first value, so a repeated request gets back
    // its first answer.
    cache.add ("r256", juce::var (-1));
    EXPECT_EQ ((int) *cache.find ("r256"), 256);
}

TEST (McpRecentLists, IdListSkipsEmptyAndDuplicateIdsAndForgetsTheOldest)
{
    ambrel::McpIdList ids;
    // The empty id is ignored and the second "a" is not stored again, which leaves one entry.
    // Lookups are case-sensitive, so "A" is not found.
    ids.remember ("");
    ids.remember ("a");
    ids.remember ("a");
    EXPECT_EQ (ids.size(), 1u);
    EXPECT_FALSE (ids.contains (""));
    EXPECT_FALSE (ids.contains ("A"));

    // 256 new ids push out "a", the single oldest entry, while "id0" stays as the oldest of the
    // 256 that remain.
    for (int i = 0; i < 256; ++i)
        ids.remember ("id" + juce::String (i));

    EXPECT_EQ (ids.size(), 256u);
    EXPECT_FALSE (ids.contains ("a"));
    EXPECT_TRUE (ids.contains ("id0"));
}
} // namespace

namespace
{
// Builds an object whose members are set in the given order, so the cases below can compare the
// same members in different orders.
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object.get());
}

TEST (McpCanonicalJson, ValuesWriteTheSameJsonOnlyWhenTheirTextsAreEqual)
{
    struct Case
    {
        const char* what;
        juce::var a, b;
    };

    const juce::Array<juce::var> oneTwo { 1, 2 };
    const Case cases[] = {
        { "equal texts", "Verse", "Verse" },
        { "texts differing in case", "Verse", "verse" },
        { "a text and a number", "1", 1 },
        { "int and int64 of one value", 1, (juce::int64) 1 },
        { "int and double of one value", 1, 1.0 },
        { "zero and negative zero", 0.0, -0.0 },
        { "equal doubles", 0.25, 0.25 },
        { "true and 1", true, 1 },
        { "null and an empty text", juce::var(), "" },
        { "equal arrays", juce::var (oneTwo), juce::var (juce::Array<juce::var> { 1, 2 }) },
        { "arrays in another order", juce::var (oneTwo), juce::var (juce::Array<juce::var> { 2, 1 }) },
        { "a longer array", juce::var (oneTwo), juce::var (juce::Array<juce::var> { 1, 2, 3 }) },
        { "an array and an object", juce::var (oneTwo), objectOf ({}) },
        { "equal objects", objectOf ({ { "a", 1 }, { "b", "x" } }), objectOf ({ { "a", 1 }, { "b", "x" } }) },
        { "members in another order", objectOf ({ { "a", 1 }, { "b", 2 } }), objectOf ({ { "b", 2 }, { "a", 1 } }) },
        { "a member more", objectOf ({ { "a", 1 } }), objectOf ({ { "a", 1 }, { "b", 2 } }) },
        { "a nested difference",
          objectOf ({ { "a", juce::var (juce::Array<juce::var> { objectOf ({ { "x", "1" } }) }) } }),
          objectOf ({ { "a", juce::var (juce::Array<juce::var> { objectOf ({ { "x", 1 } }) }) } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both texts are written compactly with 15 decimal places. A pair counts as the same only
        // if its texts match and its name starts with "equal", so every other case must compare
        // unequal even if its two texts happen to print alike.
        const bool sameText = juce::JSON::toString (c.a, false, 15) == juce::JSON::toString (c.b, false, 15)
                              && juce::String (c.what).startsWith ("equal");
        EXPECT_EQ (ambrel::writesSameJson (c.a, c.b), sameText);
        // The comparison is checked in both directions, so it must not depend on argument order.
        EXPECT_EQ (ambrel::writesSameJson (c.b, c.a), sameText);
    }
}

TEST (McpCanonicalJson, ASnapshotTakesAKnownTextOnlyWhenTheProjectWritesIt)
{
    ambrel::McpSnapshot known, same, other;
    // This known snapshot is passed to the next calls as a text that may be reused.
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"a": 1, "b": [1, 2]})"), "no", "big", known).wasOk());

    // Another key order with the same content takes over the known text and its revision.
    ASSERT_TRUE (ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"b": [1, 2], "a": 1})"), "no", "big", same, { &known })
                     .wasOk());
    EXPECT_EQ (same.json, known.json);
    EXPECT_EQ (same.contentRevision, known.contentRevision);

    // The same value as a double writes another text, so it is written and hashed as its own.
    ASSERT_TRUE (
        ambrel::makeMcpSnapshot (juce::JSON::parse (R"({"a": 1.0, "b": [1, 2]})"), "no", "big", other, { &known })
            .wasOk());
    EXPECT_NE (other.json, known.json);
    // The content revision of the differing snapshot comes from its own text.
    EXPECT_EQ (other.contentRevision, ambrel::makeContentRevision (other.json));
    EXPECT_NE (other.contentRevision, known.contentRevision);
}
} // namespace
