#include "model/CrossInstanceLock.h"
#include "model/DeviceProfileStore.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

// Several plug-in instances in different host processes share one profiles folder. These tests start
// copies of this test binary as workers on one folder; some of them are killed while they hold the
// lock or write a profile, as a crashing host would be.

namespace
{
/** Set by a parent test for the workers it starts: the user folder they share. */
constexpr const char* workerHomeVariable = "PIMBRA_PROFILE_WORKER_HOME";

constexpr int incrementsPerWorker = 8;

DeviceProfile userProfile (const juce::String& id, const juce::String& name, const juce::String& description = {})
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = name;
    profile.vendor = "Tests";
    profile.description = description;
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
        profile.instruments[row] = { { { 36 + row, "Note " + std::to_string (row), true } }, 0, row + 1 };

    return profile;
}

const DeviceProfile* findProfile (const DeviceProfileStore& store, const juce::String& id)
{
    for (const auto& profile : store.profiles)
        if (profile.id == id)
            return &profile;

    return nullptr;
}

/** Points this process's user folders at the folder a parent test shares with its workers. */
class WorkerUserFolders
{
public:
    explicit WorkerUserFolders (const std::string& home)
        : ownHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "")
        , homeVariable ("HOME", home)
        , configVariable ("XDG_CONFIG_HOME", home + "/.config")
    {
    }

    /** The scratch folder the test runner made for this process, which a killed worker leaves behind. */
    const std::string ownHome;

private:
    ScopedEnvironmentVariable homeVariable, configVariable;
};

bool waitForFile (const juce::File& file, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && ! file.exists(); waited += 5)
        juce::Thread::sleep (5);

    return file.exists();
}

/** The two versions of one profile that a killed saver writes in turn; large enough that a kill often
    lands inside a write. */
DeviceProfile victimVersion (int index)
{
    return index == 0 ? userProfile ("victim", "First", juce::String::repeatedString ("a", 1500))
                      : userProfile ("victim", "Second", juce::String::repeatedString ("b", 1900));
}

/** The shared folder of a worker started by a parent test, or nullptr when this process is no worker. */
const char* workerHome() { return std::getenv (workerHomeVariable); }

/** Tells the parent that the worker is busy: the marker names the worker's own scratch folder, which a
    killed worker cannot delete itself. */
void reportBusy (const WorkerUserFolders& folders, const juce::String& markerName)
{
    const auto marker = juce::File (workerHome()).getChildFile (markerName);

    if (! marker.existsAsFile())
        marker.replaceWithText (juce::String (folders.ownHome));
}

class DeviceProfileStoreProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.isAChildOf (userFolders.getRoot())) << "tests must never use the real profiles folder";
    }

    /** Starts this binary running one worker test on the shared folder. */
    std::unique_ptr<juce::ChildProcess> startWorker (const juce::String& testName) const
    {
        auto worker = std::make_unique<juce::ChildProcess>();
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

        if (! worker->start (
                juce::StringArray { self.getFullPathName(), "--gtest_filter=DeviceProfileStoreWorker." + testName }))
            return nullptr;

        return worker;
    }

    /** Kills a worker that reported busy through the marker and removes the scratch folder it left. */
    void killWorker (juce::ChildProcess& worker, const juce::File& marker) const
    {
        const auto ownHome = juce::File (marker.loadFileAsString());
        worker.kill();
        worker.waitForProcessToFinish (10000);
        marker.deleteFile();

        if (ownHome.getFullPathName().startsWith ("/tmp/pimbra-tests-") && ownHome.isDirectory())
            ownHome.deleteRecursively();
    }

    TemporaryUserFolders userFolders;
    const juce::File folder = DeviceProfileStore::getProfilesFolder();
    const ScopedEnvironmentVariable sharedHome { workerHomeVariable,
                                                 userFolders.getRoot().getFullPathName().toStdString() };
};
} // namespace

//==============================================================================
// Worker side: does nothing unless a parent test started this binary as its worker.

TEST (DeviceProfileStoreWorker, IncrementsTheSharedCounterAndSavesItsOwnProfile)
{
    if (workerHome() == nullptr)
        GTEST_SKIP() << "runs only as a worker of SeveralProcessesSavingThroughTheLockLoseNoUpdate";

    const WorkerUserFolders shared (workerHome());
    const auto ownId = "own_" + juce::String ((int) ::getpid());
    int done = 0;

    for (int attempt = 0; done < incrementsPerWorker && attempt < 2000; ++attempt)
    {
        // As an instance does it: a fresh store, read, change, save only if nobody changed it meanwhile.
        auto store = DeviceProfileStore::loadAll();
        const auto* current = findProfile (store, "counter");
        ASSERT_NE (current, nullptr);

        auto next = *current;
        next.name = juce::String (current->name.getIntValue() + 1);
        bool conflict = false;
        juce::String failure;

        // A save that found the lock busy for its whole bound changed nothing: it is tried again.
        if (store.saveUserProfile (next, current->computeRevision(), &conflict, &failure))
            ++done;
        else
            ASSERT_TRUE (conflict || failure == DeviceProfileStore::lockBusyReason)
                << "a save may only fail because another process saved first or held the lock";

        while (! store.saveUserProfile (userProfile (ownId, "Own " + juce::String (done)), {}, nullptr, &failure))
            ASSERT_EQ (failure, DeviceProfileStore::lockBusyReason);
    }

    EXPECT_EQ (done, incrementsPerWorker);
}

