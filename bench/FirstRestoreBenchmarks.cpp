#include "support/HostStateShapes.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

// What a host does when it opens a session: a restore into a new instance in a new process, and the save after
// it, on a typical song and on the songs at the payload budget (`tests/support/HostStateShapes.h`). Each
// repetition starts PimbraFirstRestoreWorker, which restores the chunk with nothing of the framework or the
// plug-in warmed in its process; the time reported is the worker's restore (wall clock), with its CPU time
// (`restore_cpu_ms`), the minor page faults the restore took (`restore_page_faults`: memory the process touches for the
// first time) and the first save's time (`save_ms`, `save_cpu_ms`) beside it.

namespace
{

const char* nameOfShape (int shape)
{
    const char* names[] = { "typical song",
                            "distinct patterns of full rows",
                            "patterns sharing rows",
                            "staged project and baseline",
                            "ratchet rows" };
    return names[juce::jlimit (0, 4, shape)];
}

void BM_FirstRestoreInANewProcess (benchmark::State& state)
{
    TemporaryFolder folder { "pimbra-first-restore" };
    const auto chunkFile = folder.getFile().getChildFile ("state.bin");
    const auto resultFile = folder.getFile().getChildFile ("result.txt");
    const auto chunk = HostStateShapes::byNumber ((int) state.range (0));

    if (! chunkFile.replaceWithData (chunk.getData(), chunk.getSize()))
    {
        state.SkipWithError ("the chunk file could not be written");
        return;
    }

    double restoreCpu = 0, save = 0, saveCpu = 0, faults = 0;

    for (auto _ : state)
    {
        resultFile.deleteFile();
        juce::ChildProcess worker;

        if (! worker.start (juce::StringArray { PIMBRA_FIRST_RESTORE_WORKER,
                                                chunkFile.getFullPathName(),
                                                resultFile.getFullPathName() })
            || ! worker.waitForProcessToFinish (120000) || worker.getExitCode() != 0)
        {
            state.SkipWithError ("the worker process failed");
            return;
        }

        const auto figures = juce::StringArray::fromTokens (resultFile.loadFileAsString(), false);

        if (figures.size() != 5)
        {
            state.SkipWithError ("the worker process gave no figures");
            return;
        }

        state.SetIterationTime (figures[0].getDoubleValue() / 1000.0);
        restoreCpu = figures[1].getDoubleValue();
        save = figures[2].getDoubleValue();
        saveCpu = figures[3].getDoubleValue();
        faults = figures[4].getDoubleValue();
    }

    // The last repetition's figures; the aggregates of a repeated run give their spread.
    state.counters["restore_cpu_ms"] = restoreCpu;
    state.counters["save_ms"] = save;
    state.counters["save_cpu_ms"] = saveCpu;
    state.counters["restore_page_faults"] = faults;
    state.SetLabel (nameOfShape ((int) state.range (0)));
}
} // namespace

// 0: typical song; 1-4: distinct full patterns, patterns sharing rows, staged project and baseline, ratchet rows.
BENCHMARK (BM_FirstRestoreInANewProcess)
    ->DenseRange (0, 4)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
