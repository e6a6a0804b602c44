#include "model/LockWaitRound.h"

// Which thread is the message thread is the framework's to say; the rule below holds for it alone.
#include <juce_events/juce_events.h>

namespace Pimbra
{

namespace
{
    struct RoundState
    {
        bool active = false;
        int budgetMs = 0;
        double waitedMs = 0.0;
        bool ranOut = false;
    };

    thread_local RoundState round;

    /** Until when (the monotonic millisecond counter) a lock wait that ran out still counts for the thread's next
        rounds: a burst of writes spread over several ticks behind a lock another process keeps pays one wait,
        not one a tick. */
    thread_local double ranOutCarriesUntilMs = 0.0;

    double nowMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

    /** The message thread's waits outside a round (a window's own save) share its rounds' carry-over: the user
        waits on that thread whoever asked for the lock. */
    bool isMessageThread() noexcept { return juce::MessageManager::existsAndIsCurrentThread(); }

    bool ranOutRecently() noexcept { return nowMs() < ranOutCarriesUntilMs; }
} // namespace

ScopedLockWaitRound::ScopedLockWaitRound (int budgetMs)
{
    if (round.active)
        return;

    round = RoundState { true, juce::jmax (0, budgetMs), 0.0, ranOutRecently() };
    owns = true;
}

ScopedLockWaitRound::~ScopedLockWaitRound()
{
    if (owns)
        round = RoundState {};
}

int ScopedLockWaitRound::boundTimeout (int timeoutMs) noexcept
{
    if (! round.active)
        return isMessageThread() && ranOutRecently() ? 0 : timeoutMs;

    if (round.ranOut)
        return 0;

    const auto left = juce::jmax (0, round.budgetMs - (int) std::ceil (round.waitedMs));
    return juce::jlimit (0, left, timeoutMs);
}

void ScopedLockWaitRound::recordWait (double waitedMs, bool ranOut) noexcept
{
    if (! round.active)
    {
        if (ranOut && isMessageThread())
            ranOutCarriesUntilMs = nowMs() + ranOutCarriesOverMs;

        return;
    }

    round.waitedMs += juce::jmax (0.0, waitedMs);

    if (ranOut)
    {
        round.ranOut = true;
        ranOutCarriesUntilMs = nowMs() + ranOutCarriesOverMs;
    }
}

double ScopedLockWaitRound::getWaitedMs() noexcept { return round.active ? round.waitedMs : 0.0; }

} // namespace Pimbra