TEST (DeviceProfileStoreWorker, HoldsTheLockUntilKilled)
{
    if (workerHome() == nullptr)
        GTEST_SKIP() << "runs only as a worker of ALockHolderThatDiesReleasesTheLock";

    const WorkerUserFolders shared (workerHome());
    Pimbra::CrossInstanceLock lock (DeviceProfileStore::lockName);
    ASSERT_TRUE (lock.enter (10000).wasOk());

    reportBusy (shared, "holding");
    juce::Thread::sleep (60000); // killed long before; never releases the lock itself
    FAIL() << "the worker was not killed";
}

TEST (DeviceProfileStoreWorker, SavesUntilKilled)
{
    if (workerHome() == nullptr)
        GTEST_SKIP() << "runs only as a worker of AProcessKilledWhileSavingLeavesEveryProfileFileWhole";

    const WorkerUserFolders shared (workerHome());

    for (int i = 0; i < 100000; ++i)
    {
        auto store = DeviceProfileStore::loadAll();
        ASSERT_TRUE (store.saveUserProfile (victimVersion (i % 2)));
        reportBusy (shared, "saving");
    }

    FAIL() << "the worker was not killed";
}

//==============================================================================
TEST_F (DeviceProfileStoreProcessTest, SeveralProcessesSavingThroughTheLockLoseNoUpdate)
{
    ASSERT_TRUE (DeviceProfileStore::loadAll().saveUserProfile (userProfile ("counter", "0")));

    const ScopedEnvironmentVariable workerHome (workerHomeVariable,
                                                userFolders.getRoot().getFullPathName().toStdString());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    constexpr int numWorkers = 4;
    std::vector<std::unique_ptr<juce::ChildProcess>> workers;

    for (int i = 0; i < numWorkers; ++i)
    {
        workers.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (workers.back()->start (juce::StringArray {
            self.getFullPathName(),
            "--gtest_filter=DeviceProfileStoreWorker.IncrementsTheSharedCounterAndSavesItsOwnProfile" }));
    }

    for (auto& worker : workers)
    {
        const auto output = worker->readAllProcessOutput();
        ASSERT_TRUE (worker->waitForProcessToFinish (120000));
        EXPECT_EQ (worker->getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    const auto store = DeviceProfileStore::loadAll();
    ASSERT_NE (findProfile (store, "counter"), nullptr);
    EXPECT_EQ (findProfile (store, "counter")->name, juce::String (numWorkers * incrementsPerWorker));

    int ownProfiles = 0;

    for (const auto& profile : store.profiles)
    {
        if (profile.id.startsWith ("own_"))
        {
            ++ownProfiles;
            EXPECT_EQ (profile.name, "Own " + juce::String (incrementsPerWorker));
        }
    }

    EXPECT_EQ (ownProfiles, numWorkers);

    for (const auto& name : listFolderEntries (folder))
        EXPECT_TRUE (name.endsWith (".json") && ! name.startsWith (".")) << "left behind: " << name;
}

TEST_F (DeviceProfileStoreProcessTest, ALockHolderThatDiesReleasesTheLock)
{
    const auto holding = userFolders.getRoot().getChildFile ("holding");
    const auto holder = startWorker ("HoldsTheLockUntilKilled");
    ASSERT_NE (holder, nullptr);
    ASSERT_TRUE (waitForFile (holding, 20000));

    {
        Pimbra::CrossInstanceLock lock (DeviceProfileStore::lockName);
        EXPECT_TRUE (lock.enter (200).failed()) << "the other process holds the lock";
    }

    auto store = DeviceProfileStore::loadAll();
    killWorker (*holder, holding);

    {
        // One attempt, no waiting: the system freed the lock with the holder.
        Pimbra::CrossInstanceLock lock (DeviceProfileStore::lockName);
        EXPECT_TRUE (lock.enter (0).wasOk()) << "the dead holder's lock is still held";
    }

    EXPECT_TRUE (store.saveUserProfile (userProfile ("after_holder", "After")));
    EXPECT_NE (findProfile (DeviceProfileStore::loadAll(), "after_holder"), nullptr);
}

TEST_F (DeviceProfileStoreProcessTest, AProcessKilledWhileSavingLeavesEveryProfileFileWhole)
{
    const auto saving = userFolders.getRoot().getChildFile ("saving");

    for (int round = 0; round < 4; ++round)
    {
        const auto saver = startWorker ("SavesUntilKilled");
        ASSERT_NE (saver, nullptr);
        ASSERT_TRUE (waitForFile (saving, 20000));
        juce::Thread::sleep (3 + round * 7);
        killWorker (*saver, saving);

        // Whatever the moment of the kill, the file holds one whole version, and the lock is free again.
        auto store = DeviceProfileStore::loadAll();
        const auto* victim = findProfile (store, "victim");
        ASSERT_NE (victim, nullptr);
        EXPECT_TRUE (*victim == victimVersion (0) || *victim == victimVersion (1)) << victim->name;
        EXPECT_TRUE (store.saveUserProfile (userProfile ("survivor", "Round " + juce::String (round))));
    }

    // A kill may leave a hidden temporary behind; it never counts as a profile file.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
        EXPECT_FALSE (file.getFileName().startsWith (".")) << file.getFileName();
}
