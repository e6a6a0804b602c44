#include "kit/services/GuardedTimer.h"

#include "model/LockWaitRound.h"

#include <thread>

namespace ambrel
{

namespace
{
    /** Holds the message manager's lock for its lifetime when it can be had within the wait: with it held no
        timer callback runs, and none starts once the timer is stopped. On the message thread, or where the lock
        is held already, nothing is taken. */
    class BoundedMessageManagerLock
    {
    public:
        explicit BoundedMessageManagerLock (int timeoutMs)
        {
            auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

            if (messageManager == nullptr || messageManager->isThisTheMessageThread()
                || messageManager->currentThreadHasLockedMessageManager())
                return;

            juce::WaitableEvent finished;
            std::thread watchdog (
                [this, &finished, timeoutMs]
                {
                    if (! finished.wait (timeoutMs))
                        lock.abort();
                });

            held = lock.tryEnter();
            finished.signal();
            watchdog.join();
        }

        ~BoundedMessageManagerLock()
        {
            if (held)
                lock.exit();
        }

    private:
        juce::MessageManager::Lock lock;
        bool held = false;
    };
} // namespace

GuardedTimer::GuardedTimer (std::function<void()> tickToRun, int stopWait)
    : tick (std::move (tickToRun)), stopWaitMs (juce::jmax (0, stopWait))
{
}

GuardedTimer::~GuardedTimer() { stop(); }

void GuardedTimer::start (int intervalMs)
{
    {
        const std::lock_guard<std::mutex> noTickRunning (tickLock);
        ticking = true;
    }

    startTimer (intervalMs);
}

void GuardedTimer::stop()
{
    // Stopped already (or never started): no second wait for the message thread.
    {
        const std::lock_guard<std::mutex> noTickRunning (tickLock);

        if (! ticking)
            return;
    }

    {
        const BoundedMessageManagerLock messageThreadIdle (stopWaitMs);
        stopTimer();
    }

    const std::lock_guard<std::mutex> noTickRunning (tickLock);
    ticking = false;
}

void GuardedTimer::tickNow()
{
    const std::lock_guard<std::mutex> oneTickAtATime (tickLock);

    // However many writes a tick makes, its waits for other instances' locks stay within one bound.
    const Pimbra::ScopedLockWaitRound oneWaitBoundPerTick;

    if (ticking && tick)
        tick();
}

void GuardedTimer::timerCallback() { tickNow(); }

} // namespace ambrel
