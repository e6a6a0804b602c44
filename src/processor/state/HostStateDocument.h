#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"
#include "processor/playback/NoteLayerMasks.h"
#include "processor/session/SlotReferences.h"
#include "processor/state/PayloadBudget.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>
#include <vector>

/** The host state chunk: the XML document "PimbraState" inside the framework's binary wrapper, with the
    patterns and projects inside as JSON text. These are the plain-value halves of saving and restoring:
    building the document from values the processor gathered, and reading a chunk into values that the
    processor then applies. Neither touches a processor or an engine, so both are usable from any thread.
*/
namespace HostStateDocument
{
/** Room for the parameter tree's own properties (their names and values as written): a restore keeps the
    first ones that fit, and every save writes them back. */
constexpr size_t maxParameterTreePropertyBytes = 16 * 1024;

/** Most bytes that a written state holds besides the text of its JSON payloads: the root's attributes (a
    section name of 256 bytes is at most 1.5 KiB escaped), the parameter tree (the plug-in's parameters,
    under 2 KiB, and its properties' room), six rows of at most InstrumentMapping::maxNoteOptions (128)
    note-layer flags, six channels, the slot origins of a staged edit (at most 512 entries of 20 bytes) and the
    elements around the payloads. Those come to about 31 KB at their largest; this allows for more than twice as
    much. */
constexpr size_t maxDocumentRestBytes = 64 * 1024;

/** The framework's binary wrapper around the text: a magic number and the text's size before it, and a
    terminating zero after it. */
constexpr size_t wrapperBytes = 9;

/** Largest chunk that is read at all: the most that the writer makes, which keeps its payloads within
    PayloadBudget's bytes as written, beside the rest of the document. Reading a chunk this large, decoding
    and parsing all of it, stays within 100 ms. */
constexpr size_t maxStateBytes = wrapperBytes + maxPayloadBytes + maxDocumentRestBytes;

/** Deepest element nesting accepted in the document; the written form nests three deep. */
constexpr int maxElementDepth = 16;

/** Sections kept from a restored project or baseline; a chunk with more keeps the first ones. Every empty
    chain among them is given a copy of the fallback pattern, so this also bounds how often that copy is
    repeated. Projects that the plug-in builds have at most 32. */
constexpr int maxRestoredSections = 64;

/** What the save of a project takes by the payload budget's count (PayloadBudget::measure): each section's save
    measured alone, and the sum of those, which is not below the measure of the project's own save (each alone
    counts the document around it too). */
struct ProjectSaveMeasures
{
    std::vector<Pimbra::JsonTextUsage> sections;
    Pimbra::JsonTextUsage bound;
};

/** What the save of a project holding these measures' sections, with this active index, takes by the payload
    budget's count: exactly what measuring its written text gives (each section is written as it is nested in the
    whole, so only the text around and between the sections differs), without writing it. */
Pimbra::JsonTextUsage projectSaveOf (const ProjectSaveMeasures& saves, int activeSectionIndex);

/** Everything that the writer puts into a state. */
struct WriteValues
{
    juce::String selectedSection; // name of the live project's active section
    int selectedPatternIndex = -1;
    int selectedSongSlotIndex = 0;
    bool patternBufferDirty = false;
    int octaveOffset = 0;
    juce::String deviceProfileId;
    juce::ValueTree parameterState; // the parameter tree's copy; left out when invalid
    Pimbra::PatternData livePattern;
    std::optional<SongMode::SectionedProject> stagedProjectBaseline; // written only while dirty
    std::vector<SlotOrigin> slotOrigins; // written only with the baseline, at most SlotReferences::maxSavedOrigins
    std::optional<Pimbra::PatternData> fillBasePattern;
    NoteLayerMasks noteLayerMasks;
    std::map<int, int> channelMap; // row 0..5 to channel 1..16
    SongMode::SectionedProject project;
    std::vector<Pimbra::PatternData> activeChain;
};

/** True when the JSON payloads that a state of these values writes fit together within the budget of
    PayloadBudget, as the reader counts them. */
bool savesWithinBudget (const WriteValues& values);

/** Makes the values' save fit within the payload budget, as a restore of the save would read it: keeps the
    patterns, the first sections of the project (at least one) whose save fits beside them with the chain of
    the section then active, and the staged baseline
    only when it fits in what is left. When the project loses sections, the active chain, the selected
    section's name and the slot become what a restore of the save makes of them. Values that fit are left
    as they are, and false is returned. projectSaves, when given, are the measures of values.project as it
    stands (a read's, of the project it restored), which the cut then goes by instead of measuring again, and
    baselineSaves those of values.stagedProjectBaseline: neither is then written to find out whether it fits. */
bool keepWithinBudget (WriteValues& values,
                       const ProjectSaveMeasures* projectSaves = nullptr,
                       const ProjectSaveMeasures* baselineSaves = nullptr);

/** The document of a state, attributes and children in the order the state is written; the values are
    kept within the payload budget first (keepWithinBudget), so that every save restores whole. */
std::unique_ptr<juce::XmlElement> makeDocument (const WriteValues& values);

/** The chunk of a state: the document in the framework's binary wrapper. */
juce::MemoryBlock makeChunk (const WriteValues& values);

/** What a read found in a chunk. Missing parts have their defaults; payloads that did not parse are
        missing. Nothing here has been checked against a library or an engine yet.
    */
struct ReadValues
{
    juce::String selectedSection;
    int selectedPatternIndex = -1;
    int selectedSongSlotIndex = 0;
    bool patternBufferDirty = false;
    int octaveOffset = 0;
    juce::String deviceProfileId { "gm_standard" };

