#include "AllocationCounter.h"
#include "support/ProcessorTestRunner.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <juce_events/juce_events.h>

namespace
{
Pimbra::PatternData groovePattern (int variant)
{
    const std::string kicks[] = { "x...x...x...x...", "x..x..x...x.x...", "x.....x.x.....x." };
    return TestPatterns::make (
        "Groove " + std::to_string (variant),
        { { 0, kicks[variant % 3] }, { 1, "....x.......x..g" }, { 4, "x.x.x.x.x.x.x.x." }, { 5, "..............a." } });
}

Pimbra::PatternData busyPattern()
{
    return TestPatterns::make ("Busy",
                               { { 0, std::string (16, '4') },
                                 { 1, std::string (16, '3') },
                                 { 2, std::string (24, '2') },
                                 { 3, std::string (32, '5') },
                                 { 4, std::string (16, '9') },
                                 { 5, std::string (20, '6') } });
}

SongMode::SectionedProject onePatternProject() { return TestPatterns::project ({ { groovePattern (0) } }); }

SongMode::SectionedProject largeProject()
{
    std::vector<std::vector<Pimbra::PatternData>> chains (32);
    for (size_t section = 0; section < chains.size(); ++section)
        for (int slot = 0; slot < 16; ++slot)
            chains[section].push_back (groovePattern ((int) section + slot));
    return TestPatterns::project (std::move (chains));
}

SongMode::SectionedProject busyProject() { return TestPatterns::project ({ { busyPattern() } }); }

/** Plays blocks of the given size continuously and reports time and allocations per block. */
void runPlayback (benchmark::State& state, const SongMode::SectionedProject& project, int section, bool groove)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    ProcessorTestRunner runner (processor, 48000.0, (int) state.range (0));
    runner.setProject (project, section);
    runner.transport.isPlaying = true;

    if (groove)
    {
        runner.setParameter ("humanize", 0.5f);
        runner.setParameter ("drift", 0.5f);
        runner.setParameter ("chaos", 0.5f);
    }

    runner.processWithoutCollecting(); // loads the first slot outside the measurement
    runner.transport.advance (runner.blockSize, runner.sampleRate);

    std::int64_t allocations = 0, steadyAllocations = 0, loads = 0, events = 0;

    for (auto _ : state)
    {
        const auto slotBefore = processor.playingChainSlot.load();
        AllocationCounter::start();
        runner.processWithoutCollecting();
        const auto count = AllocationCounter::stop();

        allocations += count;
        if (processor.playingChainSlot.load() != slotBefore)
            ++loads;
        else
            steadyAllocations += count;

        events += runner.midi.getNumEvents();
        runner.transport.advance (runner.blockSize, runner.sampleRate);
    }

    const auto blocks = (double) state.iterations();
    state.counters["allocs_per_block"] = benchmark::Counter ((double) allocations / blocks);
    state.counters["allocs_per_steady_block"] =
        benchmark::Counter ((double) steadyAllocations / juce::jmax (1.0, blocks - (double) loads));
    state.counters["slot_loads"] = benchmark::Counter ((double) loads);
    state.counters["midi_events_per_block"] = benchmark::Counter ((double) events / blocks);
    state.SetItemsProcessed (state.iterations() * state.range (0));
}

void BM_ProcessBlock_OnePattern (benchmark::State& state) { runPlayback (state, onePatternProject(), 0, false); }

void BM_ProcessBlock_LargeProject (benchmark::State& state) { runPlayback (state, largeProject(), 31, true); }

void BM_ProcessBlock_BusyPattern (benchmark::State& state) { runPlayback (state, busyProject(), 0, true); }

/** A forced reload of the playing engine (what follows an edit of the playing slot) plus its block. */
void BM_SlotReload (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    ProcessorTestRunner runner (processor, 48000.0, 512);
    runner.setProject (largeProject(), 0);
    runner.transport.isPlaying = true;

    std::int64_t allocations = 0;

    for (auto _ : state)
    {
        processor.requestPlayingReload();
        AllocationCounter::start();
        runner.processWithoutCollecting();
        allocations += AllocationCounter::stop();
        runner.transport.advance (runner.blockSize, runner.sampleRate);
    }

    state.counters["allocs_per_reload"] = benchmark::Counter ((double) allocations / (double) state.iterations());
}

void BM_ProcessorConstruction (benchmark::State& state)
{
    TemporaryUserFolders folders;
    std::int64_t allocations = 0;

    for (auto _ : state)
    {
        AllocationCounter::start();
        auto processor = std::make_unique<PimbraAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
        allocations += AllocationCounter::stop();
    }

    state.counters["allocs_per_instance"] = benchmark::Counter ((double) allocations / (double) state.iterations());
}
} // namespace

BENCHMARK (BM_ProcessBlock_OnePattern)->RangeMultiplier (4)->Range (32, 2048);
BENCHMARK (BM_ProcessBlock_LargeProject)->RangeMultiplier (4)->Range (32, 2048);
BENCHMARK (BM_ProcessBlock_BusyPattern)->RangeMultiplier (4)->Range (32, 2048);
BENCHMARK (BM_SlotReload);
BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Processors built here must not ask the maker's web service for updates (present and empty: off).
    setenv ("AMBREL_SERVICE_BASE_URL", "", 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
