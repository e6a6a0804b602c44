#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "model/CrossInstanceLock.h"
#include "model/DeviceProfileStore.h"
#include "support/CapturedLog.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SettingsChangeRetry.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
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

constexpr const char* holderHomeVariable = "PIMBRA_STORE_HOLDER_HOME";
constexpr const char* holderSignalsVariable = "PIMBRA_STORE_HOLDER_SIGNALS";
constexpr const char* bindMountRootVariable = "PIMBRA_BIND_MOUNT_ROOT";

/** Runs only as a worker of the scenario below: holds the settings as a change of the store holds them (every
    lock it takes, the way it takes them) until told to let go. */
TEST (SettingsStoreWorker, HoldsTheSettingsInAChangeUntilTold)
{
    const auto* home = std::getenv (holderHomeVariable);
    const auto* signals = std::getenv (holderSignalsVariable);

    if (home == nullptr || signals == nullptr)
        GTEST_SKIP() << "runs only as a worker process of SettingsStoreBindMountScenario";

    const ScopedEnvironmentVariable homeVariable ("HOME", home);
    const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME", std::string (home) + "/.config");
    const juce::File signalFolder (juce::String::fromUTF8 (signals));

    EXPECT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra", 10000)
                     .updateSection ("holder",
                                     [&] (juce::var section)
                                     {
                                         signalFolder.getChildFile ("holding").create();

                                         for (int waited = 0;
                                              ! signalFolder.getChildFile ("release").exists() && waited < 60000;
                                              waited += 10)
                                             juce::Thread::sleep (10);

                                         section.getDynamicObject()->setProperty ("held", true);
                                         return section;
                                     }));
}

juce::var withMark (juce::var section)
{
    section.getDynamicObject()->setProperty ("mark", true);
    return section;
}

/** Runs only inside the private mount namespace that the test below makes: one home folder is bind-mounted on a
    second path, and a process on each path changes the settings. */
TEST (SettingsStoreBindMountScenario, AProcessOnEachPathSharesTheLock)
{
    const auto* rootPath = std::getenv (bindMountRootVariable);

    if (rootPath == nullptr)
        GTEST_SKIP() << "runs only inside the private mount namespace of SettingsStoreProcesses";

    const juce::File root (juce::String::fromUTF8 (rootPath));
    const auto home = root.getChildFile ("home");
    const auto mountedHome = root.getChildFile ("mounted-home");
    const auto signals = root.getChildFile ("signals");
    ASSERT_TRUE (home.createDirectory().wasOk() && mountedHome.createDirectory().wasOk()
                 && signals.createDirectory().wasOk());

    if (::mount (home.getFullPathName().toRawUTF8(),
                 mountedHome.getFullPathName().toRawUTF8(),
                 nullptr,
                 MS_BIND,
                 nullptr)
        != 0)
        GTEST_SKIP() << "no bind mount could be made in the private mount namespace: " << std::strerror (errno);

    juce::ChildProcess holder;
    {
        const ScopedEnvironmentVariable holderHome (holderHomeVariable, home.getFullPathName().toStdString());
        const ScopedEnvironmentVariable holderSignals (holderSignalsVariable, signals.getFullPathName().toStdString());
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        ASSERT_TRUE (holder.start (
            juce::StringArray { self.getFullPathName(),
                                "--gtest_filter=SettingsStoreWorker.HoldsTheSettingsInAChangeUntilTold" }));
    }

    for (int waited = 0; ! signals.getChildFile ("holding").exists() && holder.isRunning() && waited < 60000;
         waited += 10)
        juce::Thread::sleep (10);

    ASSERT_TRUE (signals.getChildFile ("holding").exists()) << holder.readAllProcessOutput();

    {
        const ScopedEnvironmentVariable homeVariable ("HOME", mountedHome.getFullPathName().toStdString());
        const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME",
                                                        mountedHome.getFullPathName().toStdString() + "/.config");
        const ambrel::SettingsStore store ("AMBREL/Pimbra", 0);

        // One folder on two real paths: nothing resolves one path into the other.
        const auto folder = store.getSettingsFile().getParentDirectory();
        ASSERT_TRUE (folder.getFullPathName().startsWith (mountedHome.getFullPathName()));
        struct stat here
        {
        }, there {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &here), 0);
        ASSERT_EQ (::stat ((home.getFullPathName() + "/.config/AMBREL/Pimbra").toRawUTF8(), &there), 0);
        ASSERT_TRUE (here.st_dev == there.st_dev && here.st_ino == there.st_ino);
        ASSERT_NE (
            ambrel::SettingsStore::makeLockName (store.getSettingsFile().getFullPathName()),
            ambrel::SettingsStore::makeLockName (home.getFullPathName() + "/.config/AMBREL/Pimbra/settings.json"));

        ambrel::SettingsStore::LockFailure failure;
        EXPECT_FALSE (store.updateSection ("mounted", withMark, &failure))
            << "a change went through while the other process held the settings";
        EXPECT_FALSE (failure.unusable) << failure.reason;
    }

    signals.getChildFile ("release").create();
    ASSERT_TRUE (holder.waitForProcessToFinish (60000));
    EXPECT_EQ (holder.getExitCode(), 0u) << holder.readAllProcessOutput();

    {
        const ScopedEnvironmentVariable homeVariable ("HOME", mountedHome.getFullPathName().toStdString());
        const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME",
                                                        mountedHome.getFullPathName().toStdString() + "/.config");
        const ambrel::SettingsStore store ("AMBREL/Pimbra", 5000);
        EXPECT_TRUE (store.updateSection ("mounted", withMark));
        EXPECT_EQ (store.getSection ("holder")["held"], juce::var (true)) << "both changes were kept";
    }

    ::umount (mountedHome.getFullPathName().toRawUTF8());
}

