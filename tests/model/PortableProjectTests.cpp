/*
 * Checks validatePortableProject, which returns the first fault in a portable project's JSON as an
 * exact message. A search for routing keys at any depth outranks every schema fault. The schema
 * then covers root members, sections, the active index, groove fields, patterns and 16-step
 * instrument rows. Documents are built with ObjectText from one valid project, mostly changed by a
 * single edit, and run through parseGuardedJson before validation. Further tests take the helpers
 * one by one: validateStrict alone, countStrictSteps, checkIntegerField, hasOnlyAllowedKeys,
 * containsRoutingKeys on very deep and self-referencing values, and clearRouting on a pattern, a
 * song chain and a sectioned project.
 */
#include "model/JsonGuard.h"
#include "model/PortableProject.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Expected messages are compared exactly as std::string, so each must match the validator's text
// character for character; section-specific messages are written inline with their 1-based section
// number.
const std::string notAnObject = "Portable Pimbra project must be an object";
const std::string routing = "Portable Pimbra projects cannot change output routing";
const std::string rootFields = "Portable Pimbra project contains unsupported fields";
const std::string sectionCount = "Portable Pimbra projects require 1 to 32 sections";
const std::string activeIndex = "Portable Pimbra activeSectionIndex is invalid";
const std::string sectionName =
    "Each Pimbra section requires a canonical name without surrounding whitespace; the first section cannot be named Init";
const std::string patternCount = "Each Pimbra section requires 1 to 16 patterns";
const std::string patternFields = "Pimbra pattern contains unsupported fields";
const std::string patternName = "Each Pimbra pattern requires a valid name";
const std::string instrumentRows = "Each Pimbra pattern requires instrument rows";
const std::string instrumentName = "Pimbra instrument must be BD, SN, D1, D2, CH, or OH";
const std::string rowSteps = "Each Pimbra instrument row must contain exactly 16 valid steps";

std::string quoted (const std::string& text) { return "\"" + text + "\""; }

/** JSON object text with members in insertion order; with() replaces a member in place. */
class ObjectText
{
public:
    // Works on a copy, so chains such as section().with(...) never alter a shared base. A key
    // already present is replaced where it stands, which keeps member order; a new key is
    // appended.
    ObjectText with (const std::string& key, const std::string& valueJson) const
    {
        auto copy = *this;

        for (auto& member : copy.members)
            if (member.first == key)
            {
                member.second = valueJson;
                return copy;
            }

        copy.members.emplace_back (key, valueJson);
        return copy;
    }

    // Removes every member with that key; an absent key leaves the copy as it was.
    ObjectText without (const std::string& key) const
    {
        auto copy = *this;
        copy.members.erase (std::remove_if (copy.members.begin(),
                                            copy.members.end(),
                                            [&key] (const auto& member) { return member.first == key; }),
                            copy.members.end());
        return copy;
    }

    // Values are pasted verbatim, so callers pass ready JSON text: quoted() for strings, bare text
    // for numbers, booleans, arrays and objects, or deliberately wrong text.
    std::string str() const
    {
        std::string text = "{";

        for (size_t i = 0; i < members.size(); ++i)
            text += (i > 0 ? ", " : "") + quoted (members[i].first) + ": " + members[i].second;

        return text + "}";
    }

private:
    // Pairs of key and raw JSON value, kept in a vector rather than a map so str() writes members
    // in insertion order.
    std::vector<std::pair<std::string, std::string>> members;
};

// repeatJoined("1", 3) gives "[1, 1, 1]", and a count of 0 gives "[]".
std::string repeatJoined (const std::string& element, int count)
{
    std::string text = "[";

    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ", " : "") + element;

    return text + "]";
}

// Sixteen rest steps, the length every instrument row must have.
const std::string sixteenDots = "................";

ObjectText pattern()
{
    // The baseline pattern: a name and a single BD row of 16 steps.
    return ObjectText().with ("name", quoted ("Beat")).with ("instruments", R"({"BD": "x...x...x...x..."})");
}

// Each groove value lies inside its range: speed 2 of at most 4, humanize 10, drift 0, and chaos
// 100 at the top of 0 to 100.
ObjectText section (const std::string& name = "Verse")
{
    return ObjectText()
        .with ("name", quoted (name))
        .with ("speed", "2")
        .with ("humanize", "10")
        .with ("drift", "0")
        .with ("chaos", "100")
        .with ("sequence", "[" + pattern().str() + "]");
}

