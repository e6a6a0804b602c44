/*
 * Tests how SectionedProject reads and writes JSON and how it repairs itself. parseJson either
 * succeeds and repairs what it read, or fails with a message and leaves the project exactly as it
 * was. On success it supplies names, clamps speed, turns percentages into groove fractions, limits
 * the active index and keeps at most sixteen patterns per section. toJson writes the values
 * stored, clamping only speed and the groove percentages, so a later parse repairs the rest.
 * normalise repairs a project in place, and the active-section getters clamp without changing the
 * stored index.
 */
#include "model/SectionedProject.h"

#include <gtest/gtest.h>

using SongMode::Section;
using SongMode::SectionedProject;

namespace
{
// Two named sections with the second active and holding one default pattern. Failing parses are
// compared against a fresh copy of it.
SectionedProject sampleProject()
{
    SectionedProject project;
    project.sections.resize (2);
    project.sections[0].name = "Verse";
    project.sections[1].name = "Chorus";
    project.sections[1].sequence.emplace_back();
    project.activeSectionIndex = 1;
    return project;
}

// extra goes before "sections" and must end with its own ", " for the result to be valid JSON.
juce::String projectWithSections (const juce::String& sections, const juce::String& extra = {})
{
    return "{" + extra + "\"sections\": [" + sections + "]}";
}

struct FailureCase
{
    juce::String text;
    juce::String message;
};

class SectionedProjectParseFailure : public ::testing::TestWithParam<FailureCase>
{
};

// Parses into a copy and compares it with a fresh sample, so a failure that changed any field,
// even partly, is caught.
TEST_P (SectionedProjectParseFailure, ReportsMessageAndKeepsProject)
{
    auto project = sampleProject();
    juce::String error;

    EXPECT_FALSE (project.parseJson (GetParam().text, error));
    EXPECT_EQ (error, GetParam().message);
    EXPECT_EQ (project, sampleProject());
}

// "null" counts as a syntax error, not as a root that is not an object. The last case nests 65
// objects in a member the parser otherwise ignores, and gets a syntax error, so a depth limit
// applies before any structural check.
INSTANTIATE_TEST_SUITE_P (
    SectionedProjectJson,
    SectionedProjectParseFailure,
    ::testing::Values (FailureCase { "", "Invalid JSON syntax." },
                       FailureCase { "null", "Invalid JSON syntax." },
                       FailureCase { "{\"sections\": [}", "Invalid JSON syntax." },
                       FailureCase { "[]", "Root JSON must be an object." },
                       FailureCase { "{}", "Missing or invalid 'sections' array." },
                       FailureCase { "{\"sections\": {}}", "Missing or invalid 'sections' array." },
                       FailureCase { projectWithSections ("{\"sequence\": []}, 4"),
                                     "Sections array must contain objects." },
                       FailureCase { projectWithSections ("[]"), "Sections array must contain objects." },
                       FailureCase { projectWithSections ("{\"name\": \"A\"}"), "Section sequence must be an array." },
                       FailureCase { projectWithSections ("{\"sequence\": {}}"), "Section sequence must be an array." },
                       FailureCase { projectWithSections ("{\"sequence\": [{}, \"p\"]}"),
                                     "Section sequence must contain pattern objects." },
                       FailureCase { projectWithSections ("{\"sequence\": []}",
                                                          "\"deep\": " + juce::String::repeatedString ("{\"a\": ", 65)
                                                              + "1" + juce::String::repeatedString ("}", 65) + ", "),
                                     "Invalid JSON syntax." }));

TEST (SectionedProjectParse, EmptySectionsGiveOneDefaultSection)
{
    auto project = sampleProject();
    juce::String error;

    // An empty sections array is not an error: it becomes one default section, and the active
    // index 5 is clamped to 0.
    ASSERT_TRUE (project.parseJson ("{\"activeSectionIndex\": 5, \"sections\": []}", error));
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0], Section {});
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.activeSectionIndex, 0);
}

