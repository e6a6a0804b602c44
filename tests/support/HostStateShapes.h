#pragma once

#include "model/FactoryPatterns.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/state/HostStateDocument.h"
#include "support/TemporaryUserFolders.h"

#include <functional>

/** A typical song's host state, and states at the readers' limits whose songs take the most work and memory
    to compile: chains of step rows full of sub-hits, as many as the payload budget lets through. Shared by the
    benchmarks and the tests of what a restore holds. */
namespace HostStateShapes
{
/** A real song: eight sections of sixteen factory patterns with their routing, saved by an instance. */
inline juce::MemoryBlock typicalSongState()
{
    const auto library = Pimbra::loadFactoryPatterns();
    SongMode::SectionedProject project;

    for (int section = 0; section < 8; ++section)
    {
        SongMode::Section added;
        added.name = "Section " + juce::String (section + 1);

        for (int slot = 0; slot < 16; ++slot)
        {
            auto pattern = library[(size_t) (section * 16 + slot) % library.size()];
            pattern.note_layers = { { 0, { 36 } }, { 1, { 38, 40 } }, { 4, { 42 } } };
            pattern.note_mappings = { { 0, 36 }, { 1, 38 }, { 4, 42 } };
            added.sequence.push_back (pattern);
        }

        project.sections.push_back (added);
    }

    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    processor.session.openProject (project);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

inline const char* const rowCodes[] = { "BD", "SN", "D1", "D2", "CH", "OH" };

/** A letter for each digit of `number` in base 3 (then "x"), so that patterns of different numbers differ. */
inline char letterOf (int number, int place)
{
    for (int i = 0; i < place && number > 0; ++i)
        number /= 3;

    return "xga"[number % 3];
}

/** A row of 32 steps, each a group of `subHits` sub-hits; the first group spells `number`. */
inline juce::String fullRow (int subHits, int number)
{
    juce::String row;
    row.preallocateBytes ((size_t) (32 * (subHits + 2)));

    for (int step = 0; step < 32; ++step)
    {
        row << "[";

        for (int k = 0; k < subHits; ++k)
            row << juce::String::charToString (step == 0 && k < 12 ? letterOf (number, k) : "xga"[(step + k) % 3]);

        row << "]";
    }

    return row;
}

/** A row of 32 "9" ratchets, some of them "8" so that the row spells `number`. */
inline juce::String ratchetRow (int number)
{
    juce::String row;

    for (int step = 0; step < 32; ++step)
        row << (step < 16 && ((number >> step) & 1) != 0 ? "8" : "9");

    return row;
}

/** Note layers of every row that differ for each `number` below 2^12. */
inline juce::String noteLayersOf (int number)
{
    juce::StringArray rows;

    for (int row = 0; row < 6; ++row)
        rows.add ("\"" + juce::String (rowCodes[row]) + "\": [" + juce::String (row * 2 + ((number >> (row * 2)) & 3))
                  + "]");

    return rows.joinIntoString (",");
}

/** A pattern of six rows made by `rowOf`, with note layers when they are given. */
inline juce::String
    patternJson (int number, const std::function<juce::String (int row)>& rowOf, const juce::String& noteLayers = {})
{
    juce::StringArray rows;

    for (int row = 0; row < 6; ++row)
        rows.add ("\"" + juce::String (rowCodes[row]) + "\": \"" + rowOf (row) + "\"");

    auto json = "{\"name\": \"P" + juce::String (number) + "\", \"instruments\": {" + rows.joinIntoString (",") + "}";

    if (noteLayers.isNotEmpty())
        json << ", \"note_layers\": {" << noteLayers << "}";

    return json + "}";
}

/** A project of up to 64 sections of 16 of these patterns, as many as `bytes` of the state's XML hold. */
inline juce::String projectOfPatterns (const std::function<juce::String (int number)>& patternOf, size_t bytes)
{
    constexpr int maxPatterns = HostStateDocument::maxRestoredSections * 16;
    const juce::String head = "{\"activeSectionIndex\": 0, \"sections\": [";
    auto written = HostStateDocument::writtenXmlAttributeBytes (head) + 16;
    juce::StringArray sections;
    juce::StringArray chain;

    const auto endSection = [&]
    {
        sections.add ("{\"name\": \"Part " + juce::String (sections.size()) + "\", \"sequence\": ["
                      + chain.joinIntoString (",") + "]}");
        chain.clear();
    };

    for (int number = 0; number < maxPatterns; ++number)
    {
        const auto pattern = patternOf (number);
        // The pattern, a comma and, every 16 patterns, its section's name and brackets.
        const auto cost = HostStateDocument::writtenXmlAttributeBytes (pattern) + 1 + (number % 16 == 0 ? 80 : 0);

        if (written + cost > bytes)
            break;

        written += cost;
        chain.add (pattern);

        if (chain.size() == 16)
            endSection();
    }

    if (! chain.isEmpty())
        endSection();

    return head + sections.joinIntoString (",") + "]}";
}

inline juce::MemoryBlock chunkOf (const juce::XmlElement& root)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}

/** A state whose project is the given one. */
inline juce::MemoryBlock stateWithProject (const juce::String& project)
{
    juce::XmlElement root ("PimbraState");
    root.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", project);
    return chunkOf (root);
}

/** Distinct patterns of six rows of 32 steps with 64 sub-hits each, filling the payload budget. */
inline juce::MemoryBlock distinctFullPatterns()
{
    return stateWithProject (projectOfPatterns (
        [] (int number) { return patternJson (number, [number] (int row) { return fullRow (64, number * 6 + row); }); },
        HostStateDocument::maxPayloadBytes));
}

/** The most patterns, all with the same rows (as full as the budget lets them be), their note layers differing. */
inline juce::MemoryBlock patternsSharingRows()
{
    // 1,024 patterns of about 4 kB each: groups of 18 sub-hits.
    return stateWithProject (projectOfPatterns (
        [] (int number)
        {
            return patternJson (
                number,
                [] (int row) { return fullRow (18, row); },
                noteLayersOf (number));
        },
        HostStateDocument::maxPayloadBytes));
}

/** A staged project and the baseline it was staged from, each of distinct full patterns in half the budget;
    they differ in one pattern. */
inline juce::MemoryBlock stagedProjectWithBaseline()
{
    const auto projectWith = [] (int edited)
    {
        return projectOfPatterns (
            [edited] (int number)
            {
                return patternJson (number,
                                    [number, edited] (int row)
                                    { return fullRow (64, number * 6 + row + (number == edited ? 1 : 0)); });
            },
            HostStateDocument::maxPayloadBytes / 2);
    };

    juce::XmlElement root ("PimbraState");
    root.setAttribute ("patternBufferDirty", "1");
    root.createNewChildElement ("DirtyProjectBaseline")->setAttribute ("jsonPayload", projectWith (-1));
    root.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", projectWith (3));
    return chunkOf (root);
}

/** The most patterns (64 sections of 16), each of six distinct rows of 32 "9" ratchets. */
inline juce::MemoryBlock ratchetPatterns()
{
    return stateWithProject (projectOfPatterns (
        [] (int number) { return patternJson (number, [number] (int row) { return ratchetRow (number * 6 + row); }); },
        HostStateDocument::maxPayloadBytes));
}

/** The shapes by number, as the benchmarks' arguments name them: 0 the typical song, 1 distinct full patterns, 2
    patterns sharing rows, 3 a staged project with its baseline, 4 ratchet rows. */
inline juce::MemoryBlock byNumber (int shape)
{
    switch (shape)
    {
        case 1:
            return distinctFullPatterns();
        case 2:
            return patternsSharingRows();
        case 3:
            return stagedProjectWithBaseline();
        case 4:
            return ratchetPatterns();
        default:
            return typicalSongState();
    }
}
} // namespace HostStateShapes
