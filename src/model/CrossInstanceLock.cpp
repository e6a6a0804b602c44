#include "model/CrossInstanceLock.h"

#include "model/LockWaitRound.h"
#include "model/MutexDeadline.h"
#include "model/UserDataFolder.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace Pimbra
{

namespace
{
    using Clock = std::chrono::steady_clock;

    /** The process-wide part of one named lock. The owner is recorded so that a thread asking again for a
        lock it holds gets a failure instead of the undefined behaviour of relocking a mutex it owns.
    */
    struct ProcessLock
    {
        std::mutex mutex;
        std::atomic<std::thread::id> owner {};

        void release()
        {
            owner = std::thread::id();
            mutex.unlock();
        }
    };

    /** One ProcessLock per lock name for the whole process (for this copy of the module); never freed. */
    std::shared_ptr<ProcessLock> processLockFor (const juce::String& name)
    {
        static std::mutex registryMutex;
        static std::map<std::string, std::shared_ptr<ProcessLock>> registry;

        const std::lock_guard<std::mutex> guard (registryMutex);
        auto& entry = registry[name.toStdString()];

        if (entry == nullptr)
            entry = std::make_shared<ProcessLock>();

        return entry;
    }

    juce::Result timedOut (const juce::String& name, int timeoutMs)
    {
        return juce::Result::fail ("Could not take the lock \"" + name + "\" within " + juce::String (timeoutMs)
                                   + " ms: " + CrossInstanceLock::heldElsewhereReason);
    }
} // namespace

struct CrossInstanceLock::Platform
{
    std::shared_ptr<ProcessLock> processLock;
#if JUCE_WINDOWS
    // Named kernel mutexes on this platform exclude every holder, in this process or another.
    std::unique_ptr<juce::InterProcessLock> systemLock;
#else
    int fd = -1;
#endif
};

CrossInstanceLock::CrossInstanceLock (const juce::String& lockName, UnwritableFile whenUnwritable)
    : name (lockName), unwritable (whenUnwritable), platform (std::make_unique<Platform>())
{
}

CrossInstanceLock::CrossInstanceLock (const juce::File& lockFile, UnwritableFile whenUnwritable)
    : name (lockFile.getFullPathName())
    , ownLockFile (lockFile)
    , unwritable (whenUnwritable)
    , platform (std::make_unique<Platform>())
{
}

bool CrossInstanceLock::isHeldElsewhere (const juce::Result& enterResult)
{
    return enterResult.failed() && enterResult.getErrorMessage().endsWith (heldElsewhereReason);
}

CrossInstanceLock::~CrossInstanceLock() { exit(); }

bool CrossInstanceLock::isValidLockName (const juce::String& candidate)
{
    return candidate.isNotEmpty() && candidate.length() <= 100 && ! candidate.startsWithChar ('.')
           && candidate.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

juce::File CrossInstanceLock::getLockFolder() { return getUserAmbrelFolder(); }

juce::Result CrossInstanceLock::enter (int timeoutMs)
{
    if (held)
        return juce::Result::ok();

    // Within a round (one tick of the message thread) the waits of several locks never add up past its bound.
    const auto started = Clock::now();
    auto result = enterWithin (ScopedLockWaitRound::boundTimeout (juce::jmax (0, timeoutMs)));
    const std::chrono::duration<double, std::milli> waited = Clock::now() - started;
    ScopedLockWaitRound::recordWait (waited.count(), isHeldElsewhere (result));
    return result;
}

juce::Result CrossInstanceLock::enterWithin (int timeoutMs)
{
    const auto hasOwnFile = ownLockFile != juce::File();

    if (! hasOwnFile && ! isValidLockName (name))
        return juce::Result::fail ("Could not take the lock \"" + name + "\": the name is not a valid lock name");

    timeoutMs = juce::jmax (0, timeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // A file's lock and a named one never share a mutex, whatever the texts.
    auto processLock = processLockFor ((hasOwnFile ? "file:" : "name:") + name);

    if (processLock->owner.load() == std::this_thread::get_id())
        return juce::Result::fail ("Could not take the lock \"" + name + "\": this thread already holds it");

    if (! lockBefore (processLock->mutex, deadline))
        return timedOut (name, timeoutMs);

    processLock->owner = std::this_thread::get_id();

#if JUCE_WINDOWS
    // The kernel mutex carries the lock's own name, so that every build of the product that guards the
    // same files under that name excludes this one.
    auto systemLock = std::make_unique<juce::InterProcessLock> (
        hasOwnFile ? "ambrel-lock-" + juce::String::toHexString (name.hashCode64()) : name);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

    if (! systemLock->enter ((int) juce::jlimit<juce::int64> (0, timeoutMs, (juce::int64) remaining)))
    {
        processLock->release();
        return timedOut (name, timeoutMs);
    }

    platform->systemLock = std::move (systemLock);
#else
    const auto folder = hasOwnFile ? ownLockFile.getParentDirectory() : getLockFolder();

    if (folder == juce::File())
    {
        processLock->release();
        return juce::Result::fail ("Could not take the lock \"" + name
                                   + "\": the user's application data folder is not available");
    }

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        processLock->release();
        return juce::Result::fail ("Could not take the lock \"" + name + "\": the folder " + folder.getFullPathName()
                                   + " could not be created");
    }

    const auto lockFile = hasOwnFile ? ownLockFile : folder.getChildFile ("." + name + ".lock");
    const auto lockPath = lockFile.getFullPathName();
    auto fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto openError = fd < 0 ? errno : 0;
    auto readOnly = false;

    if (fd < 0 && unwritable == UnwritableFile::lockedReadOnly && (openError == EROFS || openError == EACCES))
    {
        readOnly = true;
        fd = ::open (lockPath.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

        // Where the file cannot be made, no process of the user can make it to hold it.
        if (fd < 0 && errno == ENOENT)
        {
            platform->processLock = std::move (processLock);
            held = true;
            heldReadOnly = true;
            return juce::Result::ok();
        }

        openError = fd < 0 ? errno : 0;
    }

    if (fd < 0)
    {
        processLock->release();
        return juce::Result::fail ("Could not take the lock \"" + name + "\": the lock file "
                                   + lockFile.getFullPathName() + " could not be opened ("
                                   + juce::String (std::strerror (openError)) + ")");
    }

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            break;

        const auto error = errno;

        if (error == EINTR)
            continue;

        if (error != EWOULDBLOCK || Clock::now() >= deadline)
        {
            ::close (fd);
            processLock->release();

            if (error == EWOULDBLOCK)
                return timedOut (name, timeoutMs);

            // Lock files on file systems without flock support must not pass as locked.
            return juce::Result::fail ("Could not take the lock \"" + name + "\" ("
                                       + juce::String (std::strerror (error)) + ")");
        }

        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now());
        std::this_thread::sleep_for (
            juce::jlimit (std::chrono::milliseconds (1), std::chrono::milliseconds (10), remaining));
    }

    platform->fd = fd;
    heldReadOnly = readOnly;
#endif

    platform->processLock = std::move (processLock);
    held = true;
    return juce::Result::ok();
}

void CrossInstanceLock::exit()
{
    if (! held)
        return;

    // The process mutex belongs to the thread that entered; releasing it elsewhere is undefined.
    jassert (platform->processLock->owner.load() == std::this_thread::get_id());

#if JUCE_WINDOWS
    platform->systemLock.reset();
#else
    if (platform->fd >= 0)
    {
        ::flock (platform->fd, LOCK_UN);
        ::close (platform->fd);
        platform->fd = -1;
    }
#endif

    platform->processLock->release();
    platform->processLock.reset();
    held = false;
    heldReadOnly = false;
}

} // namespace Pimbra
