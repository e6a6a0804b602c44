/*
 * Compares the JSON tree reader with the framework's own parser and with the table of known member
 * names. describe renders a value with its exact type, so int, int64 and double results that print
 * alike are told apart. The first test runs valid and broken texts through both parsers and
 * demands the same success, error message and tree. The next test checks that a repeated name the
 * reader has never seen still resolves by identifier and keeps its last value. The last checks
 * that every name the writers emit is found in the known table: for patterns, projects, chains,
 * file envelopes, device profiles and bridge requests.
 */
#include "kit/bridge/McpBridgeTestSupport.h"
#include "model/DeviceProfile.h"
#include "model/JsonGuard.h"
#include "model/JsonTreeReader.h"
#include "model/KnownJsonNames.h"
#include "model/PortableProjectExport.h"
#include "model/ProjectFile.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
/** Every value with its exact type, member names as text, in order. */
juce::String describe (const juce::var& value)
{
    // Members are listed in stored order with their names, so order and duplicates show in the
    // text; recursion covers any nesting.
    if (auto* object = value.getDynamicObject())
    {
        juce::String text = "{";

        for (const auto& member : object->getProperties())
            text << member.name.toString() << "=" << describe (member.value) << ";";

        return text + "}";
    }

    // Each element is followed by a comma, so an empty array gives "[]" and a one-element array
    // differs from it.
    if (auto* array = value.getArray())
    {
        juce::String text = "[";

        for (const auto& element : *array)
            text << describe (element) << ",";

        return text + "]";
    }

    if (value.isDouble())
    {
        // Seventeen significant digits are enough to tell any two doubles apart, so a reader that
        // rounds differently fails the comparison.
        char digits[40];
        std::snprintf (digits, sizeof (digits), "%.17g", (double) value);
        return "d:" + juce::String (digits);
    }

    // The i:, l:, d: and s: prefixes keep an int 1, an int64 1, a double 1 and the text "1" apart.
    if (value.isInt())
        return "i:" + value.toString();

    if (value.isInt64())
        return "l:" + value.toString();

    if (value.isBool())
        return (bool) value ? "true" : "false";

    if (value.isString())
        return "s:" + value.toString();

    // Any remaining kind, such as undefined, collapses to "other".
    return value.isVoid() ? "void" : "other";
}

// Only white space differs: the reader takes JSON's own four, where the framework's parser asks the locale (see
// WhiteSpaceAcrossLocalesTests).
TEST (JsonTreeReader, ReadsEveryTextAsTheFrameworksParserDoes)
{
    // Texts cover the int and int64 boundaries around 2^31 and 2^63, and a leading-zero number.
    // They also cover escapes the framework tolerates such as \q, single-quoted strings, trailing
    // commas and duplicate keys. A run of failures follows whose messages must match the framework
    // word for word.
    const std::vector<juce::String> texts {
        R"({"a": 1, "b": -2, "c": 2147483647, "d": 2147483648, "e": -2147483648, "f": 9223372036854775807})",
        R"([1.5, -0.0, 1e3, 1E-2, -2.5e+2, 007, 0, 12.0, 9223372036854775807.5])",
        R"(["a\"b", "\\", "\/", "\u00e9\u4e2d", "\q", "\a\b\f\n\r\t", 'single "q"', 'it\'s'])",
        juce::String::fromUTF8 ("[\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\", \"\\\xc3\xa9\", {\"n\xc3\xa9\": 1}]"),
        "\n\t [ 1 ,\r\n 2 ] \n",
        "[1,]",
        R"({"a": 1,})",
        "[]",
        "{}",
        R"({"a": 1, "b": 2, "a": 3})",
        R"({"memberNoReaderKnows": 1, "other": 0, "memberNoReaderKnows": [2]})",
        "[true, false, null]",
        R"({"sections": [{"name": "A", "sequence": [{"instruments": {"BD": "x...", "KICK": 1}}]}]})",
        // Failures, with the parser's messages and positions
        "[1,,2]",
        "[,]",
        R"({"a" 1})",
        "{a: 1}",
        R"({"a": 1 "b": 2})",
        "[1 2]",
        "[1x]",
        "[1.5x]",
        "[\"abc",
        R"({"a": "\u12g4"})",
        R"({"a": "\u0000"})",
        "[\"\\",
        "[",
        "{",
        R"({"a": )",
        "[tru]",
        "[nul]",
        "[True]",
        "\"just a string\"",
        "5",
        "",
        "   ",
        "[1,\n2,\n x]",
        juce::String::fromUTF8 ("[\xc3\xa9]"),
    };

    for (const auto& text : texts)
    {
        // Every text must lie within the guard's limits, so the reader is compared only on texts
        // the guard lets through.
        ASSERT_TRUE (Pimbra::isWithinJsonLimits (text)) << text;

        juce::var expected, read;
        const auto expectedResult = juce::JSON::parse (text, expected);
        const auto result = Pimbra::readJsonTree (text, read);

        EXPECT_EQ (result.wasOk(), expectedResult.wasOk()) << text;
        EXPECT_EQ (result.getErrorMessage(), expectedResult.getErrorMessage()) << text;
        // Trees are compared through describe, so a number read as double where the framework
        // reads int fails here although both print alike.
        EXPECT_EQ (describe (read), describe (expected)) << text;
    }
}

