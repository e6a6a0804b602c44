#include "AllocationCounter.h"
#include "support/GridEditRounds.h"
#include "support/HostStateShapes.h"

#include <benchmark/benchmark.h>

#include <fstream>

// 64 grid edits and then 64 undos of a restored song (each one undo step), on a typical song and on the songs at
// the payload budget: the time of the whole round and the most heap it added at once beyond the restored song
// (`peak_MB`, counted by the benchmarks' allocator on this thread), with the process's peak resident size so far
// (`process_peak_MB`: meaningful when the case runs alone, `--benchmark_filter=BM_GridEditsAndUndos/<n>`).

namespace
{
double processPeakMegabytes()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return (double) std::stoll (line.substr (6)) / 1000.0;

    return -1;
}

void BM_GridEditsAndUndos (benchmark::State& state)
{
    constexpr int times = 64;
    TemporaryUserFolders folders;
    const auto chunk = HostStateShapes::byNumber ((int) state.range (0));
    std::int64_t peakBytes = 0;
    bool whole = true;

    for (auto _ : state)
    {
        state.PauseTiming();
        PimbraAudioProcessor processor;
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        state.ResumeTiming();

        AllocationCounter::Scope counting;
        const auto [edits, undos] = GridEditRounds::editThenUndo (processor, times);
        peakBytes = std::max (peakBytes, counting.peakBytes());
        whole = whole && edits == times && undos == times;
    }

    state.counters["peak_MB"] = (double) peakBytes / 1.0e6;
    state.counters["process_peak_MB"] = processPeakMegabytes();
    state.counters["ok"] = whole ? 1 : 0;
    state.SetLabel (state.range (0) == 0 ? "typical song" : "song at the payload budget");
}
} // namespace

// 0: typical song; 1-4: distinct full patterns, patterns sharing rows, staged project and baseline, ratchet rows.
BENCHMARK (BM_GridEditsAndUndos)->DenseRange (0, 4)->Iterations (1)->Unit (benchmark::kMillisecond);
