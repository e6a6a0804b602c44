#include "AllocationCounter.h"
#include "DirectVst3Processing.h"
#include "HostTransport.h"
#include "MinimalMidiInstrument.h"
#include "Vst3PluginHost.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

// The figures of the audio callback, the host's save and the start-up, each beside a minimal JUCE MIDI
// instrument (MinimalMidiInstrument) measured in the same run. Ratios come from both plug-ins' VST3 bundles
// loaded side by side through JUCE's VST3 hosting, as a DAW loads them: the plug-ins' own process calls with
// a heavy song (and beside them the whole of JUCE's hosted processBlock), and a second instance's load.
// Allocations are counted in process, inside Pimbra's own processBlock, at every block size with slot
// changes included. The save figure runs the processor in process with a thread that saves the state of a
// 4,096-pattern song in a loop.

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

/** Plays any processor against a host transport, one block at a time, as a host's audio thread does. */
struct BlockDriver
{
    BlockDriver (juce::AudioProcessor& processorToDrive, int size, bool prepare = true)
        : processor (processorToDrive), blockSize (size)
    {
        if (prepare)
        {
            processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        processor.setPlayHead (&transport);
        audio.setSize (juce::jmax (2, processor.getTotalNumOutputChannels()), blockSize);
        midi.ensureSize (256 * 1024);
        transport.isPlaying = true;
    }

    ~BlockDriver() { processor.setPlayHead (nullptr); }

    /** One block; returns its duration in seconds. The transport moves on afterwards. */
    double timedBlock()
    {
        const auto start = Clock::now();
        processor.processBlock (audio, midi);
        const auto seconds = secondsSince (start);
        transport.advance (blockSize, sampleRate);
        return seconds;
    }

    juce::AudioProcessor& processor;
    HostTransport transport;
    double sampleRate = 48000.0;
    int blockSize;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

/** A bar of sixteenths on every row, every step a ratchet; rows of 16, 24 and 32 steps. */
Pimbra::PatternData ratchetingPattern (int variant)
{
    std::map<int, std::string> rows;

    for (int row = 0; row < 6; ++row)
    {
        const auto length = row == 2 ? 24 : (row == 3 ? 32 : 16);
        std::string text;

        for (int step = 0; step < length; ++step)
            text += (char) ('2' + (variant + row + step) % 8);

        rows[row] = text;
    }

    return TestPatterns::make ("Heavy " + std::to_string (variant), rows);
}

/** The heavy song: one section, a chain of 16 patterns whose every row ratchets. */
SongMode::SectionedProject heavySong()
{
    std::vector<Pimbra::PatternData> chain;

    for (int i = 0; i < 16; ++i)
        chain.push_back (ratchetingPattern (i));

    return TestPatterns::project ({ chain });
}

/** 256 sections of 16 patterns each, all different. */
SongMode::SectionedProject songOf4096Patterns()
{
    std::vector<std::vector<Pimbra::PatternData>> chains (256);

    for (size_t section = 0; section < chains.size(); ++section)
        for (int slot = 0; slot < 16; ++slot)
            chains[section].push_back (
                TestPatterns::make ("Pattern " + std::to_string (section) + "." + std::to_string (slot),
                                    { { 0, "x...x...x...x..." },
                                      { 1, "....x.......x..g" },
                                      { 4, "x.x.x.x.x.x.x.x." },
                                      { 5, "..............a." } }));

    return TestPatterns::project (std::move (chains));
}

void loadSong (PimbraAudioProcessor& processor, const SongMode::SectionedProject& song)
{
    processor.session.openProject (song);
    processor.sectionParameter->setValue (processor.sectionParameter->indexToValue (0));
}

/** Every note option of every row switched on. */
void enableEveryNoteLayer (PimbraAudioProcessor& processor)
{
    auto masks = processor.liveEngine.getNoteLayerMasks();

    for (auto& [row, flags] : masks)
        std::fill (flags.begin(), flags.end(), true);

    processor.session.changeRouting (RoutingChange::withNoteLayerMasks (masks));
}

void setGroove (PimbraAudioProcessor& processor, float amount)
{
    for (const auto* id : { "humanize", "drift", "chaos" })
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (amount));
    }
}

/** The bundle built with the benchmarks; PIMBRA_BENCH_BUNDLE names another Pimbra bundle to compare (the
    yardstick stays the one built here). */
juce::File bundle (const char* path)
{
    if (juce::String (path) == PIMBRA_VST3_BUNDLE_PATH)
        if (const auto* other = std::getenv ("PIMBRA_BENCH_BUNDLE"); other != nullptr && *other != 0)
            return juce::File (juce::String (other));

    return juce::File (juce::String (path));
}

