#include "processor/playback/PlaybackHandover.h"

PlaybackHandover::PlaybackHandover() = default;

PlaybackHandover::~PlaybackHandover()
{
    releaseRetired();
    delete mailbox.exchange (nullptr);
    delete playingHolder;
}

void PlaybackHandover::publish (std::shared_ptr<const CompiledPlayback> playback)
{
    const juce::ScopedLock lock (publishLock);
    latest = playback;

    auto* holder = new Holder { std::move (playback) };

    // A form the audio thread never took is still ours: the exchange hands it back exclusively.
    delete mailbox.exchange (holder, std::memory_order_acq_rel);

    releaseRetired();
}

std::shared_ptr<const CompiledPlayback> PlaybackHandover::getLatest() const
{
    const juce::ScopedLock lock (publishLock);
    return latest;
}

void PlaybackHandover::releaseRetired()
{
    const juce::ScopedLock lock (publishLock);
    const auto scope = retiredFifo.read (retiredFifo.getNumReady());

    for (int i = 0; i < scope.blockSize1; ++i)
        delete retired[(size_t) (scope.startIndex1 + i)];

    for (int i = 0; i < scope.blockSize2; ++i)
        delete retired[(size_t) (scope.startIndex2 + i)];
}

const CompiledPlayback* PlaybackHandover::acquire() noexcept
{
    // The old form can only be let go when the return queue has room for it; otherwise it keeps playing
    // one more block and the new one waits in the mailbox.
    if (mailbox.load (std::memory_order_relaxed) != nullptr
        && (playingHolder == nullptr || retiredFifo.getFreeSpace() > 0))
    {
        if (auto* incoming = mailbox.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (playingHolder != nullptr)
            {
                const auto scope = retiredFifo.write (1);
                retired[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = playingHolder;
            }

            playingHolder = incoming;
        }
    }

    return playingHolder != nullptr ? playingHolder->playback.get() : nullptr;
}
