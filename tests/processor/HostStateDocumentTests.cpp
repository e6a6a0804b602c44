/*
 * Tests the host state document: writing WriteValues into an XML document and a binary chunk,
 * reading a chunk back into ReadValues, rebuilding a project from what was read, and counting JSON
 * payloads against one shared budget. The helpers build chunks in three ways: wrap goes through
 * the framework's parser and writer, while wrapRaw and wrapBytes put text or raw bytes behind the
 * same header without parsing, so malformed documents reach readChunk unchanged. Refusal tests
 * check both the false result and that a sentinel value in ReadValues survives. Budget tests
 * compare measures taken during a read with exact measures of written JSON, and expect trimming by
 * either to agree.
 */
#include "model/JsonGuard.h"
#include "processor/state/HostStateDocument.h"
#include "support/HostStateShapes.h"

#include <gtest/gtest.h>

namespace
{
using HostStateDocument::ReadValues;

// Parses the text and stores it in the framework's own binary wrapper; text that does not parse
// leaves an empty block, which the reader refuses like any other empty chunk.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    const auto parsed = juce::parseXML (xmlText);
    juce::MemoryBlock chunk;

    if (parsed != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*parsed, chunk);

    return chunk;
}

/** Wraps text exactly as given, in the framework's layout, without parsing it first. */
juce::MemoryBlock wrapRaw (const juce::String& text)
{
    juce::MemoryBlock chunk;
    // Takes the leading 32-bit value from a chunk the framework makes, so the raw chunk carries
    // the same header value without writing it out by hand.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("x"), chunk);
    const auto magic = chunk.getBitRange (0, 32);

    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    // The stated size counts UTF-8 bytes, not characters, and the zero byte written after the text
    // lies outside that count.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Wraps bytes exactly as given (valid text or not), in the framework's layout. */
juce::MemoryBlock wrapBytes (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    // Takes a std::string and writes it with write(), so bytes that are not valid UTF-8 reach the
    // chunk byte for byte; wrapRaw goes through juce::String and cannot carry such bytes
    // unchanged.
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

bool read (const juce::MemoryBlock& chunk, ReadValues& values)
{
    // readChunk returns whether the chunk was accepted; the refusal tests below expect a false
    // result to leave the values as they were passed in.
    return HostStateDocument::readChunk (chunk.getData(), (int) chunk.getSize(), values);
}

// Every test pattern has the same section, "Tests", so two patterns compare equal or unequal by
// their name and kick row alone.
Pimbra::PatternData pattern (const std::string& name, const std::string& kick)
{
    Pimbra::PatternData p;
    p.name = name;
    p.section = "Tests";
    p.instruments[0] = kick;
    return p;
}

// The two sections differ in non-default fields (humanize on the first, speed on the second) and
// the second is active, so a round trip that lost a field, a section or the active index would
// show.
SongMode::SectionedProject twoSections()
{
    SongMode::SectionedProject project;
    project.sections.resize (2);
    project.sections[0].name = "Verse";
    project.sections[0].humanize = 0.25f;
    project.sections[0].sequence = { pattern ("A", "x...x...x...x...") };
    project.sections[1].name = "Chorus";
    project.sections[1].speed = 3;
    project.sections[1].sequence = { pattern ("B", "x.x.x.x.x.x.x.x."), pattern ("C", "4...") };
    project.activeSectionIndex = 1;
    return project;
}

// Gives the write values non-default contents, so the layout test sees each attribute and child
// element and the round-trip test has something to compare for each field.
HostStateDocument::WriteValues fullValues()
{
    HostStateDocument::WriteValues values;
    values.selectedSection = "Chorus";
    values.selectedPatternIndex = 4;
    values.selectedSongSlotIndex = 1;
    values.patternBufferDirty = true;
    // A negative offset, so the round trip checks that a signed value survives.
    values.octaveOffset = -2;
    values.deviceProfileId = "multi_channel";

    juce::ValueTree parameters ("PimbraAPVTS");
    parameters.appendChild (
        juce::ValueTree ("PARAM").setProperty ("id", "humanize", nullptr).setProperty ("value", 0.5, nullptr),
        nullptr);
    values.parameterState = parameters;

    values.livePattern = pattern ("Live", "x.g.a.3.");
    // Row 0 gets two note layers and a note mapping, so the live pattern's layered and mapped
    // notes are both part of the round trip.
    values.livePattern.note_layers[0] = { 36, 35 };
    values.livePattern.note_mappings[0] = 36;
    values.stagedProjectBaseline = twoSections();
    // The baseline is the two-section project with its last section removed; the read test expects
    // one section back, so a read that confused baseline and project would show as a count of 2.
    values.stagedProjectBaseline->sections.pop_back();
    values.fillBasePattern = pattern ("Base", "x...");
    // Row 1 has an empty mask; the layout test expects it written with an empty flags string and
    // the read test expects it back.
    values.noteLayerMasks = { { 0, { true, false, true } }, { 1, {} } };
    values.channelMap = { { 0, 10 }, { 5, 16 } };
    values.project = twoSections();
    // The active chain is the active section's sequence, matching the activeSectionIndex of 1 set
    // by twoSections.
    values.activeChain = values.project.sections[1].sequence;
    return values;
}
} // namespace

TEST (HostStateDocumentWriting, DocumentHasTheStoredLayout)
{
    const auto document = HostStateDocument::makeDocument (fullValues());

    EXPECT_TRUE (document->hasTagName ("PimbraState"));

    juce::StringArray attributes;
    for (int i = 0; i < document->getNumAttributes(); ++i)
        attributes.add (document->getAttributeName (i));
    // The attribute names are compared as one joined string, so any reordering, addition or
    // removal fails the test.
    EXPECT_EQ (
        attributes.joinIntoString (","),
        "selectedSection,selectedPatternIndex,selectedSongSlotIndex,patternBufferDirty,octaveOffset,deviceProfileId");
    EXPECT_EQ (document->getStringAttribute ("patternBufferDirty"), "1");

    juce::StringArray children;
    for (auto* child : document->getChildIterator())
        children.add (child->getTagName());
    // Child order is fixed; DirtyProjectBaseline and FillBasePattern appear here only because
    // fullValues marks the state dirty and sets a fill base, as the next test shows.
    EXPECT_EQ (children.joinIntoString (","),
               "PimbraAPVTS,LivePattern,DirtyProjectBaseline,SlotOrigins,FillBasePattern,NoteLayers,MidiChannels,"
               "ClockDivisions,"
               "SectionedProject,SongChain");

    auto* layers = document->getChildByName ("NoteLayers");
    ASSERT_EQ (layers->getNumChildElements(), 2);
    // flags hold one 0 or 1 per layer joined by commas: the mask {true, false, true} is written as
    // "1,0,1", and an empty mask as an empty string.
    EXPECT_EQ (layers->getChildElement (0)->getStringAttribute ("flags"), "1,0,1");
    EXPECT_EQ (layers->getChildElement (1)->getStringAttribute ("flags"), "");
    // fullValues sets no clock divisions, so the element is written empty rather than left out.
    EXPECT_EQ (document->getChildByName ("ClockDivisions")->getNumChildElements(), 0);
}

TEST (HostStateDocumentWriting, CleanStateLeavesOutBaselineAndFillBase)
{
    auto values = fullValues();
    // Clearing the dirty flag alone must drop the baseline, although stagedProjectBaseline still
    // holds a value.
    values.patternBufferDirty = false;
    values.fillBasePattern.reset();

    const auto document = HostStateDocument::makeDocument (values);
    EXPECT_EQ (document->getChildByName ("DirtyProjectBaseline"), nullptr);
    EXPECT_EQ (document->getChildByName ("FillBasePattern"), nullptr);
}

TEST (HostStateDocumentReading, WrittenValuesReadBack)
{
    const auto written = fullValues();
    ReadValues values;
    // makeChunk wraps the document as a binary chunk; reading it back must restore each written
    // field.
    ASSERT_TRUE (read (HostStateDocument::makeChunk (written), values));

    EXPECT_EQ (values.selectedSection, "Chorus");
    EXPECT_EQ (values.selectedPatternIndex, 4);
    EXPECT_EQ (values.selectedSongSlotIndex, 1);
    EXPECT_TRUE (values.patternBufferDirty);
    EXPECT_EQ (values.octaveOffset, -2);
    EXPECT_EQ (values.deviceProfileId, "multi_channel");
    ASSERT_TRUE (values.parameterState.isValid());
    EXPECT_EQ ((double) values.parameterState.getChild (0).getProperty ("value"), 0.5);
    ASSERT_TRUE (values.livePattern.has_value());
    EXPECT_EQ (*values.livePattern, written.livePattern);
    ASSERT_TRUE (values.fillBasePattern.has_value());
    EXPECT_EQ (*values.fillBasePattern, *written.fillBasePattern);
    ASSERT_TRUE (values.noteLayerMasks.has_value());
    EXPECT_EQ (*values.noteLayerMasks, written.noteLayerMasks);
    EXPECT_EQ (values.channelMap, written.channelMap);
    ASSERT_TRUE (values.project.has_value());
    EXPECT_EQ (values.project->sections.size(), 2u);
    EXPECT_EQ (values.project->sections[1].sequence, written.project.sections[1].sequence);
    EXPECT_EQ (values.project->activeSectionIndex, 1);
    ASSERT_TRUE (values.stagedProjectBaseline.has_value());
    EXPECT_EQ (values.stagedProjectBaseline->sections.size(), 1u);
    // A parameter tree is present, so the older humanize attribute is not read, as the
    // groove-attributes test shows.
    EXPECT_FALSE (values.legacyHumanize.has_value());
}

TEST (HostStateDocumentReading, DataThatIsNoStateOfThisFormIsRefusedWithoutChanges)
{
    // Forty nested elements inside the root, 41 levels counting the root; the case expects this
    // depth to be refused.
    const juce::String deep = juce::String::repeatedString ("<a>", 40) + juce::String::repeatedString ("</a>", 40);
    // Declares an entity that expands another six times; the case expects refusal although the
    // expansion here is small.
    const juce::String laughs = "<!DOCTYPE PimbraState [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                "<PimbraState selectedSection=\"&b;\"/>";

    // "eight bytes" is zero-filled, so its header value is wrong; "foreign wrapper" is plain text
    // without the framework's header; "other root" is valid XML whose root tag is not the state's.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (8, true) },
        { "foreign wrapper", juce::MemoryBlock ("garbage that is long enough", 27) },
        { "not xml", wrapRaw ("this is not xml") },
        { "other root", wrap ("<OtherState selectedSection=\"x\"/>") },
        { "too deep", wrapRaw ("<PimbraState>" + deep + "</PimbraState>") },
        { "entity declarations", wrapRaw (laughs) },
        { "zero length",
          []
          {
              auto b = wrap ("<PimbraState/>");
              // Zeroes the stated length (bits 32 to 63), so the header claims no text although
              // text follows.
              b.setBitRange (32, 32, 0);
              return b;
          }() },
    };

    for (const auto& [name, chunk] : cases)
    {
        ReadValues values;
        values.selectedSection = "untouched";
        // Besides the false result, each refusal must leave the sentinel selectedSection
        // untouched.
        EXPECT_FALSE (read (chunk, values)) << name;
        EXPECT_EQ (values.selectedSection, "untouched") << name;
    }

    ReadValues values;
    // A null pointer with a positive size, and a negative size over valid data, are refused too.
    EXPECT_FALSE (HostStateDocument::readChunk (nullptr, 100, values));
    EXPECT_FALSE (HostStateDocument::readChunk (cases[2].second.getData(), -5, values));
}

