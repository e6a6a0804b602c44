#include "AllocationCounter.h"
#include "FuzzEntryPoints.h"
#include "kit/bridge/McpJsonFile.h"
#include "model/FactoryPatterns.h"
#include "model/JsonGuard.h"
#include "processor/OutputProfileOperations.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/state/HostStateDocument.h"
#include "support/HostStateShapes.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>

#include <functional>

// Every reader of outside input on the worst inputs that its limits let through, beside a typical real
// song: each must stay at or below 100 ms. The host state's cases also save what they restored and report
// whether that save is read back whole ("save_restores" 1), so a save never passes what the reader takes.

namespace
{
juce::String seedText (const char* path)
{
    return juce::File (PIMBRA_FUZZ_SEEDS_DIR).getChildFile (path).loadFileAsString();
}

juce::String repeated (const juce::String& text, int times) { return juce::String::repeatedString (text, times); }

/** An array of this many values, made up to this many bytes with one long string. */
juce::String arrayOf (const juce::String& element, int values, size_t bytes)
{
    const auto elements = repeated (element + ",", values - 3) + element;
    const auto room = (int) bytes - (int) elements.getNumBytesAsUTF8() - 8;
    return "[\"" + repeated ("a", juce::jmax (0, room)) + "\"," + elements + "]";
}

/** The worst JSON texts of this many values and bytes: small values, strings filling the bytes, and objects. */
std::vector<std::pair<const char*, juce::String>> worstJsonTextsOf (int values, size_t bytes)
{
    const auto stringLength = (int) (bytes / (size_t) values) - 8;
    return {
        { "zeros", arrayOf ("0", values, bytes) },
        { "strings", "[" + repeated ("\"" + repeated ("s", stringLength) + "\",", values - 2) + "\"s\"]" },
        { "objects", "[" + repeated ("{\"name\":\"x\"},", values / 2 - 2) + "{}]" },
    };
}

/** The worst JSON texts under the limits: the most values with the most bytes, small and as strings. */
const std::vector<std::pair<const char*, juce::String>>& worstJsonTexts()
{
    static const auto texts = worstJsonTextsOf (Pimbra::maxJsonValues, Pimbra::maxJsonTextBytes);
    return texts;
}

/** One input for one reader: its name and bytes. */
using Input = std::pair<std::string, juce::MemoryBlock>;

juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

std::vector<Input> jsonInputs (const juce::String& typical)
{
    std::vector<Input> inputs { { "typical song", bytesOf (typical) } };

    for (const auto& [name, text] : worstJsonTexts())
        inputs.push_back ({ std::string ("worst: ") + name, bytesOf (text) });

    return inputs;
}

void runReader (benchmark::State& state,
                const std::vector<Input>& inputs,
                const std::function<bool (const uint8_t*, size_t)>& read)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    const auto& [name, bytes] = inputs[(size_t) state.range (0)];

    for (auto _ : state)
        benchmark::DoNotOptimize (read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()));

    state.SetLabel (name);
    state.counters["input_kB"] = (double) bytes.getSize() / 1000.0;
}

//==============================================================================
juce::MemoryBlock chunkOf (const juce::XmlElement& root)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}

/** Every JSON payload of a state holding the same worst text. With texts at a payload's limit, the first
    one read uses the budget that they share; with a fifth of it each, every one is read and parsed. */
juce::MemoryBlock stateWithPayloads (const juce::String& payload)
{
    juce::XmlElement root ("PimbraState");
    root.setAttribute ("patternBufferDirty", "1");

    for (const auto* tag :
         { "LivePattern", "DirtyProjectBaseline", "FillBasePattern", "SectionedProject", "SongChain" })
        root.createNewChildElement (tag)->setAttribute ("jsonPayload", payload);

    return chunkOf (root);
}

