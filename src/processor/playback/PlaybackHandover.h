#pragma once

#include "processor/playback/CompiledPlayback.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

/** Hands compiled playback from the threads that compile it to the audio thread without a lock, and frees
    what the audio thread has let go of off the audio thread.

    publish() (any thread but the audio thread) puts the new form in a one-place mailbox; the audio thread's
    acquire() takes it out with an atomic exchange at the start of a block and passes the form it played
    before to a lock-free return queue, from which the publishing side frees it later. The audio thread
    therefore never allocates, frees or waits, and a form is freed only after the audio thread let go of it.
*/
class PlaybackHandover
{
public:
    PlaybackHandover();

    /** Frees everything; the audio thread must no longer run. */
    ~PlaybackHandover();

    /** Makes the form the one the next block plays and frees what the audio thread has handed back.
        Never on the audio thread; callers on several threads are serialised. */
    void publish (std::shared_ptr<const CompiledPlayback> playback);

    /** The most recently published form (the one the audio thread plays now or from its next block). */
    std::shared_ptr<const CompiledPlayback> getLatest() const;

    /** Frees the forms the audio thread has handed back. Never on the audio thread. */
    void releaseRetired();

    /** Audio thread: the form to play this block (taking a newly published one when there is one), or null
        before anything was published. Lock-free; allocates and frees nothing. */
    const CompiledPlayback* acquire() noexcept;

private:
    /** A heap box for a shared pointer, so that the audio thread passes plain pointers around. */
    struct Holder
    {
        std::shared_ptr<const CompiledPlayback> playback;
    };

    static constexpr int retiredCapacity = 64;

    std::atomic<Holder*> mailbox { nullptr };
    Holder* playingHolder = nullptr; // audio thread only (and the destructor)

    // Single producer (audio thread), single consumer (publishing side, under publishLock).
    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<Holder*, (size_t) retiredCapacity> retired {};

    juce::CriticalSection publishLock;
    std::shared_ptr<const CompiledPlayback> latest; // under publishLock

    JUCE_DECLARE_NON_COPYABLE (PlaybackHandover)
};