TEST (HostStateDocumentReading, NestingHiddenFromADepthCountIsStillRefused)
{
    // Each form nests far deeper than the parser's recursion can survive, behind text that a naive depth
    // count reads differently from the parser: closing tags that look self-closing, a quote inside a closing
    // tag (which ends at its first ">"), a closing tag or a quote inside a processing instruction (which ends
    // at its first "?>"), and entities that the parser runs on past a quote (an unknown one to the next ";",
    // a numeric one by a character).
    constexpr int levels = 300000;
    // 300000 unclosed tags; each case below hides them behind text that a naive depth count
    // misreads, and every case expects refusal without a crash.
    const auto nested = juce::String::repeatedString ("<y>", levels);

    const std::vector<std::pair<const char*, juce::String>> cases {
        { "plain", nested },
        { "closing tags ending in a slash", juce::String::repeatedString ("<x></x/>", levels) + nested },
        { "quote inside a closing tag", "<x></x \">" + nested + "\">" },
        { "closing tag inside an instruction", "<?p </x> ?>" + nested },
        { "quote inside an instruction inside a tag", "<x <?p \" ?> >" + nested + "\">" },
        { "closing tag inside an instruction inside a tag", "<x <?p </x> ?> >" + nested },
        { "unknown entity in a value", "<x a=\"&q\";\">" + nested + "\"" },
        { "numeric entity swallowing a quote", "<x a=\"&#x\"\">" + nested + "\"" },
        { "unknown entity in text", "&q<x a=\";" + nested + "\">" },
    };

    for (const auto& [name, body] : cases)
    {
        ReadValues values;
        values.selectedSection = "untouched";
        // Each body sits inside a correct root element, so only the hidden nesting can lead to
        // refusal.
        EXPECT_FALSE (read (wrapRaw ("<PimbraState>" + body + "</PimbraState>"), values)) << name;
        EXPECT_EQ (values.selectedSection, "untouched") << name;
    }
}

TEST (HostStateDocumentReading, InstructionsInsideElementsAreRefused)
{
    // The framework's parser never returns from an instruction followed by text inside an element.
    for (const auto* text : { "<PimbraState><?p?>x</PimbraState>",
                              "<PimbraState selectedSection=\"A\"> <?p?> x</PimbraState>",
                              "<PimbraState><NoteLayers/><?p?></PimbraState>" })
    {
        ReadValues values;
        values.selectedSection = "untouched";
        // Each text is short and shallow, so the refusal can come only from the instruction inside
        // the root.
        EXPECT_FALSE (read (wrapRaw (text), values)) << text;
        EXPECT_EQ (values.selectedSection, "untouched") << text;
    }
}

TEST (HostStateDocumentReading, ShallowDocumentsWithInstructionsAndClosingTagsStillRead)
{
    // Shallow documents that a too strict depth or instruction check would refuse: an instruction
    // before the root, brackets and quotes inside values, entities, and unclosed tags after the
    // root has ended.
    const std::vector<std::pair<const char*, juce::String>> cases {
        { "instruction before the root",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PimbraState selectedSection=\"A\"/>" },
        { "quotes and brackets in values",
          "<PimbraState selectedSection=\"A\" x='a/>\"&lt;'><b c=\"</d>\"/></PimbraState>" },
        { "entities in values and text",
          "<PimbraState selectedSection=\"&#65;\" b=\"&amp;&QUOT;&apos;&lt;&gt;&#x41;&#1234567;\">&lt;&#10;</PimbraState>" },
        { "text after the root", "<PimbraState selectedSection=\"A\"/>" + juce::String::repeatedString ("<y>", 100) },
    };

    for (const auto& [name, text] : cases)
    {
        ReadValues values;
        EXPECT_TRUE (read (wrapRaw (text), values)) << name;
        EXPECT_EQ (values.selectedSection, "A") << name;
    }
}

TEST (HostStateDocumentReading, MinimalStateTakesTheDefaults)
{
    ReadValues values;
    // The root tag is matched ignoring case, so a lower-case root is accepted.
    ASSERT_TRUE (read (wrap ("<pimbrastate/>"), values));

    EXPECT_EQ (values.selectedSection, "");
    // Absent attributes take defaults: pattern index -1, slot 0, and the "gm_standard" device
    // profile.
    EXPECT_EQ (values.selectedPatternIndex, -1);
    EXPECT_EQ (values.selectedSongSlotIndex, 0);
    EXPECT_FALSE (values.patternBufferDirty);
    EXPECT_EQ (values.deviceProfileId, "gm_standard");
    EXPECT_FALSE (values.parameterState.isValid());
    EXPECT_FALSE (values.livePattern.has_value());
    EXPECT_FALSE (values.noteLayerMasks.has_value());
    EXPECT_FALSE (values.project.has_value());
    EXPECT_FALSE (values.chain.has_value());
    EXPECT_FALSE (values.chainFromSteps);
}

TEST (HostStateDocumentReading, BadPayloadsCountAsMissing)
{
    ReadValues values;
    // Each payload fails to parse or has the wrong shape: an array where an object is needed,
    // broken JSON, sections as a number, an empty text, and sequence as a number.
    ASSERT_TRUE (read (wrap ("<PimbraState patternBufferDirty=\"1\">"
                             "<LivePattern jsonPayload=\"[1, 2]\"/>"
                             "<FillBasePattern jsonPayload=\"{not json\"/>"
                             "<DirtyProjectBaseline jsonPayload=\"{&quot;sections&quot;: 3}\"/>"
                             "<SectionedProject jsonPayload=\"\"/>"
                             "<SongChain jsonPayload=\"{&quot;sequence&quot;: 1}\"/>"
                             "</PimbraState>"),
                       values));

    EXPECT_FALSE (values.livePattern.has_value());
    EXPECT_FALSE (values.fillBasePattern.has_value());
    EXPECT_FALSE (values.stagedProjectBaseline.has_value());
    // A bad baseline payload drops only the baseline; the dirty flag stays as written.
    EXPECT_TRUE (values.patternBufferDirty);
    EXPECT_FALSE (values.project.has_value());
    EXPECT_FALSE (values.chain.has_value());
    EXPECT_FALSE (values.chainFromSteps);
}