/** The most elements, each with the most attributes the document may hold, under names of this length. */
juce::MemoryBlock stateWithElementsAndAttributes (int nameLength)
{
    juce::XmlElement root ("PimbraState");
    int attributes = 0;

    for (int group = 0; group < 15; ++group)
    {
        auto* parent = root.createNewChildElement ("Group" + juce::String (group));

        for (int i = 0; i < 4095; ++i)
        {
            auto* child = parent->createNewChildElement ("E");

            if (attributes < 16000)
                for (int a = 0; a < 8 && attributes < 16000; ++a, ++attributes)
                    child->setAttribute (repeated ("n", nameLength) + juce::String (attributes), "v");
        }
    }

    return chunkOf (root);
}

/** As above, under names of the longest length that the chunk's cap lets through. */
juce::MemoryBlock stateWithElementsAndAttributes()
{
    for (int nameLength = 250;; nameLength -= 5)
        if (auto chunk = stateWithElementsAndAttributes (nameLength);
            chunk.getSize() <= HostStateDocument::maxStateBytes)
            return chunk;
}

/** A pattern at every bound of the pattern reader. */
juce::String boundedPattern (const juce::String& name)
{
    juce::StringArray tags, layers;

    for (int i = 0; i < Pimbra::PatternLimits::maxTags; ++i)
        tags.add ("\"" + juce::String (i) + repeated ("t", Pimbra::PatternLimits::maxTagBytes - 4) + "\"");

    for (const auto* code : { "BD", "SN", "D1", "D2", "CH", "OH" })
    {
        juce::StringArray notes;

        for (int note = 0; note < Pimbra::PatternLimits::maxNoteLayersPerRow; ++note)
            notes.add (juce::String (note));

        layers.add ("\"" + juce::String (code) + "\": [" + notes.joinIntoString (",") + "]");
    }

    return "{\"name\": \"" + name + repeated ("n", 200) + "\", \"section\": \"" + repeated ("s", 256)
           + "\", \"tags\": [" + tags.joinIntoString (",")
           + "], \"instruments\": {\"BD\": \"x.x.[xgx]3..x.x.x.a..\", \"SN\": \"....a.......a...\"}, \"note_layers\": {"
           + layers.joinIntoString (",") + "}}";
}

juce::String projectOf (int sections, const juce::String& sequence)
{
    juce::StringArray parts;

    for (int i = 0; i < sections; ++i)
        parts.add ("{\"name\": \"Part " + juce::String (i) + "\", \"sequence\": [" + sequence + "]}");

    return "{\"activeSectionIndex\": 0, \"sections\": [" + parts.joinIntoString (",") + "]}";
}

/** The most sections with empty chains, each given a copy of a live pattern at every bound. */
juce::MemoryBlock stateWithEmptyChains()
{
    juce::XmlElement root ("PimbraState");
    root.setAttribute ("patternBufferDirty", "1");
    root.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", boundedPattern ("Live"));
    root.createNewChildElement ("DirtyProjectBaseline")
        ->setAttribute ("jsonPayload", projectOf (HostStateDocument::maxRestoredSections, {}));
    root.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", projectOf (HostStateDocument::maxRestoredSections, {}));
    return chunkOf (root);
}

/** Sections of full chains of patterns at every bound, as many as the value limit lets through. */
juce::MemoryBlock stateWithBoundedPatterns()
{
    juce::StringArray chain;

    for (int slot = 0; slot < 16; ++slot)
        chain.add (boundedPattern ("Slot " + juce::String (slot)));

    juce::XmlElement root ("PimbraState");
    root.setAttribute ("patternBufferDirty", "1");

    for (const auto* tag : { "DirtyProjectBaseline", "SectionedProject" })
        root.createNewChildElement (tag)->setAttribute ("jsonPayload", projectOf (4, chain.joinIntoString (",")));

    root.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", boundedPattern ("Live"));
    root.createNewChildElement ("SongChain")
        ->setAttribute ("jsonPayload", "{\"sequence\": [" + chain.joinIntoString (",") + "]}");
    return chunkOf (root);
}