ObjectText projectWithSections (const std::string& sectionsJson)
{
    // sectionsJson goes in as given, which lets cases pass a non-array or an empty array.
    return ObjectText().with ("activeSectionIndex", "0").with ("sections", sectionsJson);
}

// Wraps one section in a one-element sections array with active index 0.
ObjectText projectWith (const ObjectText& onlySection) { return projectWithSections ("[" + onlySection.str() + "]"); }

ObjectText projectWithPattern (const ObjectText& onlyPattern)
{
    // Replaces the default section's sequence with just this pattern.
    return projectWith (section().with ("sequence", "[" + onlyPattern.str() + "]"));
}

ObjectText projectWithRow (const std::string& rowJson)
{
    // rowJson becomes the value of BD in the only pattern of the only section, so row cases vary
    // one string while all else stays valid.
    return projectWithPattern (pattern().with ("instruments", R"({"BD": )" + rowJson + "}"));
}

juce::var parse (const std::string& text)
{
    // Parses through parseGuardedJson; a parse failure is recorded as a test failure showing the
    // text, and the test then carries on with the value as it stands.
    juce::var value;
    const auto result = Pimbra::parseGuardedJson (juce::String::fromUTF8 (text.c_str()), value);
    EXPECT_TRUE (result.wasOk()) << text;
    return value;
}

std::string validate (const std::string& text)
{
    // Returns the validation error text, which is an empty string for a valid project.
    return PortableProject::validatePortableProject (parse (text)).getErrorMessage().toStdString();
}

// One validation case: a label printed on failure, the JSON text and the exact expected message.
struct DocumentCase
{
    const char* label;
    std::string document;
    std::string expected; // empty: valid
};

