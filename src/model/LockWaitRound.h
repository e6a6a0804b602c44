#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{

/** One round of work on a thread (one tick of a message-thread timer) whose waits for cross-instance locks
    together last at most its budget, so that several writes in one tick never stack their waits.

    While a round lives on a thread, CrossInstanceLock::enter on that thread waits at most what is left of the
    budget, and once a wait has run out because another holder keeps a lock, every later enter() in the round
    makes one attempt only: a lock that is still held answers at once with the same reason, one that was let go
    meanwhile is taken. A wait that ran out goes on counting so for the thread's rounds of the next
    ranOutCarriesOverMs, so that writes spread over several ticks do not wait again in each (the message thread
    would otherwise wait 1 s of every tick while the other process holds on). On the message thread a wait outside
    any round (the window's own save) counts alike: one that ran out makes the rounds and the waits outside them of
    the next ranOutCarriesOverMs try once, and one in a round that ran out makes the waits outside rounds try once,
    so that the user never waits twice in a row whoever waited. Elsewhere, without a round the callers' own
    time-outs hold. Rounds do not nest: an inner one leaves the outer one in charge. Made and destroyed on the same
    thread; never on the audio thread.
*/
class ScopedLockWaitRound
{
public:
    /** The message thread's bound on waiting for other instances, summed over one tick. */
    static constexpr int defaultBudgetMs = 1000;

    /** How long a wait that ran out makes later rounds on the thread try once instead of waiting. */
    static constexpr double ranOutCarriesOverMs = 5000.0;

    explicit ScopedLockWaitRound (int budgetMs = defaultBudgetMs);
    ~ScopedLockWaitRound();

    ScopedLockWaitRound (const ScopedLockWaitRound&) = delete;
    ScopedLockWaitRound& operator= (const ScopedLockWaitRound&) = delete;

    /** The time-out a lock may wait with now on this thread: without a round timeoutMs (0 on the message thread
        while a wait that ran out there still counts), else at most what the round has left (0 once a wait in it
        ran out). */
    static int boundTimeout (int timeoutMs) noexcept;

    /** Tells the thread's round (if any) how long a lock wait took and whether it ran out; on the message thread a
        wait outside a round that ran out counts too. */
    static void recordWait (double waitedMs, bool ranOut) noexcept;

    /** Milliseconds this thread's round has spent waiting for locks so far; 0 without a round. */
    static double getWaitedMs() noexcept;

private:
    bool owns = false;
};

} // namespace Pimbra