/** A parameter tree with as many children as one element may have. */
juce::MemoryBlock stateWithParameterChildren()
{
    juce::XmlElement root ("PimbraState");
    auto* tree = root.createNewChildElement ("PimbraAPVTS");

    for (int i = 0; i < 4096; ++i)
    {
        auto* param = tree->createNewChildElement ("PARAM");
        param->setAttribute ("id", repeated ("p", 200) + juce::String (i));
        param->setAttribute ("value", 0.5);
    }

    return chunkOf (root);
}

/** The worst JSON texts of this many values that take at most this many bytes as the state's XML writes them. */
std::vector<std::pair<const char*, juce::String>> worstStateTextsOf (int values, size_t writtenBytes)
{
    auto texts = worstJsonTextsOf (values, writtenBytes);

    for (size_t i = 0; i < texts.size(); ++i)
    {
        // Their escapes take room from the long strings that fill the bytes.
        for (auto rawBytes = writtenBytes;;)
        {
            const auto written = HostStateDocument::writtenXmlAttributeBytes (texts[i].second);

            if (written <= writtenBytes)
                break;

            rawBytes -= written - writtenBytes;
            texts[i].second = worstJsonTextsOf (values, rawBytes)[i].second;
        }
    }

    return texts;
}

/** A chunk of the largest size read: the project takes the whole payload budget with one text, and a
    live pattern of one long string fills the chunk up to the cap (it is decoded, and refused unparsed). */
juce::MemoryBlock stateAtTheCap (const juce::String& project)
{
    juce::XmlElement root ("PimbraState");
    root.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", project);
    auto* filler = root.createNewChildElement ("LivePattern");
    filler->setAttribute ("jsonPayload", "[]");
    const auto room = HostStateDocument::maxStateBytes - chunkOf (root).getSize();
    // Written as "[&quot;" and "&quot;]" around the letters, in place of the two bytes of "[]".
    filler->setAttribute ("jsonPayload", "[\"" + repeated ("f", (int) room - 12) + "\"]");
    return chunkOf (root);
}

const std::vector<Input>& stateInputs()
{
    static const std::vector<Input> inputs = []
    {
        std::vector<Input> made { { "typical song", HostStateShapes::typicalSongState() } };

        for (const auto& [name, text] :
             worstStateTextsOf (HostStateDocument::maxPayloadValues, HostStateDocument::maxPayloadBytes))
            made.push_back ({ std::string ("worst: a chunk at the cap, ") + name, stateAtTheCap (text) });

        for (const auto& [name, text] :
             worstStateTextsOf (HostStateDocument::maxPayloadValues / 5, HostStateDocument::maxPayloadBytes / 5))
            made.push_back (
                { std::string ("worst: five payloads sharing the budget, ") + name, stateWithPayloads (text) });

        for (const auto& [name, text] : worstJsonTexts())
            made.push_back ({ std::string ("over the cap: five payloads at a payload's limit, ") + name,
                              stateWithPayloads (text) });

        made.push_back ({ "worst: elements and attributes", stateWithElementsAndAttributes() });
        made.push_back ({ "worst: empty chains", stateWithEmptyChains() });
        made.push_back ({ "worst: bounded patterns", stateWithBoundedPatterns() });
        made.push_back ({ "worst: parameter children", stateWithParameterChildren() });
        made.push_back ({ "worst: distinct patterns of full rows", HostStateShapes::distinctFullPatterns() });
        made.push_back ({ "worst: patterns sharing rows", HostStateShapes::patternsSharingRows() });
        made.push_back ({ "worst: staged project and baseline", HostStateShapes::stagedProjectWithBaseline() });
        made.push_back ({ "worst: ratchet rows", HostStateShapes::ratchetPatterns() });
        return made;
    }();
    return inputs;
}

/** Restores one state into one instance; reports the most heap that a first restore into a new instance
    holds beyond what the instance held before ("peak_MB"). */