std::vector<DocumentCase> documentCases()
{
    // twoByteName(128) is 256 bytes but only 128 characters, so the name cases show the limit
    // counts UTF-8 bytes: 256 bytes pass, and one extra x makes 257 and fails.
    const auto twoByteName = [] (int characters)
    {
        std::string name;
        for (int i = 0; i < characters; ++i)
            name += "\xc3\xa9"; // é, two bytes in UTF-8
        return name;
    };

    // Where a document has several faults, the expected message shows which check runs first.
    // Routing keys anywhere beat all else, and the section count comes before the active index.
    // Within a section the name precedes speed and speed precedes humanize, and section 1 is
    // checked fully, patterns included, before section 2. 4294967296 is 2^32, which would wrap to
    // 0 in 32 bits and name the one section. The 19-step row counts the bracketed group as one
    // step and each other character as one.
    return {
        // The root
        { "valid minimal project", projectWith (section()).str(), "" },
        { "members in another order",
          ObjectText().with ("sections", "[" + section().str() + "]").with ("activeSectionIndex", "0").str(),
          "" },
        { "array root", "[" + projectWith (section()).str() + "]", notAnObject },
        { "array root holding a routing key", R"([{"note_layers": {}}])", notAnObject },
        { "empty object", "{}", sectionCount },
        { "extra root member", projectWith (section()).with ("tempo", "120").str(), rootFields },
        { "routing key in other case is just unsupported",
          projectWith (section()).with ("Note_Layers", "{}").str(),
          rootFields },

        // Routing keys at any depth win over every other fault
        { "routing key at the root", projectWith (section()).with ("note_layers", "{}").str(), routing },
        { "routing key beside other faults", R"({"sections": 7, "deviceProfileId": "gm_standard"})", routing },
        { "routing key inside a refused member",
          projectWith (section()).with ("extra", R"({"deep": {"octaveOffset": 1}})").str(),
          routing },
        { "routing key inside an array anywhere",
          projectWith (section()).with ("extra", R"([1, [{"midi_channels": []}]])").str(),
          routing },
        { "routing key in a section", projectWith (section().with ("deviceProfile", "null")).str(), routing },
        { "routing key in a pattern", projectWithPattern (pattern().with ("clock_divisions", "{}")).str(), routing },
        { "routing key in instruments",
          projectWithPattern (pattern().with ("instruments", R"({"BD": ")" + sixteenDots + R"(", "note_mappings": 1})"))
              .str(),
          routing },

        // Sections and the active index
        { "no sections", projectWithSections ("[]").str(), sectionCount },
        { "sections not an array", projectWithSections (section().str()).str(), sectionCount },
        { "sections missing", ObjectText().with ("activeSectionIndex", "0").str(), sectionCount },
        { "32 sections", projectWithSections (repeatJoined (section().str(), 32)).str(), "" },
        { "33 sections", projectWithSections (repeatJoined (section().str(), 33)).str(), sectionCount },
        { "active index names the last section",
          projectWithSections (repeatJoined (section().str(), 3)).with ("activeSectionIndex", "2").str(),
          "" },
        { "active index equal to the section count",
          projectWithSections (repeatJoined (section().str(), 3)).with ("activeSectionIndex", "3").str(),
          activeIndex },
        { "active index negative", projectWith (section()).with ("activeSectionIndex", "-1").str(), activeIndex },
        { "active index 1.0",
          projectWithSections (repeatJoined (section().str(), 2)).with ("activeSectionIndex", "1.0").str(),
          activeIndex },
        { "active index true",
          projectWithSections (repeatJoined (section().str(), 2)).with ("activeSectionIndex", "true").str(),
          activeIndex },
        { "active index text", projectWith (section()).with ("activeSectionIndex", R"("0")").str(), activeIndex },
        { "active index missing", projectWith (section()).without ("activeSectionIndex").str(), activeIndex },
        { "active index huge 64-bit",
          projectWith (section()).with ("activeSectionIndex", "4294967296").str(),
          activeIndex },

        // Section members and names
        { "section not an object", projectWithSections ("[[]]").str(), "Pimbra section 1 contains unsupported fields" },
        { "third section with an extra member",
          projectWithSections ("[" + section().str() + ", " + section().str() + ", "
                               + section().with ("mute", "true").str() + "]")
              .str(),
          "Pimbra section 3 contains unsupported fields" },
        { "first section named Init", projectWith (section ("Init")).str(), sectionName },
        { "second section named Init",
          projectWithSections ("[" + section().str() + ", " + section ("Init").str() + "]").str(),
          "" },
        { "first section named init", projectWith (section ("init")).str(), "" },
        { "section name with leading blank", projectWith (section (" Drums")).str(), sectionName },
        { "section name with trailing blank", projectWith (section ("Drums ")).str(), sectionName },
        { "section name blank", projectWith (section ("   ")).str(), sectionName },
        { "section name missing", projectWith (section().without ("name")).str(), sectionName },
        { "section name a number", projectWith (section().with ("name", "3")).str(), sectionName },
        { "section name of 256 UTF-8 bytes", projectWith (section (twoByteName (128))).str(), "" },
        { "section name of 257 UTF-8 bytes", projectWith (section ("x" + twoByteName (128))).str(), sectionName },

        // Groove fields
        { "speed 4", projectWith (section().with ("speed", "4")).str(), "" },
        { "speed 5", projectWith (section().with ("speed", "5")).str(), "speed must be an integer from 0 to 4." },
        { "humanize 50.0",
          projectWith (section().with ("humanize", "50.0")).str(),
          "humanize must be an integer from 0 to 100." },
        { "drift negative",
          projectWith (section().with ("drift", "-1")).str(),
          "drift must be an integer from 0 to 100." },
        { "chaos missing", projectWith (section().without ("chaos")).str(), "chaos must be an integer from 0 to 100." },
        { "speed and humanize both wrong",
          projectWith (section().with ("speed", "9").with ("humanize", "101")).str(),
          "speed must be an integer from 0 to 4." },
        { "name checked before speed", projectWith (section ("Init").with ("speed", "9")).str(), sectionName },

        // Sequences and patterns
        { "empty sequence", projectWith (section().with ("sequence", "[]")).str(), patternCount },
        { "sequence not an array", projectWith (section().with ("sequence", pattern().str())).str(), patternCount },
        { "16 patterns", projectWith (section().with ("sequence", repeatJoined (pattern().str(), 16))).str(), "" },
        { "17 patterns",
          projectWith (section().with ("sequence", repeatJoined (pattern().str(), 17))).str(),
          patternCount },
        { "pattern not an object", projectWith (section().with ("sequence", "[7]")).str(), patternFields },
        { "pattern with an extra member",
          projectWithPattern (pattern().with ("section", quoted ("User"))).str(),
          patternFields },
        { "pattern name with blanks around",
          projectWithPattern (pattern().with ("name", quoted (" Drums "))).str(),
          "" },
        { "pattern name blank", projectWithPattern (pattern().with ("name", quoted (" "))).str(), patternName },
        { "pattern name missing", projectWithPattern (pattern().without ("name")).str(), patternName },
        { "pattern name of 256 bytes",
          projectWithPattern (pattern().with ("name", quoted (std::string (256, 'n')))).str(),
          "" },
        { "pattern name of 257 bytes",
          projectWithPattern (pattern().with ("name", quoted (std::string (257, 'n')))).str(),
          patternName },
        { "instruments empty", projectWithPattern (pattern().with ("instruments", "{}")).str(), instrumentRows },
        { "instruments an array",
          projectWithPattern (pattern().with ("instruments", R"([")" + sixteenDots + R"("])")).str(),
          instrumentRows },
        { "instruments missing", projectWithPattern (pattern().without ("instruments")).str(), instrumentRows },
        { "all six rows",
          projectWithPattern (pattern().with ("instruments",
                                              R"({"OH": ")" + sixteenDots + R"(", "BD": ")" + sixteenDots
                                                  + R"(", "SN": ")" + sixteenDots + R"(", "D1": ")" + sixteenDots
                                                  + R"(", "D2": ")" + sixteenDots + R"(", "CH": ")" + sixteenDots
                                                  + R"("})"))
              .str(),
          "" },
        { "instrument bd",
          projectWithPattern (pattern().with ("instruments", R"({"bd": ")" + sixteenDots + R"("})")).str(),
          instrumentName },
        { "instrument alias CL",
          projectWithPattern (pattern().with ("instruments", R"({"CL": ")" + sixteenDots + R"("})")).str(),
          instrumentName },
        { "instrument Kick",
          projectWithPattern (pattern().with ("instruments", R"({"Kick": ")" + sixteenDots + R"("})")).str(),
          instrumentName },
        { "bad row before a bad name",
          projectWithPattern (pattern().with ("instruments", R"({"BD": "x", "Kick": ")" + sixteenDots + R"("})")).str(),
          rowSteps },
        { "row of 15 steps", projectWithRow (quoted (std::string (15, '.'))).str(), rowSteps },
        { "row of 32 steps", projectWithRow (quoted (std::string (32, 'x'))).str(), rowSteps },
        { "row a number", projectWithRow ("16").str(), rowSteps },
        { "row an array", projectWithRow (R"([")" + sixteenDots + R"("])").str(), rowSteps },
        { "row with a group and ratchets", projectWithRow (quoted ("[xg]a9X.G.A.2.........")).str(), rowSteps },
        { "row with a group and ratchets of 16 steps", projectWithRow (quoted ("[xg]a9X.G.A.2......")).str(), "" },

        // Order across sections
        { "bad pattern in section 1 before bad name in section 2",
          projectWithSections (
              "[" + section().with ("sequence", "[" + pattern().with ("name", quoted ("")).str() + "]").str() + ", "
              + section (" Bad").str() + "]")
              .str(),
          patternName },
    };
}
} // namespace