TEST (SectionedProjectParse, SectionFieldsAsTable)
{
    struct Case
    {
        juce::String members;
        juce::String name;
        int speed;
        float humanize;
    };

    // Names default to "Section N" by position, a number becomes its text, and a blank or
    // non-string name gets the default. "Init" is kept because only the first section is renamed.
    // Speed is rounded (2.5 gives 3), clamped to 0..4 and read from text or a boolean, with 2 as
    // the default. Humanize is a percentage divided by 100 and clamped to 0..1, so 150 gives 1 and
    // "25" gives 0.25.
    const std::vector<Case> table {
        { "", "Section 2", 2, 0.0f },
        { "\"name\": \"  \", ", "Section 2", 2, 0.0f },
        { "\"name\": \" Drop \", ", "Drop", 2, 0.0f },
        { "\"name\": \"Init\", ", "Init", 2, 0.0f },
        { "\"name\": {\"a\": 1}, ", "Section 2", 2, 0.0f },
        { "\"name\": 7, ", "7", 2, 0.0f },
        { "\"speed\": 2.5, ", "Section 2", 3, 0.0f },
        { "\"speed\": -2.5, ", "Section 2", 0, 0.0f },
        { "\"speed\": -1, ", "Section 2", 0, 0.0f },
        { "\"speed\": 9, ", "Section 2", 4, 0.0f },
        { "\"speed\": 1e300, ", "Section 2", 4, 0.0f },
        { "\"speed\": \"3\", ", "Section 2", 3, 0.0f },
        { "\"speed\": true, ", "Section 2", 1, 0.0f },
        { "\"humanize\": 50, ", "Section 2", 2, 0.5f },
        { "\"humanize\": 150, ", "Section 2", 2, 1.0f },
        { "\"humanize\": -5, ", "Section 2", 2, 0.0f },
        { "\"humanize\": 1e300, ", "Section 2", 2, 1.0f },
        { "\"humanize\": \"25\", ", "Section 2", 2, 0.25f },
    };

    for (const auto& c : table)
    {
        SectionedProject project;
        juce::String error;
        // A plain first section comes before the one under test, so the section checked is the
        // second and its default name is "Section 2".
        const auto text = projectWithSections ("{\"sequence\": []}, {" + c.members + "\"sequence\": []}");

        ASSERT_TRUE (project.parseJson (text, error)) << text;
        const auto& second = project.sections.at (1);
        EXPECT_EQ (second.name, c.name) << text;
        EXPECT_EQ (second.speed, c.speed) << text;
        EXPECT_FLOAT_EQ (second.humanize, c.humanize) << text;
    }
}

TEST (SectionedProjectParse, GrooveKeysAreReadSeparately)
{
    SectionedProject project;
    juce::String error;

    ASSERT_TRUE (
        project.parseJson (projectWithSections ("{\"humanize\": 10, \"drift\": 20, \"chaos\": 30, \"sequence\": []}"),
                           error));
    // Distinct values of 10, 20 and 30 percent show that each key fills its own field.
    EXPECT_FLOAT_EQ (project.sections[0].humanize, 0.1f);
    EXPECT_FLOAT_EQ (project.sections[0].drift, 0.2f);
    EXPECT_FLOAT_EQ (project.sections[0].chaos, 0.3f);
}

TEST (SectionedProjectParse, FirstSectionNamedInitIsRenamed)
{
    // Only the first section is renamed, and only when its trimmed name is exactly "Init":
    // lowercase and longer names are kept.
    const std::vector<std::pair<juce::String, juce::String>> table { { "Init", "Section 1" },
                                                                     { "  Init ", "Section 1" },
                                                                     { "init", "init" },
                                                                     { "Initial", "Initial" } };

    for (const auto& [given, expected] : table)
    {
        SectionedProject project;
        juce::String error;
        ASSERT_TRUE (
            project.parseJson (projectWithSections ("{\"name\": \"" + given + "\", \"sequence\": []}"), error));
        EXPECT_EQ (project.sections[0].name, expected) << given;
    }
}

