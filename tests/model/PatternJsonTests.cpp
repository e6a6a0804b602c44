/*
 * Tests how PatternData reads from parsed JSON and from raw text, writes back with keys in a fixed
 * order, and keeps its size limits. It also covers equality, name and section matching, and
 * clearing of routing. Readers are fed through readText, which parses UTF-8 before calling
 * fromJson, and writers through writeCompact. Many tests read the written value back and expect
 * the same pattern. The parameterised suites each pair a JSON text with the rows, layers and note
 * mappings it must yield.
 */
#include "model/PatternData.h"
#include "model/StepRow.h"

#include <gtest/gtest.h>

using Pimbra::PatternData;

namespace
{
// A text that fails to parse gives a void value, which fromJson turns into an empty pattern.
PatternData readText (const char* json)
{
    return PatternData::fromJson (juce::JSON::parse (juce::String::fromUTF8 (json)));
}

// Writes on one line so expectations can be whole strings; passing false leaves out the
// note_layers key.
juce::String writeCompact (const PatternData& pattern, bool includeNoteLayers = true)
{
    return juce::JSON::toString (pattern.toJson (includeNoteLayers), true);
}

TEST (PatternJsonReading, NonObjectsGiveAnEmptyPattern)
{
    // A void value, a number, a string, an array and an empty object all read as the default
    // pattern.
    for (const auto& value :
         { juce::var(), juce::var (3), juce::var ("text"), juce::JSON::parse ("[1, 2]"), juce::JSON::parse ("{}") })
        EXPECT_EQ (PatternData::fromJson (value), PatternData {});
}

TEST (PatternJsonReading, NameSectionAndTags)
{
    const auto p = readText (
        R"({"name": " Beat ", "section": "User", "tags": [" Legendary ", "Legendary", "  ", "Kick and Snare", 5]})");
    EXPECT_EQ (p.name, " Beat ");
    EXPECT_EQ (p.section, "User");
    // Tags are trimmed, blank ones are dropped, a repeat after trimming is dropped, and numbers
    // become text, while the name keeps its blanks.
    EXPECT_EQ (p.tags, (std::vector<std::string> { "Legendary", "Kick and Snare", "5" }));

    // Tags given as a single string rather than an array are ignored.
    EXPECT_TRUE (readText (R"({"tags": "Legendary"})").tags.empty());
}

TEST (PatternJsonReading, ObjectValuesGiveEmptyText)
{
    // An object's framework text is its memory address; it must not become a name or row hits.
    const auto p = readText (
        R"({"name": {"a": 1}, "section": {}, "tags": [{}, "Kept"], "instruments": {"BD": {"x": 1}}, "clock_divisions": {"BD": {}}})");
    EXPECT_EQ (p.name, "");
    EXPECT_EQ (p.section, "");
    EXPECT_EQ (p.tags, (std::vector<std::string> { "Kept" }));
    // A row whose value is an object still exists, with empty text, while a division given as an
    // object is dropped outright.
    EXPECT_EQ (p.instruments, (std::map<int, std::string> { { 0, "" } }));
    EXPECT_TRUE (p.clock_divisions.empty());
}

// One reading case; its expected note_layers are not listed, because the test derives them from
// noteMappings.
struct RowCase
{
    const char* json;
    std::map<int, std::string> instruments;
    std::map<int, int> noteMappings;
};

class PatternJsonInstruments : public ::testing::TestWithParam<RowCase>
{
};

TEST_P (PatternJsonInstruments, ReadsRowsAliasesAndMerges)
{
    const auto p = readText (GetParam().json);
    EXPECT_EQ (p.instruments, GetParam().instruments);
    EXPECT_EQ (p.note_mappings, GetParam().noteMappings);

    // A row routed by an alias's note sounds that one note, as a "note_mappings" member would make it.
    std::map<int, std::vector<int>> oneNoteLayers;

    for (const auto& [row, note] : GetParam().noteMappings)
        oneNoteLayers[row] = { note };

    EXPECT_EQ (p.note_layers, oneNoteLayers);
}

// As traced, blanks between steps are dropped but a tab is kept, and lowercase and unknown codes
// are dropped. "CL" reads into row 1 with note 39, while "HT" reads into row 3 with none. Rows
// merged from several members come out at 16 steps, or at the longest member's length if that is
// longer. For example, "x[ax]a3a" is five steps padded with eleven dots, and a 20-step member
// gives 20.
INSTANTIATE_TEST_SUITE_P (
    PatternJson,
    PatternJsonInstruments,
    ::testing::Values (
        RowCase { R"({"instruments": {"BD": "x . x ."}})", { { 0, "x.x." } }, {} },
        RowCase { R"({"instruments": {"BD": "x\t.x"}})", { { 0, "x\t.x" } }, {} },
        RowCase { R"({"instruments": {"bd": "x", "ZZ": "x", "OH": "g"}})", { { 5, "g" } }, {} },
        RowCase { R"({"instruments": {"CL": "X.x"}})", { { 1, "X.x" } }, { { 1, 39 } } },
        RowCase { R"({"instruments": {"HT": "x"}})", { { 3, "x" } }, {} },
        RowCase { R"({"instruments": {"BD": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}})",
                  { { 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" } },
                  {} },
        // Louder step wins with its sub-hits; ties keep the first member; canonical text.
        RowCase { R"({"instruments": {"SN": "G.g3A", "CL": "x[ax]a.A"}})",
                  { { 1, "x[ax]a3a" + std::string (11, '.') } },
                  { { 1, 39 } } },
        RowCase { R"({"instruments": {"CL": "x", "SN": "g...................", "HC": "..a"}})",
                  { { 1, "x.a" + std::string (17, '.') } },
                  { { 1, 39 } } },
        RowCase { R"({"instruments": {"LT": "x", "MT": ""}})", { { 2, "x" + std::string (15, '.') } }, { { 2, 47 } } },
        RowCase { R"({"instruments": {}})", {}, {} }));

TEST (PatternJsonReading, ClockDivisionsNeedKnownCodeAndExactName)
{
    const auto p = readText (
        R"({"clock_divisions": {"BD": "1/8", "SN": "1/16t", "D1": " 1/4", "XX": "1/4", "CH": "1/16T", "OH": 3}})");
    // Only "BD" at "1/8" and "CH" at "1/16T" survive. "1/16t" differs in case, " 1/4" has a
    // leading blank, "XX" is no known code and 3 is not text.
    EXPECT_EQ (p.clock_divisions, (std::map<int, int> { { 0, 1 }, { 4, 6 } }));
}

struct RoutingCase
{
    const char* json;
    std::map<int, std::vector<int>> noteLayers;
    std::map<int, int> noteMappings;
};

class PatternJsonRouting : public ::testing::TestWithParam<RoutingCase>
{
};

TEST_P (PatternJsonRouting, NoteMappingsBeatLayersWhichBeatAliases)
{
    const auto p = readText (GetParam().json);
    EXPECT_EQ (p.note_layers, GetParam().noteLayers);
    EXPECT_EQ (p.note_mappings, GetParam().noteMappings);
}

// As traced, layer notes outside 0 to 127 are dropped, 36.9 is cut to 36 and "40x" reads as 40.
// The mapping defaults to the first kept layer. A lone note_mappings entry also makes a one-note
// layer, and null or unreadable text there reads as note 0. An explicit mapping beats the first
// layer. Explicit layers beat an alias's note unless all of them are dropped, as [500] shows.
// Where two members feed row 1, the later list is kept.
INSTANTIATE_TEST_SUITE_P (
    PatternJson,
    PatternJsonRouting,
    ::testing::Values (
        RoutingCase { R"({"note_layers": {"BD": [36, 200, -1, 35]}})", { { 0, { 36, 35 } } }, { { 0, 36 } } },
        RoutingCase { R"({"note_layers": {"BD": [], "SN": 38, "CH": [128]}})", {}, {} },
        RoutingCase { R"({"note_layers": {"BD": [1e20, 36.9, "40x"]}})", { { 0, { 36, 40 } } }, { { 0, 36 } } },
        RoutingCase { R"({"note_mappings": {"SN": 40}})", { { 1, { 40 } } }, { { 1, 40 } } },
        RoutingCase { R"({"note_mappings": {"SN": 128, "BD": -1, "CH": 1e300}})", {}, {} },
        RoutingCase { R"({"note_mappings": {"SN": null, "BD": "abc"}})",
                      { { 0, { 0 } }, { 1, { 0 } } },
                      { { 0, 0 }, { 1, 0 } } },
        RoutingCase { R"({"note_layers": {"SN": [38, 40]}, "note_mappings": {"SN": 39}})",
                      { { 1, { 38, 40 } } },
                      { { 1, 39 } } },
        RoutingCase { R"({"instruments": {"CL": "x"}, "note_layers": {"SN": [40]}})",
                      { { 1, { 40 } } },
                      { { 1, 40 } } },
        RoutingCase { R"({"instruments": {"CL": "x"}, "note_layers": {"SN": [500]}})",
                      { { 1, { 39 } } },
                      { { 1, 39 } } },
        RoutingCase { R"({"note_layers": {"SN": [38], "CL": [40, 39]}})", { { 1, { 40, 39 } } }, { { 1, 40 } } }));

TEST (PatternJsonReading, KeepsWithinThePatternBounds)
{
    using Limits = Pimbra::PatternLimits;
    const auto repeated = [] (const juce::String& text, int times)
    { return juce::String::repeatedString (text, times); };
    const auto twoByte = juce::String::fromUTF8 ("\xc3\xa9");
    const auto overlongRow = repeated ("x.", 3000);

    juce::var tags, layers;

    for (int i = 0; i < Limits::maxTags + 10; ++i)
        tags.append ("tag" + juce::String (i));

    for (int i = 0; i < 300; ++i)
        layers.append (i % 128);

    juce::DynamicObject::Ptr noteLayers (new juce::DynamicObject());
    noteLayers->setProperty ("BD", layers);
    juce::DynamicObject::Ptr instruments (new juce::DynamicObject());
    instruments->setProperty ("BD", overlongRow);
    // Exactly the row text limit, which must be kept whole.
    instruments->setProperty ("SN", repeated ("x", Limits::maxRowTextBytes));
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("name", repeated ("n", 300));
    object->setProperty ("section", repeated (twoByte, 200));
    object->setProperty ("tags", tags);
    object->setProperty ("instruments", juce::var (instruments.get()));
    object->setProperty ("note_layers", juce::var (noteLayers.get()));

    const auto pattern = PatternData::fromJson (juce::var (object.get()));

    EXPECT_EQ (pattern.name, repeated ("n", Limits::maxNameBytes).toStdString());
    // With two-byte characters, the section keeps half as many characters as its byte limit.
    EXPECT_EQ (pattern.section, repeated (twoByte, Limits::maxNameBytes / 2).toStdString());
    ASSERT_EQ ((int) pattern.tags.size(), Limits::maxTags);
    EXPECT_EQ (pattern.tags.back(), "tag" + std::to_string (Limits::maxTags - 1));
    ASSERT_EQ ((int) pattern.note_layers.at (0).size(), Limits::maxNoteLayersPerRow);
    EXPECT_EQ (pattern.note_layers.at (0).back(), 127);
    // The overlong row must read as the step-row parser turns it into steps and back into text,
    // not as a cut at some byte count.
    EXPECT_EQ (pattern.instruments.at (0), Pimbra::stepRowToText (Pimbra::stepRowFromText (overlongRow.toStdString())));
    EXPECT_EQ (pattern.instruments.at (1), repeated ("x", Limits::maxRowTextBytes).toStdString());

    // Cutting a tag, or a name in the middle of a character, keeps what reads back as itself.
    const std::vector<std::pair<juce::String, std::string>> tagCases {
        { repeated ("t", 100), repeated ("t", Limits::maxTagBytes).toStdString() },
        { "a" + repeated (" ", 70) + "b", "a" },
        { "x" + repeated (twoByte, 40), ("x" + repeated (twoByte, (Limits::maxTagBytes - 1) / 2)).toStdString() },
    };

    // The second case loses "b" past the cut and then its trailing blanks; the third keeps only
    // whole two-byte characters after the "x".
    for (const auto& [tag, kept] : tagCases)
    {
        juce::DynamicObject::Ptr tagged (new juce::DynamicObject());
        tagged->setProperty ("name", "x" + repeated (twoByte, 200));
        tagged->setProperty ("tags", juce::Array<juce::var> { tag });
        const auto read = PatternData::fromJson (juce::var (tagged.get()));

        ASSERT_EQ (read.tags.size(), 1u) << tag;
        EXPECT_EQ (read.tags.front(), kept) << tag;
        // "x" followed by two-byte characters cannot end exactly at maxNameBytes, so the cut steps
        // back a byte rather than split a character.
        EXPECT_EQ ((int) read.name.size(), Limits::maxNameBytes - 1) << tag;
        // Reading the written value back must give the same pattern, so a cut never leaves text
        // the reader would cut again.
        EXPECT_EQ (PatternData::fromJson (read.toJson (true)), read) << tag;
    }

    EXPECT_EQ (PatternData::fromJson (pattern.toJson (true)), pattern);
}

TEST (PatternJsonWriting, KeysInCanonicalOrder)
{
    PatternData p;
    p.name = "Groove";
    p.section = "User";
    p.tags = { "Legendary" };
    p.instruments = { { 5, "x.x" }, { 0, "X..." }, { 9, "x" } };
    p.note_layers = { { 1, { 38, 40 } }, { 0, {} } };
    p.note_mappings = { { 1, 38 } };
    p.clock_divisions = { { 4, 6 }, { 0, 9 } };

    // Keys come in one fixed order. An empty layer list is still written as [], row 9 has no key,
    // and division codes 6 and 9 write as "1/16T" and "1/16".
    EXPECT_EQ (
        writeCompact (p),
        R"({"name": "Groove", "section": "User", "tags": ["Legendary"], "instruments": {"BD": "X...", "OH": "x.x"}, )"
        R"("note_layers": {"BD": [], "SN": [38, 40]}, "note_mappings": {"SN": 38}, "clock_divisions": {"BD": "1/16", "CH": "1/16T"}})");

    EXPECT_EQ (
        writeCompact (p, false),
        R"({"name": "Groove", "section": "User", "tags": ["Legendary"], "instruments": {"BD": "X...", "OH": "x.x"}, )"
        R"("note_mappings": {"SN": 38}, "clock_divisions": {"BD": "1/16", "CH": "1/16T"}})");
}

TEST (PatternJsonWriting, EmptyPatternWritesNameAndInstrumentsOnly)
{
    // Empty tags, layers, mappings and divisions are left out, but name and instruments are
    // written even when empty.
    EXPECT_EQ (writeCompact (PatternData {}), R"({"name": "", "instruments": {}})");
}

TEST (PatternJsonWriting, AliasesComeBackUnderRowCodes)
{
    // Each alias reads into a row with its note as both mapping and single layer: "CY" into row 3
    // with 49, and "SH" into row 4 with 82.
    const auto p = readText (R"({"name": "A", "instruments": {"CY": "x", "SH": "g"}})");
    EXPECT_EQ (writeCompact (p, false),
               R"({"name": "A", "instruments": {"D2": "x", "CH": "g"}, "note_mappings": {"D2": 49, "CH": 82}})");
    EXPECT_EQ (p.note_layers, (std::map<int, std::vector<int>> { { 3, { 49 } }, { 4, { 82 } } }));

    // Written and read again, the pattern is itself: the alias's note does not become a new layer.
    const auto reread = PatternData::fromJson (p.toJson (true));
    EXPECT_EQ (reread, p);
    EXPECT_EQ (writeCompact (reread), writeCompact (p));
}

TEST (PatternJsonWriting, RoundTripKeepsEveryField)
{
    PatternData p;
    p.name = "R\xc3\xa9sum\xc3\xa9";
    p.section = "Basic Patterns";
    p.tags = { "b", "a" };
    p.instruments = { { 0, "x...[xa]..." }, { 3, "3.g." } };
    p.note_layers = { { 0, { 36, 35 } } };
    p.note_mappings = { { 0, 35 } };
    p.clock_divisions = { { 3, 5 } };

    // Goes through full text rather than the compact form, with a multibyte name, a sub-hit group
    // and a clock division.
    const auto reread = PatternData::fromJson (juce::JSON::parse (juce::JSON::toString (p.toJson (true))));
    EXPECT_EQ (reread, p);
}

TEST (PatternJsonText, GuardedTextReading)
{
    EXPECT_EQ (PatternData::fromJsonText (R"({"name": "T", "instruments": {"BD": "x"}})").instruments.at (0), "x");
    // Text cut off mid-document gives the empty pattern rather than anything read so far.
    EXPECT_EQ (PatternData::fromJsonText ("{\"name\": "), PatternData {});

    const auto deep = juce::String::repeatedString ("[", 65) + juce::String::repeatedString ("]", 65);
    // Nesting 65 arrays deep refuses the whole text, so even the valid name is lost.
    EXPECT_EQ (PatternData::fromJsonText ("{\"name\": \"T\", \"x\": " + deep + "}"), PatternData {});
}

TEST (PatternDataEquality, ComparesEveryFieldInOrder)
{
    PatternData a;
    a.name = "A";
    a.tags = { "x", "y" };
    a.note_layers = { { 0, { 36, 35 } } };

    auto tagsSwapped = a;
    tagsSwapped.tags = { "y", "x" };
    auto notesSwapped = a;
    notesSwapped.note_layers[0] = { 35, 36 };
    auto clock = a;
    clock.clock_divisions[0] = 2;

    // Copies compare equal, but order matters within tags and within a row's layers, and an added
    // division counts.
    EXPECT_EQ (a, PatternData (a));
    EXPECT_NE (a, tagsSwapped);
    EXPECT_NE (a, notesSwapped);
    EXPECT_NE (a, clock);
}

TEST (PatternDataMatching, NameAndSectionReadAlikeWhateverTheCaseOfAToZAndTheBlanks)
{
    PatternData p;
    p.name = "  Funky Beat ";
    p.section = " User ";

    // The case of A to Z and blanks at the ends are ignored, but the blank inside the name is not,
    // so "FunkyBeat" and "Funky Beats" fail.
    EXPECT_TRUE (p.matchesNameAndSection ("FUNKY beat", "user"));
    EXPECT_TRUE (p.matchesNameAndSection ("funky beat", "  USER  "));
    EXPECT_TRUE (p.matchesNameAndSection (juce::String::fromUTF8 (" funky \xe3\x80\x80 beat"), "User")); // as seen
    EXPECT_FALSE (p.matchesNameAndSection ("FunkyBeat", "User"));
    EXPECT_FALSE (p.matchesNameAndSection ("Funky Beats", "User"));
    EXPECT_FALSE (p.matchesNameAndSection ("Funky Beat", "Basic"));

    p.section = "";
    // An empty section matches a blank one, since both read as empty after trimming.
    EXPECT_TRUE (p.matchesNameAndSection ("Funky Beat", " "));
}

TEST (PatternDataRouting, ClearRoutingKeepsMusic)
{
    auto p = readText (
        R"({"name": "N", "tags": ["t"], "instruments": {"CL": "x"}, "clock_divisions": {"SN": "1/8"}, "note_layers": {"SN": [40]}})");
    // Layers, mappings and divisions are cleared, while row 1's text and the tags stay.
    p.clearRouting();
    EXPECT_TRUE (p.note_layers.empty());
    EXPECT_TRUE (p.note_mappings.empty());
    EXPECT_TRUE (p.clock_divisions.empty());
    EXPECT_EQ (p.instruments.at (1), "x");
    EXPECT_EQ (p.tags.size(), 1u);
}
} // namespace
