/*
 * Checks that processBlock allocates no heap memory, for block sizes from 32 to 32768 samples.
 * AllocationCounter counts around each block that ProcessorTestRunner processes. runCounted splits
 * the counts between blocks in which the playing section or chain slot changed and all other
 * blocks, so loads at bar lines are checked on their own. One test drives a busy project through a
 * chain edit, mutes, a section switch, a stop and a bypass. Another plays an empty chain, and the
 * last checks that the counter sees only its own thread.
 */
#include "AllocationCounter.h"
#include "support/ProcessorTestRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
/** Every row busy: ratchets, accents and ghosts, some rows longer than the bar. */
Pimbra::PatternData busyPattern (const std::string& name, char ratchet)
{
    // Rows differ in length (16, 24 and 17 cells), so they wrap at different points against the
    // bar.
    const std::string roll (16, ratchet);
    return TestPatterns::make (name,
                               { { 0, roll },
                                 { 1, "x.g.a.x.[xgax]x.g.a.x." },
                                 { 2, std::string (24, ratchet) },
                                 { 3, "a" + roll },
                                 { 4, roll },
                                 { 5, "[xg][gx][aa]x9" + std::string (27, ratchet) } });
}

// Counts for one run; noteOns shows that the blocks really played.
struct AllocationRun
{
    int blocks = 0;
    int loadingBlocks = 0;
    int64_t allocationsOutsideLoads = 0;
    int64_t allocationsInLoads = 0;
    size_t noteOns = 0;
};

/** Runs blocks and counts allocations inside processBlock, separating blocks that load a slot. */
AllocationRun runCounted (ProcessorTestRunner& runner, int numBlocks)
{
    AllocationRun result;
    auto& processor = runner.processor;

    for (int i = 0; i < numBlocks; ++i)
    {
        // Read before the block and compared after it: any change means this block loaded a
        // section or slot.
        const auto sectionBefore = processor.playingSectionIndex.load();
        const auto slotBefore = processor.playingChainSlot.load();

        AllocationCounter::start();
        runner.processWithoutCollecting();
        // stop returns what this thread allocated since start.
        const auto allocations = AllocationCounter::stop();

        const auto loaded =
            processor.playingSectionIndex.load() != sectionBefore || processor.playingChainSlot.load() != slotBefore;

        if (loaded)
        {
            ++result.loadingBlocks;
            result.allocationsInLoads += allocations;
        }
        else
            result.allocationsOutsideLoads += allocations;

        // runner.midi holds this block's output, read after the count has stopped.
        for (const auto metadata : runner.midi)
            if (metadata.getMessage().isNoteOn())
                ++result.noteOns;

        ++result.blocks;
        // Advanced after each block, so the next block sees the following position.
        runner.transport.advance (runner.blockSize, runner.sampleRate);
    }

    return result;
}

class ProcessBlockAllocationTest : public ::testing::TestWithParam<int>
{
protected:
    PimbraAudioProcessor processor;
};