std::unique_ptr<Vst3PluginHost> loadHosted (const juce::File& bundleFile, int blockSize)
{
    juce::String error;
    auto host = Vst3PluginHost::load (bundleFile, 48000.0, blockSize, error);

    if (host == nullptr)
        std::fprintf (stderr, "%s\n", error.toRawUTF8());

    return host;
}

/** Pimbra's state with the heavy song (worst: every note layer on and groove at 1), as a host stores it. */
juce::MemoryBlock heavySongState (bool worstCase)
{
    PimbraAudioProcessor source;
    loadSong (source, heavySong());

    if (worstCase)
    {
        enableEveryNoteLayer (source);
        setGroove (source, 1.0f);
    }

    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);
    return chunk;
}

/** Both bundles loaded through JUCE's VST3 hosting and played block for block with the heavy song, measured
    two ways.
    - process_*: the plug-ins' own VST3 process calls, driven as a DAW's engine drives them
      (DirectVst3Processing). This is each plug-in's own cost, its VST3 wrapper included, and the figure
      the ratio targets are about.
    - juce_host_*: the whole of JUCE's AudioPluginInstance::processBlock, which adds JUCE's own conversion of
      the plug-in's output events back into a MidiBuffer. That step searches the buffer from its start for
      every event, so it grows with the square of a block's events. juce_host_floor_ratio is that hosted
      time less Pimbra's own processBlock run in process, over the minimal plug-in's hosted time: a floor
      under the hosted ratio that no work inside the plug-in can lower. */
void runHostedHeavySong (benchmark::State& state, bool worstCase)
{
    TemporaryUserFolders folders;
    const auto blockSize = (int) state.range (0);
    auto pimbraHost = loadHosted (bundle (PIMBRA_VST3_BUNDLE_PATH), blockSize);
    auto minimalHost = loadHosted (bundle (PIMBRA_BENCH_MINIMAL_BUNDLE_PATH), blockSize);
    auto pimbraDirectHost = loadHosted (bundle (PIMBRA_VST3_BUNDLE_PATH), blockSize);
    auto minimalDirectHost = loadHosted (bundle (PIMBRA_BENCH_MINIMAL_BUNDLE_PATH), blockSize);

    if (pimbraHost == nullptr || minimalHost == nullptr || pimbraDirectHost == nullptr || minimalDirectHost == nullptr)
    {
        state.SkipWithError ("a bundle could not be loaded");
        return;
    }

    const auto songState = heavySongState (worstCase);
    pimbraHost->setState (songState);
    pimbraDirectHost->setState (songState);

    auto pimbraDirect = DirectVst3Processing::attach (pimbraDirectHost->getPlugin(), 48000.0, blockSize);
    auto minimalDirect = DirectVst3Processing::attach (minimalDirectHost->getPlugin(), 48000.0, blockSize);

    if (pimbraDirect == nullptr || minimalDirect == nullptr)
    {
        state.SkipWithError ("a plug-in's audio processor could not be reached");
        return;
    }

    PimbraAudioProcessor inProcess;
    inProcess.setStateInformation (songState.getData(), (int) songState.getSize());

    BlockDriver pimbraDriver (pimbraHost->getPlugin(), blockSize, false);
    BlockDriver minimalDriver (minimalHost->getPlugin(), blockSize, false);
    BlockDriver inProcessDriver (inProcess, blockSize);
    HostTransport pimbraDirectTransport, minimalDirectTransport;
    pimbraDirectTransport.isPlaying = minimalDirectTransport.isPlaying = true;

    double pimbraSeconds = 0.0, minimalSeconds = 0.0, ownSeconds = 0.0;
    double pimbraProcessSeconds = 0.0, minimalProcessSeconds = 0.0;
    std::int64_t events = 0, processEvents = 0;

    for (auto _ : state)
    {
        const auto processSeconds = pimbraDirect->timedBlock (pimbraDirectTransport);
        state.SetIterationTime (processSeconds);
        pimbraProcessSeconds += processSeconds;
        processEvents += pimbraDirect->getNumOutputEvents();
        minimalProcessSeconds += minimalDirect->timedBlock (minimalDirectTransport);

        pimbraSeconds += pimbraDriver.timedBlock();
        events += pimbraDriver.midi.getNumEvents();
        minimalSeconds += minimalDriver.timedBlock();
        ownSeconds += inProcessDriver.timedBlock();
    }

    const auto blocks = (double) state.iterations();
    const auto perBlock = [blocks] (double seconds) { return seconds / blocks * 1.0e6; };
    state.counters["process_pimbra_us"] = perBlock (pimbraProcessSeconds);
    state.counters["process_minimal_us"] = perBlock (minimalProcessSeconds);
    state.counters["process_ratio_to_minimal"] = pimbraProcessSeconds / juce::jmax (1.0e-12, minimalProcessSeconds);
    state.counters["midi_events_per_block"] = (double) processEvents / blocks;
    state.counters["juce_host_pimbra_us"] = perBlock (pimbraSeconds);
    state.counters["juce_host_minimal_us"] = perBlock (minimalSeconds);
    state.counters["juce_host_ratio_to_minimal"] = pimbraSeconds / juce::jmax (1.0e-12, minimalSeconds);
    state.counters["juce_host_midi_events_per_block"] = (double) events / blocks;
    state.counters["pimbra_own_us"] = perBlock (ownSeconds);
    state.counters["juce_host_floor_ratio"] =
        juce::jmax (0.0, pimbraSeconds - ownSeconds) / juce::jmax (1.0e-12, minimalSeconds);
}

