#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

/** The pattern engine's lock: a non-re-entrant spin lock that guards one engine's members for the short
    copies and swaps of the message thread, a host's thread and the playback compiler. The audio thread never
    takes it: it plays compiled playback handed over lock-free.

    Acquiring tries a compare-and-swap of the lock word from 0 to 1; after the first failure it tries
    20 more times at once and after those yields the time slice between every further try. Release
    stores 0. Holds must stay short: a waiter spins rather than sleeps.

    The lock remembers which thread holds it, so that a debug build stops at once when a thread tries
    to take a lock it already holds (which would otherwise spin for ever), and so that the engine's
    caller-holds operations can check that their caller really holds it.
*/
class EngineSpinLock
{
public:
    EngineSpinLock() = default;

    /** Blocks until this thread holds the lock. Never call it while the same thread holds it. */
    void enter() const noexcept;

    /** Takes the lock when it is free and returns true; returns false at once otherwise. */
    bool tryEnter() const noexcept;

    /** Releases the lock; only the holding thread may call it. */
    void exit() const noexcept;

    /** True when the calling thread is the one that holds the lock. */
    bool isHeldByCurrentThread() const noexcept;

    /** Time (in juce::Time high-resolution ticks) that the calling thread has spent waiting for engine locks
        that another thread held, since the thread started. Lets a benchmark show what a thread waited (the
        audio thread's figure stays 0, since it takes no engine lock). */
    static std::int64_t getWaitTicksOnThisThread() noexcept;

    /** Holds the lock for its lifetime. It is also the proof a caller-holds operation asks for: such an
        operation takes the guard as a parameter, so calling it without holding the lock does not compile.
        The guard can be neither copied nor moved, so it cannot outlive its hold. */
    class ScopedLockType
    {
    public:
        explicit ScopedLockType (const EngineSpinLock& lockToHold) noexcept : heldLock (lockToHold)
        {
            heldLock.enter();
        }

        ~ScopedLockType() noexcept { heldLock.exit(); }

        /** True when this guard holds that lock (and not the lock of another engine). */
        bool guards (const EngineSpinLock& lock) const noexcept { return &heldLock == &lock; }

        ScopedLockType (const ScopedLockType&) = delete;
        ScopedLockType& operator= (const ScopedLockType&) = delete;

    private:
        const EngineSpinLock& heldLock;
    };

private:
    mutable std::atomic<int> lockWord { 0 };
    mutable std::atomic<juce::Thread::ThreadID> owner { nullptr };

    JUCE_DECLARE_NON_COPYABLE (EngineSpinLock)
};