void BM_ReadHostState (benchmark::State& state)
{
    TemporaryUserFolders folders;
    const auto& [name, chunk] = stateInputs()[(size_t) state.range (0)];
    std::int64_t peakBytes = 0;

    {
        PimbraAudioProcessor first;
        AllocationCounter::Scope counting;
        first.setStateInformation (chunk.getData(), (int) chunk.getSize());
        peakBytes = counting.peakBytes();
    }

    PimbraAudioProcessor processor;

    for (auto _ : state)
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    state.SetLabel (name);
    state.counters["input_kB"] = (double) chunk.getSize() / 1000.0;
    state.counters["peak_MB"] = (double) peakBytes / 1.0e6;
}

/** Saves what a restore of one state left, and checks that the save restores to itself. */
void BM_SaveHostState (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    const auto& [name, chunk] = stateInputs()[(size_t) state.range (0)];
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto sectionsBefore = processor.liveEngine.getSectionCount();
    juce::MemoryBlock saved;

    for (auto _ : state)
    {
        saved.reset();
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }

    juce::MemoryBlock again;
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    processor.getStateInformation (again);

    state.SetLabel (name);
    state.counters["save_kB"] = (double) saved.getSize() / 1000.0;
    const bool restoresWhole = again == saved && processor.liveEngine.getSectionCount() == sectionsBefore;
    state.counters["save_restores"] = restoresWhole ? 1.0 : 0.0;
}

/** One JSON reader on a typical input (one of the fuzzers' seeds) and on the worst JSON texts. */
void BM_ReadOutsideJson (benchmark::State& state, const char* typicalSeed, bool (*read) (const uint8_t*, size_t))
{
    runReader (state, jsonInputs (seedText (typicalSeed)), read);
}

//==============================================================================
// The profiles folder: the list that the assistant bridge answers (and the window shows after the same look at
// the folder), on folders at the bounds of one look.

/** A profile whose rows hold the given number of options, labelled with labelBytes letters each, and an
    unknown member of padValues zeros that the reader skips but the parser counts. */
juce::String profileFileText (const juce::String& id, int optionsPerRow, int labelBytes, int padValues)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = "Bench " + id;
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
        for (int i = 0; i < optionsPerRow; ++i)
            profile.instruments[row].notes.push_back ({ i % 128, std::string ((size_t) labelBytes, 'l'), i == 0 });

    auto json = profile.toJson();

    if (padValues > 0)
    {
        juce::Array<juce::var> padding;

        for (int i = 0; i < padValues; ++i)
            padding.add (0);

        json.getDynamicObject()->setProperty ("padding", padding);
    }

    return juce::JSON::toString (json, false, 15);
}

/** Files named in order, each text padded with blanks to bytesEach when that is larger. */
void writeProfileFolder (int files,
                         const std::function<juce::String (const juce::String& id)>& textOf,
                         juce::int64 bytesEach)
{
    const auto folder = DeviceProfileStore::getProfilesFolder();
    folder.deleteRecursively();
    folder.createDirectory();

    for (int i = 0; i < files; ++i)
    {
        const auto id = "bench_" + juce::String (i).paddedLeft ('0', 4);
        auto text = textOf (id).toStdString();

        if ((juce::int64) text.size() < bytesEach)
            text.append ((size_t) (bytesEach - (juce::int64) text.size()), ' ');

        folder.getChildFile (id + ".json").replaceWithData (text.data(), text.size());
    }
}

struct ProfileFolderShape
{
    const char* name;
    std::function<void()> write;
};