TEST (PortableProjectValidation, EachDocumentGetsItsExactMessage)
{
    // A mismatch prints the label and the whole document, so the failing case can be found among
    // the many.
    for (const auto& testCase : documentCases())
        EXPECT_EQ (validate (testCase.document), testCase.expected) << testCase.label << "\n" << testCase.document;
}

TEST (PortableProjectValidation, ScalarRootsAreNotObjects)
{
    // The JSON reader only yields objects and arrays at the root; other values reach validation
    // from code, for example a member taken out of a project file.
    for (const auto& value : { juce::var(), juce::var ("project"), juce::var (42), juce::var (true) })
        EXPECT_EQ (PortableProject::validatePortableProject (value).getErrorMessage().toStdString(), notAnObject);
}

TEST (PortableProjectValidation, StrictCheckAloneDoesNotSearchForRoutingKeys)
{
    // validateStrict is only the schema; the routing search belongs to the full validation.
    const auto document = parse (projectWith (section()).with ("note_layers", "{}").str());
    // Without the routing search, note_layers is only an unsupported root member.
    EXPECT_EQ (PortableProject::validateStrict (document).getErrorMessage().toStdString(), rootFields);
    EXPECT_TRUE (PortableProject::validateStrict (parse (projectWith (section()).str())).wasOk());
}

TEST (PortableProjectValidation, ValidProjectReadsIntoTheOrdinaryProject)
{
    // Two sections with the active index on the second, checked first for validity and then parsed
    // by SectionedProject from the same text.
    const auto document =
        projectWithSections ("[" + section ("A").str() + ", " + section ("B").with ("humanize", "50").str() + "]")
            .with ("activeSectionIndex", "1")
            .str();
    ASSERT_EQ (validate (document), "");

    SongMode::SectionedProject project;
    juce::String error;
    ASSERT_TRUE (project.parseJson (juce::String (document), error));
    ASSERT_EQ (project.sections.size(), 2u);
    EXPECT_EQ (project.activeSectionIndex, 1);
    // humanize 50 in the document is stored as 0.5, a hundredth of the JSON value.
    EXPECT_FLOAT_EQ (project.sections[1].humanize, 0.5f);
    // The row string is stored exactly as written.
    EXPECT_EQ (project.sections[0].sequence.at (0).instruments.at (0), "x...x...x...x...");
}

