/*
 * Checks that ProjectStateLoading turns a project text, bare or wrapped in a project-file
 * envelope, and a factory pattern name into a state chunk that HostStateDocument reads back, and
 * that unusable text fails with a message. Each test builds a chunk and then reads it the way a
 * restore would, through projectOf or projectPayloadOf. A failed call is expected to leave the
 * chunk empty. The last test checks that Vst3StateEnvelope wraps and unwraps a plug-in chunk
 * without changing a byte.
 */
#include "ProjectStateLoading.h"
#include "Vst3StateEnvelope.h"
#include "model/JsonGuard.h"
#include "model/ProjectFile.h"
#include "processor/state/HostStateDocument.h"

#include <gtest/gtest.h>

namespace
{
// One section named Groove holding one pattern with a BD row. The first test hands it over both
// bare and inside an envelope, and expects the same project back from each.
const char* const portableProject =
    R"({"activeSectionIndex": 0, "sections": [{"name": "Groove", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, )"
    R"("sequence": [{"name": "Beat", "instruments": {"BD": "x...x...x...x..."}}]}]})";

// Returns nullopt when readChunk refuses the chunk, so a test can tell an unreadable chunk apart
// from a project that was read.
std::optional<SongMode::SectionedProject> projectOf (const juce::MemoryBlock& chunk)
{
    HostStateDocument::ReadValues values;

    if (! HostStateDocument::readChunk (chunk.getData(), (int) chunk.getSize(), values))
        return std::nullopt;

    return values.project;
}
} // namespace

TEST (ProjectStateLoading, PortableProjectAndProjectFileBothBecomeTheStateProject)
{
    const auto envelope = ProjectFile::createEnvelope ("0f8fad5b-d9cb-469f-a165-70867728950e",
                                                       "Song",
                                                       "",
                                                       juce::JSON::parse (portableProject));

    // The envelope is written out by juce::JSON with the project nested under its own key. Both
    // forms must give the same section and rows.
    for (const auto& text : { juce::String (portableProject), juce::JSON::toString (envelope) })
    {
        juce::MemoryBlock chunk;
        ASSERT_TRUE (ProjectStateLoading::makeChunkFromProjectText (text, chunk).wasOk()) << text;

        const auto project = projectOf (chunk);
        ASSERT_TRUE (project.has_value());
        ASSERT_EQ (project->sections.size(), 1u);
        EXPECT_EQ (project->sections[0].name, "Groove");
        // The BD row is looked up as row 0, the key under which the read-back project holds it.
        EXPECT_EQ (project->sections[0].sequence[0].instruments.at (0), "x...x...x...x...");
    }
}

namespace
{
/** The "jsonPayload" of the chunk's "SectionedProject" element. */
juce::String projectPayloadOf (const juce::MemoryBlock& chunk)
{
    // getXmlFromBinary gives nothing for a chunk that is not binary XML. That case and a missing
    // SectionedProject element both give an empty payload.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize()))
        if (auto* project = xml->getChildByName ("SectionedProject"))
            return project->getStringAttribute ("jsonPayload");

    return {};
}
} // namespace