TEST (HostStateDocumentReading, BaselineIsIgnoredWhenNotDirty)
{
    ReadValues values;
    ASSERT_TRUE (read (wrap ("<PimbraState patternBufferDirty=\"0\"><DirtyProjectBaseline jsonPayload=\""
                             "{&quot;sections&quot;: []}\"/></PimbraState>"),
                       values));
    // With patternBufferDirty at 0 the baseline is not read, although its payload is valid.
    EXPECT_FALSE (values.stagedProjectBaseline.has_value());
}

TEST (HostStateDocumentReading, NoteLayersChannelsAndDivisions)
{
    ReadValues values;
    ASSERT_TRUE (
        read (wrap ("<PimbraState><NoteLayers>"
                    "<Instrument id=\"0\" flags=\"1,0,1\"/><Instrument id=\"2\" flags=\"0, 7,x,\"/>"
                    "<Instrument id=\"6\" flags=\"1\"/><Instrument flags=\"1\"/><Instrument id=\"0\" flags=\"0,1\"/>"
                    "</NoteLayers><MidiChannels>"
                    "<Channel instrument=\"0\" channel=\"10\"/><Channel instrument=\"1\" channel=\"17\"/>"
                    "<Channel instrument=\"6\" channel=\"3\"/><Channel instrument=\"3\"/><Channel channel=\"4\"/>"
                    "</MidiChannels><ClockDivisions><Division instrument=\"9\"/></ClockDivisions>"
                    "<MidiMappings><Mapping instrument=\"0\" note=\"35\"/></MidiMappings></PimbraState>"),
              values));

    ASSERT_TRUE (values.noteLayerMasks.has_value());
    // Traced: row 0 appears twice and the later "0,1" wins; row 2's "0, 7,x," splits into four
    // fields, where only the nonzero 7 counts as true and "x" and the trailing empty field count
    // as false; row 6 and the entry without an id are dropped.
    const NoteLayerMasks expectedMasks { { 0, { false, true } }, { 2, { false, true, false, false } } };
    EXPECT_EQ (*values.noteLayerMasks, expectedMasks);
    // Traced: row 0 keeps channel 10; channel 17 is out of range and row 6 has no place, so both
    // entries drop; row 3 without a channel takes channel 1; the entry without a row drops.
    EXPECT_EQ (values.channelMap, (std::map<int, int> { { 0, 10 }, { 3, 1 } }));
    // A Division entry for row 9 with no division value leaves the flag false; the second chunk's
    // entry for row 2 with a division sets it.
    EXPECT_FALSE (values.clockDivisionsNamedRow);
    EXPECT_TRUE (values.legacyNoteMappings.empty()); // NoteLayers wins over the older mappings

    ASSERT_TRUE (
        read (wrap ("<PimbraState><ClockDivisions><Division instrument=\"2\" division=\"1\"/></ClockDivisions>"
                    "<MidiMappings><Mapping instrument=\"0\" note=\"35\"/><Mapping instrument=\"7\" note=\"1\"/>"
                    "<Mapping instrument=\"0\" note=\"36\"/></MidiMappings></PimbraState>"),
              values));
    EXPECT_TRUE (values.clockDivisionsNamedRow);
    // Without NoteLayers the older mappings are read: row 7 is out of range and dropped, and of
    // the two mappings for row 0 the later, note 36, wins.
    EXPECT_EQ (values.legacyNoteMappings, (std::map<int, int> { { 0, 36 } }));
}

TEST (HostStateDocumentReading, IntegersBeyondTheIntRangeSaturateInsteadOfWrapping)
{
    // 4294967296 + n would wrap round to n: a valid row, channel or library index.
    ReadValues values;
    ASSERT_TRUE (read (wrap ("<PimbraState selectedPatternIndex=\"4294967299\" octaveOffset=\"-4294967297\" "
                             "selectedSongSlotIndex=\"99999999999999999999999\">"
                             "<NoteLayers><Instrument id=\"4294967296\" flags=\"1\"/></NoteLayers>"
                             "<MidiChannels><Channel instrument=\"4294967297\" channel=\"4294967298\"/>"
                             "<Channel instrument=\"2\" channel=\"4294967299\"/></MidiChannels>"
                             "<SongChain><Step patternIndex=\"4294967299\"/></SongChain></PimbraState>"),
                       values));

    // 4294967299 saturates to INT_MAX rather than wrapping to 3, and -4294967297 saturates to
    // INT_MIN rather than wrapping to -1.
    EXPECT_EQ (values.selectedPatternIndex, std::numeric_limits<int>::max());
    EXPECT_EQ (values.octaveOffset, std::numeric_limits<int>::min());
    EXPECT_EQ (values.selectedSongSlotIndex, std::numeric_limits<int>::max());
    // Row 4294967296 saturates to INT_MAX, which is no row, so its mask is dropped; wrapped, it
    // would have been row 0.
    EXPECT_TRUE (values.noteLayerMasks->empty());
    // Wrapped, the first entry would be row 1 on channel 2 and the second row 2 on channel 3;
    // saturated, each row or channel is out of range and both entries drop.
    EXPECT_TRUE (values.channelMap.empty());
    EXPECT_EQ (values.stepPatternIndices, std::vector<int> { std::numeric_limits<int>::max() });
}

TEST (HostStateDocumentReading, OlderGrooveAttributesAreReadOnlyWithoutTheParameterTree)
{
    ReadValues values;
    ASSERT_TRUE (
        read (wrap ("<PimbraState humanize=\"0.5\" analogueDrift=\"0.25\" chaos=\"abc\" drift=\"0.9\"/>"), values));
    // Each older groove attribute reads as a number: analogueDrift, not drift, fills legacyDrift,
    // and chaos "abc" reads as 0.
    EXPECT_EQ (values.legacyHumanize, 0.5);
    EXPECT_EQ (values.legacyDrift, 0.25);
    EXPECT_EQ (values.legacyChaos, 0.0);

    // With a parameter tree present the older attributes are ignored, although humanize is still
    // on the root.
    ASSERT_TRUE (read (wrap ("<PimbraState humanize=\"0.5\"><PimbraAPVTS/></PimbraState>"), values));
    EXPECT_FALSE (values.legacyHumanize.has_value());
    EXPECT_TRUE (values.parameterState.isValid());
}

TEST (HostStateDocumentReading, ParameterTreeKeepsOnlyUsableParameters)
{
    ReadValues values;
    ASSERT_TRUE (read (wrap ("<PimbraState><PimbraAPVTS extra=\"kept\">"
                             "<PARAM id=\"humanize\" value=\"0.25\"/><PARAM id=\"drift\" value=\"nan\"/>"
                             "<PARAM id=\"chaos\"/><PARAM value=\"1\"/><OTHER id=\"speed\" value=\"1\"/>"
                             "<PARAM id=\"speed\" value=\"3\"><PARAM id=\"nested\" value=\"1\"/></PARAM>"
                             "<PARAM id=\"swing\" value=\" 0.5&#9;&#9;&#9;&#9;&#9;&#9;&#9;&#9;&#9;\"/>"
                             "</PimbraAPVTS></PimbraState>"),
                       values));

    const auto& tree = values.parameterState;
    ASSERT_TRUE (tree.isValid());
    // Properties of the tree element itself are kept.
    EXPECT_EQ (tree.getProperty ("extra").toString(), "kept");

    // (id, value) per kept child; a value that is no finite number is left out, as a missing one is, and a
    // kept one is the number it reads as, without the blanks around it that a save would write back escaped.
    std::vector<std::pair<juce::String, juce::String>> kept;
    for (const auto& child : tree)
        kept.emplace_back (child.getProperty ("id").toString(),
                           child.hasProperty ("value") ? child.getProperty ("value").toString() : "(none)");

    // Traced: the PARAM without an id and the OTHER element are dropped; drift's "nan" and chaos's
    // missing value both leave a child without a value; speed's nested PARAM is removed; swing's
    // blank and tabs are trimmed away.
    const std::vector<std::pair<juce::String, juce::String>> expected { { "humanize", "0.25" },
                                                                        { "drift", "(none)" },
                                                                        { "chaos", "(none)" },
                                                                        { "speed", juce::var (3.0).toString() },
                                                                        { "swing", "0.5" } };
    EXPECT_EQ (kept, expected);
    // Child 3 is speed, whose nested PARAM is not kept.
    EXPECT_EQ (tree.getChild (3).getNumChildren(), 0);
}