void BM_HostedHeavySong (benchmark::State& state) { runHostedHeavySong (state, false); }
void BM_HostedHeavySongEveryLayerGrooveAtOne (benchmark::State& state) { runHostedHeavySong (state, true); }

/** Pimbra's own processBlock in process with the heavy song (worst: every note layer on, groove at 1):
    allocations per block, separately for the blocks that change the chain slot, and the time beside the
    minimal instrument's own processBlock. */
void runHeavySongAllocations (benchmark::State& state, bool worstCase)
{
    TemporaryUserFolders folders;
    const auto blockSize = (int) state.range (0);

    PimbraAudioProcessor pimbra;
    loadSong (pimbra, heavySong());

    if (worstCase)
    {
        enableEveryNoteLayer (pimbra);
        setGroove (pimbra, 1.0f);
    }

    MinimalMidiInstrument minimal;
    BlockDriver pimbraDriver (pimbra, blockSize);
    BlockDriver minimalDriver (minimal, blockSize);

    double pimbraSeconds = 0.0, minimalSeconds = 0.0;
    std::int64_t allocations = 0, slotChangeAllocations = 0, slotChanges = 0;

    for (auto _ : state)
    {
        const auto slotBefore = pimbra.playingChainSlot.load();

        AllocationCounter::start();
        const auto seconds = pimbraDriver.timedBlock();
        const auto count = AllocationCounter::stop();

        state.SetIterationTime (seconds);
        pimbraSeconds += seconds;
        allocations += count;

        if (pimbra.playingChainSlot.load() != slotBefore)
        {
            ++slotChanges;
            slotChangeAllocations += count;
        }

        minimalSeconds += minimalDriver.timedBlock();
    }

    const auto blocks = (double) state.iterations();
    state.counters["pimbra_us"] = pimbraSeconds / blocks * 1.0e6;
    state.counters["minimal_us"] = minimalSeconds / blocks * 1.0e6;
    state.counters["allocs_per_block"] = (double) allocations / blocks;
    state.counters["slot_changes"] = (double) slotChanges;
    state.counters["allocs_in_slot_changes"] = (double) slotChangeAllocations;
}

void BM_InProcessHeavySong (benchmark::State& state) { runHeavySongAllocations (state, false); }
void BM_InProcessHeavySongEveryLayerGrooveAtOne (benchmark::State& state) { runHeavySongAllocations (state, true); }

/** The audio thread's 64-sample blocks while another thread saves the state of a 4,096-pattern song in a
    loop, against the same blocks with nobody saving: the time the audio thread waited for an engine lock
    (per block, the largest), and the block times (the slowest ones on a shared machine are the scheduler's
    doing as much as ours). */
void BM_AudioWhileHostSaves4096Patterns (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor pimbra;
    loadSong (pimbra, songOf4096Patterns());
    BlockDriver driver (pimbra, 64);

    struct Phase
    {
        double slowest = 0.0, mean = 0.0, percentile999 = 0.0, longestLockWait = 0.0;
    };

    std::vector<double> times;
    times.reserve (4000000);

    // Runs blocks until `done` says so (at least minimumBlocks of them).
    const auto runPhase = [&driver, &times] (int minimumBlocks, const std::function<bool()>& done)
    {
        Phase phase;
        times.clear();

        while ((int) times.size() < minimumBlocks || (! done() && times.size() < times.capacity()))
        {
            const auto waitedBefore = EngineSpinLock::getWaitTicksOnThisThread();
            times.push_back (driver.timedBlock());
            const auto waited =
                juce::Time::highResolutionTicksToSeconds (EngineSpinLock::getWaitTicksOnThisThread() - waitedBefore);
            phase.longestLockWait = juce::jmax (phase.longestLockWait, waited);
        }

        for (const auto time : times)
            phase.mean += time / (double) times.size();

        std::sort (times.begin(), times.end());
        phase.slowest = times.back();
        phase.percentile999 = times[(size_t) (0.999 * (double) (times.size() - 1))];
        return phase;
    };

    const auto blocksPerPhase = 100000;
    const auto savesPerPhase = 10;
    Phase idle, saving;
    std::int64_t saves = 0;
    size_t stateBytes = 0;

    for (auto _ : state)
    {
        idle = runPhase (blocksPerPhase, [] { return true; });

        std::atomic<bool> keepSaving { true };
        std::atomic<std::int64_t> savesThisRun { 0 };
        std::thread host (
            [&]
            {
                while (keepSaving.load())
                {
                    juce::MemoryBlock chunk;
                    pimbra.getStateInformation (chunk);
                    stateBytes = chunk.getSize();
                    savesThisRun.fetch_add (1);
                }
            });

        while (savesThisRun.load() == 0)
            std::this_thread::yield();

        saving = runPhase (blocksPerPhase, [&] { return savesThisRun.load() >= savesPerPhase; });
        keepSaving.store (false);
        host.join();
        saves += savesThisRun.load();
    }

    state.counters["audio_lock_wait_max_us"] = saving.longestLockWait * 1.0e6;
    state.counters["idle_block_mean_us"] = idle.mean * 1.0e6;
    state.counters["saving_block_mean_us"] = saving.mean * 1.0e6;
    state.counters["idle_block_p99.9_us"] = idle.percentile999 * 1.0e6;
    state.counters["saving_block_p99.9_us"] = saving.percentile999 * 1.0e6;
    state.counters["idle_block_max_us"] = idle.slowest * 1.0e6;
    state.counters["saving_block_max_us"] = saving.slowest * 1.0e6;
    state.counters["saves"] = (double) saves;
    state.counters["state_kB"] = (double) stateBytes / 1024.0;
}

