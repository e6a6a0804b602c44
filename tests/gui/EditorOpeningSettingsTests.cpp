#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "kit/services/SettingsStore.h"
#include "model/CrossInstanceLock.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/HeldSettingsLock.h"
#include "support/TemporaryUserFolders.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Opening the window reads the settings; while another instance holds their lock, the opening waits for it
// once, with the opening's own bound, on whatever thread the host opens the window.

namespace
{
using ambrel::SettingsStore;

/** Every wait for the settings' locks made on one thread while this object lives. */
class LockAttemptRecorder
{
public:
    explicit LockAttemptRecorder (std::thread::id threadToWatch)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        watched = threadToWatch;
        attempts.clear();
        SettingsStore::setLockAttemptObserver (&record);
    }

    ~LockAttemptRecorder() { SettingsStore::setLockAttemptObserver (nullptr); }

    std::vector<SettingsStore::LockAttempt> getAttempts() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return attempts;
    }

private:
    static void record (const SettingsStore::LockAttempt& attempt)
    {
        const std::lock_guard<std::mutex> guard (mutex);

        if (std::this_thread::get_id() == watched)
            attempts.push_back (attempt);
    }

    static inline std::mutex mutex;
    static inline std::thread::id watched;
    static inline std::vector<SettingsStore::LockAttempt> attempts;
};

/** Another process (a forked child) holding the flock of the settings' lock file until this object goes. The
    child only makes system calls, so forking a process with threads is safe. */
class LockHeldByAnotherProcess
{
public:
    explicit LockHeldByAnotherProcess (const SettingsStore& store)
    {
        const auto name = SettingsStore::makeLockName (store.getSettingsFile().getFullPathName());
        const auto lockFile = Pimbra::CrossInstanceLock::getLockFolder().getChildFile ("." + name + ".lock");
        const std::string path = lockFile.getFullPathName().toStdString();
        int ready[2], release[2];

        if (::pipe (ready) != 0 || ::pipe (release) != 0)
            return;

        child = ::fork();

        if (child == 0)
        {
            ::close (ready[0]);
            ::close (release[1]);
            const auto fd = ::open (path.c_str(), O_RDWR | O_CREAT, 0600);
            const char taken = fd >= 0 && ::flock (fd, LOCK_EX) == 0 ? 1 : 0;
            [[maybe_unused]] const auto written = ::write (ready[1], &taken, 1);
            char ignored;
            [[maybe_unused]] const auto read = ::read (release[0], &ignored, 1); // ends when the parent closes it
            ::_exit (0);
        }

        ::close (ready[1]);
        ::close (release[0]);
        releaseFd = release[1];
        char taken = 0;
        held = child > 0 && ::read (ready[0], &taken, 1) == 1 && taken == 1;
        ::close (ready[0]);
    }

    ~LockHeldByAnotherProcess()
    {
        if (releaseFd >= 0)
            ::close (releaseFd);

        if (child > 0)
            ::waitpid (child, nullptr, 0);
    }

    bool isHeld() const noexcept { return held; }

private:
    pid_t child = -1;
    int releaseFd = -1;
    bool held = false;
};

enum class Holder
{
    nobody,
    anotherThread,
    anotherProcess
};

enum class OpeningThread
{
    messageThread,
    hostThread // a host thread holding the message manager's lock, as some Linux hosts open windows
};

class EditorOpeningSettingsTest : public ::testing::TestWithParam<std::tuple<Holder, OpeningThread>>
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;

    /** Opens the window on the chosen thread; the wait for the settings' locks made while it opens. */
    std::vector<SettingsStore::LockAttempt> openWindow (OpeningThread thread)
    {
        if (thread == OpeningThread::messageThread)
        {
            const LockAttemptRecorder recorder (std::this_thread::get_id());
            editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
            return recorder.getAttempts();
        }

        std::vector<SettingsStore::LockAttempt> attempts;
        std::atomic<bool> done { false };
        std::thread host (
            [&]
            {
                const LockAttemptRecorder recorder (std::this_thread::get_id());
                {
                    const juce::MessageManagerLock lock;
                    editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
                }
                attempts = recorder.getAttempts();
                done = true;
            });

        EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return done.load(); }));
        host.join();
        return attempts;
    }
};

TEST_P (EditorOpeningSettingsTest, OpeningWaitsForTheSettingsLockOnceWithinItsOwnBound)
{
    const auto [holder, thread] = GetParam();
    const SettingsStore store ("AMBREL/Pimbra");
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    processor.telemetryClient.setTelemetryEnabled (false); // a user who declined, before this welcome version

    std::unique_ptr<HeldSettingsLock> heldByThread;
    std::unique_ptr<LockHeldByAnotherProcess> heldByProcess;

    if (holder == Holder::anotherThread)
    {
        heldByThread = std::make_unique<HeldSettingsLock> (store);
        ASSERT_TRUE (heldByThread->isHeld());
    }
    else if (holder == Holder::anotherProcess)
    {
        heldByProcess = std::make_unique<LockHeldByAnotherProcess> (store);
        ASSERT_TRUE (heldByProcess->isHeld());
    }

    const auto attempts = openWindow (thread);
    ASSERT_NE (editor, nullptr);

    ASSERT_EQ (attempts.size(), 1u) << "one wait for the locks while opening";
    EXPECT_EQ (attempts[0].timeoutMs, PimbraAudioProcessorEditor::openingLockTimeoutMs);
    EXPECT_LE (attempts[0].timeoutMs, 1000);
    EXPECT_EQ (attempts[0].taken, holder == Holder::nobody);

    // Read: the stored scale and the stored refusal. Not read: the default scale, a disabled consent toggle and
    // no welcome, nothing guessed.
    const auto read = holder == Holder::nobody;
    EXPECT_EQ (editor->getWidth(), read ? 1440 : 960);
    ASSERT_NE (editor->helpPanel, nullptr);
    EXPECT_EQ (editor->helpPanel->consentToggle.isEnabled(), read);
    EXPECT_FALSE (editor->helpPanel->consentToggle.getToggleState());
    ASSERT_NE (editor->welcomeDialog, nullptr);
    EXPECT_EQ (editor->welcomeDialog->isVisible(), read);

    if (read)
    {
        EXPECT_FALSE (editor->welcomeDialog->consentToggle.getToggleState()) << "starts from the stored refusal";
    }

    editor.reset();
}

std::string caseName (const ::testing::TestParamInfo<std::tuple<Holder, OpeningThread>>& info)
{
    const char* const holderNames[] = { "Nobody", "AnotherThread", "AnotherProcess" };
    const char* const threadNames[] = { "OnTheMessageThread", "OnAHostThread" };
    return std::string (holderNames[(int) std::get<0> (info.param)]) + threadNames[(int) std::get<1> (info.param)];
}

INSTANTIATE_TEST_SUITE_P (
    LockHolders,
    EditorOpeningSettingsTest,
    ::testing::Combine (::testing::Values (Holder::nobody, Holder::anotherThread, Holder::anotherProcess),
                        ::testing::Values (OpeningThread::messageThread, OpeningThread::hostThread)),
    caseName);
} // namespace
