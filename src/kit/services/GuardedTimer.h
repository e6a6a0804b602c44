#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

namespace ambrel
{

/** A message-thread timer that an object built and destroyed on another thread can own safely.

    A host may build and destroy a plug-in on a thread of its own while the plug-in's timers run on the
    framework's message thread, and juce::Timer::stopTimer does not wait for a callback that is running. stop()
    therefore takes the message manager's lock (so that no callback starts or runs), stops the timer, then waits on
    the tick mutex for a tick that ran without that lock. The wait for the message manager's lock is bounded: a
    message thread that never dispatches (a test waiting for the destroying thread) must not hang the caller. A
    callback that still starts after stop() returns (possible only when that wait ran out) runs nothing while the
    owner is being taken apart.

    Lock order: the tick mutex, then whatever the tick takes. stop() is never called with a lock that a tick
    takes held, nor from inside the tick.
*/
class GuardedTimer : private juce::Timer
{
public:
    /** How long stop() waits at most for the message thread to be between messages. */
    static constexpr int defaultStopWaitMs = 1000;

    explicit GuardedTimer (std::function<void()> tickToRun, int stopWaitMs = defaultStopWaitMs);

    /** Stops as stop() does; waits for nothing when it was never started or is stopped already. */
    ~GuardedTimer() override;

    /** Starts (or restarts) ticking every intervalMs on the message thread. */
    void start (int intervalMs);

    /** Stops ticking and returns once no tick runs. Any thread; on the message thread, or where the message
        manager's lock is held already, nothing waits for the message thread. */
    void stop();

    /** Runs one tick now, on the calling thread, serialised with the timer's ticks; nothing unless started. Every
        tick runs in a Pimbra::ScopedLockWaitRound: its waits for cross-instance locks last at most 1 s in all. */
    void tickNow();

private:
    void timerCallback() override;

    std::function<void()> tick;
    int stopWaitMs;
    std::mutex tickLock; // held by every tick; stop() waits on it
    bool ticking = false; // from start() to stop(); guarded by tickLock
};

} // namespace ambrel
