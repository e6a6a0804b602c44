#include "AllocationCounter.h"
#include "support/HostStateShapes.h"

#include <gtest/gtest.h>
#include <malloc.h>

namespace
{
/** The process's heap in use at the peak of a new instance's restore of the chunk: what it held before, and
    the most that the instance and its restore added at once. */
std::int64_t peakBytesOfRestore (const juce::MemoryBlock& chunk)
{
    const auto heap = mallinfo2();
    const auto before = (std::int64_t) (heap.uordblks + heap.hblkhd);
    AllocationCounter::Scope counting;
    PimbraAudioProcessor processor;
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return before + counting.peakBytes();
}

TEST (RestoreMemory, AStateAtThePayloadBudgetPeaksWithinFourTimesATypicalSong)
{
    TemporaryUserFolders folders;
    const auto typical = peakBytesOfRestore (HostStateShapes::typicalSongState());
    ASSERT_GT (typical, 0);

    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "distinct patterns of full rows", HostStateShapes::distinctFullPatterns() },
        { "patterns sharing rows", HostStateShapes::patternsSharingRows() },
        { "staged project and baseline", HostStateShapes::stagedProjectWithBaseline() },
        { "ratchet rows", HostStateShapes::ratchetPatterns() },
    };

    for (const auto& [name, chunk] : states)
    {
        const auto peak = peakBytesOfRestore (chunk);
        EXPECT_LE (peak, 4 * typical) << name << ": " << peak / 1000000 << " MB against " << typical / 1000000
                                      << " MB for a typical song";
    }
}
} // namespace