TEST (PortableProjectStepCounter, CountsStrictStepsOrRefuses)
{
    // Per these cases, -1 means refused. Each of x g a X G A, '.' and the digits 2 to 9 is one
    // step. A bracketed group counts as one step and holds 1 to 9 such letters or dots, with no
    // digits or nested brackets. 0, 1, other letters, spaces and non-ASCII are refused, and 256
    // steps is the most, so 257 gives -1.
    const std::vector<std::pair<std::string, int>> cases {
        { "", 0 },
        { sixteenDots, 16 },
        { "[xg]" + std::string (15, '.'), 16 },
        { "x2a9" + std::string (12, '.'), 16 },
        { "XGA.xga.2345678.", 16 },
        { "[xgaXGA.xg]", 1 }, // nine characters inside
        { "[xgaXGA.xgx]", -1 }, // ten characters inside
        { "[]" + std::string (15, '.'), -1 },
        { "[2]", -1 },
        { "x]", -1 },
        { "[x", -1 },
        { "[", -1 },
        { "[[x]]", -1 },
        { "x x", -1 },
        { "1", -1 },
        { "0", -1 },
        { "b", -1 },
        { "-", -1 },
        { "\xc3\xa9", -1 },
        { std::string (32, 'x'), 32 },
        { std::string (256, '.'), 256 },
        { std::string (257, '.'), -1 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (PortableProject::countStrictSteps (text), expected) << "\"" << text << "\"";
}

TEST (PortableProjectIntegerField, AcceptsOnlyIntegersInRange)
{
    // big is the largest 64-bit integer; the other failing members each break one rule: over
    // range, negative, a double, a bool, a string, an array.
    const auto object = parse (
        R"({"zero": 0, "top": 100, "over": 101, "neg": -1, "fraction": 50.0, "flag": true, "text": "5", "big": 9223372036854775807, "list": [1]})");

    const std::vector<std::pair<const char*, bool>> cases {
        { "zero", true },  { "top", true },   { "over", false }, { "neg", false },  { "fraction", false },
        { "flag", false }, { "text", false }, { "big", false },  { "list", false }, { "missing", false },
    };

    for (const auto& [member, ok] : cases)
    {
        // The message names the member and the maximum, in the form "member must be an integer
        // from 0 to max.", for a missing member as well.
        const auto result = PortableProject::checkIntegerField (object, member, 100);
        EXPECT_EQ (result.wasOk(), ok) << member;

        if (! ok)
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (member) + " must be an integer from 0 to 100.");
        }
    }

    // With the maximum raised to the 64-bit limit the same value passes, so big failed above only
    // for range.
    EXPECT_TRUE (PortableProject::checkIntegerField (object, "big", std::numeric_limits<int64_t>::max()).wasOk());
    // A void value in place of an object gives the same message as a missing member.
    EXPECT_EQ (PortableProject::checkIntegerField (juce::var(), "speed", 4).getErrorMessage(),
               "speed must be an integer from 0 to 4.");
}

