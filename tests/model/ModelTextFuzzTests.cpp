/*
 * Drives the step-row and JSON readers with seeded random input and checks what comes back.
 * Step-row text comes from a small alphabet mixed with stray bytes. JSON trees come from a
 * recursive generator whose member names are drawn from the readers' own vocabulary, and mutate
 * then breaks their text. checkAllReaders feeds one text to the pattern, chain and project readers
 * and checks limits on success. On failure it checks that the record is left as it was, with a
 * known error message. It also checks that one write and read settles each record. Fixed seeds
 * repeat the same inputs on every run, and each loop stops at the first fatal failure.
 */
#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"

#include <gtest/gtest.h>

#include <random>

// Random and hostile input for the readers of step-row text and of pattern, chain and project JSON.
// Every reader must accept anything without crashing, keep its records inside their limits, and a
// record that was written once must read back as itself (the writers produce a fixed point).

namespace
{
using Random = std::mt19937;

// Both bounds are inclusive, as std::uniform_int_distribution draws from lo to hi.
int randomInt (Random& random, int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }

// True with probability 1/n.
bool oneIn (Random& random, int n) { return randomInt (random, 1, n) == 1; }

//==============================================================================
// Step-row text

/** Random bytes may hold cut multi-byte characters: decoded leniently, as a reader of outside bytes must. */
juce::String decodeLeniently (const std::string& bytes)
{
    // Building from a pointer range keeps the bytes as given, malformed sequences included,
    // instead of rejecting them.
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

std::string randomStepText (Random& random)
{
    // Both letter cases, digits, doubled brackets that make nested and unbalanced groups common,
    // and minus, space and tab all appear.
    static const std::string alphabet = ".xXgGaA0123456789[[]]- \t";
    // Most texts are up to 48 characters; one in ten may reach 400, past any row's step count.
    const int length = randomInt (random, 0, oneIn (random, 10) ? 400 : 48);
    std::string text;

    for (int i = 0; i < length; ++i)
    {
        if (oneIn (random, 8))
            text += (char) randomInt (random, 0, 255); // any byte, NUL and multi-byte fragments included
        else
            text += alphabet[(size_t) randomInt (random, 0, (int) alphabet.size() - 1)];
    }

    // One text in ten gets a run of 60 to 300 x characters, more steps than a row holds, inserted
    // at a random place.
    if (oneIn (random, 10))
        text.insert ((size_t) randomInt (random, 0, (int) text.size()),
                     std::string ((size_t) randomInt (random, 60, 300), 'x'));

    return text;
}

Pimbra::StepRow randomStepRow (Random& random)
{
    // Velocities include negatives, values on either side of the 70, 110 and 127 levels a parsed
    // row keeps, and values far out of range.
    static const int velocities[] = { -50, -1, 0, 1, 69, 70, 99, 100, 110, 119, 120, 127, 128, 100000 };
    Pimbra::StepRow row;

    for (int step = 0; step < Pimbra::StepRow::maxSteps; ++step)
    {
        row.velocities[step] = velocities[randomInt (random, 0, (int) std::size (velocities) - 1)];
        // A third of the steps get sub-hits, sometimes up to 100, beyond the per-step maximum a
        // parsed row may hold.
        const int subHits = oneIn (random, 3) ? randomInt (random, 0, oneIn (random, 5) ? 100 : 10) : 0;

        for (int i = 0; i < subHits; ++i)
            row.ratchets[step].push_back (oneIn (random, 2) ? 110 : velocities[randomInt (random, 0, 13)]);
    }

    // One row in five gets a step count from -10 to 100, outside the 16..32 a parsed row keeps.
    row.stepCount = oneIn (random, 5) ? randomInt (random, -10, 100) : randomInt (random, 16, 32);
    return row;
}

/** The limits every parsed row keeps, whatever its text. */
void expectRowWithinLimits (const Pimbra::StepRow& row, const std::string& source)
{
    // Whatever the text, the step count lies in 16..32, and each velocity is one of 0, 70, 110 or
    // 127.
    ASSERT_GE (row.stepCount, 16) << source;
    ASSERT_LE (row.stepCount, 32) << source;

    for (int step = 0; step < Pimbra::StepRow::maxSteps; ++step)
    {
        ASSERT_LE ((int) row.ratchets[step].size(), Pimbra::StepRow::maxSubHitsPerStep) << source;
        ASSERT_TRUE (row.velocities[step] == 0 || row.velocities[step] == 70 || row.velocities[step] == 110
                     || row.velocities[step] == 127)
            << source;

        // Steps past stepCount must be empty, so no hit lingers beyond the row's length.
        if (step >= row.stepCount)
        {
            ASSERT_EQ (row.velocities[step], 0) << source;
            ASSERT_TRUE (row.ratchets[step].empty()) << source;
        }
    }
}

/** Written text only uses the canonical characters, and reading it gives a record that writes the same text. */
void expectWrittenTextIsAFixedPoint (const std::string& written, const std::string& source)
{
    // Written text holds only these characters: no capitals, no 0 or 1, no space, tab or minus.
    ASSERT_EQ (written.find_first_not_of (".xga23456789[]"), std::string::npos) << source;

    const auto reread = Pimbra::stepRowFromText (written);
    expectRowWithinLimits (reread, written);
    // The re-read row must write the same text, and reading that text must give an equal row, so
    // text and row reproduce each other.
    ASSERT_EQ (Pimbra::stepRowToText (reread), written) << source;
    ASSERT_EQ (Pimbra::stepRowFromText (Pimbra::stepRowToText (reread)), reread) << source;
}

TEST (ModelTextFuzz, StepRowTextFromAnyBytesStaysWithinLimitsAndRereadsItself)
{
    // A fixed seed keeps the 20000 cases the same on every run, so a failure can be reproduced.
    Random random (20240611);

    for (int i = 0; i < 20000; ++i)
    {
        const auto text = randomStepText (random);
        const auto row = Pimbra::stepRowFromText (text);
        expectRowWithinLimits (row, text);

        const auto written = Pimbra::stepRowToText (row);
        // Writing a parsed row keeps its step count; this is checked before the stricter
        // fixed-point test.
        ASSERT_EQ (Pimbra::stepRowFromText (written).stepCount, row.stepCount) << text;
        expectWrittenTextIsAFixedPoint (written, text);

        // An ASSERT inside a helper only returns from that helper, so the loop checks
        // HasFatalFailure to stop at the first failure.
        if (HasFatalFailure())
            return;
    }
}

TEST (ModelTextFuzz, StepRowsBuiltInMemoryWriteTextThatSettlesAfterOneRead)
{
    Random random (7);

    for (int i = 0; i < 5000; ++i)
    {
        // An edited row may hold what no text gives (a hit whose first sub-hit is a rest, sub-hits of 105),
        // so its first text need not read back as itself; the row read from that text must.
        const auto written = Pimbra::stepRowToText (randomStepRow (random));
        // Even a row no text could give must write only the canonical characters.
        ASSERT_EQ (written.find_first_not_of (".xga23456789[]"), std::string::npos) << written;

        const auto reread = Pimbra::stepRowFromText (written);
        expectRowWithinLimits (reread, written);
        // The text written from the first re-read must itself be a fixed point.
        expectWrittenTextIsAFixedPoint (Pimbra::stepRowToText (reread), written);

        if (HasFatalFailure())
            return;
    }
}

//==============================================================================
// Pattern, chain and project JSON

const char* const keyVocabulary[] = { "name",
                                      "section",
                                      "tags",
                                      "instruments",
                                      "note_layers",
                                      "note_mappings",
                                      "clock_divisions",
                                      "sequence",
                                      "sections",
                                      "activeSectionIndex",
                                      "speed",
                                      "humanize",
                                      "drift",
                                      "chaos",
                                      "BD",
                                      "SN",
                                      "D1",
                                      "D2",
                                      "CH",
                                      "OH",
                                      "CL",
                                      "HC",
                                      "LT",
                                      "MT",
                                      "LC",
                                      "HT",
                                      "CY",
                                      "RS",
                                      "CB",
                                      "AC",
                                      "SH",
                                      "bd",
                                      " BD",
                                      "x" };

// Declared ahead because randomObject and randomValue call each other.
juce::var randomValue (Random& random, int depth);

juce::var randomScalar (Random& random)
{
    // Numbers sit at and just past limits the records keep, such as 16 and 17 or 127 and 128. The
    // list also has fractions, values beyond 1, ±1e300, and int64 values outside int's range.
    static const juce::var numbers[] = { 0,
                                         1,
                                         2,
                                         -1,
                                         16,
                                         17,
                                         36,
                                         127,
                                         128,
                                         2.5,
                                         -0.5,
                                         1.9,
                                         50,
                                         150,
                                         1e300,
                                         -1e300,
                                         (juce::int64) 9000000000LL,
                                         (juce::int64) -9000000000LL };
    // Texts mix step rows, fraction labels with and without a trailing space, padded names, signed
    // numbers, white space, a multi-byte character and words such as null that stay text.
    static const char* const texts[] = { "",       " ",  "x.x.g.a.", "[xg]", "9[",  "1/16", "1/8T",     "1/16 ", "Init",
                                         " Init ", "40", "+5",       "-7",   "abc", "\t\n", "\xc3\xa9", "null",  "3" };

    switch (randomInt (random, 0, 5))
    {
        case 0:
            return numbers[randomInt (random, 0, (int) std::size (numbers) - 1)];
        case 1:
            return juce::String::fromUTF8 (texts[randomInt (random, 0, (int) std::size (texts) - 1)]);
        case 2:
            return decodeLeniently (randomStepText (random));
        case 3:
            return oneIn (random, 2);
        case 4:
            return juce::var();
        default:
            // The default case gives sevenths between about -143 and 143, which are mostly not
            // whole, such as 3/7.
            return randomInt (random, -1000, 1000) / 7.0;
    }
}

juce::var randomObject (Random& random, int depth)
{
    // The var takes ownership of the new object at once, so the object lives as long as the var.
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    const int members = randomInt (random, 0, 8);

    // Names come from the vocabulary, so duplicates occur and setProperty keeps the last value.
    // Near-miss names such as "bd", " BD" and "x" reach the readers too.
    for (int i = 0; i < members; ++i)
        object->setProperty (keyVocabulary[randomInt (random, 0, (int) std::size (keyVocabulary) - 1)],
                             randomValue (random, depth + 1));

    return result;
}

juce::var randomValue (Random& random, int depth)
{
    // Past depth 5 only scalars are made, which bounds the tree's depth.
    if (depth > 5)
        return randomScalar (random);

    switch (randomInt (random, 0, 3))
    {
        case 0:
            return randomObject (random, depth);
        case 1:
        {
            juce::Array<juce::var> array;
            // Arrays hold up to 4 elements, or up to 20 one time in six.
            const int count = randomInt (random, 0, oneIn (random, 6) ? 20 : 4);

            for (int i = 0; i < count; ++i)
                array.add (oneIn (random, 2) ? randomObject (random, depth + 1) : randomValue (random, depth + 1));

            return array;
        }
        default:
            return randomScalar (random);
    }
}

/** A project-shaped tree: a root with "sections" of section-shaped objects, each holding pattern-shaped objects. */
juce::var randomProjectTree (Random& random)
{
    // Starting at depth 3 keeps the random members of root and sections shallow, while sections
    // and sequence are set in explicitly below.
    auto root = randomObject (random, 3);
    juce::Array<juce::var> sections;
    const int numSections = randomInt (random, 0, 4);

    for (int s = 0; s < numSections; ++s)
    {
        auto section = randomObject (random, 3);
        juce::Array<juce::var> sequence;
        const int numPatterns = randomInt (random, 0, oneIn (random, 4) ? 20 : 3);

        for (int p = 0; p < numPatterns; ++p)
            sequence.add (oneIn (random, 30) ? randomScalar (random) : randomObject (random, 1));

        // One section in 20 has no sequence member.
        if (! oneIn (random, 20))
            section.getDynamicObject()->setProperty ("sequence", sequence);

        sections.add (section);
    }

    // These calls replace any random sections or sequence member, so every tree has the project's
    // shape. The root's sequence copies the first section's, so the same text also reads as a
    // chain.
    root.getDynamicObject()->setProperty ("sections", sections);
    root.getDynamicObject()->setProperty ("sequence", sections.isEmpty() ? juce::var() : sections[0]["sequence"]);
    return root;
}

/** Hostile edits of a JSON text: cut, stray bytes, duplicated spans, swapped brackets. */
juce::String mutate (Random& random, const juce::String& text)
{
    // Edits work on raw bytes, so cuts and replacements may split multi-byte characters;
    // decodeLeniently turns the result back into text.
    std::string bytes = text.toStdString();
    const int edits = randomInt (random, 1, 4);

    // The loop stops early if a cut empties the text, since at must index an existing byte.
    for (int e = 0; e < edits && ! bytes.empty(); ++e)
    {
        const auto at = (size_t) randomInt (random, 0, (int) bytes.size() - 1);

        switch (randomInt (random, 0, 4))
        {
            case 0:
                // Cutting at at drops everything from that byte on, leaving an unfinished text.
                bytes.resize (at);
                break;
            case 1:
                bytes.insert (at, 1, "{}[]\",:\\'0-e."[randomInt (random, 0, 12)]);
                break;
            case 2:
                bytes.erase (at, (size_t) randomInt (random, 1, 8));
                break;
            case 3:
                // Duplicates up to 40 bytes in place; substr shortens the span where it would run
                // past the end.
                bytes.insert (at, bytes.substr (at, (size_t) randomInt (random, 1, 40)));
                break;
            default:
                // Replacement bytes run from 1 to 255, leaving out NUL.
                bytes[at] = (char) randomInt (random, 1, 255);
                break;
        }
    }

    return decodeLeniently (bytes);
}

void expectPatternWithinLimits (const Pimbra::PatternData& pattern)
{
    // Only rows 0..5 may hold text, the text has no spaces, and it parses within the step-row
    // limits.
    for (const auto& [row, text] : pattern.instruments)
    {
        ASSERT_TRUE (row >= 0 && row <= 5);
        ASSERT_EQ (text.find (' '), std::string::npos);
        expectRowWithinLimits (Pimbra::stepRowFromText (text), text);
    }

    // Clock division indices lie in 0..6.
    for (const auto& [row, index] : pattern.clock_divisions)
        ASSERT_TRUE (row >= 0 && row <= 5 && index >= 0 && index <= 6);

    for (const auto& [row, notes] : pattern.note_layers)
    {
        ASSERT_TRUE (row >= 0 && row <= 5);
        // A row with an empty note list must not be kept, and every note lies in 0..127.
        ASSERT_FALSE (notes.empty());

        for (int note : notes)
            ASSERT_TRUE (note >= 0 && note <= 127);
    }

    for (const auto& [row, note] : pattern.note_mappings)
        ASSERT_TRUE (row >= 0 && row <= 5 && note >= 0 && note <= 127);

    // Tags must be non-empty and already trimmed at both ends.
    for (const auto& tag : pattern.tags)
        ASSERT_TRUE (! tag.empty() && juce::String::fromUTF8 (tag.c_str()).trim().toStdString() == tag);
}

Pimbra::PatternData rereadPattern (const Pimbra::PatternData& pattern)
{
    // Writes with note layers and reads the text back; this is the round trip that must settle.
    return Pimbra::PatternData::fromJsonText (juce::JSON::toString (pattern.toJson (true)));
}

void expectProjectWithinLimits (const SongMode::SectionedProject& project)
{
    // A parsed project keeps at least one section, and its active index points at one of them.
    ASSERT_FALSE (project.sections.empty());
    ASSERT_TRUE (project.activeSectionIndex >= 0 && project.activeSectionIndex < (int) project.sections.size());

    for (const auto& section : project.sections)
    {
        ASSERT_TRUE (section.name.isNotEmpty());
        // Speed lies in 0..4 and the three amounts in 0..1, even for inputs such as 1e400.
        ASSERT_TRUE (section.speed >= 0 && section.speed <= 4);

        for (float amount : { section.humanize, section.drift, section.chaos })
            ASSERT_TRUE (amount >= 0.0f && amount <= 1.0f);

        // A section's sequence holds at most 16 patterns.
        ASSERT_LE (section.sequence.size(), 16u);

        for (const auto& pattern : section.sequence)
            expectPatternWithinLimits (pattern);
    }
}

// The only errors a chain read may report; any other message fails the test.
const juce::StringArray chainMessages { "Invalid JSON syntax.",
                                        "Root JSON must be an object.",
                                        "Failed to parse object.",
                                        "Missing or invalid 'sequence' array.",
                                        "Sequence array must contain full pattern objects." };

// The only errors a project read may report.
const juce::StringArray projectMessages { "Invalid JSON syntax.",
                                          "Root JSON must be an object.",
                                          "Failed to parse object.",
                                          "Missing or invalid 'sections' array.",
                                          "Sections array must contain objects.",
                                          "Failed to parse section object.",
                                          "Section sequence must be an array.",
                                          "Section sequence must contain pattern objects." };

/** Reads the text with every reader and checks limits, failures and the written fixed point. */
void checkAllReaders (const juce::String& text)
{
    const auto pattern = Pimbra::PatternData::fromJsonText (text);
    expectPatternWithinLimits (pattern);

    // One write and read settles the record (an alias note, for example, gains its note layer);
    // from then on writing and reading change nothing.
    const auto settled = rereadPattern (pattern);
    // Without note layers, the first round trip must change nothing, so any change it makes lies
    // in the layers alone.
    ASSERT_EQ (juce::JSON::toString (settled.toJson (false)), juce::JSON::toString (pattern.toJson (false))) << text;
    ASSERT_EQ (rereadPattern (settled), settled) << text;

    SongMode::SongChain chain;
    // The chain starts with one pattern, so a failed read that cleared or changed it shows against
    // chainBefore.
    chain.sequence.resize (1);
    const auto chainBefore = chain;
    juce::String chainError;

    if (chain.parseJson (text, chainError))
    {
        ASSERT_LE (chain.sequence.size(), 16u);
        SongMode::SongChain settledChain, again;
        // The chain is settled from its own text, then read once more; the two results must be
        // equal.
        ASSERT_TRUE (settledChain.parseJson (chain.toJson(), chainError));
        ASSERT_TRUE (again.parseJson (settledChain.toJson(), chainError));
        ASSERT_EQ (again, settledChain) << text;
    }
    else
    {
        ASSERT_TRUE (chainMessages.contains (chainError)) << chainError;
        ASSERT_EQ (chain, chainBefore);
    }

    SongMode::SectionedProject project;
    // Two sections with the second active make a start unlike a default project, so a failed read
    // that reset it is caught.
    project.sections.resize (2);
    project.activeSectionIndex = 1;
    const auto projectBefore = project;
    juce::String projectError;

    if (project.parseJson (text, projectError))
    {
        expectProjectWithinLimits (project);
        SongMode::SectionedProject settledProject, again;
        ASSERT_TRUE (settledProject.parseJson (project.toJson (true), projectError));
        // Settling through text with note layers must leave the text without layers unchanged.
        ASSERT_EQ (settledProject.toJson (false), project.toJson (false)) << text;
        ASSERT_TRUE (again.parseJson (settledProject.toJson (true), projectError));
        ASSERT_EQ (again, settledProject) << text;
    }
    else
    {
        ASSERT_TRUE (projectMessages.contains (projectError)) << projectError;
        ASSERT_EQ (project, projectBefore);
    }
}

TEST (ModelTextFuzz, RandomPatternChainAndProjectTreesReadWithinLimitsAndSettleAfterOneWrite)
{
    Random random (99);

    for (int i = 0; i < 300; ++i)
    {
        // A third of the inputs are trees of any shape and the rest project-shaped; each is
        // written in a random layout.
        const auto tree = oneIn (random, 3) ? randomValue (random, 0) : randomProjectTree (random);
        checkAllReaders (juce::JSON::toString (tree, oneIn (random, 2)));

        if (HasFatalFailure())
            return;
    }
}

TEST (ModelTextFuzz, MutatedJsonTextNeverBreaksAReader)
{
    Random random (4242);

    for (int i = 0; i < 600; ++i)
    {
        // The project-shaped text is written on one line before it is mutated.
        const auto text = juce::JSON::toString (randomProjectTree (random), true);
        checkAllReaders (mutate (random, text));

        if (HasFatalFailure())
            return;
    }
}

TEST (ModelTextFuzz, HostileTextsNeverBreakAReader)
{
    // The texts cover 100000 open brackets, sections nested within sections, and 70 nested arrays
    // inside a sequence. They include numbers such as 1e400 and a speed beyond 64-bit range, and a
    // 100000-character step group. Some note values are far out of range or of the wrong type.
    // Others use single quotes, extra leading bytes, trailing text or duplicate keys. The rest are
    // a bare scalar as root and an escaped NUL with a lone surrogate.
    const juce::String hostile[] = {
        juce::String::repeatedString ("[", 100000),
        juce::String::repeatedString ("{\"sections\":[", 40) + juce::String::repeatedString ("]}", 40),
        "{\"sections\": [{\"sequence\": " + juce::String::repeatedString ("[", 70) + "]}]}",
        "{\"sections\": [{\"speed\": 1e400, \"humanize\": -1e400, \"sequence\": []}], \"activeSectionIndex\": 1e400}",
        "{\"sections\": [{\"speed\": 18446744073709551618, \"sequence\": []}]}",
        "{\"sequence\": [{\"instruments\": {\"BD\": \"[" + juce::String::repeatedString ("a", 100000) + "]\"}}]}",
        "{\"instruments\": {\"SN\": \"[" + juce::String::repeatedString ("x", 500) + "\", \"CL\": \"9999\"}}",
        "{\"note_layers\": {\"BD\": [1e300, -1e300, 9223372036854775807, \"99\", null, {}, []]}}",
        "{'sections': [{'name': '\"', 'sequence': []}]}",
        juce::String::fromUTF8 ("\xef\xbb\xbf{\"sequence\": []}"),
        "{\"sequence\": []} trailing",
        "{\"sequence\": [], \"sequence\": {}}",
        "\"just text\"",
        "12345678901234567890123",
        "true",
        "{\"a\": \"\\u0000\\ud800\"}",
    };

    for (const auto& text : hostile)
    {
        checkAllReaders (text);

        if (HasFatalFailure())
            return;
    }
}
} // namespace
