#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "kit/services/SettingsStore.h"
#include "model/CrossInstanceLock.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/HeldSettingsLock.h"
#include "support/LockHeldByAnotherProcess.h"
#include "support/TemporaryUserFolders.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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
        heldByProcess = std::make_unique<LockHeldByAnotherProcess> (
            SettingsStore::makeLockName (store.getSettingsFile().getFullPathName()));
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
