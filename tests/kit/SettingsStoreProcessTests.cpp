#include "kit/services/SettingsStore.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SettingsChangeRetry.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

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