TEST (SectionedProjectParse, ActiveIndexIsTruncatedAndLimited)
{
    const juce::String threeSections = "{\"sequence\": []}, {\"sequence\": []}, {\"sequence\": []}";
    // The index is truncated toward zero (1.9 gives 1) and clamped to 0..2 for three sections;
    // text is converted, and a missing index gives 0.
    const std::vector<std::pair<juce::String, int>> table { { "", 0 },
                                                            { "\"activeSectionIndex\": 7, ", 2 },
                                                            { "\"activeSectionIndex\": -3, ", 0 },
                                                            { "\"activeSectionIndex\": 1.9, ", 1 },
                                                            { "\"activeSectionIndex\": 1e20, ", 2 },
                                                            { "\"activeSectionIndex\": -1e20, ", 0 },
                                                            { "\"activeSectionIndex\": \"1\", ", 1 } };

    for (const auto& [member, expected] : table)
    {
        SectionedProject project;
        juce::String error;
        ASSERT_TRUE (project.parseJson (projectWithSections (threeSections, member), error));
        EXPECT_EQ (project.activeSectionIndex, expected) << member;
    }
}

TEST (SectionedProjectParse, SectionSequencesKeepSixteenPatterns)
{
    juce::StringArray patterns;

    // Eighteen patterns go in and sixteen must come out. The number placed at index 16 would
    // otherwise fail the pattern-object check.
    for (int i = 0; i < 18; ++i)
        patterns.add ("{\"name\": \"P" + juce::String (i) + "\"}");

    patterns.set (16, "17"); // beyond the sixteenth, never examined

    SectionedProject project;
    juce::String error;
    ASSERT_TRUE (
        project.parseJson (projectWithSections ("{\"sequence\": [" + patterns.joinIntoString (",") + "]}"), error));
    EXPECT_EQ (project.sections[0].sequence.size(), 16u);
}

TEST (SectionedProjectJson, WritesKeysInOrderWithPercent)
{
    SectionedProject project;
    project.sections.resize (1);
    auto& s = project.sections[0];
    s.name = "";
    s.speed = 7;
    s.humanize = 0.125f;
    s.drift = 1.5f;
    s.chaos = -0.2f;
    s.sequence.emplace_back();
    s.sequence[0].name = "P";
    s.sequence[0].note_layers[0] = { 36 };
    project.activeSectionIndex = 9;

    // Speed 7 is written as 4, humanize 0.125 as 13, drift 1.5 as 100 and chaos -0.2 as 0. The
    // empty name and index 9 are written unchanged. Note layers are keyed by instrument name, as
    // the "BD" entry for layer 0 shows.
    const auto withLayers = project.toJson (true);
    // Parsing and re-writing on one line makes the comparison ignore the layout toJson uses.
    const auto compact = juce::JSON::toString (juce::JSON::parse (withLayers), true);
    EXPECT_EQ (
        compact,
        R"({"activeSectionIndex": 9, "sections": [{"name": "", "speed": 4, "humanize": 13, "drift": 100, "chaos": 0, )"
        R"("sequence": [{"name": "P", "instruments": {}, "note_layers": {"BD": [36]}}]}]})");
    // The written text spans lines separated by CRLF.
    EXPECT_TRUE (withLayers.contains ("\r\n"));
    EXPECT_FALSE (project.toJson (false).contains ("note_layers"));

    SectionedProject reread;
    juce::String error;
    ASSERT_TRUE (reread.parseJson (withLayers, error));
    // Reading the text back repairs what toJson left alone: the empty name becomes "Section 1",
    // and index 9 becomes 0 for the single section.
    EXPECT_EQ (reread.sections[0].name, "Section 1");
    EXPECT_EQ (reread.activeSectionIndex, 0);
}

TEST (SectionedProjectJson, WritesWithoutNormalising)
{
    SectionedProject empty;
    empty.activeSectionIndex = -4;
    // A project with no sections is written with an empty array and its negative index, not with a
    // default section.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (empty.toJson (true)), true),
               R"({"activeSectionIndex": -4, "sections": []})");
}