TEST (HostStateDocumentReading, ParameterTreePropertiesKeepToTheirRoom)
{
    // "extra" and "kept" take nine bytes, "pad" three, and each letter of its value one.
    constexpr auto room = (int) HostStateDocument::maxParameterTreePropertyBytes;

    struct Case
    {
        const char* what;
        int padLetters;
        const char* padQuotes; // written six bytes each
        bool padKept;
    };

    // Worked: with padLetters at room - 12 the count is 9 + 3 + (room - 12) = room exactly, and
    // room - 11 is one past. With five quotes at six bytes each, room - 42 letters give 9 + 3 + 30
    // + room - 42 = room, and room - 41 is one past.
    const std::vector<Case> cases {
        { "filling the room", room - 12, "", true },
        { "one byte past the room", room - 11, "", false },
        { "the room filled by its escapes", room - 12 - 30, "\"\"\"\"\"", true },
        { "one byte past the room by its escapes", room - 12 - 29, "\"\"\"\"\"", false },
    };

    for (const auto& c : cases)
    {
        juce::XmlElement root ("PimbraState");
        auto* tree = root.createNewChildElement ("PimbraAPVTS");
        tree->setAttribute ("extra", "kept");
        tree->setAttribute ("pad", juce::String (c.padQuotes) + juce::String::repeatedString ("a", c.padLetters));
        tree->setAttribute ("after", "1");
        juce::MemoryBlock chunk;
        // The chunk comes from a built element, so the quotes in pad reach it escaped by the
        // framework's writer, as they would in a save.
        juce::AudioProcessor::copyXmlToBinary (root, chunk);

        ReadValues values;
        ASSERT_TRUE (read (chunk, values)) << c.what;
        EXPECT_EQ (values.parameterState.getProperty ("extra").toString(), "kept") << c.what;
        EXPECT_EQ (values.parameterState.hasProperty ("pad"), c.padKept) << c.what;
        // What follows a property that does not fit is not kept either: the room is taken in order.
        EXPECT_FALSE (values.parameterState.hasProperty ("after")) << c.what;
    }
}

TEST (HostStateDocumentReading, ParameterTreeElementNameIgnoresCase)
{
    ReadValues values;
    // Lower-case tree and child names; the read is expected to give back the types PimbraAPVTS and
    // PARAM as written by the plugin.
    ASSERT_TRUE (read (wrap ("<PimbraState humanize=\"0.9\"><pimbraapvts><param id=\"humanize\" value=\"0.25\"/>"
                             "</pimbraapvts></PimbraState>"),
                       values));

    ASSERT_TRUE (values.parameterState.isValid());
    EXPECT_TRUE (values.parameterState.hasType ("PimbraAPVTS"));
    ASSERT_EQ (values.parameterState.getNumChildren(), 1);
    EXPECT_TRUE (values.parameterState.getChild (0).hasType ("PARAM"));
    EXPECT_EQ ((double) values.parameterState.getChild (0).getProperty ("value"), 0.25);
    // The lower-case tree still counts as a parameter tree, so humanize on the root is ignored.
    EXPECT_FALSE (values.legacyHumanize.has_value());
}

TEST (HostStateDocumentReading, OlderChainFromStepsLooksAtSixteenChildren)
{
    juce::String steps;
    // Twenty steps: the first two use index 3 and the rest their own position, so the sixteenth
    // step holds 15; an empty Step follows them.
    for (int i = 0; i < 20; ++i)
        steps << "<Step patternIndex=\"" << (i < 2 ? 3 : i) << "\"/>";

    ReadValues values;
    ASSERT_TRUE (read (wrap ("<PimbraState><SongChain>" + steps + "<Step/></SongChain></PimbraState>"), values));
    EXPECT_TRUE (values.chainFromSteps);
    // Only the first sixteen Step children are read, so the indices 16 to 19 and the empty Step
    // are never seen.
    ASSERT_EQ (values.stepPatternIndices.size(), 16u);
    EXPECT_EQ (values.stepPatternIndices.front(), 3);
    EXPECT_EQ (values.stepPatternIndices.back(), 15);
}

namespace
{
// Ten library patterns, "Lib 0" to "Lib 9", so valid library indices run from 0 to 9.
std::vector<Pimbra::PatternData> makeLibrary()
{
    std::vector<Pimbra::PatternData> library;
    for (int i = 0; i < 10; ++i)
        library.push_back (pattern ("Lib " + std::to_string (i), "x"));
    return library;
}
} // namespace

TEST (HostStateRestoredProject, OlderChainOfLibraryPatternsSkipsRepeatsAndBadIndices)
{
    ReadValues values;
    values.selectedSection = "Groove";
    values.chainFromSteps = true;
    // Traced: 3 gives Lib 3; the repeated 3 is skipped; 5 gives Lib 5; 99 and -1 are out of range;
    // the next 5 repeats the last kept index and is skipped; the final 3 gives Lib 3 again.
    values.stepPatternIndices = { 3, 3, 5, 99, -1, 5, 3 };

    int slot = 2;
    const auto project =
        HostStateDocument::makeRestoredProject (values, makeLibrary(), pattern ("Fallback", "x"), slot);

    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Groove");
    // The section made from older steps is expected to take speed 2.
    EXPECT_EQ (project.sections[0].speed, 2);
    std::vector<std::string> names;
    for (const auto& p : project.sections[0].sequence)
        names.push_back (p.name);
    EXPECT_EQ (names, (std::vector<std::string> { "Lib 3", "Lib 5", "Lib 3" }));
    // Slot 2 lies inside the three-pattern chain, so it is kept.
    EXPECT_EQ (slot, 2);
}

TEST (HostStateRestoredProject, NoChainGivesOneSectionOfTheFallback)
{
    ReadValues values;
    const auto library = makeLibrary();
    const auto fallback =
        HostStateDocument::makeFallbackChainPattern (std::nullopt, library, 7, pattern ("Current", "x"));
    // With no live pattern, index 7 picks the library pattern Lib 7.
    EXPECT_EQ (fallback.name, "Lib 7");

    int slot = 5;
    const auto project = HostStateDocument::makeRestoredProject (values, library, fallback, slot);
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.sections[0].sequence, std::vector<Pimbra::PatternData> { fallback });
    // Slot 5 lies outside the one-pattern chain, so it is reset to 0.
    EXPECT_EQ (slot, 0);
}

TEST (HostStateRestoredProject, FallbackPatternPrefersTheRestoredLivePattern)
{
    Pimbra::PatternData unnamed;
    unnamed.instruments[1] = "x";
    const auto fromLive =
        HostStateDocument::makeFallbackChainPattern (unnamed, makeLibrary(), 7, pattern ("Current", "x"));
    // An unnamed live pattern is used before the library and is named "Init" in "Basic Patterns",
    // keeping its rows.
    EXPECT_EQ (fromLive.name, "Init");
    EXPECT_EQ (fromLive.section, "Basic Patterns");
    EXPECT_EQ (fromLive.instruments, unnamed.instruments);

    // Index 10 is past the ten-pattern library, so the current pattern is used.
    EXPECT_EQ (
        HostStateDocument::makeFallbackChainPattern (std::nullopt, makeLibrary(), 10, pattern ("Current", "x")).name,
        "Current");
}

TEST (HostStateRestoredProject, BlankNamesAndEmptyChainsAreRepaired)
{
    ReadValues values;
    values.project = twoSections();
    values.project->sections[0].name = "Init";
    values.project->sections[1].name = "   ";
    values.project->sections[1].sequence.clear();

    int slot = 0;
    const auto fallback = pattern ("Fallback", "x");
    const auto project = HostStateDocument::makeRestoredProject (values, {}, fallback, slot);

    // Both the name "Init" and a name of only spaces are replaced by "Section n", n being the
    // section's position counted from 1.
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.sections[1].name, "Section 2");
    // The emptied chain of the second section gets the fallback pattern; the first keeps its own.
    EXPECT_EQ (project.sections[1].sequence, std::vector<Pimbra::PatternData> { fallback });
    EXPECT_EQ (project.activeSectionIndex, 1);
}

TEST (HostStateDocumentReading, HugeProjectsKeepTheirFirstSections)
{
    juce::String sections;
    // maxRestoredSections + 10 sections, each with an empty sequence.
    for (int i = 0; i < HostStateDocument::maxRestoredSections + 10; ++i)
        sections << (i > 0 ? "," : "") << "{\"sequence\": []}";

    juce::XmlElement root ("PimbraState");
    root.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", "{\"activeSectionIndex\": 999, \"sections\": [" + sections + "]}");
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);

    ReadValues values;
    ASSERT_TRUE (read (chunk, values));
    ASSERT_TRUE (values.project.has_value());
    EXPECT_EQ ((int) values.project->sections.size(), HostStateDocument::maxRestoredSections);
    // The sections past the limit are dropped, and the active index of 999 is clamped to the last
    // kept section.
    EXPECT_EQ (values.project->activeSectionIndex, HostStateDocument::maxRestoredSections - 1);
}

