#include "kit/services/SettingsStore.h"
#include "model/CrossInstanceLock.h"
#include "model/DeviceProfileStore.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SettingsChangeRetry.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

// Instances in different host processes change one settings file. These tests start copies of this test
// binary as workers on one user folder, each changing its own section at the same time.

namespace
{
constexpr const char* workerHomeVariable = "PIMBRA_SETTINGS_WORKER_HOME";
constexpr const char* workerSectionVariable = "PIMBRA_SETTINGS_WORKER_SECTION";
constexpr int changesPerWorker = 15;
constexpr int workerCount = 4;

/** Runs only as a worker started by the test below. */
TEST (SettingsStoreWorker, ChangesItsOwnSection)
{
    const auto* home = std::getenv (workerHomeVariable);
    const auto* section = std::getenv (workerSectionVariable);

    if (home == nullptr || section == nullptr)
        GTEST_SKIP() << "runs only as a worker process of SettingsStoreProcesses";

    const ScopedEnvironmentVariable homeVariable ("HOME", home);
    const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME", std::string (home) + "/.config");
    const ambrel::SettingsStore store ("AMBREL/Pimbra");

    for (int i = 0; i < changesPerWorker; ++i)
        ASSERT_TRUE (setValueUntilAccepted (store, juce::Identifier (section), "key" + juce::String (i), i))
            << "change " << i << " was refused every time";
}

constexpr const char* lockWorkerHomeVariable = "PIMBRA_LOCK_WORKER_HOME";
constexpr const char* lockWorkerSignalsVariable = "PIMBRA_LOCK_WORKER_SIGNALS";

/** The locks that processes share for one user, as a process whose HOME is the given path names them. */
std::vector<juce::String> sharedLockNames()
{
    const ambrel::SettingsStore store ("AMBREL/Pimbra");
    return { ambrel::SettingsStore::makeLockName (store.getSettingsFile().getFullPathName()),
             DeviceProfileStore::lockName };
}

/** Runs only as a worker started by the test below: holds every shared lock until told to let go. */
TEST (SettingsStoreWorker, HoldsTheSharedLocksUntilTold)
{
    const auto* home = std::getenv (lockWorkerHomeVariable);
    const auto* signals = std::getenv (lockWorkerSignalsVariable);

    if (home == nullptr || signals == nullptr)
        GTEST_SKIP() << "runs only as a worker process of SettingsStoreProcesses";

    const ScopedEnvironmentVariable homeVariable ("HOME", home);
    const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME", std::string (home) + "/.config");
    std::vector<std::unique_ptr<Pimbra::ScopedCrossInstanceLock>> held;

    for (const auto& name : sharedLockNames())
    {
        held.push_back (std::make_unique<Pimbra::ScopedCrossInstanceLock> (name, 10000));
        ASSERT_TRUE (held.back()->isHeld()) << name;
    }

    const juce::File signalFolder (juce::String::fromUTF8 (signals));
    ASSERT_TRUE (signalFolder.getChildFile ("holding").create().wasOk());

    for (int waited = 0; ! signalFolder.getChildFile ("release").exists() && waited < 60000; waited += 10)
        juce::Thread::sleep (10);
}

TEST (SettingsStoreProcesses, AHomeReachedThroughALinkTakesTheSameLocks)
{
    TemporaryUserFolders userFolders;
    const auto signals = userFolders.getRoot().getChildFile ("signals");
    ASSERT_TRUE (signals.createDirectory().wasOk());

    // The other process's HOME is a link to this one's.
    const TemporaryFolder linkFolder ("pimbra-linked-home");
    const auto linkedHome = linkFolder.getFile().getChildFile ("home");
    ASSERT_EQ (
        ::symlink (userFolders.getRoot().getFullPathName().toRawUTF8(), linkedHome.getFullPathName().toRawUTF8()),
        0);

    juce::ChildProcess worker;
    {
        const ScopedEnvironmentVariable home (lockWorkerHomeVariable, linkedHome.getFullPathName().toStdString());
        const ScopedEnvironmentVariable signalFolder (lockWorkerSignalsVariable,
                                                      signals.getFullPathName().toStdString());
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        ASSERT_TRUE (
            worker.start (juce::StringArray { self.getFullPathName(),
                                              "--gtest_filter=SettingsStoreWorker.HoldsTheSharedLocksUntilTold" }));
    }

    for (int waited = 0; ! signals.getChildFile ("holding").exists() && worker.isRunning() && waited < 60000;
         waited += 10)
        juce::Thread::sleep (10);

    ASSERT_TRUE (signals.getChildFile ("holding").exists()) << worker.readAllProcessOutput();

    for (const auto& name : sharedLockNames())
    {
        Pimbra::CrossInstanceLock lock (name);
        EXPECT_TRUE (lock.enter (0).failed()) << name << " was taken while the other process held it";
    }

    signals.getChildFile ("release").create();
    ASSERT_TRUE (worker.waitForProcessToFinish (60000));
    EXPECT_EQ (worker.getExitCode(), 0u);

    for (const auto& name : sharedLockNames())
    {
        Pimbra::CrossInstanceLock lock (name);
        EXPECT_TRUE (lock.enter (0).wasOk()) << name;
    }
}

TEST (SettingsStoreProcesses, ChangesOfDifferentSectionsFromSeveralProcessesAreAllKept)
{
    TemporaryUserFolders userFolders;
    const ScopedEnvironmentVariable home (workerHomeVariable, userFolders.getRoot().getFullPathName().toStdString());
    std::vector<std::unique_ptr<juce::ChildProcess>> workers;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    for (int w = 0; w < workerCount; ++w)
    {
        const ScopedEnvironmentVariable section (workerSectionVariable, "section" + std::to_string (w));
        auto worker = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (worker->start (
            juce::StringArray { self.getFullPathName(), "--gtest_filter=SettingsStoreWorker.ChangesItsOwnSection" }));
        workers.push_back (std::move (worker));
    }

    for (auto& worker : workers)
    {
        ASSERT_TRUE (worker->waitForProcessToFinish (60000));
        EXPECT_EQ (worker->getExitCode(), 0u);
    }

    const ambrel::SettingsStore store ("AMBREL/Pimbra");

    for (int w = 0; w < workerCount; ++w)
        for (int i = 0; i < changesPerWorker; ++i)
            EXPECT_EQ (store.getSection ("section" + juce::String (w)).getProperty ("key" + juce::String (i), -1),
                       juce::var (i))
                << w << " " << i;
}
} // namespace
