/*
 * Tests CrossInstanceLock, a named lock kept through a lock file in a lock folder, and
 * ScopedLockWaitRound, which limits repeated waiting. Every test first redirects user folders into
 * a temporary root. Contention comes from other threads that each build their own lock object,
 * from a child process holding the same file through flock, and from a thread that keeps the lock
 * until told to let go. enterFromAnotherThread runs one attempt to completion before returning its
 * result.
 */
#include "model/CrossInstanceLock.h"
#include "model/LockWaitRound.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Pimbra::CrossInstanceLock;

namespace
{
class CrossInstanceLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TemporaryUserFolders must already have redirected the lock folder when the fixture is
        // built; otherwise the tests would create lock files in the real user folder.
        ASSERT_TRUE (CrossInstanceLock::getLockFolder().isAChildOf (userFolders.getRoot()))
            << "tests must never use the real user folder";
    }

    TemporaryUserFolders userFolders;
};

/** Tries the lock from another thread, as a second plug-in instance in the same host would. */
juce::Result enterFromAnotherThread (const juce::String& name, int timeoutMs)
{
    auto result = juce::Result::ok();
    std::thread other (
        [&]
        {
            // The lock object lives only inside the thread. Its destruction at the end of the
            // lambda therefore releases any lock it took before join returns.
            CrossInstanceLock lock (name);
            result = lock.enter (timeoutMs);
        });
    other.join();
    return result;
}
} // namespace

TEST_F (CrossInstanceLockTest, ExcludesAnotherHolderInTheSameProcessUntilReleased)
{
    CrossInstanceLock lock ("pimbra-test-lock");
    ASSERT_TRUE (lock.enter (0).wasOk());
    EXPECT_TRUE (lock.isHeld());
    // Entering creates a hidden file named after the lock, with a leading dot and a ".lock"
    // suffix, in the lock folder.
    EXPECT_TRUE (CrossInstanceLock::getLockFolder().getChildFile (".pimbra-test-lock.lock").existsAsFile());

    // The same name from another thread waits 50 ms and fails while this thread holds it; the
    // error quotes the lock name.
    const auto whileHeld = enterFromAnotherThread ("pimbra-test-lock", 50);
    EXPECT_TRUE (whileHeld.failed());
    EXPECT_TRUE (whileHeld.getErrorMessage().contains ("\"pimbra-test-lock\"")) << whileHeld.getErrorMessage();

    EXPECT_TRUE (enterFromAnotherThread ("pimbra-other-lock", 0).wasOk()) << "other names are independent";

    lock.exit();
    EXPECT_FALSE (lock.isHeld());
    EXPECT_TRUE (enterFromAnotherThread ("pimbra-test-lock", 0).wasOk());
}

TEST_F (CrossInstanceLockTest, ASecondHoldOnTheSameThreadFailsInsteadOfDeadlocking)
{
    CrossInstanceLock first ("pimbra-nested-lock");
    ASSERT_TRUE (first.enter (0).wasOk());
    // A repeated enter on an object that already holds the lock succeeds. The single exit below
    // then releases it, as the later enter of the second object shows.
    EXPECT_TRUE (first.enter (0).wasOk()) << "entering an object that holds the lock is a no-op";

    CrossInstanceLock second ("pimbra-nested-lock");
    // A second object of the same name on the holding thread gets a failure saying the thread
    // already holds the lock, instead of waiting on itself.
    const auto nested = second.enter (1000);
    EXPECT_TRUE (nested.failed());
    EXPECT_TRUE (nested.getErrorMessage().contains ("already holds")) << nested.getErrorMessage();

    first.exit();
    EXPECT_TRUE (second.enter (0).wasOk());
}

TEST_F (CrossInstanceLockTest, ScopedLockReleasesOnDestruction)
{
    {
        Pimbra::ScopedCrossInstanceLock scoped ("pimbra-scoped-lock", 0);
        ASSERT_TRUE (scoped.getResult().wasOk());
        EXPECT_TRUE (scoped.isHeld());
        EXPECT_TRUE (enterFromAnotherThread ("pimbra-scoped-lock", 20).failed());
    }

    EXPECT_TRUE (enterFromAnotherThread ("pimbra-scoped-lock", 0).wasOk());
}

TEST_F (CrossInstanceLockTest, RefusesNamesThatCannotNameALockFile)
{
    // Refused names include the empty name, a leading dot, a slash, a parent step and a space;
    // none of them leaves the lock held.
    for (const auto* name : { "", ".hidden", "a/b", "../escape", "with space" })
    {
        CrossInstanceLock lock (name);
        EXPECT_TRUE (lock.enter (0).failed()) << name;
        EXPECT_FALSE (lock.isHeld());
    }

    // Lower-case letters, digits and hyphens form a valid name.
    EXPECT_TRUE (CrossInstanceLock::isValidLockName ("ambrel-pimbra-device-profile-store-v1"));
}

