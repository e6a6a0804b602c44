#include "AllocationCounter.h"
#include "support/HostStateShapes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
/** Names the chunk file that a worker process restores; it writes its peak beside it. */
constexpr const char* chunkFileVariable = "PIMBRA_RESTORE_MEMORY_CHUNK";

/** The most heap that a new instance and its restore of the chunk add at once. */
std::int64_t peakBytesOfRestore (const juce::MemoryBlock& chunk)
{
    AllocationCounter::Scope counting;
    PimbraAudioProcessor processor;
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return counting.peakBytes();
}

/** The process's peak resident size in bytes (VmHWM), or -1. */
std::int64_t processPeakBytes()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;

    return -1;
}

/** The peak resident size of a new process of this binary that makes an instance and restores the chunk in it:
    what a host's process holds at most for it, the program and its libraries included. */
std::int64_t processPeakOfRestore (const juce::MemoryBlock& chunk)
{
    TemporaryFolder folder;
    const auto chunkFile = folder.getFile().getChildFile ("state.bin");
    const auto peakFile = chunkFile.withFileExtension ("peak");

    if (! chunkFile.replaceWithData (chunk.getData(), chunk.getSize()))
        return -1;

    const ScopedEnvironmentVariable chunkPath { chunkFileVariable, chunkFile.getFullPathName().toStdString() };
    juce::ChildProcess worker;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    if (! worker.start (juce::StringArray { self.getFullPathName(), "--gtest_filter=RestoreMemoryWorker.*" }))
        return -1;

    // Read to the end, so that the worker never waits on a full pipe.
    worker.readAllProcessOutput();

    if (! worker.waitForProcessToFinish (120000) || worker.getExitCode() != 0)
        return -1;

    return peakFile.loadFileAsString().getLargeIntValue();
}

// A restore holds memory in proportion to the song it reads, never a fixed block per row or per sub-hit: a
// state of the largest size read, with the songs that take the most to compile, peaks within four times what a
// typical song's restore does. The heap that the instance and its restore add is not the measure: a typical
// song's (about 2 MB) is smaller than the largest chunk's text alone (4.2 MB), which a restore must decode and
// parse. The process's peak, the instance and its program included, is, as a host sees it; the heap is
// reported beside it.
TEST (RestoreMemory, AStateAtThePayloadBudgetPeaksWithinFourTimesATypicalSong)
{
    TemporaryUserFolders folders;
    const auto typical = HostStateShapes::typicalSongState();
    const auto typicalPeak = processPeakOfRestore (typical);
    ASSERT_GT (typicalPeak, 0) << "the worker process did not report its peak";
    const auto typicalHeap = peakBytesOfRestore (typical);

    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "distinct patterns of full rows", HostStateShapes::distinctFullPatterns() },
        { "patterns sharing rows", HostStateShapes::patternsSharingRows() },
        { "staged project and baseline", HostStateShapes::stagedProjectWithBaseline() },
        { "ratchet rows", HostStateShapes::ratchetPatterns() },
    };

    for (const auto& [name, chunk] : states)
    {
        const auto peak = processPeakOfRestore (chunk);
        const auto heap = peakBytesOfRestore (chunk);
        std::cout << name << ": process peak " << peak / 1000 << " kB (a typical song " << typicalPeak / 1000
                  << " kB), heap of instance and restore " << heap / 1000 << " kB (" << typicalHeap / 1000 << " kB)"
                  << std::endl;
        EXPECT_GT (peak, 0) << name;
        EXPECT_LE (peak, 4 * typicalPeak) << name;
    }
}

// Worker side: restores the chunk file that a parent test named and writes the process's peak beside it; does
// nothing unless started so.
TEST (RestoreMemoryWorker, RestoresTheNamedChunk)
{
    const auto* chunkPath = std::getenv (chunkFileVariable);

    if (chunkPath == nullptr)
        GTEST_SKIP() << "runs only as a child process of RestoreMemory";

    const juce::File chunkFile (chunkPath);
    juce::MemoryBlock chunk;
    ASSERT_TRUE (chunkFile.loadFileAsData (chunk));

    {
        TemporaryUserFolders folders;
        PimbraAudioProcessor processor;
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    ASSERT_TRUE (chunkFile.withFileExtension ("peak").replaceWithText (juce::String (processPeakBytes())));
}
} // namespace