TEST_P (ProcessBlockAllocationTest, NoBlockAllocatesSlotChangesIncluded)
{
    ProcessorTestRunner runner (processor, 48000.0, GetParam());
    runner.setProject (TestPatterns::project (
        { { busyPattern ("A", '4'), busyPattern ("B", '9'), busyPattern ("C", '3') }, { busyPattern ("D", '2') } }));
    runner.setParameter ("humanize", 0.7f);
    runner.setParameter ("drift", 0.6f);
    runner.setParameter ("chaos", 0.8f);
    runner.setParameter ("speed", 4.0f);
    runner.transport.isPlaying = true;
    // Starts two quarters before zero, so the first blocks cross into the song.
    runner.transport.positionQuarterNotes = -2.0;

    const auto blocksForBars = [&] (double quarters)
    { return (int) std::ceil (quarters * 60.0 / runner.transport.tempo * runner.sampleRate / runner.blockSize); };

    auto result = runCounted (runner, blocksForBars (26.0));
    EXPECT_EQ (result.allocationsOutsideLoads, 0) << "block size " << GetParam();
    // At least six section or slot changes over 26 quarters.
    EXPECT_GE (result.loadingBlocks, 6);
    EXPECT_EQ (result.allocationsInLoads, 0) << "a bar line that changes the chain slot allocates nothing";
    EXPECT_GT (result.noteOns, 500u);

    // An edit of the playing chain (compiled on this, the message thread, outside the count) and a reload
    // request: the blocks that take the new form allocate nothing either.
    processor.session.applyChainJson ({ busyPattern ("E", '5'), busyPattern ("F", '7') }, {});
    // Both counts must be zero now, since the blocks taking the edited chain also load.
    result = runCounted (runner, blocksForBars (8.0));
    EXPECT_EQ (result.allocationsOutsideLoads + result.allocationsInLoads, 0);
    EXPECT_GE (result.loadingBlocks, 2);

    // Muting rows releases held notes; the section switch, a stop and a bypass end them all.
    runner.setParameter ("muteCH", 1.0f);
    runner.setParameter ("muteBD", 1.0f);
    result = runCounted (runner, blocksForBars (4.0));
    EXPECT_EQ (result.allocationsOutsideLoads, 0);

    // The value 1.0 selects section index 1, which the next check confirms.
    processor.sectionParameter->setValue (1.0f);
    result = runCounted (runner, blocksForBars (4.0));
    EXPECT_EQ (result.allocationsOutsideLoads + result.allocationsInLoads, 0);
    EXPECT_EQ (processor.playingSectionIndex.load(), 1);

    runner.transport.isPlaying = false;
    // Four blocks with the transport stopped.
    result = runCounted (runner, 4);
    EXPECT_EQ (result.allocationsOutsideLoads, 0);

    runner.transport.isPlaying = true;
    runCounted (runner, 8);
    AllocationCounter::start();
    // A single block with the flag set, counted on its own after eight playing blocks.
    runner.processWithoutCollecting (true);
    EXPECT_EQ (AllocationCounter::stop(), 0);
}

TEST_P (ProcessBlockAllocationTest, LiveEnginePlaybackOfAnEmptyChainAllocatesNothing)
{
    ProcessorTestRunner runner (processor, 48000.0, GetParam());
    // A song opened with an empty section: the callback plays the grid's pattern (the empty one shown), no slot.
    runner.setProject (TestPatterns::project ({ { busyPattern ("Before", '5') } }));
    // The second project replaces the first; no note-ons shows that nothing of the first remains
    // in playback.
    runner.setProject (TestPatterns::project ({ {} }));
    ASSERT_TRUE (processor.liveEngine.getActiveChain().empty());
    runner.transport.isPlaying = true;

    const auto result = runCounted (runner, 64);
    EXPECT_EQ (result.loadingBlocks, 0);
    EXPECT_EQ (result.allocationsOutsideLoads, 0);
    EXPECT_EQ (result.noteOns, 0u) << "nothing of the song before";
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ProcessBlockAllocationTest, ::testing::Values (32, 64, 512, 2048, 4096, 32768));

TEST (AllocationCounterTest, SeesAllocationsOfTheCountingThreadOnly)
{
    // Kept in a volatile so that the compiler cannot drop the pairs of allocation and release.
    static void* volatile sink = nullptr;

    AllocationCounter::start();
    // Each new[] and malloc counts as one allocation; delete[] and free add none, which gives the
    // 2.
    auto* memory = new int[16];
    sink = memory;
    delete[] memory;
    sink = std::malloc (64);
    std::free (sink);
    EXPECT_EQ (AllocationCounter::stop(), 2);

    std::atomic<int> stage { 0 };
    std::thread other (
        [&stage]
        {
            // The other thread allocates only after stage 1, which the main thread sets after
            // start, so the allocation falls inside the counting window; stop waits for stage 2.
            while (stage.load() != 1)
                std::this_thread::yield();
            delete new int (3);
            stage.store (2);
        });

    AllocationCounter::start();
    stage.store (1);
    while (stage.load() != 2)
        std::this_thread::yield();
    EXPECT_EQ (AllocationCounter::stop(), 0);
    other.join();
}
} // namespace
