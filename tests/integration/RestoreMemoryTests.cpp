#include "AllocationCounter.h"
#include "support/GridEditRounds.h"
#include "support/HostStateShapes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
/** Names the chunk file that a worker process restores; it writes its peak beside it. */
constexpr const char* chunkFileVariable = "PIMBRA_RESTORE_MEMORY_CHUNK";

/** How many grid edits, and then undos, the worker makes after the restore (none when unset). */
constexpr const char* gridEditsVariable = "PIMBRA_RESTORE_MEMORY_GRID_EDITS";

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

/** The peak resident size of a new process of this binary that makes an instance and restores the chunk in it
    (then makes the grid edits and undos, when asked): what a host's process holds at most for it, the program and
    its libraries included. */
std::int64_t processPeakOfRestore (const juce::MemoryBlock& chunk, int gridEdits = 0)
{
    TemporaryFolder folder;
    const auto chunkFile = folder.getFile().getChildFile ("state.bin");
    const auto peakFile = chunkFile.withFileExtension ("peak");

    if (! chunkFile.replaceWithData (chunk.getData(), chunk.getSize()))
        return -1;

    const ScopedEnvironmentVariable chunkPath { chunkFileVariable, chunkFile.getFullPathName().toStdString() };
    const ScopedEnvironmentVariable edits { gridEditsVariable, std::to_string (gridEdits) };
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

// The undo history holds each pattern that no edit changed once, whatever the number of steps: 64 grid edits and
// 64 undos of a song at the payload budget keep the process within four times what a typical song's take (with
// a copy of the song per step, 64 steps of such a song held over 280 MB).
TEST (RestoreMemory, SixtyFourGridEditsAndUndosOfASongAtThePayloadBudgetPeakWithinFourTimesATypicalSong)
{
    TemporaryUserFolders folders;
    constexpr int edits = 64;
    const auto typicalPeak = processPeakOfRestore (HostStateShapes::typicalSongState(), edits);
    ASSERT_GT (typicalPeak, 0) << "the worker process did not report its peak";

    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "distinct patterns of full rows", HostStateShapes::distinctFullPatterns() },
        { "patterns sharing rows", HostStateShapes::patternsSharingRows() },
        { "staged project and baseline", HostStateShapes::stagedProjectWithBaseline() },
    };

    for (const auto& [name, chunk] : states)
    {
        const auto peak = processPeakOfRestore (chunk, edits);
        std::cout << name << ", " << edits << " grid edits and undos: process peak " << peak / 1000
                  << " kB (a typical song " << typicalPeak / 1000 << " kB)" << std::endl;
        EXPECT_GT (peak, 0) << name;
        EXPECT_LE (peak, 4 * typicalPeak) << name;
    }
}

// Worker side: restores the chunk file that a parent test named (then makes the grid edits and undos it names)
// and writes the process's peak beside it; does nothing unless started so.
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

        if (const auto* edits = std::getenv (gridEditsVariable); edits != nullptr && std::atoi (edits) > 0)
        {
            const auto times = std::atoi (edits);
            const auto [edited, undone] = GridEditRounds::editThenUndo (processor, times);
            ASSERT_EQ (edited, times) << "every click changes its cell";
            ASSERT_EQ (undone, times) << "every edit is one undo step";
        }
    }

    ASSERT_TRUE (chunkFile.withFileExtension ("peak").replaceWithText (juce::String (processPeakBytes())));
}
} // namespace