TEST_F (CrossInstanceLockTest, ExcludesAnotherProcess)
{
    const auto lockFile = CrossInstanceLock::getLockFolder().getChildFile (".pimbra-process-lock.lock");
    ASSERT_TRUE (lockFile.getParentDirectory().createDirectory().wasOk());
    const auto marker = userFolders.getRoot().getChildFile ("holding");

    // Another process takes the same lock file and holds it until the marker file disappears.
    juce::ChildProcess holder;
    const auto script = "touch '" + marker.getFullPathName() + "'; while [ -e '" + marker.getFullPathName()
                        + "' ]; do sleep 0.02; done";
    // The flock command holds an exclusive lock on the same file while the script runs. The script
    // creates the marker, then loops until the marker is deleted.
    ASSERT_TRUE (holder.start (juce::StringArray { "flock", lockFile.getFullPathName(), "sh", "-c", script }));

    // Polls for up to 500 times 10 ms, five seconds in all, so the checks below start only once
    // the child holds the lock.
    for (int i = 0; i < 500 && ! marker.exists(); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (marker.exists());

    // Off the message thread, whose waits after one that ran out try the lock once.
    EXPECT_TRUE (enterFromAnotherThread ("pimbra-process-lock", 100).failed());

    // Deleting the marker ends the script, so flock exits and the file lock is released; the 5000
    // ms enter covers the time that takes.
    marker.deleteFile();
    EXPECT_TRUE (enterFromAnotherThread ("pimbra-process-lock", 5000).wasOk());
    // Waits for the child so it does not outlive the test.
    holder.waitForProcessToFinish (5000);
}

TEST_F (CrossInstanceLockTest, HoldersNeverOverlap)
{
    // Six threads of twenty rounds give 120 enters, so a working lock ends with counter at 120.
    constexpr int numThreads = 6, roundsPerThread = 20;
    int counter = 0; // deliberately not atomic: only the lock protects it
    std::atomic<int> holders { 0 }, overlaps { 0 }, failures { 0 };

    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back (
            [&]
            {
                for (int round = 0; round < roundsPerThread; ++round)
                {
                    CrossInstanceLock lock ("pimbra-counter-lock");

                    // A failed enter is counted and skipped without touching the counter, so a
                    // timeout shows up as a failure rather than as an overlap.
                    if (lock.enter (10000).failed())
                    {
                        ++failures;
                        continue;
                    }

                    // holders counts the threads inside the lock; any value above one means two
                    // holders overlapped.
                    if (++holders > 1)
                        ++overlaps;

                    // Reading, yielding and writing back as separate steps loses an increment
                    // whenever two threads interleave here, so only mutual exclusion keeps the
                    // final count exact.
                    const auto seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                    --holders;
                    lock.exit();
                }
            });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_EQ (counter, numThreads * roundsPerThread);
}

TEST_F (CrossInstanceLockTest, WaitsOfRoundsOnOneThreadStopOnceOneRanOutAndTakeALockLetGo)
{
    // The holder keeps the lock on its own thread, as another instance does, until told to let go.
    std::atomic<bool> holding { false }, release { false };
    std::thread holder (
        [&]
        {
            CrossInstanceLock lock ("pimbra-round-lock");
            // holding turns true only after enter returns, and the main thread waits for it below,
            // so every timed attempt meets a held lock.
            holding = lock.enter (1000).wasOk();

            while (! release)
                juce::Thread::sleep (1);
        });

    while (! holding)
        juce::Thread::sleep (1);

    const auto timedEnter = []
    {
        CrossInstanceLock lock ("pimbra-round-lock");
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Each attempt uses a fresh object with a 200 ms timeout and reports whether it took the
        // lock and how long that took.
        const auto result = lock.enter (200);
        return std::make_pair (result.wasOk(), juce::Time::getMillisecondCounterHiRes() - started);
    };

    {
        const Pimbra::ScopedLockWaitRound tick (300);
        const auto [firstTaken, firstWaitedMs] = timedEnter();
        EXPECT_FALSE (firstTaken);
        // The first attempt in a round waits close to its full 200 ms before failing; 150 ms
        // leaves room for timer slack.
        EXPECT_GE (firstWaitedMs, 150.0) << "the first write of a tick waits for the other holder";

        const auto [secondTaken, secondWaitedMs] = timedEnter();
        EXPECT_FALSE (secondTaken);
        // After one wait in the round ran out, the next attempt fails in under 100 ms instead of
        // waiting again.
        EXPECT_LT (secondWaitedMs, 100.0) << "once a wait ran out, the tick's later writes answer at once";
    }

    {
        // The next tick of the same burst does not wait again while the other holder keeps the lock...
        const Pimbra::ScopedLockWaitRound nextTick (300);
        const auto [taken, waitedMs] = timedEnter();
        EXPECT_FALSE (taken);
        // A new round still fails fast while the same holder keeps the lock.
        EXPECT_LT (waitedMs, 100.0);
    }

    release = true;
    holder.join();

    {
        // ...and takes it at once when it was let go meanwhile.
        const Pimbra::ScopedLockWaitRound laterTick (300);
        // The holder thread has ended and its lock object with it, so the attempt in this later
        // round takes the lock.
        EXPECT_TRUE (timedEnter().first);
    }
}