TEST (SectionedProjectJson, RoundTripKeepsProject)
{
    auto project = sampleProject();
    project.sections[0].humanize = 0.25f;
    project.sections[1].speed = 4;
    project.sections[1].sequence[0].instruments[2] = "x.g.";
    project.sections[1].sequence[0].note_mappings[2] = 45;
    project.sections[1].sequence[0].note_layers[2] = { 45 };

    SectionedProject reread;
    juce::String error;
    ASSERT_TRUE (reread.parseJson (project.toJson (true), error));
    // Equality over the whole project requires the groove value, speed, instrument string, note
    // mapping and note layer to survive writing and reading.
    EXPECT_EQ (reread, project);
}

TEST (SectionedProjectNormalise, RepairsInPlace)
{
    SectionedProject project;
    project.activeSectionIndex = 3;
    // normalise adds a default section to an empty project and brings the index into range.
    project.normalise();
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.activeSectionIndex, 0);

    project.sections.resize (3);
    project.sections[0].name = " Init";
    project.sections[1].name = "Init";
    project.sections[1].speed = -3;
    project.sections[1].drift = 4.0f;
    project.sections[2].chaos = std::numeric_limits<float>::quiet_NaN();
    project.sections[2].speed = 12;
    for (int i = 0; i < 20; ++i)
        project.sections[2].sequence.emplace_back();
    project.activeSectionIndex = -1;

    // Only the first section's name is checked for "Init", and leading blanks are ignored there.
    // Speed is clamped to 0..4 (-3 gives 0, 12 gives 4), drift is clamped to at most 1, and NaN
    // chaos becomes 0. The twenty patterns stay, because normalise does not apply parseJson's
    // sixteen-pattern limit.
    project.normalise();
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.sections[1].name, "Init");
    EXPECT_EQ (project.sections[1].speed, 0);
    EXPECT_EQ (project.sections[1].drift, 1.0f);
    EXPECT_EQ (project.sections[2].speed, 4);
    EXPECT_EQ (project.sections[2].chaos, 0.0f);
    EXPECT_EQ (project.sections[2].sequence.size(), 20u);
    EXPECT_EQ (project.activeSectionIndex, 0);
}

TEST (SectionedProjectActiveSection, LookupWithoutRepair)
{
    SectionedProject project;
    // With no sections there is no index to clamp to, so the getters give -1 and nullptr.
    EXPECT_EQ (project.getActiveSectionIndex(), -1);
    EXPECT_EQ (project.getActiveSection(), nullptr);

    project = sampleProject();
    const std::vector<std::pair<int, int>> table { { -2, 0 }, { 0, 0 }, { 1, 1 }, { 5, 1 } };

    // The stored index is clamped into 0..1 for two sections on each lookup, yet the field itself
    // is left unchanged.
    for (const auto& [stored, expected] : table)
    {
        project.activeSectionIndex = stored;
        EXPECT_EQ (project.getActiveSectionIndex(), expected) << stored;
        EXPECT_EQ (project.getActiveSection(), &project.sections[(size_t) expected]) << stored;
        EXPECT_EQ (project.activeSectionIndex, stored);
    }
}

TEST (SectionedProjectRouting, ClearRoutingReachesEveryPattern)
{
    auto project = sampleProject();
    project.sections[1].sequence[0].note_mappings[0] = 36;
    project.sections[1].sequence[0].clock_divisions[0] = 1;
    project.sections[1].sequence[0].instruments[0] = "x";

    // The pattern's note mappings and clock divisions are emptied, while its instrument string is
    // kept.
    project.clearRouting();
    EXPECT_TRUE (project.sections[1].sequence[0].note_mappings.empty());
    EXPECT_TRUE (project.sections[1].sequence[0].clock_divisions.empty());
    EXPECT_EQ (project.sections[1].sequence[0].instruments.at (0), "x");
}
} // namespace