    /** The parameter tree's element as a tree (invalid when the chunk has none): its own attributes as
            far as they fit in maxParameterTreePropertyBytes, and only "PARAM" children with a text "id",
            each with its "value" as a number only when that is a finite one (without one, the parameter
            takes its default on restore).
        */
    juce::ValueTree parameterState;

    /** Older groove attributes ("humanize", "analogueDrift", "chaos"), read as numbers. */
    std::optional<double> legacyHumanize, legacyDrift, legacyChaos;

    std::optional<Pimbra::PatternData> livePattern;
    std::optional<Pimbra::PatternData> fillBasePattern;

    /** From "NoteLayers" (present when that element was). */
    std::optional<NoteLayerMasks> noteLayerMasks;

    /** From the older "MidiMappings", read only without "NoteLayers" and without a live pattern. */
    std::map<int, int> legacyNoteMappings;

    /** Channels of "MidiChannels": rows 0..5 to channels 1..16. */
    std::map<int, int> channelMap;

    /** True when an older "ClockDivisions" child named a row 0..5. */
    bool clockDivisionsNamedRow = false;

    std::optional<SongMode::SectionedProject> project;

    /** A chain read from the "SongChain" payload. */
    std::optional<SongMode::SongChain> chain;

    /** True when the chain comes from the older "Step" children instead (then stepPatternIndices holds
            the "patternIndex" of each of the first 16 children that had one, in order).
        */
    bool chainFromSteps = false;
    std::vector<int> stepPatternIndices;

    /** The staged baseline, only when patternBufferDirty and it parsed with at least one section. */
    std::optional<SongMode::SectionedProject> stagedProjectBaseline;

    /** What the saves of the project and the staged baseline take by the payload budget's count, as the read
        measured them when it kept them within the parser's limits; nothing when not known. They hold for their
        project as read, and are let go when the project is changed. */
    std::optional<ProjectSaveMeasures> projectSaves, baselineSaves;

    /** From "SlotOrigins", only with the staged baseline; missing in states written before it (then each slot is
        compared with the baseline's slot at its own place). At most SlotReferences::maxSavedOrigins; entries that
        read neither as four indices nor as a slot's two and a library pattern's key are skipped. */
    std::optional<std::vector<SlotOrigin>> slotOrigins;
};

/** Reads a chunk in one pass over its text. Returns false, leaving values untouched, when the data is
        not a state of this form (too short or too large, a foreign wrapper, bytes that are not valid UTF-8,
        text that is not plain XML within the limits of Pimbra::readPlainXml with maxElementDepth, another
        root name). Never follows references outside the chunk. The JSON payloads share one PayloadBudget,
        taken in the order project, live pattern, fill base, chain (only without a project), baseline (only
        while dirty), each before it is parsed: one that does not fit in what the others left is missing.
    */
bool readChunk (const void* data, int sizeInBytes, ReadValues& values);

/** The parameter tree to restore: the tree's own properties and the first child of each parameter that
        parameters has; children of unknown or repeated ids are dropped, so a save never carries more
        parameters than the processor has.
    */
juce::ValueTree keepKnownParameters (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);

/** The pattern used where a restored chain would be empty: the restored live pattern, else the library
        pattern at selectedPatternIndex when valid, else currentPattern; an empty name becomes "Init" and an
        empty section "Basic Patterns".
    */
Pimbra::PatternData makeFallbackChainPattern (const std::optional<Pimbra::PatternData>& restoredLivePattern,
                                              const std::vector<Pimbra::PatternData>& library,
                                              int selectedPatternIndex,
                                              const Pimbra::PatternData& currentPattern);

/** The project a read restores: the stored project, or one section built from the older chain
        (selectedSongSlotIndex becomes 0 when that chain is empty), normalised, with blank names replaced by
        "Section n" and empty chains given the fallback pattern. When the project's own save would pass the
        limits of the guarded parser, it keeps only the first sections whose save fits (and, with one section
        left, the first patterns of its chain), so that what is restored is saved and restored again whole.
        The read project is moved out of values; values.projectSaves stay the measures of what is returned, or
        are let go.
    */
SongMode::SectionedProject makeRestoredProject (ReadValues& values,
                                                const std::vector<Pimbra::PatternData>& library,
                                                const Pimbra::PatternData& fallbackPattern,
                                                int& selectedSongSlotIndex);

/** The parts of a restored song's save that a read did not measure: the current pattern, the fill base and the
    active section's chain as the restore left them. */
struct RestoredSaveParts
{
    Pimbra::PatternData livePattern;
    std::optional<Pimbra::PatternData> fillBasePattern;
    std::vector<Pimbra::PatternData> activeChain;
    bool withBaseline = false; // the restore kept the staged baseline, and its save writes it
};

/** True when the save of a song restored from read, unchanged since, fits the payload budget by the bounds the
    read measured (the bounds of ReadValues::projectSaves and baselineSaves) beside the parts' own measures: then
    keepWithinBudget would keep all of it, and a restore need not write and measure the song again. False when
    a bound is missing or the bounds do not fit (the save may still fit by its exact measure). */
bool restoredSaveFitsByReadBounds (const ReadValues& read, const RestoredSaveParts& parts);
} // namespace HostStateDocument
