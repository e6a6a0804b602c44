#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** Whether the host's transport moves, as the window shows it: the last block said it plays and blocks keep
    coming. A host that stops by releasing its audio resources calls no block at all, so the last block's
    "playing" stays; once no block has come for `stalledAfterMs` the transport counts as stopped. Message thread.
*/
class TransportActivity
{
public:
    /** Longer than any block a host runs (8192 samples at 22.05 kHz last about 370 ms). */
    static constexpr juce::uint32 stalledAfterMs = 500;

    /** Called once per tick with the processor's `playing` and `audioBlocksProcessed` and the millisecond counter
        (which may wrap); true while the transport moves. */
    bool update (bool lastBlockPlayed, std::uint32_t blocksProcessed, juce::uint32 now);

private:
    std::optional<std::uint32_t> lastBlocksProcessed;
    juce::uint32 lastBlockSeenAt = 0;
};
