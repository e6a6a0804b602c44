#include "model/JsonGuard.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/PatternEngine.h"
#include "processor/state/HostStateDocument.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <benchmark/benchmark.h>

#include <chrono>

// Saving and restoring the host state, which must grow linearly with the song, and the outside inputs
// that used to take the square of their size to read.

namespace
{
Pimbra::PatternData songPattern (int index)
{
    auto pattern = TestPatterns::make ("Song pattern " + std::to_string (index),
                                       { { 0, "x...x...x..x.x.." },
                                         { 1, "....a.......a..g" },
                                         { 2, "..[xg]....3....." },
                                         { 4, "x.x.x.x.x.x.x.x." },
                                         { 5, "..............a." } });
    pattern.tags = { "bench", "song" };
    pattern.note_layers = { { 0, { 36, 35 } }, { 1, { 38 } } };
    pattern.note_mappings = { { 0, 36 }, { 1, 38 } };
    return pattern;
}

/** A saved state of about the given size: sections of 16 patterns each, as many as it takes. */
juce::MemoryBlock stateOfAbout (size_t bytes)
{
    HostStateDocument::WriteValues values;
    values.livePattern = songPattern (0);
    juce::MemoryBlock chunk;

    for (int section = 0; chunk.getSize() < bytes && section < HostStateDocument::maxRestoredSections; ++section)
    {
        SongMode::Section added;
        added.name = "Section " + juce::String (section + 1);

        // Patterns are added one at a time near the end, so the size lands close to the one asked for.
        for (int slot = 0; slot < SongMode::maxPatternsPerChain; ++slot)
            added.sequence.push_back (songPattern (section * 16 + slot));

        values.project.sections.push_back (added);
        values.activeChain = values.project.sections.front().sequence;
        chunk = HostStateDocument::makeChunk (values);
    }

    return chunk;
}

double secondsToRestore (PimbraAudioProcessor& processor, const juce::MemoryBlock& chunk, int times)
{
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < times; ++i)
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / times;
}

/** Restores a state of range(0) kB. */
void BM_RestoreState (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    const auto chunk = stateOfAbout ((size_t) state.range (0) * 1000);

    for (auto _ : state)
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    state.counters["state_kB"] = (double) chunk.getSize() / 1000.0;
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
}

/** Saves the state that a restore of range(0) kB left. */
void BM_SaveState (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    const auto chunk = stateOfAbout ((size_t) state.range (0) * 1000);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }

    state.counters["state_kB"] = (double) chunk.getSize() / 1000.0;
}

/** The growth of restore time from a 126 kB state to a 1.78 MB one (about 14 times the bytes): linear
    reading keeps the ratio near the ratio of sizes. */
void BM_RestoreGrowth (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    const auto small = stateOfAbout (126000);
    const auto large = stateOfAbout (1780000);
    double ratio = 0.0;

    for (auto _ : state)
        ratio = secondsToRestore (processor, large, 2) / secondsToRestore (processor, small, 10);

    state.counters["small_kB"] = (double) small.getSize() / 1000.0;
    state.counters["large_kB"] = (double) large.getSize() / 1000.0;
    state.counters["time_ratio"] = ratio;
}

juce::String patternWithTags (int count)
{
    juce::StringArray tags;

    for (int i = 0; i < count; ++i)
        tags.add ("\"t" + juce::String (i) + "\"");

    return "{\"name\": \"Tags\", \"instruments\": {\"BD\": \"x...\"}, \"tags\": [" + tags.joinIntoString (",") + "]}";
}

/** A state whose live pattern holds 80,000 distinct tags (de-duplicated once each). */
void BM_HostileStateWithManyTags (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    juce::XmlElement root ("PimbraState");
    root.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", patternWithTags (80000));
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);

    for (auto _ : state)
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    state.counters["state_kB"] = (double) chunk.getSize() / 1000.0;
}

/** A user pattern file of 400,000 tags, read at every start. */
void BM_HostileUserPatternFileWithManyTags (benchmark::State& state)
{
    TemporaryUserFolders folders;
    const auto file = PatternEngine::getUserPatternsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("[" + patternWithTags (400000) + "]");

    for (auto _ : state)
        benchmark::DoNotOptimize (PatternEngine::loadUserPatterns().size());

    state.counters["file_kB"] = (double) file.getSize() / 1000.0;
}

/** Guarded JSON of one object with 200,000 distinct member names (refused by the guard in one pass). */
void BM_HostileJsonWithManyMembers (benchmark::State& state)
{
    juce::StringArray members;

    for (int i = 0; i < 200000; ++i)
        members.add ("\"k" + juce::String (i) + "\": 0");

    const auto text = "{" + members.joinIntoString (",") + "}";

    for (auto _ : state)
        benchmark::DoNotOptimize (Pimbra::parseGuardedJson (text).isVoid());

    state.counters["text_kB"] = (double) text.getNumBytesAsUTF8() / 1000.0;
}
} // namespace

BENCHMARK (BM_RestoreState)->Arg (126)->Arg (1780)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveState)->Arg (126)->Arg (1780)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreGrowth)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileStateWithManyTags)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileUserPatternFileWithManyTags)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileJsonWithManyMembers)->Unit (benchmark::kMillisecond);