/** A second instance of each bundle (a first one is open), created through JUCE's VST3 hosting from the
    description the host found when it scanned the bundle, and prepared, as a DAW adds an instance of a
    plug-in it knows: time and allocations, beside the minimal instrument's. */
void BM_HostedSecondInstanceLoad (benchmark::State& state)
{
    TemporaryUserFolders folders;
    auto firstPimbra = loadHosted (bundle (PIMBRA_VST3_BUNDLE_PATH), 512);
    auto firstMinimal = loadHosted (bundle (PIMBRA_BENCH_MINIMAL_BUNDLE_PATH), 512);

    if (firstPimbra == nullptr || firstMinimal == nullptr)
    {
        state.SkipWithError ("a bundle could not be loaded");
        return;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    double pimbraSeconds = 0.0, minimalSeconds = 0.0;
    std::int64_t pimbraAllocations = 0, minimalAllocations = 0;

    const auto createOnce =
        [&formats] (const juce::PluginDescription& description, double& seconds, std::int64_t& allocations)
    {
        juce::String error;
        AllocationCounter::start();
        const auto start = Clock::now();
        auto instance = formats.createPluginInstance (description, 48000.0, 512, error);

        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay (48000.0, 512);
        }

        const auto took = secondsSince (start);
        allocations += AllocationCounter::stop();
        seconds += took;
        benchmark::DoNotOptimize (instance.get());
        return took;
    };

    for (auto _ : state)
    {
        state.SetIterationTime (createOnce (firstPimbra->getDescription(), pimbraSeconds, pimbraAllocations));
        createOnce (firstMinimal->getDescription(), minimalSeconds, minimalAllocations);
    }

    const auto runs = (double) state.iterations();
    state.counters["pimbra_ms"] = pimbraSeconds / runs * 1.0e3;
    state.counters["minimal_ms"] = minimalSeconds / runs * 1.0e3;
    state.counters["ratio_to_minimal"] = pimbraSeconds / juce::jmax (1.0e-12, minimalSeconds);
    state.counters["pimbra_allocs"] = (double) pimbraAllocations / runs;
    state.counters["minimal_allocs"] = (double) minimalAllocations / runs;
}
} // namespace

BENCHMARK (BM_HostedHeavySong)->Arg (512)->Arg (2048)->UseManualTime();
BENCHMARK (BM_HostedHeavySongEveryLayerGrooveAtOne)->Arg (512)->Arg (2048)->UseManualTime();
BENCHMARK (BM_InProcessHeavySong)->RangeMultiplier (2)->Range (32, 4096)->UseManualTime();
BENCHMARK (BM_InProcessHeavySongEveryLayerGrooveAtOne)->RangeMultiplier (2)->Range (32, 4096)->UseManualTime();
BENCHMARK (BM_AudioWhileHostSaves4096Patterns)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostedSecondInstanceLoad)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Every processor makes its assistant-bridge folder in the user's folder: benchmarks never touch the real one.
    TemporaryUserFolders userFolders;

    // Processors built here must not ask the maker's web service for updates (present and empty: off).
    setenv ("AMBREL_SERVICE_BASE_URL", "", 1);

    // Hosted plug-ins stay headless instead of opening the X server that JUCE assumes at ":0.0".
    setenv ("DISPLAY", ":pimbra-benchmarks-headless", 0);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
