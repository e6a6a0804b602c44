#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Pimbra
{

/** A named lock that orders work on files shared by every instance of the product for this user: other
    plug-in instances in the same host, other hosts, other copies of the module.

    Holding it means holding two things: a process-wide mutex for the name (so two instances inside one
    host process exclude each other, and waiters in one process queue on the mutex instead of polling the
    file) and a system lock for other processes. On Windows that is the named kernel mutex of
    juce::InterProcessLock under exactly this name, so every build that guards the same files under that name
    is excluded; elsewhere it is an exclusive flock on the lock file "<AMBREL folder>/.<name>.lock", opened
    close-on-exec. The lock file is left in place on release; removing it would let two processes lock
    different files of one name.

    Waiting is bounded: enter() fails with a message when the lock is not free within the time-out, so a
    stuck peer turns into a failed operation rather than a hung one.

    One object stands for one holder. enter() and exit() must be called on the same thread (the mutex is
    owned by a thread); the destructor releases a held lock. Objects are not shared between threads; each
    thread makes its own. Never call from the audio thread.
*/
class CrossInstanceLock
{
public:
    /** The end of enter()'s message when the time-out ran out because another holder keeps the lock. */
    static constexpr const char* heldElsewhereReason = "another instance is holding it";

    /** How long enter() waits by default before it gives up. */
    static constexpr int defaultTimeoutMs = 10000;

    /** What a lock file that cannot be opened for writing (a read-only file system, a folder without write access)
        comes to on POSIX systems. */
    enum class UnwritableFile
    {
        fails, ///< enter() fails, as for any lock file that cannot be opened
        /** An existing lock file is locked through a read-only descriptor (flock needs no write access), so readers
            of a read-only folder still exclude every writer that can reach it. A missing one that cannot be made
            is passed (enter() succeeds): no process of the user can make it there, so none holds it. */
        lockedReadOnly
    };

    /** A lock of this name. The name is 1 to 100 characters of A-Z, a-z, 0-9, "-", "_" and ".", not
        beginning with "."; enter() fails for any other name. Nothing is taken yet.
    */
    explicit CrossInstanceLock (const juce::String& name, UnwritableFile unwritable = UnwritableFile::fails);

    /** A lock on a file of the caller's choice instead of one named in the maker's folder: a fixed name inside the
        folder it guards, so that every process reaching that folder by any path (a link, a bind mount) locks one
        file. The file is made (owner-only) when missing and never removed; a file that is a link, a folder or
        cannot be opened makes enter() fail at once. The process-wide mutex goes by the path as given. On Windows
        the kernel mutex is named after that path. */
    explicit CrossInstanceLock (const juce::File& lockFile, UnwritableFile unwritable = UnwritableFile::fails);

    /** Releases the lock when this object holds it. */
    ~CrossInstanceLock();

    CrossInstanceLock (const CrossInstanceLock&) = delete;
    CrossInstanceLock& operator= (const CrossInstanceLock&) = delete;

    /** Takes the lock, waiting at most timeoutMs (0 means one attempt), or less within a ScopedLockWaitRound on
        this thread. Returns ok when it is held, or a failure whose message names the lock and the reason.
        Calling it while already held returns ok.
    */
    juce::Result enter (int timeoutMs = defaultTimeoutMs);

    /** Releases the lock; does nothing when it is not held. Same thread as enter(). */
    void exit();

    /** True between a successful enter() and exit(). */
    bool isHeld() const noexcept { return held; }

    /** True while held through a lock file that could not be opened for writing, or passed because it could not
        be made (UnwritableFile::lockedReadOnly): its folder takes no writes. */
    bool isHeldReadOnly() const noexcept { return held && heldReadOnly; }

    /** The lock's name as given (the lock file's path for a lock on a file of the caller's choice). */
    const juce::String& getName() const noexcept { return name; }

    /** True when enter()'s failure says only that another holder kept the lock until the time-out ran out; any
        other failure (no folder, a lock file that cannot be opened or locked) finds the same when asked again. */
    static bool isHeldElsewhere (const juce::Result& enterResult);

    /** The folder that holds the lock files: the user application-data folder / "AMBREL" (getUserAmbrelFolder);
        an empty File when the system names no usable folder, and then enter() fails.
    */
    static juce::File getLockFolder();

    /** True for a name the constructor accepts (see above). */
    static bool isValidLockName (const juce::String& name);

private:
    struct Platform;

    juce::Result enterWithin (int timeoutMs);

    juce::String name;
    juce::File ownLockFile; // empty: the lock file named after the lock in the maker's folder
    UnwritableFile unwritable = UnwritableFile::fails;
    bool held = false;
    bool heldReadOnly = false;
    std::unique_ptr<Platform> platform;
};

/** Takes a CrossInstanceLock for the lifetime of this object; check getResult() before relying on it. */
class ScopedCrossInstanceLock
{
public:
    /** Tries to take the named lock, waiting at most timeoutMs. */
    explicit ScopedCrossInstanceLock (
        const juce::String& name,
        int timeoutMs = CrossInstanceLock::defaultTimeoutMs,
        CrossInstanceLock::UnwritableFile unwritable = CrossInstanceLock::UnwritableFile::fails)
        : lock (name, unwritable), result (lock.enter (timeoutMs))
    {
    }

    /** Tries to take the lock on the given file, waiting at most timeoutMs. */
    explicit ScopedCrossInstanceLock (
        const juce::File& lockFile,
        int timeoutMs = CrossInstanceLock::defaultTimeoutMs,
        CrossInstanceLock::UnwritableFile unwritable = CrossInstanceLock::UnwritableFile::fails)
        : lock (lockFile, unwritable), result (lock.enter (timeoutMs))
    {
    }

    /** Ok when the lock is held, else the reason it is not. */
    const juce::Result& getResult() const noexcept { return result; }

    /** True when the lock is held. */
    bool isHeld() const noexcept { return lock.isHeld(); }

    /** True when held read-only (see CrossInstanceLock::isHeldReadOnly). */
    bool isHeldReadOnly() const noexcept { return lock.isHeldReadOnly(); }

private:
    CrossInstanceLock lock;
    juce::Result result;
};

} // namespace Pimbra