/** Runs the scenarios that the filter names in a copy of this binary inside a private mount namespace, whose
    mounts are never seen outside it and go when it ends; skips the calling test with the reason when no such
    namespace can be made here. */
void runInPrivateMountNamespace (const juce::String& scenarioFilter, const juce::File& root)
{
    const auto unshare = juce::File ("/usr/bin/unshare");

    if (! unshare.existsAsFile())
        GTEST_SKIP() << "no private mount namespace: /usr/bin/unshare (util-linux) is not installed";

    const ScopedEnvironmentVariable rootVariable (bindMountRootVariable, root.getFullPathName().toStdString());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // Without root, a user namespace maps the caller to root inside it.
    juce::StringArray command { unshare.getFullPathName(), "--mount", "--propagation", "private" };

    if (::geteuid() != 0)
        command.add ("--map-root-user");

    command.addArray ({ self.getFullPathName(), "--gtest_filter=" + scenarioFilter });

    juce::ChildProcess scenario;
    ASSERT_TRUE (scenario.start (command));
    const auto output = scenario.readAllProcessOutput();
    ASSERT_TRUE (scenario.waitForProcessToFinish (120000));

    if (output.startsWith ("unshare:"))
        GTEST_SKIP() << "no private mount namespace here (" << output.upToFirstOccurrenceOf ("\n", false, false) << ")";

    if (output.contains ("[  SKIPPED ]"))
        GTEST_SKIP()
            << output.fromFirstOccurrenceOf ("Skipped\n", false, false).upToFirstOccurrenceOf ("\n", false, false);

    EXPECT_EQ (scenario.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

TEST (SettingsStoreProcesses, TwoProcessesReachingTheSettingsThroughABindMountShareOneLock)
{
    const TemporaryFolder root ("pimbra-bind-mount");
    runInPrivateMountNamespace ("SettingsStoreBindMountScenario.*", root.getFile());
}

/** Runs only inside the private mount namespace that the test below makes. Settings that cannot be saved where
    they live are still read, and what the user chooses holds for the session, with one log line. */
TEST (SettingsStoreMountScenario, SettingsThatCannotBeSavedWhereTheyLiveAreReadAndChoicesLastTheSession)
{
    const auto* rootPath = std::getenv (bindMountRootVariable);

    if (rootPath == nullptr)
        GTEST_SKIP() << "runs only inside the private mount namespace of SettingsStoreProcesses";

    enum class Place
    {
        readOnlyFolderWithLockFile, // a folder an earlier change locked, made read-only since
        readOnlyFolderWithoutLockFile, // a folder an older version wrote, made read-only since
        mountedFile // a settings file a container mounts in place
    };

    struct Case
    {
        const char* name;
        Place place;
    };

    const Case cases[] = {
        { "a read-only folder holding its lock file", Place::readOnlyFolderWithLockFile },
        { "a read-only folder without a lock file", Place::readOnlyFolderWithoutLockFile },
        { "a settings file mounted in place", Place::mountedFile },
    };

    const auto stored = juce::String ("{\"ui\": {\"scale\": 1.5}, \"telemetry\": {\"telemetry_enabled\": true, "
                                      "\"consent_version\": \"2026-07-10\"}, \"schema\": 1}");
    const juce::File root (juce::String::fromUTF8 (rootPath));
    int caseIndex = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = root.getChildFile ("home-" + juce::String (++caseIndex));
        const ScopedEnvironmentVariable homeVariable ("HOME", home.getFullPathName().toStdString());
        const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME",
                                                        home.getFullPathName().toStdString() + "/.config");
        const ambrel::SettingsStore store ("AMBREL/Pimbra", 1000);
        const auto file = store.getSettingsFile();
        const auto folder = file.getParentDirectory();
        const auto mountedAt = c.place == Place::mountedFile ? file : folder;
        const auto source = root.getChildFile ("mounted-settings-" + juce::String (caseIndex) + ".json");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        if (c.place == Place::mountedFile)
        {
            ASSERT_TRUE (source.replaceWithText (stored) && file.replaceWithText ("{}"));

            if (::mount (source.getFullPathName().toRawUTF8(),
                         file.getFullPathName().toRawUTF8(),
                         nullptr,
                         MS_BIND,
                         nullptr)
                != 0)
                GTEST_SKIP() << "no file could be mounted in the private mount namespace: " << std::strerror (errno);
        }
        else
        {
            ASSERT_TRUE (file.replaceWithText (stored));

            if (c.place == Place::readOnlyFolderWithLockFile)
            {
                ASSERT_TRUE (store.getDouble ("ui", "scale", 0.0) == 1.5 && store.getLockFile().existsAsFile());
            }

            const auto path = folder.getFullPathName().toRawUTF8();

            if (::mount (path, path, nullptr, MS_BIND, nullptr) != 0
                || ::mount (nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                GTEST_SKIP() << "no read-only bind mount could be made in the private mount namespace: "
                             << std::strerror (errno);
        }

        CapturedLog log;
        ambrel::TelemetryClient::Config config;
        config.settingsFolder = "AMBREL/Pimbra";
        config.consentVersion = "2026-07-10";
        config.welcomeVersion = "2026-07-10";
        const ambrel::TelemetryClient telemetry (config);

        // What is stored is read: the window's scale, the consent.
        EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), 1.5);
        EXPECT_EQ (telemetry.readTelemetryEnabled(), std::optional<bool> (true));
        ASSERT_TRUE (telemetry.readWelcomeState().has_value());
        EXPECT_TRUE (telemetry.readWelcomeState()->needed);

        // Nothing can be saved: the store keeps what the user chooses until the host closes, and says so once.
        EXPECT_TRUE (store.setValue ("ui", "scale", 2.0));
        EXPECT_FALSE (store.updateSection ("updates", [] (juce::var section) { return section; }))
            << "a change that other processes cannot see is not reported as saved";
        ambrel::TelemetryClient welcomeClosing (config);
        welcomeClosing.setTelemetryEnabled (false);
        welcomeClosing.markWelcomeSeen();
        EXPECT_TRUE (store.setValue ("ui", "scale", 1.75));

        const ambrel::SettingsStore reopened ("AMBREL/Pimbra", 1000);
        EXPECT_DOUBLE_EQ (reopened.getDouble ("ui", "scale", 1.0), 1.75);
        EXPECT_EQ (telemetry.readTelemetryEnabled(), std::optional<bool> (false));
        ASSERT_TRUE (telemetry.readWelcomeState().has_value());
        EXPECT_FALSE (telemetry.readWelcomeState()->needed);

        EXPECT_EQ (log.countLinesContaining ("cannot save its settings"), 1) << log.getLines().joinIntoString ("\n");
        EXPECT_EQ (log.getLines().size(), 1) << log.getLines().joinIntoString ("\n");

        // Nothing was written in place, nor beside it.
        ::umount (mountedAt.getFullPathName().toRawUTF8());
        EXPECT_EQ ((c.place == Place::mountedFile ? source : file).loadFileAsString(), stored);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".settings.json.tmp-*").size(), 0);
    }
}

TEST (SettingsStoreProcesses, SettingsThatCannotBeSavedWhereTheyLiveAreReadAndChoicesLastTheSession)
{
    const TemporaryFolder root ("pimbra-read-only-settings");
    runInPrivateMountNamespace ("SettingsStoreMountScenario.*", root.getFile());
}
} // namespace