TEST (HostStateDocumentReading, InvalidUtf8AnywhereIsRefusedWithoutChanges)
{
    // The framework's reader steps over an invalid byte differently from a byte-wise check, so a chunk with
    // one could hide nesting that overflows its stack, or make it read past the end.
    std::string hiddenNesting = "<PimbraState>";

    for (int i = 0; i < 50000; ++i)
        hiddenNesting += "<a>\xff</a>";

    hiddenNesting += "</PimbraState>";

    // The payload case puts its invalid byte inside an attribute, so the whole chunk is refused
    // rather than only that payload counted missing as a bad payload is; a lone byte-order mark
    // leaves no document at all.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "nesting hidden behind 0xFF", hiddenNesting },
        { "element text", "<PimbraState selectedSection=\"A\">\xff</PimbraState>" },
        { "attribute value", "<PimbraState selectedSection=\"\xff\"/>" },
        { "instruction", "<?\xff?><PimbraState selectedSection=\"A\"/>" },
        { "after the root", "<PimbraState selectedSection=\"A\"/>\xff" },
        { "lone lead byte at the end", "<PimbraState selectedSection=\"A\"/>\xc0" },
        { "payload",
          "<PimbraState><LivePattern jsonPayload=\"[&quot;\xff&quot;" + std::string (100000, '[')
              + "\"/></PimbraState>" },
        { "only a byte-order mark", "\xef\xbb\xbf" },
    };

    ReadValues valid;
    // A valid two-byte UTF-8 letter reads back, so a refusal below comes from invalid bytes, not
    // from any byte above ASCII.
    ASSERT_TRUE (read (wrapBytes ("<PimbraState selectedSection=\"caf\xc3\xa9\"/>"), valid));
    EXPECT_EQ (valid.selectedSection, juce::String::fromUTF8 ("caf\xc3\xa9"));

    for (const auto& [name, bytes] : cases)
    {
        ReadValues values;
        values.selectedSection = "untouched";
        EXPECT_FALSE (read (wrapBytes (bytes), values)) << name;
        EXPECT_EQ (values.selectedSection, "untouched") << name;
    }
}

TEST (HostStateRestoredProject, OlderSelectedSectionNameIsTrimmedAsAProjectsNamesAre)
{
    ReadValues values;
    // The state has no SectionedProject, so the restore names its one section from
    // selectedSection, which has spaces on both sides.
    ASSERT_TRUE (read (wrapRaw ("<PimbraState selectedSection=\"  Verse \"><SongChain/></PimbraState>"), values));

    int slot = 0;
    const auto project = HostStateDocument::makeRestoredProject (values, {}, pattern ("F", "x"), slot);
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Verse");

    // What the restored project saves reads back to the same project.
    SongMode::SectionedProject reread;
    juce::String error;
    // Parsing the restored project's JSON must give an equal project, so the trimmed name is
    // already the form a reread produces.
    ASSERT_TRUE (reread.parseJson (project.toJson (true), error)) << error;
    EXPECT_EQ (reread, project);
}

namespace
{
/** The object text with a "pad" member of zeros added, so that it holds exactly this many values. */
juce::String withValues (const juce::String& objectText, int values)
{
    // Counts the values already in the text; the pad array adds one value for itself and one per
    // zero, hence values - base - 1 zeros. Example: base 10 and values 13 give two zeros, "[0,0]",
    // adding 3.
    const auto base = Pimbra::measureJsonText (objectText);
    const auto zeros = values - base->values - 1;
    // With zeros at 0, repeatedString gets -1 and gives nothing, leaving "[]", which still adds
    // its one value.
    return objectText.dropLastCharacters (1) + ", \"pad\": [" + juce::String::repeatedString ("0,", zeros - 1)
           + (zeros > 0 ? "0" : "") + "]}";
}

/** The object text with a "padText" member added, so that it takes exactly this many bytes as the state's
    XML writes it. */
juce::String withBytes (const juce::String& objectText, size_t bytes)
{
    // The object text and an empty padText member as the writer escapes them; each letter then
    // adds one written byte, so bytes - fixedPart letters bring the total to bytes. The closing
    // brace only moves to the end, so it is counted once.
    const auto fixedPart = HostStateDocument::writtenXmlAttributeBytes (objectText)
                           + HostStateDocument::writtenXmlAttributeBytes (", \"padText\": \"\"");
    return objectText.dropLastCharacters (1) + ", \"padText\": \""
           + juce::String::repeatedString ("a", (int) (bytes - fixedPart)) + "\"}";
}

// Small valid payloads of each shape: a one-section project, a pattern, and a chain.
const juce::String projectText = "{\"activeSectionIndex\": 0, \"sections\": [{\"name\": \"S\", \"sequence\": "
                                 "[{\"name\": \"P\", \"instruments\": {\"BD\": \"x...\"}}]}]}";
const juce::String patternText = "{\"name\": \"Live\", \"instruments\": {\"SN\": \"x.x.\"}}";
const juce::String chainText = "{\"sequence\": [{\"name\": \"C\", \"instruments\": {\"CH\": \"xxxx\"}}]}";

/** A dirty state with these payloads (an empty text leaves the element out). */
juce::MemoryBlock stateWith (const juce::String& project,
                             const juce::String& live,
                             const juce::String& fill,
                             const juce::String& chain,
                             const juce::String& baseline)
{
    juce::XmlElement root ("PimbraState");
    root.setAttribute ("patternBufferDirty", "1");

    // The document order here is live, baseline, fill, project, chain; the budget cases show the
    // project is read first regardless, since a project of the whole budget leaves nothing for the
    // live pattern written before it.
    for (const auto& [tag, text] : { std::pair<const char*, juce::String> { "LivePattern", live },
                                     { "DirtyProjectBaseline", baseline },
                                     { "FillBasePattern", fill },
                                     { "SectionedProject", project },
                                     { "SongChain", chain } })
        if (text.isNotEmpty())
            root.createNewChildElement (tag)->setAttribute ("jsonPayload", text);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}
} // namespace

TEST (HostStateDocumentReading, PayloadsShareOneBudgetAndThoseBeyondItAreMissing)
{
    constexpr auto budget = HostStateDocument::maxPayloadValues;
    constexpr auto bytes = HostStateDocument::maxPayloadBytes;

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        bool project, live, fill, chain, baseline; // read
    };

    // Traced: budget/2 + budget/8 + budget/8 + budget/4 = budget exactly, so all fit; one more
    // value drops only the baseline, which is counted after the others. The chain is read only
    // when the project is missing. For bytes, the last case's project text is within the budget
    // but its escaped quotes carry it one written byte past, so it is missing and the live pattern
    // fits.
    const std::vector<Case> cases {
        { "all together exactly at the value budget",
          stateWith (withValues (projectText, budget / 2),
                     withValues (patternText, budget / 8),
                     withValues (patternText, budget / 8),
                     chainText,
                     withValues (projectText, budget / 4)),
          true,
          true,
          true,
          false,
          true },
        { "the baseline one value past what the others left",
          stateWith (withValues (projectText, budget / 2),
                     withValues (patternText, budget / 8),
                     withValues (patternText, budget / 8),
                     chainText,
                     withValues (projectText, budget / 4 + 1)),
          true,
          true,
          true,
          false,
          false },
        { "a project of the whole budget leaves nothing for the rest",
          stateWith (withValues (projectText, budget), patternText, patternText, chainText, projectText),
          true,
          false,
          false,
          false,
          false },
        { "every payload at the budget: only the project is read",
          stateWith (withValues (projectText, budget),
                     withValues (patternText, budget),
                     withValues (patternText, budget),
                     withValues (chainText, budget),
                     withValues (projectText, budget)),
          true,
          false,
          false,
          false,
          false },
        { "a project past the budget is missing, and the chain is read in its place",
          stateWith (withValues (projectText, budget + 1), patternText, patternText, chainText, projectText),
          false,
          true,
          true,
          true,
          true },
        { "a project of the whole byte budget leaves no bytes for the live pattern",
          stateWith (withBytes (projectText, bytes), patternText, {}, {}, {}),
          true,
          false,
          false,
          false,
          false },
        { "the live pattern fits in the bytes the project left",
          stateWith (withBytes (projectText, bytes - HostStateDocument::writtenXmlAttributeBytes (patternText)),
                     patternText,
                     {},
                     {},
                     {}),
          true,
          true,
          false,
          false,
          false },
        { "the live pattern one written byte past what the project left: its escapes count",
          stateWith (withBytes (projectText, bytes - HostStateDocument::writtenXmlAttributeBytes (patternText) + 1),
                     patternText,
                     {},
                     {},
                     {}),
          true,
          false,
          false,
          false,
          false },
        { "a project whose text is within the budget but not as written is missing",
          stateWith (withBytes (projectText, bytes + 1), patternText, {}, {}, {}),
          false,
          true,
          false,
          false,
          false },
    };

    for (const auto& c : cases)
    {
        ReadValues values;
        ASSERT_TRUE (read (c.chunk, values)) << c.what;
        EXPECT_EQ (values.project.has_value(), c.project) << c.what;
        EXPECT_EQ (values.livePattern.has_value(), c.live) << c.what;
        EXPECT_EQ (values.fillBasePattern.has_value(), c.fill) << c.what;
        EXPECT_EQ (values.chain.has_value(), c.chain) << c.what;
        EXPECT_EQ (values.stagedProjectBaseline.has_value(), c.baseline) << c.what;
        // Each case is a dirty state, so the flag must read back true whatever was dropped.
        EXPECT_TRUE (values.patternBufferDirty) << c.what;
    }
}

