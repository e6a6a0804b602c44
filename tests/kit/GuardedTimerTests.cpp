#include "kit/services/GuardedTimer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
using ambrel::GuardedTimer;

/** Generous, so that a loaded machine is no failure; the waits below end in well under a second. */
constexpr int patienceMs = 20000;

/** Runs fn on a thread of its own while this (message) thread dispatches messages, until fn has returned. True
    when it returned within patienceMs. */
bool runElsewhereDispatching (const std::function<void()>& fn)
{
    std::atomic<bool> done { false };
    std::thread other (
        [&]
        {
            fn();
            done.store (true);
        });
    const auto finished = dispatchMessagesUntil ([&] { return done.load(); }, patienceMs);
    other.join();
    return finished;
}

/** Runs fn on a thread of its own while this (message) thread dispatches nothing; true when it returned within
    patienceMs. */
bool runElsewhereBlocking (const std::function<void()>& fn)
{
    juce::WaitableEvent done;
    std::thread other (
        [&]
        {
            fn();
            done.signal();
        });
    const auto finished = done.wait (patienceMs);
    other.join();
    return finished;
}
} // namespace

TEST (GuardedTimer, TicksOnTheMessageThreadFromStartUntilStop)
{
    std::atomic<int> ticks { 0 };
    std::atomic<bool> offMessageThread { false };
    GuardedTimer timer (
        [&]
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread.store (true);
            ++ticks;
        });

    dispatchMessagesFor (50);
    EXPECT_EQ (ticks.load(), 0) << "ticked before start";

    timer.start (1);
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return ticks.load() >= 3; }, patienceMs));
    EXPECT_FALSE (offMessageThread.load());

    timer.stop();
    const auto stoppedAt = ticks.load();
    dispatchMessagesFor (50);
    EXPECT_EQ (ticks.load(), stoppedAt) << "ticked after stop";

    timer.start (1);
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return ticks.load() > stoppedAt; }, patienceMs)) << "no restart";
}

TEST (GuardedTimer, TickNowRunsOnlyWhileStarted)
{
    int ticks = 0;
    GuardedTimer timer ([&] { ++ticks; });

    struct Case
    {
        const char* when;
        std::function<void()> before;
        int expected;
    };
    const Case cases[] = {
        { "never started", [] {}, 0 },
        { "started", [&] { timer.start (60000); }, 1 },
        { "stopped", [&] { timer.stop(); }, 1 },
        { "started again", [&] { timer.start (60000); }, 2 },
    };

    for (const auto& c : cases)
    {
        c.before();
        timer.tickNow();
        EXPECT_EQ (ticks, c.expected) << c.when;
    }
}

TEST (GuardedTimer, StopFromAnotherThreadReturnsOnlyOnceTheRunningTickHasEnded)
{
    // The message manager's lock keeps out the timer's ticks; the tick mutex waits for one run elsewhere.
    struct Case
    {
        const char* what;
        bool tickOnAThreadOfItsOwn;
    };
    const Case cases[] = { { "the timer's tick", false }, { "a tick run on another thread", true } };

    for (const auto& c : cases)
    {
        std::atomic<bool> tickEnded { false };
        std::atomic<bool> tickEndedWhenStopReturned { false };
        juce::WaitableEvent tickStarted;
        std::atomic<bool> tickClaimed { false };

        GuardedTimer timer (
            [&]
            {
                if (tickClaimed.exchange (true))
                    return;

                tickStarted.signal();
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                tickEnded.store (true);
            });

        // The timer's own ticks start only when asked for; the other thread's tick claims the one slow tick.
        timer.start (c.tickOnAThreadOfItsOwn ? 60000 : 1);
        std::thread ticker;

        if (c.tickOnAThreadOfItsOwn)
            ticker = std::thread ([&] { timer.tickNow(); });

        EXPECT_TRUE (runElsewhereDispatching (
            [&]
            {
                tickStarted.wait (patienceMs);
                timer.stop();
                tickEndedWhenStopReturned.store (tickEnded.load());
            }))
            << c.what;

        if (ticker.joinable())
            ticker.join();

        EXPECT_TRUE (tickEndedWhenStopReturned.load()) << c.what << ": stop returned while a tick was running";
    }
}

TEST (GuardedTimer, StopFromAnotherThreadDoesNotHangOnAMessageThreadThatNeverDispatches)
{
    struct Case
    {
        const char* what;
        bool stoppedBefore;
        int stopWaitMs;
    };
    // A second stop must not wait again: with a wait longer than the patience it would fail here.
    const Case cases[] = {
        { "running timer, short wait", false, 100 },
        { "stopped timer, endless wait", true, 10 * patienceMs },
    };

    for (const auto& c : cases)
    {
        std::atomic<int> ticks { 0 };
        GuardedTimer timer ([&] { ++ticks; }, c.stopWaitMs);
        timer.start (1);

        if (c.stoppedBefore)
            timer.stop();

        EXPECT_TRUE (runElsewhereBlocking ([&] { timer.stop(); })) << c.what;

        const auto stoppedAt = ticks.load();
        dispatchMessagesFor (50);
        EXPECT_EQ (ticks.load(), stoppedAt) << c.what << ": ticked after stop";
    }
}

TEST (GuardedTimer, OwnersBuiltAndDestroyedOnAnotherThreadNeverMeetATick)
{
    // What a host does to a plug-in: builds and destroys it on its own thread while the ticks run on the
    // message thread. A tick that reached a destroyed owner would read freed memory (and ThreadSanitizer would
    // see the race with the destruction).
    struct Owner
    {
        std::vector<int> values = std::vector<int> (64, 1);
        std::atomic<int>& sums;
        GuardedTimer timer { [this] { sums += std::accumulate (values.begin(), values.end(), 0) == 64 ? 1 : -1000; } };

        explicit Owner (std::atomic<int>& sumsToCount) : sums (sumsToCount) { timer.start (1); }
        ~Owner() { timer.stop(); }
    };

    std::atomic<int> sums { 0 };

    EXPECT_TRUE (runElsewhereDispatching (
        [&]
        {
            for (int round = 0; round < 40; ++round)
            {
                auto owner = std::make_unique<Owner> (sums);
                std::this_thread::sleep_for (std::chrono::milliseconds (round % 4));
                owner.reset();
            }
        }));
    EXPECT_GE (sums.load(), 0) << "a tick saw an owner that was not whole";
}
