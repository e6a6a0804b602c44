/*
 * Notes when the block counter last changed and reports motion only while the last block played
 * and the counter moved within stalledAfterMs.
 */
#include "editor/TransportActivity.h"

bool TransportActivity::update (bool lastBlockPlayed, std::uint32_t blocksProcessed, juce::uint32 now)
{
    if (lastBlocksProcessed != blocksProcessed)
    {
        lastBlocksProcessed = blocksProcessed;
        lastBlockSeenAt = now;
    }

    // Unsigned difference: right across the counter's wrap.
    return lastBlockPlayed && (juce::uint32) (now - lastBlockSeenAt) < stalledAfterMs;
}