const std::vector<ProfileFolderShape>& profileFolderShapes()
{
    constexpr auto limit = InstrumentMapping::maxNoteOptions;
    const auto fileCap = DeviceProfileStore::maxProfileFileBytes;
    const auto folderCap = DeviceProfileStore::maxProfileFolderReadBytes;
    const auto maxFiles = DeviceProfileStore::maxProfileFilesPerRead;
    const auto maxValues = DeviceProfileStore::maxProfileFolderReadValues;

    static const std::vector<ProfileFolderShape> shapes {
        { "typical: twenty small profiles",
          []
          {
              writeProfileFolder (
                  20,
                  [] (const juce::String& id) { return profileFileText (id, 2, 8, 0); },
                  0);
          } },
        { "twenty files at the file cap",
          [=]
          {
              writeProfileFolder (
                  20,
                  [] (const juce::String& id) { return profileFileText (id, 1, 8, 0); },
                  fileCap);
          } },
        { "the largest profile, as many as the bytes allow",
          [=]
          {
              writeProfileFolder (
                  20,
                  [] (const juce::String& id) { return profileFileText (id, limit, 256, 0); },
                  0);
          } },
        { "the most files, each of the largest profile's options and values",
          [=]
          {
              writeProfileFolder (
                  maxFiles + 36,
                  [=] (const juce::String& id) { return profileFileText (id, limit, 1, 0); },
                  folderCap / maxFiles);
          } },
        { "the most values, filling the bytes",
          [=]
          {
              writeProfileFolder (
                  8,
                  [=] (const juce::String& id) { return profileFileText (id, 1, 1, maxValues / 4 - 200); },
                  folderCap / 4);
          } },
    };
    return shapes;
}

/** The bridge's profile list: a look at the folder, the answer built and written out as the bridge's text. */
void BM_ListOutputProfiles (benchmark::State& state)
{
    TemporaryUserFolders folders;
    const auto& shape = profileFolderShapes()[(size_t) state.range (0)];
    shape.write();

    PatternEngine live;
    OutputProfileOperations operations (live);
    size_t answerBytes = 0;

    for (auto _ : state)
    {
        juce::var payload;
        juce::String errorCode;
        bool changed = false;
        operations.handle ("pimbra_list_output_profiles", {}, payload, errorCode, changed);
        // As the bridge writes it: multi-line, with CR LF line ends.
        const auto text = juce::JSON::toString (payload);
        answerBytes = text.getNumBytesAsUTF8() + (size_t) (text.length() - text.removeCharacters ("\n").length());
    }

    const auto store = live.getOutputProfiles();
    state.SetLabel (shape.name);
    state.counters["user_profiles"] = (double) (store->profiles.size() - 17);
    state.counters["skipped"] = (double) store->skippedFiles.size();
    state.counters["answer_kB"] = (double) answerBytes / 1000.0;
    state.counters["answer_fits"] = answerBytes <= ambrel::maxMcpResponseBytes ? 1.0 : 0.0;
}

void everyInput (benchmark::internal::Benchmark* benchmark, int count)
{
    for (int i = 0; i < count; ++i)
        benchmark->Arg (i);

    benchmark->Unit (benchmark::kMillisecond);
}

void everyState (benchmark::internal::Benchmark* benchmark) { everyInput (benchmark, 18); }

void everyJsonInput (benchmark::internal::Benchmark* benchmark) { everyInput (benchmark, 4); }
} // namespace

BENCHMARK (BM_ReadHostState)->Apply (everyState);
BENCHMARK (BM_ListOutputProfiles)->Apply ([] (benchmark::internal::Benchmark* b) { everyInput (b, 5); });
BENCHMARK (BM_SaveHostState)->Apply (everyState);
BENCHMARK_CAPTURE (BM_ReadOutsideJson, BridgeRequest, "bridge-request/set-json.json", PimbraFuzz::answerBridgeRequest)
    ->Apply (everyJsonInput);
BENCHMARK_CAPTURE (BM_ReadOutsideJson, ProjectFile, "project-file/project.json", PimbraFuzz::readProjectFile)
    ->Apply (everyJsonInput);
BENCHMARK_CAPTURE (BM_ReadOutsideJson,
                   OutputProfileFile,
                   "output-profile/profile.json",
                   PimbraFuzz::readOutputProfileFile)
    ->Apply (everyJsonInput);
BENCHMARK_CAPTURE (BM_ReadOutsideJson,
                   UserPatternFile,
                   "user-patterns/user_patterns.json",
                   PimbraFuzz::readUserPatternFile)
    ->Apply (everyJsonInput);
// The JSON panel's text through every JSON reader (pattern, chain, project, portable project, profile).
BENCHMARK_CAPTURE (BM_ReadOutsideJson, EveryJsonReader, "json/demo-project.json", PimbraFuzz::readJsonText)
    ->Apply (everyJsonInput);
