#include "model/JsonTextWriter.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"

#include <gtest/gtest.h>

namespace
{
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    juce::var value (object);

    for (const auto& [name, member] : members)
        object->setProperty (name, member);

    return value;
}

/** Writes itself as a fixed word, as a kind of object with its own form may. */
struct SelfWritingObject final : juce::DynamicObject
{
    void writeAsJSON (juce::OutputStream& out, int indentLevel, bool, int) override
    {
        out << "\"self at " << indentLevel << "\"";
    }
};

juce::String textWithBytes (std::initializer_list<unsigned char> bytes)
{
    std::string raw (bytes.begin(), bytes.end());
    // Made without the framework's UTF-8 check, as a string read from outside text may hold such bytes.
    return juce::String (juce::CharPointer_UTF8 (raw.data()), juce::CharPointer_UTF8 (raw.data() + raw.size()));
}

/** What the framework's formatter writes, as standard JSON: it writes U+0007 as "\a", which JSON has not, and the
    writers write "\u0007" as for every other control character. (No value below holds a backslash before an "a".) */
std::string frameworkText (const juce::var& value, bool allOnOneLine)
{
    return juce::JSON::toString (value, allOnOneLine, 15).replace ("\\a", "\\u0007").toStdString();
}

// The host state's payloads and the pattern library are written with these and measured as written, so they must
// write exactly what the framework's formatter writes (but for U+0007), in either layout, whatever the value holds.
TEST (JsonTextWriter, WritesWhatTheFrameworksFormatterWritesInEitherLayout)
{
    juce::Array<juce::var> emptyArray;
    juce::Array<juce::var> nested { juce::var (emptyArray), objectOf ({}), juce::var (1), juce::var ("x") };

    const std::pair<const char*, juce::var> values[] = {
        { "empty object", objectOf ({}) },
        { "empty array", juce::var (emptyArray) },
        { "scalars",
          objectOf ({ { "int", 42 },
                      { "negative", -7 },
                      { "int64", (juce::int64) 1234567890123LL },
                      { "double", 0.1 },
                      { "whole double", 2.0 },
                      { "huge", 1.0e300 },
                      { "nan", std::numeric_limits<double>::quiet_NaN() },
                      { "true", true },
                      { "false", false },
                      { "void", juce::var() },
                      { "undefined", juce::var::undefined() } }) },
        { "nesting",
          objectOf ({ { "list", juce::var (nested) },
                      { "deep", objectOf ({ { "inner", objectOf ({ { "list", juce::var (nested) } }) } }) } }) },
        { "escapes",
          objectOf (
              { { "quote \" and \\ in a name", "\"\\\a\b\f\t\r\n\x01\x1f end" },
                { "delete", juce::String::charToString (127) },
                { "beyond ASCII", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x82\xac\xf0\x9f\xa5\x81 drum")) },
                { "long plain run", juce::String::repeatedString ("[xga]", 4000) } }) },
        { "malformed bytes",
          juce::var (juce::Array<juce::var> { textWithBytes ({ 'a', 0xa2, 'b' }),
                                              textWithBytes ({ 0x80, 'c' }),
                                              textWithBytes ({ 0xe2, 0x82 }),
                                              textWithBytes ({ 0xf8, 0x88, 0x80, 0x80, 0x80 }),
                                              textWithBytes ({ 0xed, 0xa0, 0x80 }) }) },
        { "own kind of object", juce::var (juce::Array<juce::var> { juce::var (new SelfWritingObject()) }) },
        { "string alone", "plain \"text\"" },
        { "number alone", 3.25 },
    };

    for (const auto& [name, value] : values)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (Pimbra::multiLineJsonText (value).toStdString(), frameworkText (value, false));

        std::string written = "prefix ";
        Pimbra::appendJsonOnOneLine (written, value);
        EXPECT_EQ (written, "prefix " + frameworkText (value, true));
    }
}