TEST (HostStateDocumentWriting, PayloadBytesAreCountedAsTheXmlWriterWritesThem)
{
    // Every ASCII character alone and in company, characters beyond ASCII of each UTF-8 length, and JSON as
    // the writer makes it: the count must be what the framework writes between the attribute's quotes.
    std::vector<juce::String> texts;

    // Each ASCII code from 1 to 127 on both sides of a letter, so characters that the writer
    // escapes are counted alone and beside others.
    for (juce::juce_wchar c = 1; c < 128; ++c)
        texts.push_back (juce::String::charToString (c) + "a" + juce::String::charToString (c));

    // Two sequences of each UTF-8 length from two to four bytes.
    for (const auto* utf8 :
         { "\xc3\xa9", "\xdf\xbf", "\xe2\x82\xac", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf" })
        texts.push_back ("x" + juce::String::fromUTF8 (utf8) + "y");

    texts.push_back (HostStateDocument::makeDocument (fullValues())
                         ->getChildByName ("SectionedProject")
                         ->getStringAttribute ("jsonPayload"));
    // JSON holding an escaped quote, the XML special characters, a newline escape, a tab and a
    // trailing CR LF.
    texts.push_back ("{\"name\": \"\\\"<&>'\\n\t^`\"}\r\n");

    for (const auto& text : texts)
    {
        juce::XmlElement element ("E");
        element.setAttribute ("a", text);
        const auto written = element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        const auto around = juce::String ("<E a=\"\"/>").getNumBytesAsUTF8();
        // The expected count is the framework's own single-line output less the 9 bytes of the
        // empty element around the value.
        EXPECT_EQ (HostStateDocument::writtenXmlAttributeBytes (text), written.getNumBytesAsUTF8() - around) << text;

        // A writer's text measured as its bytes, before it is ever a string, counts the same.
        const auto* utf8 = text.toRawUTF8();
        const auto numBytes = std::strlen (utf8);
        EXPECT_EQ (HostStateDocument::writtenXmlAttributeBytes (utf8, numBytes),
                   HostStateDocument::writtenXmlAttributeBytes (text))
            << text;
        const auto measured = HostStateDocument::PayloadBudget::measure (text);
        const auto measuredAsBytes = HostStateDocument::PayloadBudget::measure (utf8, numBytes);
        // measure must agree for a String and for its raw UTF-8 bytes, both on whether it gives a
        // result and on the counts.
        ASSERT_EQ (measuredAsBytes.has_value(), measured.has_value()) << text;

        if (measured.has_value())
        {
            EXPECT_EQ (measuredAsBytes->bytes, measured->bytes) << text;
            EXPECT_EQ (measuredAsBytes->values, measured->values) << text;
        }
    }

    // The count stops once it passes its limit, and says so with a result above the limit.
    const auto quotes = juce::String::repeatedString ("\"", 1000);

    // 1000 quotes at six written bytes each make 6000; a limit below that stops the count, whose
    // result then exceeds the limit by at most one quote's six bytes.
    for (const size_t limit : { (size_t) 0, (size_t) 5, (size_t) 6, (size_t) 2999, (size_t) 5999 })
    {
        const auto counted = HostStateDocument::writtenXmlAttributeBytes (quotes, limit);
        EXPECT_GT (counted, limit);
        EXPECT_LE (counted, limit + 6);
    }

    // At a limit equal to the full 6000 the count is exact.
    EXPECT_EQ (HostStateDocument::writtenXmlAttributeBytes (quotes, 6000), 6000u);
}

namespace
{
/** A pattern at the bounds of its note layers: 128 notes on each of the six rows. */
Pimbra::PatternData layeredPattern (const std::string& name)
{
    auto layered = pattern (name, "x.x.x.x.x.x.x.x.");

    // Note numbers from 0 upward fill each of the six rows to the per-row layer limit.
    for (int row = 0; row < 6; ++row)
        for (int note = 0; note < Pimbra::PatternLimits::maxNoteLayersPerRow; ++note)
            layered.note_layers[row].push_back (note);

    return layered;
}

/** Sections of sixteen layered patterns each; about 13,000 values apiece when saved. */
SongMode::SectionedProject layeredProject (int sections)
{
    SongMode::SectionedProject project;

    for (int i = 0; i < sections; ++i)
    {
        SongMode::Section section;
        section.name = "Part " + juce::String (i + 1);

        for (int slot = 0; slot < 16; ++slot)
            section.sequence.push_back (layeredPattern ("P" + std::to_string (i) + "." + std::to_string (slot)));

        project.sections.push_back (section);
    }

    return project;
}

/** The payloads of a document together, as the reader counts them. */
bool payloadsFitTogether (const juce::XmlElement& document)
{
    // One budget taken by each payload in document order, as the reader counts them; a failed take
    // means the reader would count that payload as missing.
    HostStateDocument::PayloadBudget budget;

    for (const auto* child : document.getChildIterator())
        if (child->hasAttribute ("jsonPayload") && ! budget.take (child->getStringAttribute ("jsonPayload")))
            return false;

    return true;
}
} // namespace

TEST (HostStateDocumentWriting, SavesKeepWithinThePayloadBudgetAsARestoreWouldReadThem)
{
    struct Case
    {
        const char* what;
        int sections, activeSection, baselineSections;
        bool projectWhole, baselineKept;
    };

    // A section of layered patterns takes about a fifth of the budget, and its chain as much again.
    const std::vector<Case> cases {
        { "a song that fits is written as it is", 2, 1, 1, true, true },
        { "a Revert target that does not fit beside the project is left out", 3, 0, 3, true, false },
        { "a project past the budget keeps its first sections", 12, 0, 0, false, false },
        { "the active section cut away: the last kept section becomes active", 12, 9, 0, false, false },
        { "a cut project leaves no room for its Revert target", 12, 0, 1, false, false },
    };

    // Slot 20 is outside every sixteen-pattern chain, so whether it is reset to 0 shows whether
    // the project was cut.
    constexpr int slotOutsideEveryChain = 20;

    for (const auto& c : cases)
    {
        auto values = fullValues();
        values.project = layeredProject (c.sections);
        values.project.activeSectionIndex = c.activeSection;
        values.activeChain = values.project.sections[(size_t) c.activeSection].sequence;
        values.selectedSection = values.project.sections[(size_t) c.activeSection].name;
        values.selectedSongSlotIndex = slotOutsideEveryChain;
        // fullValues' baseline is dropped so that each case decides alone whether there is one.
        values.stagedProjectBaseline.reset();

        if (c.baselineSections > 0)
            values.stagedProjectBaseline = layeredProject (c.baselineSections);

        auto trimmed = values;
        // Trims a copy in place, so the untrimmed values stay for comparison.
        HostStateDocument::keepWithinBudget (trimmed);
        const auto kept = (int) trimmed.project.sections.size();

        EXPECT_TRUE (HostStateDocument::savesWithinBudget (trimmed)) << c.what;
        // The untrimmed state saves within the budget only when nothing had to be cut.
        EXPECT_EQ (HostStateDocument::savesWithinBudget (values), c.projectWhole && c.baselineKept) << c.what;
        EXPECT_EQ (trimmed.stagedProjectBaseline.has_value(), c.baselineKept) << c.what;
        EXPECT_EQ (trimmed.livePattern, values.livePattern) << c.what;

        if (values.stagedProjectBaseline.has_value() && ! trimmed.stagedProjectBaseline.has_value())
        {
            // The Revert target goes only when it would not fit beside what was kept.
            auto withBaseline = trimmed;
            withBaseline.stagedProjectBaseline = values.stagedProjectBaseline;
            EXPECT_FALSE (HostStateDocument::savesWithinBudget (withBaseline)) << c.what;
        }
        EXPECT_EQ (trimmed.fillBasePattern, values.fillBasePattern) << c.what;

        if (c.projectWhole)
        {
            EXPECT_EQ (kept, c.sections) << c.what;
        }
        else
        {
            // The most leading sections that fit: one more would not.
            ASSERT_GE (kept, 1) << c.what;
            ASSERT_LT (kept, c.sections) << c.what;
            auto oneMore = trimmed;
            oneMore.project.sections.push_back (values.project.sections[(size_t) kept]);
            // Adding back the next section, with the active index clamped into the grown project,
            // must go over the budget, so the trim kept as many leading sections as fit.
            oneMore.project.activeSectionIndex = juce::jmin (c.activeSection, kept);
            oneMore.activeChain = oneMore.project.sections[(size_t) oneMore.project.activeSectionIndex].sequence;
            EXPECT_FALSE (HostStateDocument::savesWithinBudget (oneMore)) << c.what;
        }

        for (size_t i = 0; i < (size_t) kept; ++i)
            EXPECT_EQ (trimmed.project.sections[i], values.project.sections[i]) << c.what;

        // When the active section was cut away, as with active section 9, the last kept section
        // becomes active, and the chain and selected name follow it.
        const auto activeIndex = juce::jmin (c.activeSection, kept - 1);
        EXPECT_EQ (trimmed.project.activeSectionIndex, activeIndex) << c.what;
        EXPECT_EQ (trimmed.activeChain, trimmed.project.sections[(size_t) activeIndex].sequence) << c.what;
        EXPECT_EQ (trimmed.selectedSection, trimmed.project.sections[(size_t) activeIndex].name) << c.what;
        // The slot index is reset to 0 only when sections were cut.
        EXPECT_EQ (trimmed.selectedSongSlotIndex, c.projectWhole ? slotOutsideEveryChain : 0) << c.what;

        // The document the writer makes is the trimmed one, and every payload of it is read back.
        const auto document = HostStateDocument::makeDocument (values);
        EXPECT_TRUE (payloadsFitTogether (*document)) << c.what;
        ReadValues readBack;
        ASSERT_TRUE (read (HostStateDocument::makeChunk (values), readBack)) << c.what;
        ASSERT_TRUE (readBack.project.has_value()) << c.what;
        EXPECT_EQ ((int) readBack.project->sections.size(), kept) << c.what;
        EXPECT_TRUE (readBack.livePattern.has_value()) << c.what;
        EXPECT_TRUE (readBack.fillBasePattern.has_value()) << c.what;
        EXPECT_EQ (readBack.stagedProjectBaseline.has_value(), c.baselineKept) << c.what;
        EXPECT_EQ (readBack.selectedSection, trimmed.selectedSection) << c.what;
    }
}

TEST (HostStateDocumentSlotOrigins, WrittenWithTheBaselineAndReadBackWhereTheyAreWhole)
{
    auto values = fullValues();
    // Each origin holds four small indices; both are written with the baseline because the state
    // is dirty.
    values.slotOrigins = { { 0, 0, 0, 0 }, { 1, 1, 0, 0 } };
    ReadValues roundTrip;
    ASSERT_TRUE (read (HostStateDocument::makeChunk (values), roundTrip));
    ASSERT_TRUE (roundTrip.slotOrigins.has_value());
    EXPECT_EQ (*roundTrip.slotOrigins, values.slotOrigins);

    // Not staged: neither baseline nor origins are written.
    values.patternBufferDirty = false;
    EXPECT_EQ (HostStateDocument::makeDocument (values)->getChildByName ("SlotOrigins"), nullptr);

    // Entries that are not four small indices are skipped; a state without the element has none at all.
    ReadValues mixed;
    ASSERT_TRUE (read (wrap ("<PimbraState patternBufferDirty=\"1\"><DirtyProjectBaseline jsonPayload=\""
                             + juce::String (twoSections().toJson (true)).replace ("\"", "&quot;")
                             + "\"/><SlotOrigins slots=\"0.1=1.0 x.1=0.0 0.2=1 -1.0=0.0 1.0=0.0\"/></PimbraState>"),
                       mixed));
    ASSERT_TRUE (mixed.slotOrigins.has_value());
    // Traced: "0.1=1.0" and "1.0=0.0" are whole; "x.1=0.0" is not a number, "0.2=1" has three
    // indices, and "-1.0=0.0" is negative, so those three are skipped.
    EXPECT_EQ (*mixed.slotOrigins, (std::vector<SlotOrigin> { { 0, 1, 1, 0 }, { 1, 0, 0, 0 } }));

    ReadValues older;
    ASSERT_TRUE (
        read (wrap ("<PimbraState patternBufferDirty=\"1\"><DirtyProjectBaseline jsonPayload=\""
                    + juce::String (twoSections().toJson (true)).replace ("\"", "&quot;") + "\"/></PimbraState>"),
              older));
    ASSERT_TRUE (older.stagedProjectBaseline.has_value());
    // Without a SlotOrigins element the origins are absent, not an empty list.
    EXPECT_FALSE (older.slotOrigins.has_value());
}

namespace
{
/** A chunk of the given project, written as it stands (not kept within the budget by the writer), with a
    staged baseline when one is given. */
juce::MemoryBlock chunkOfProject (const SongMode::SectionedProject& project,
                                  const std::optional<SongMode::SectionedProject>& baseline)
{
    juce::XmlElement root ("PimbraState");
    // Dirty only with a baseline, since the reader ignores a baseline in a state that is not
    // dirty.
    root.setAttribute ("patternBufferDirty", baseline.has_value() ? "1" : "0");

    if (baseline.has_value())
        root.createNewChildElement ("DirtyProjectBaseline")->setAttribute ("jsonPayload", baseline->toJson (true));

    // Written straight into the element, so no budget trimming touches the project.
    root.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", project.toJson (true));
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}
} // namespace

// A restore need not write a song's save again to know that it fits: the read's one-by-one measures of the
// project's and the baseline's sections bound their saves. The bound is never below the save's own measure, so a
// song it lets through saves whole; a project whose read had to cut patterns has no bound.
TEST (HostStateDocumentReading, ReadBoundsOfARestoredSaveLetThroughOnlySongsThatSaveWhole)
{
    struct Case
    {
        const char* what;
        int sections, baselineSections;
        bool fitsByBounds;
    };

    // A section of layered patterns takes about a fifth of the budget, and its chain as much again.
    const std::vector<Case> cases {
        { "a small song", 1, 0, true },
        { "a song with its Revert target", 2, 1, true },
        { "a song past the budget with its chain", 5, 0, false },
        { "a Revert target past the budget", 2, 3, false },
    };

    const auto library = makeLibrary();

    for (const auto& c : cases)
    {
        const auto project = layeredProject (c.sections);
        const auto baseline = c.baselineSections > 0 ? std::optional (layeredProject (c.baselineSections))
                                                     : std::optional<SongMode::SectionedProject>();
        ReadValues state;
        ASSERT_TRUE (read (chunkOfProject (project, baseline), state)) << c.what;
        // Reading records projectSaves, the measures of the project's sections that the bound
        // comes from.
        ASSERT_TRUE (state.projectSaves.has_value()) << c.what;

        auto values = fullValues();
        values.fillBasePattern.reset();
        // Dirty only when the read kept a baseline, so the save carries just what was restored.
        values.patternBufferDirty = state.stagedProjectBaseline.has_value();
        values.stagedProjectBaseline = state.stagedProjectBaseline;
        int slot = 0;
        values.project = HostStateDocument::makeRestoredProject (state, library, values.livePattern, slot);
        values.activeChain = values.project.getActiveSection()->sequence;
        ASSERT_TRUE (state.projectSaves.has_value()) << c.what << ": the project is the one read";

        const auto exact = HostStateDocument::PayloadBudget::measure (values.project.toJson (true));
        ASSERT_TRUE (exact.has_value()) << c.what;
        // The read bound must be at least the exact measure of the restored project's JSON, in
        // bytes and in values.
        EXPECT_GE (state.projectSaves->bound.bytes, exact->bytes) << c.what;
        EXPECT_GE (state.projectSaves->bound.values, exact->values) << c.what;

        // The parts of a save besides the project: live pattern, fill base, active chain, and
        // whether a baseline is staged.
        const HostStateDocument::RestoredSaveParts parts { values.livePattern,
                                                           values.fillBasePattern,
                                                           values.activeChain,
                                                           values.stagedProjectBaseline.has_value() };
        const auto fitsByBounds = HostStateDocument::restoredSaveFitsByReadBounds (state, parts);
        EXPECT_EQ (fitsByBounds, c.fitsByBounds) << c.what;

        if (fitsByBounds)
        {
            EXPECT_TRUE (HostStateDocument::savesWithinBudget (values)) << c.what;
            // A song the bounds let through must save whole and need no trim, which
            // keepWithinBudget reports by returning false.
            EXPECT_FALSE (HostStateDocument::keepWithinBudget (values)) << c.what;
        }

        // A cut that goes by the read's measures keeps what one that measures the sections again keeps.
        auto measuredAgain = values;
        auto byReadMeasures = values;
        // Trimming with the read's section measures must return the same result and keep the same
        // project, baseline and chain as trimming that measures again.
        EXPECT_EQ (HostStateDocument::keepWithinBudget (byReadMeasures, &*state.projectSaves),
                   HostStateDocument::keepWithinBudget (measuredAgain))
            << c.what;
        EXPECT_EQ (byReadMeasures.project, measuredAgain.project) << c.what;
        EXPECT_EQ (byReadMeasures.stagedProjectBaseline, measuredAgain.stagedProjectBaseline) << c.what;
        EXPECT_EQ (byReadMeasures.activeChain, measuredAgain.activeChain) << c.what;
    }
}

// A song's save is measured from the measures its read took of its sections, without being written: the measure
// must be the written text's own, or a restore would keep a song its save cuts, or cut one that fits. The songs at
// the budget (`support/HostStateShapes.h`) are cut so, and a project whose active index takes two digits and whose
// names are written as entities checks the text around the sections.
TEST (HostStateDocumentWriting, SongSavesMeasuredFromTheirSectionsMatchTheirWrittenText)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };

    SongMode::SectionedProject twelveSections;

    for (int i = 0; i < 12; ++i)
    {
        SongMode::Section section;
        // Names with a letter beyond ASCII, an ampersand and a less-than sign, so the measure must
        // count their written escapes.
        section.name = juce::String::fromUTF8 ("Teil \xc3\xa9 & <") + juce::String (i);
        section.sequence = { pattern ("A" + std::to_string (i), "x...x...x...x...") };
        twelveSections.sections.push_back (section);
    }

    // Active index 11 takes two digits in the written text.
    twelveSections.activeSectionIndex = 11;

    // The two-section baseline makes this case check baselineSaves as well.
    std::vector<Case> cases { { "twelve sections, the last active", chunkOfProject (twelveSections, twoSections()) } };

    for (int shape = 0; shape <= 4; ++shape)
        cases.push_back ({ "a song at the budget", HostStateShapes::byNumber (shape) });

    const auto library = makeLibrary();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto what = juce::String (cases[i].what) + " (case " + juce::String ((int) i) + ")";
        ReadValues state;
        ASSERT_TRUE (read (cases[i].chunk, state)) << what;

        HostStateDocument::WriteValues values;
        values.patternBufferDirty = state.patternBufferDirty;
        values.stagedProjectBaseline = state.stagedProjectBaseline;
        // With no live pattern read, index -1 names no library pattern, so the empty current
        // pattern is used.
        values.livePattern = HostStateDocument::makeFallbackChainPattern (state.livePattern, library, -1, {});
        int slot = 0;
        values.project = HostStateDocument::makeRestoredProject (state, library, values.livePattern, slot);
        values.activeChain = values.project.getActiveSection()->sequence;
        values.selectedSection = values.project.getActiveSection()->name;
        ASSERT_TRUE (state.projectSaves.has_value()) << what;

        // Combines the per-section measures with the active index into the measure of the whole
        // saved text, which must equal the written JSON's measure exactly, not merely bound it.
        const auto measured = HostStateDocument::projectSaveOf (*state.projectSaves, values.project.activeSectionIndex);
        const auto exact = HostStateDocument::PayloadBudget::measure (values.project.toJson (true));
        ASSERT_TRUE (exact.has_value()) << what;
        EXPECT_EQ (measured.bytes, exact->bytes) << what;
        EXPECT_EQ (measured.values, exact->values) << what;

        if (values.stagedProjectBaseline.has_value())
        {
            ASSERT_TRUE (state.baselineSaves.has_value()) << what;
            const auto baseline = HostStateDocument::projectSaveOf (*state.baselineSaves,
                                                                    values.stagedProjectBaseline->activeSectionIndex);
            const auto exactBaseline =
                HostStateDocument::PayloadBudget::measure (values.stagedProjectBaseline->toJson (true));
            ASSERT_TRUE (exactBaseline.has_value()) << what;
            EXPECT_EQ (baseline.bytes, exactBaseline->bytes) << what;
            EXPECT_EQ (baseline.values, exactBaseline->values) << what;
        }

        // A cut that goes by the read's measures keeps what one that writes and measures the song keeps.
        auto measuredAgain = values;
        auto byReadMeasures = values;
        // Both the project's and, when present, the baseline's read measures are passed, so the
        // cut never writes either song.
        EXPECT_EQ (HostStateDocument::keepWithinBudget (byReadMeasures,
                                                        &*state.projectSaves,
                                                        state.baselineSaves ? &*state.baselineSaves : nullptr),
                   HostStateDocument::keepWithinBudget (measuredAgain))
            << what;
        EXPECT_EQ (byReadMeasures.project, measuredAgain.project) << what;
        EXPECT_EQ (byReadMeasures.stagedProjectBaseline, measuredAgain.stagedProjectBaseline) << what;
        EXPECT_EQ (byReadMeasures.activeChain, measuredAgain.activeChain) << what;
        EXPECT_EQ (byReadMeasures.selectedSection, measuredAgain.selectedSection) << what;
        EXPECT_EQ (byReadMeasures.selectedSongSlotIndex, measuredAgain.selectedSongSlotIndex) << what;
    }
}

