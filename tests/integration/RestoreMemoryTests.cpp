#include "AllocationCounter.h"
#include "support/HostStateShapes.h"

#include <gtest/gtest.h>

namespace
{
/** The most heap that a new instance and its restore of the chunk add at once. */
std::int64_t peakBytesOfRestore (const juce::MemoryBlock& chunk)
{
    AllocationCounter::Scope counting;
    PimbraAudioProcessor processor;
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return counting.peakBytes();
}

// A restore holds memory in proportion to what the reader's limits let through: the chunk's text, the song read
// from it and its compiled rows, a few bytes for each byte of the largest chunk read, never a fixed block per
// row or per sub-hit.
TEST (RestoreMemory, AStateAtThePayloadBudgetPeaksInProportionToTheLargestChunk)
{
    TemporaryUserFolders folders;
    const auto limit = 8 * (std::int64_t) HostStateDocument::maxStateBytes;

    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "typical song", HostStateShapes::typicalSongState() },
        { "distinct patterns of full rows", HostStateShapes::distinctFullPatterns() },
        { "patterns sharing rows", HostStateShapes::patternsSharingRows() },
        { "staged project and baseline", HostStateShapes::stagedProjectWithBaseline() },
        { "ratchet rows", HostStateShapes::ratchetPatterns() },
    };

    for (const auto& [name, chunk] : states)
    {
        const auto peak = peakBytesOfRestore (chunk);
        EXPECT_LE (peak, limit) << name << ": " << peak / 1000000 << " MB at the peak";
    }
}
} // namespace