TEST (ProjectStateLoading, AProjectIsHandedThroughAsWritten)
{
    // Written out again, this project would grow: indentation and escaped non-ASCII names.
    juce::String sections;

    // Builds 32 sections, each with a non-ASCII name, joined by line breaks and indentation.
    // Writing the parsed project out again would change these bytes, so a payload equal to the
    // input shows the text was kept as written.
    for (int i = 0; i < 32; ++i)
        sections << (i > 0 ? ",\n    " : "") << "{\"name\": \"" << juce::String::fromUTF8 ("Caf\xc3\xa9 ") << i
                 << "\", \"speed\": 2, \"humanize\": 0, \"drift\": 0, \"chaos\": 0, \"sequence\": [{\"name\": "
                 << "\"Beat\", \"instruments\": {\"BD\": \"x...x...x...x...\"}}]}";

    const auto project = "{\"activeSectionIndex\": 0, \"sections\": [\n    " + sections + "]}";
    // The envelope is written by hand with its own line breaks. The check below expects only the
    // inner project text as the payload, byte for byte.
    const auto envelope = "{\"format\": \"ambrel-plugin-project\", \"version\": 2, \"projectId\": "
                          "\"0f8fad5b-d9cb-469f-a165-70867728950e\", \"plugin\": \"Pimbra\", \"name\": \"Song\", "
                          "\"description\": \"\", \"savedAt\": \"2026-01-01T00:00:00.000Z\",\n\"project\": "
                          + project + "\n}";

    for (const auto& text : { project, envelope })
    {
        juce::MemoryBlock chunk;
        ASSERT_TRUE (ProjectStateLoading::makeChunkFromProjectText (text, chunk).wasOk());
        EXPECT_EQ (projectPayloadOf (chunk), project);
        ASSERT_TRUE (projectOf (chunk).has_value());
        EXPECT_EQ (projectOf (chunk)->sections.size(), 32u);
    }

    // A project of 1.5 MB of accented tags triples in size as the state writes it, past the payloads' budget:
    // it is handed on as the plug-in reads it, its tag cut to the tag bound, and is read.
    const auto tags = "\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 750000) + "\"";
    // Adds a tags array with one tag of 750000 two-byte characters to the pattern named Beat. That
    // makes the text over 1.5 MB (750000 × 2 bytes plus the rest), as the next line checks.
    const auto large =
        envelope.replaceFirstOccurrenceOf ("\"name\": \"Beat\",", "\"name\": \"Beat\", \"tags\": [" + tags + "],");
    ASSERT_GT (large.getNumBytesAsUTF8(), 1500000u);

    juce::MemoryBlock chunk;
    ASSERT_TRUE (ProjectStateLoading::makeChunkFromProjectText (large, chunk).wasOk());
    ASSERT_TRUE (projectOf (chunk).has_value());
    // The chunk was read rather than refused for size, and its tag came back cut to
    // PatternLimits::maxTagBytes.
    EXPECT_EQ ((int) projectOf (chunk)->sections[0].sequence[0].tags.at (0).size(), Pimbra::PatternLimits::maxTagBytes);
}

TEST (ProjectStateLoading, UnusableTextIsReported)
{
    // Each case pairs a text with the start of the expected message. The texts are unparsable, a
    // non-object root, an envelope of another format, and a project whose sections value is not an
    // array.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "{", "Not JSON" },
        { "[1, 2]", "The project must be a JSON object" },
        { R"({"format": "something-else", "project": {}})", "Not an AMBREL project" },
        { R"({"sections": 5})", "Missing or invalid 'sections' array." },
    };

    for (const auto& [text, message] : cases)
    {
        juce::MemoryBlock chunk;
        const auto result = ProjectStateLoading::makeChunkFromProjectText (text, chunk);
        EXPECT_TRUE (result.failed()) << text;
        EXPECT_TRUE (result.getErrorMessage().startsWith (message)) << result.getErrorMessage();
        // Nothing partial may be left behind for a caller to hand to the plug-in.
        EXPECT_TRUE (chunk.isEmpty());
    }
}

TEST (ProjectStateLoading, FactoryPatternByName)
{
    juce::MemoryBlock chunk;
    // Surrounding spaces and letter case do not matter: "  four ON the floor " finds "Four on the
    // Floor".
    ASSERT_TRUE (ProjectStateLoading::makeChunkFromFactoryPattern ("  four ON the floor ", chunk).wasOk());

    const auto project = projectOf (chunk);
    ASSERT_TRUE (project.has_value());
    ASSERT_EQ (project->sections[0].sequence.size(), 1u);
    EXPECT_EQ (project->sections[0].sequence[0].name, "Four on the Floor");

    EXPECT_TRUE (ProjectStateLoading::makeChunkFromFactoryPattern ("No Such Groove", chunk).failed());
}

TEST (Vst3StateEnvelope, CarriesThePluginChunkBothWays)
{
    // Arbitrary bytes with a zero inside. Subtracting one drops only the literal's terminating
    // zero, so the inner zero stays part of the chunk.
    static const char bytes[] = "\x21\x32\x43\x56 any bytes \0 at all";
    const juce::MemoryBlock pluginChunk (bytes, sizeof (bytes) - 1);
    EXPECT_EQ (Vst3StateEnvelope::unwrapComponentState (Vst3StateEnvelope::wrapComponentState (pluginChunk)),
               pluginChunk);
    // A chunk that was never wrapped unwraps to an empty block.
    EXPECT_TRUE (Vst3StateEnvelope::unwrapComponentState (pluginChunk).isEmpty());
}