TEST (JsonTreeReader, NamesNoReaderKnowsAreStillFoundByTheirIdentifiers)
{
    // A store keyed by its callers' names looks members up by identifiers the reader has never heard of.
    const auto unknown =
        "memberNoReaderKnows" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // The random suffix makes a name no fixed table can hold, and it appears twice so the test
    // also checks which value wins.
    juce::var parsed;
    ASSERT_TRUE (
        Pimbra::parseGuardedJson ("{\"name\": \"A\", \"" + unknown + "\": [1], \"" + unknown + "\": 2}", parsed)
            .wasOk());

    // Two members, not three: the repeated name keeps a single slot.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 2);
    EXPECT_EQ (parsed["name"], juce::var ("A"));
    EXPECT_EQ (parsed[juce::Identifier (unknown)], juce::var (2)) << "a repeated name replaces its earlier value";
    // The written text keeps the repeated member after name, holding its last value.
    EXPECT_EQ (juce::JSON::toString (parsed, true), "{\"name\": \"A\", \"" + unknown + "\": 2}");
}

/** Every member name in the value, at any depth. */
void collectMemberNames (const juce::var& value, juce::StringArray& names)
{
    // Walks objects and arrays depth first; addIfNotAlreadyThere keeps each name once, and scalars
    // add nothing.
    if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
        {
            names.addIfNotAlreadyThere (member.name.toString());
            collectMemberNames (member.value, names);
        }
    }
    else if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
            collectMemberNames (element, names);
    }
}

TEST (JsonTreeReader, EveryNameTheWritersWriteIsKnownToTheReader)
{
    Pimbra::PatternData pattern;
    pattern.name = "Full";
    pattern.section = "User";
    pattern.tags = { "Tag" };

    // Every row is filled in each map, so each optional member the pattern writer can emit appears
    // at least once.
    for (int row = 0; row < Pimbra::numInstrumentRows; ++row)
    {
        pattern.instruments[row] = "x...";
        pattern.note_layers[row] = { 36 };
        pattern.note_mappings[row] = 36;
        pattern.clock_divisions[row] = 1;
    }

    SongMode::SectionedProject project;
    SongMode::Section section;
    section.name = "Part";
    section.sequence = { pattern };
    project.sections = { section };
    SongMode::SongChain chain;
    chain.sequence = { pattern };

    DeviceProfile profile;
    profile.id = "p";
    profile.name = "P";

    for (int row = 0; row < Pimbra::numInstrumentRows; ++row)
        profile.instruments[row] = InstrumentMapping {};

    // The project also passes through the portable export, a request and a file envelope, so the
    // names those layers add are collected too.
    const auto portable = PortableProjectExport::makePortableProject (project);
    McpRequestBuilder requests { "instance", 1 };
    auto request = requests.make ("request", "set_json");
    request->setProperty ("project", portable);
    request->setProperty ("expectedRevision", 1);
    request->setProperty ("changeId", "change");
    request->setProperty ("transactionId", "transaction");
    request->setProperty ("payload", profile.toJson());

    const std::vector<juce::var> documents {
        pattern.toJson (true),
        juce::JSON::parse (project.toJson (true)),
        juce::JSON::parse (chain.toJson()),
        ProjectFile::createEnvelope ("id", "name", "description", portable),
        juce::JSON::parse (profile.toJsonText()),
        juce::var (request.get()),
    };

    juce::StringArray names;

    for (const auto& document : documents)
        collectMemberNames (document, names);

    // A floor on the count stops the check passing with nearly empty documents.
    ASSERT_GT (names.size(), 30);

    // A null result means a writer emits a name missing from the reader's table.
    for (const auto& name : names)
        EXPECT_NE (Pimbra::findKnownJsonName (name.toStdString()), nullptr) << name;
}
} // namespace