// A chunk's text is read where it lies when the wrapper ends it with a zero byte, and copied out of the chunk
// otherwise: each wrapping of one document reads the same, and one whose text holds a zero byte or invalid UTF-8 is
// refused either way.
TEST (HostStateDocumentReading, EveryWrappingOfADocumentReadsTheSame)
{
    const std::string document =
        "<PimbraState selectedSection=\"Vers \xc3\xa9\" octaveOffset=\"-2\"><SectionedProject jsonPayload=\""
        "{&quot;activeSectionIndex&quot;: 0, &quot;sections&quot;: [{&quot;name&quot;: &quot;A&quot;, "
        "&quot;sequence&quot;: [{&quot;name&quot;: &quot;P&quot;}]}]}\"/></PimbraState>";

    // Writes a header value, a stated size, the text, then any trailing bytes, so the stated size
    // and what follows may disagree with the text.
    const auto wrapped = [] (const std::string& text, int stated, const std::string& after)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (stated);
        out.write (text.data(), text.size());
        out.write (after.data(), after.size());
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        bool reads;
    };

    const auto size = (int) document.size();
    const std::string mark = "\xef\xbb\xbf";
    // Traced: a stated size past the chunk's end or bytes past the stated size still read; a
    // byte-order mark counted in the size is allowed; a zero byte inside the stated text or a
    // trailing lone lead byte is refused.
    const std::vector<Case> cases {
        { "ended by a zero byte", wrapped (document, size, std::string (1, '\0')), true },
        { "ending at the chunk's end", wrapped (document, size, {}), true },
        { "followed by more than its stated size", wrapped (document, size, "<x/>"), true },
        { "stated beyond the chunk's end", wrapped (document, size + 100, {}), true },
        { "behind a byte-order mark, ended by a zero byte",
          wrapped (mark + document, size + 3, std::string (1, '\0')),
          true },
        { "behind a byte-order mark, at the chunk's end", wrapped (mark + document, size + 3, {}), true },
        { "holding a zero byte",
          wrapped (document + std::string (1, '\0') + " ", size + 2, std::string (1, '\0')),
          false },
        { "holding invalid UTF-8", wrapped (document + "\xc3", size + 1, std::string (1, '\0')), false },
    };

    for (const auto& c : cases)
    {
        ReadValues state;
        ASSERT_EQ (read (c.chunk, state), c.reads) << c.what;

        if (! c.reads)
            continue;

        // Each accepted wrapping gives the same fields, including the letter beyond ASCII and the
        // negative octave.
        EXPECT_EQ (state.selectedSection, juce::String::fromUTF8 ("Vers \xc3\xa9")) << c.what;
        EXPECT_EQ (state.octaveOffset, -2) << c.what;
        ASSERT_TRUE (state.project.has_value()) << c.what;
        EXPECT_EQ (state.project->sections.front().name, "A") << c.what;
    }
}