TEST (JsonTextWriter, WritesTheFrameworksOwnOneLineText)
{
    const auto text = [] (const char* utf8) { return juce::var (juce::String::fromUTF8 (utf8)); };

    struct Case
    {
        const char* what;
        juce::var value;
    };

    const Case cases[] = {
        { "plain text", "Verse 1" },
        { "quotes, backslashes and named escapes", "a \"b\" \\ \t \r \n \a \b \f end" },
        { "other control characters and delete", text ("\x01\x1f\x7f") },
        { "two- and three-byte characters", text ("Caf\xc3\xa9 \xe3\x81\x82") },
        { "a four-byte character as a surrogate pair", text ("\xf0\x9f\xa5\x81") },
        { "an empty text", "" },
        { "numbers", juce::var (juce::Array<juce::var> { 0, -7, (juce::int64) 1 << 40, 0.5, -0.0, 1.0e300 }) },
        { "literals", juce::var (juce::Array<juce::var> { true, false, juce::var() }) },
        { "empty containers",
          juce::var (juce::Array<juce::var> { juce::var (juce::Array<juce::var>()), objectOf ({}) }) },
        { "nested members in their order",
          objectOf ({ { "z", 1 },
                      { "a", objectOf ({ { "rows", juce::var (juce::Array<juce::var> { "x...", "a..." }) } }) },
                      { "name", "v" } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string written = "prefix ";
        Pimbra::appendJsonOnOneLine (written, c.value);
        EXPECT_EQ (written, "prefix " + frameworkText (c.value, true));

        if (c.value.isString())
        {
            std::string quoted = "prefix ";
            Pimbra::appendJsonString (quoted, c.value.toString().toRawUTF8());
            EXPECT_EQ (quoted, written);
        }
    }
}
} // namespace

namespace
{
Pimbra::PatternData routedPattern()
{
    Pimbra::PatternData pattern;
    pattern.name = juce::String::fromUTF8 ("Caf\xc3\xa9 \"quoted\" \\ tab\t \xf0\x9f\xa5\x81").toStdString();
    pattern.section = "Grooves";
    pattern.tags = { "Kick and Snare", juce::String::fromUTF8 ("\xe3\x81\x82").toStdString() };
    pattern.instruments = { { 0, "x...x..." }, { 3, "x.[xx]x" }, { 5, "" } };
    pattern.note_layers = { { 0, { 36, 35 } }, { 2, {} }, { 5, { 127 } } };
    pattern.note_mappings = { { 1, 38 } };
    pattern.clock_divisions = { { 2, 4 } };
    return pattern;
}
} // namespace

// Songs, chains and pattern libraries are written straight from their fields; what they write must be the text
// the framework writes for the same record's tree of values, which is what readers and measures were built on.
TEST (JsonTextWriter, RecordsWrittenFromTheirFieldsAreTheFrameworksOwnText)
{
    Pimbra::PatternData bare;
    bare.name = "Bare";

    for (const auto& pattern : { bare, routedPattern() })
    {
        for (const auto oneLine : { true, false })
        {
            for (const auto noteLayers : { true, false })
            {
                SCOPED_TRACE (pattern.name + (oneLine ? ", one line" : ", multi-line")
                              + (noteLayers ? ", note layers" : ""));
                std::string text;
                Pimbra::JsonTextBuilder json (text, oneLine);
                pattern.writeJson (json, noteLayers);
                EXPECT_EQ (text, juce::JSON::toString (pattern.toJson (noteLayers), oneLine, 15).toStdString());
            }
        }
    }

    SongMode::Section empty;
    empty.name = "Empty";
    SongMode::Section full;
    full.name = "Chorus \"2\"";
    full.speed = 9; // written within its range
    full.humanize = 0.25f;
    full.chaos = 1.0f;
    full.sequence = { routedPattern(), bare, routedPattern() };

    SongMode::SectionedProject project;
    project.sections = { full, empty, full };
    project.activeSectionIndex = 2;

    const auto treeOf = [] (const juce::String& text)
    { return juce::JSON::toString (juce::JSON::parse (text), false, 15); };

    for (const auto noteLayers : { true, false })
    {
        const auto text = project.toJson (noteLayers);
        EXPECT_EQ (text, treeOf (text));
        EXPECT_TRUE (text.contains ("\"speed\": 4,"));
        EXPECT_EQ (project.sectionAloneToJson (2, noteLayers), treeOf (project.sectionAloneToJson (2, noteLayers)));

        // Written into one room in turn, longest first, each section's text is the same as written alone.
        std::string room;

        for (const size_t index : { (size_t) 2, (size_t) 1, (size_t) 0 })
        {
            project.writeSectionAloneJson (index, noteLayers, room);
            EXPECT_EQ (juce::String::fromUTF8 (room.data(), (int) room.size()),
                       project.sectionAloneToJson (index, noteLayers));
        }
    }

    SongMode::SongChain chain;
    EXPECT_EQ (chain.toJson(), "{\r\n  \"sequence\": []\r\n}");
    EXPECT_TRUE (Pimbra::toJuceText ({}).isEmpty());
    chain.sequence = full.sequence;
    EXPECT_EQ (chain.toJson(), treeOf (chain.toJson()));
}

// Plain text is taken eight bytes at a time: a character that needs an escape is found wherever it falls in a word.
TEST (JsonTextWriter, FindsEveryEscapeWhereverItFallsInAWord)
{
    for (const auto* special : { "\"", "\\", "\x1f", "\x7f", "\t", "\xc3\xa9", "\xf0\x9f\xa5\x81" })
    {
        for (int position = 0; position < 20; ++position)
        {
            const auto text = juce::String::repeatedString ("a", position) + juce::String::fromUTF8 (special)
                              + juce::String::repeatedString ("b", 19 - position);
            std::string written;
            Pimbra::appendJsonString (written, text.toRawUTF8());
            EXPECT_EQ (written, juce::JSON::toString (text, true, 15).toStdString()) << position;
        }
    }
}