TEST (PortableProjectAllowedKeys, ObjectsWithOnlyAllowedNames)
{
    // Keys are compared with exact case; an empty object passes, and any non-object, whether
    // array, string, number or void, fails.
    const juce::StringArray allowed { "name", "instruments" };

    EXPECT_TRUE (PortableProject::hasOnlyAllowedKeys (parse (R"({"name": 1})"), allowed));
    EXPECT_TRUE (PortableProject::hasOnlyAllowedKeys (parse ("{}"), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (parse (R"({"Name": 1})"), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (parse (R"({"name": 1, "tags": []})"), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (parse ("[]"), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (juce::var ("name"), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (juce::var (3), allowed));
    EXPECT_FALSE (PortableProject::hasOnlyAllowedKeys (juce::var(), allowed));
}

TEST (PortableProjectRoutingKeys, FoundAtAnyDepthExactCaseOnly)
{
    for (const auto& key : PortableProject::getRoutingKeys())
    {
        // Each key sits in an object inside an array inside an object, so the search must go
        // through both kinds of container.
        const auto document = R"({"a": [{"b": {")" + key.toStdString() + R"(": 0}}]})";
        EXPECT_TRUE (PortableProject::containsRoutingKeys (parse (document))) << document;
    }

    EXPECT_EQ (PortableProject::getRoutingKeys().size(), 7);
    // Only member names count, and only in exact case: Note_Layers as a key, and note_layers or
    // octaveOffset as string values, are not matches.
    EXPECT_FALSE (PortableProject::containsRoutingKeys (parse (R"({"a": [{"Note_Layers": 0}], "b": "note_layers"})")));
    EXPECT_FALSE (PortableProject::containsRoutingKeys (parse (R"(["octaveOffset"])")));
    EXPECT_FALSE (PortableProject::containsRoutingKeys (juce::var ("deviceProfile")));
    EXPECT_FALSE (PortableProject::containsRoutingKeys (juce::var()));
}

TEST (PortableProjectRoutingKeys, DeepValuesAndSelfReferenceDoNotExhaustTheStack)
{
    // Far deeper than any parsed text may be: built in memory, where only the search bounds it.
    constexpr int depth = 200000;
    // Builds 200,000 levels of object, array and object around one inner object holding
    // octaveOffset; a search that recursed once per level could exhaust the stack here.
    juce::var innermost (new juce::DynamicObject());
    innermost.getDynamicObject()->setProperty ("octaveOffset", 1);

    juce::var current = innermost;

    for (int i = 0; i < depth; ++i)
    {
        juce::Array<juce::var> wrapper;
        wrapper.add (current);
        juce::var object (new juce::DynamicObject());
        object.getDynamicObject()->setProperty ("child", juce::var (wrapper));
        current = object;
    }

    EXPECT_TRUE (PortableProject::containsRoutingKeys (current));

    // With the key removed the result turns false, so nothing else in the chain was taken for a
    // routing key.
    innermost.getDynamicObject()->removeProperty ("octaveOffset");
    EXPECT_FALSE (PortableProject::containsRoutingKeys (current));

    // Tear the chain down iteratively, so that the test itself does not recurse in destructors.
    while (auto* object = current.getDynamicObject())
    {
        // The child array is taken before clear() empties this object; next[0] is then the object
        // one level down, and the loop ends at the innermost object, whose missing child reads as
        // void.
        auto next = object->getProperty ("child");
        object->clear();
        current = next.isArray() ? next[0] : juce::var();
    }

    juce::var looped (new juce::DynamicObject());
    // The object holds itself, so returning at all shows the search stops on a cycle instead of
    // following it forever.
    looped.getDynamicObject()->setProperty ("self", looped);
    EXPECT_FALSE (PortableProject::containsRoutingKeys (looped));
    looped.getDynamicObject()->clear(); // break the cycle so it is freed
}

TEST (PortableProjectRoutingClearing, ClearsOnlyRoutingOfEveryPattern)
{
    // A pattern with every field set, routing maps included.
    Pimbra::PatternData routed;
    routed.name = "Beat";
    routed.section = "User";
    routed.tags = { "Legendary" };
    routed.instruments = { { 0, "x..." }, { 4, "xxxx" } };
    routed.clock_divisions = { { 0, 1 } };
    routed.note_layers = { { 0, { 36, 35 } } };
    routed.note_mappings = { { 0, 36 } };

    // Only the three routing maps are emptied; name, section, tags and instruments must survive.
    auto expected = routed;
    expected.clock_divisions.clear();
    expected.note_layers.clear();
    expected.note_mappings.clear();

    auto single = routed;
    single.clearRouting();
    EXPECT_EQ (single, expected);

    SongMode::SongChain chain;
    chain.sequence = { routed, routed };
    // The chain and the project apply the same clearing to every pattern they hold, across every
    // section and regardless of which one is active.
    chain.clearRouting();
    EXPECT_EQ (chain.sequence, (std::vector<Pimbra::PatternData> { expected, expected }));

    SongMode::SectionedProject project;
    project.sections.resize (2);
    project.sections[0].sequence = { routed };
    project.sections[1].sequence = { routed, routed, routed };
    project.activeSectionIndex = 1;
    project.clearRouting();
    EXPECT_EQ (project.sections[0].sequence, (std::vector<Pimbra::PatternData> { expected }));
    EXPECT_EQ (project.sections[1].sequence, (std::vector<Pimbra::PatternData> { expected, expected, expected }));
    // Clearing leaves the active section index untouched.
    EXPECT_EQ (project.activeSectionIndex, 1);
}
