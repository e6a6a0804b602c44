/*
 * Checks how SongChain reads and writes its JSON. A refused text must return false with a fixed
 * message and leave the chain exactly as it was. A valid text replaces the sequence, and what
 * toJson writes reads back to equal patterns.
 */
#include "model/SongChain.h"

#include <gtest/gtest.h>

using SongMode::SongChain;

namespace
{
// Builds count pattern objects joined by ", ", named P1 to Pcount, each giving instrument BD one
// hit, ready to sit inside a sequence array.
juce::String patternObjects (int count)
{
    juce::StringArray objects;

    for (int i = 0; i < count; ++i)
        objects.add ("{\"name\": \"P" + juce::String (i + 1) + "\", \"instruments\": {\"BD\": \"x\"}}");

    return objects.joinIntoString (", ");
}

// A non-empty chain, so a parse that cleared or replaced the sequence before failing would no
// longer compare equal to a fresh one.
SongChain chainWithOnePattern()
{
    SongChain chain;
    chain.sequence.emplace_back();
    chain.sequence.back().name = "Kept";
    return chain;
}

struct FailureCase
{
    juce::String text;
    juce::String message;
};

class SongChainParseFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (SongChainParseFailure, ReportsMessageAndKeepsChain)
{
    auto chain = chainWithOnePattern();
    juce::String error;

    EXPECT_FALSE (chain.parseJson (GetParam().text, error));
    EXPECT_EQ (error, GetParam().message);
    EXPECT_EQ (chain, chainWithOnePattern());
}

// Empty text and a bare null count as syntax errors rather than a wrong root type. The last case
// nests 70 arrays under an unused key and is still refused as invalid syntax, though its sequence
// is valid.
INSTANTIATE_TEST_SUITE_P (
    SongChainJson,
    SongChainParseFailure,
    ::testing::Values (FailureCase { "", "Invalid JSON syntax." },
                       FailureCase { "null", "Invalid JSON syntax." },
                       FailureCase { "{\"sequence\": [", "Invalid JSON syntax." },
                       FailureCase { "[{\"sequence\": []}]", "Root JSON must be an object." },
                       FailureCase { "{}", "Missing or invalid 'sequence' array." },
                       FailureCase { "{\"sequence\": {}}", "Missing or invalid 'sequence' array." },
                       FailureCase { "{\"sequence\": \"[]\"}", "Missing or invalid 'sequence' array." },
                       FailureCase { "{\"sequence\": [{}, 3]}", "Sequence array must contain full pattern objects." },
                       FailureCase { "{\"sequence\": [[]]}", "Sequence array must contain full pattern objects." },
                       FailureCase { "{\"sequence\": [], \"deep\": " + juce::String::repeatedString ("[", 70)
                                         + juce::String::repeatedString ("]", 70) + "}",
                                     "Invalid JSON syntax." }));

TEST (SongChainParse, KeepsAtMostSixteenAndIgnoresTheRest)
{
    SongChain chain;
    juce::String error;

    // Twenty objects are cut to the first sixteen, P1 to P16, and the cut is not reported: the
    // call succeeds and leaves error empty.
    ASSERT_TRUE (chain.parseJson ("{\"sequence\": [" + patternObjects (20) + "]}", error));
    ASSERT_EQ (chain.sequence.size(), 16u);
    EXPECT_EQ (chain.sequence.back().name, "P16");
    EXPECT_TRUE (error.isEmpty());

    // Entries after the sixteenth are not checked, so 17 and a string there pass, while a number
    // among the first entries, as in the failure cases, fails the parse.
    ASSERT_TRUE (chain.parseJson ("{\"sequence\": [" + patternObjects (16) + ", 17, \"x\"]}", error));
    EXPECT_EQ (chain.sequence.size(), 16u);
}

TEST (SongChainParse, EmptyArrayGivesEmptyChain)
{
    auto chain = chainWithOnePattern();
    juce::String error;

    // An empty array empties a chain that held a pattern, and keys other than sequence are
    // skipped.
    ASSERT_TRUE (chain.parseJson ("{\"sequence\": [], \"section\": {\"name\": \"ignored\"}}", error));
    EXPECT_TRUE (chain.sequence.empty());
}

TEST (SongChainJson, WritesSequenceWithNoteLayersAndReadsItBack)
{
    SongChain chain;
    chain.sequence.resize (2);
    chain.sequence[0].name = "One";
    chain.sequence[0].instruments[0] = "x.x.";
    chain.sequence[0].note_layers[0] = { 36, 35 };
    chain.sequence[1].name = "Two";

    const auto text = chain.toJson();
    // toJson writes CRLF line ends and two-space indentation.
    EXPECT_TRUE (text.startsWith ("{\r\n  \"sequence\": ["));
    EXPECT_TRUE (text.contains ("note_layers"));

    SongChain reread;
    juce::String error;
    ASSERT_TRUE (reread.parseJson (text, error));
    EXPECT_EQ (reread.sequence.size(), 2u);
    EXPECT_EQ (reread.sequence[0].note_layers, chain.sequence[0].note_layers);
    EXPECT_EQ (reread.sequence[0].instruments, chain.sequence[0].instruments);
    EXPECT_EQ (reread.sequence[1].name, "Two");
}
} // namespace
