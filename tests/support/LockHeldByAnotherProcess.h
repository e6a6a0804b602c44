#pragma once

#include "model/CrossInstanceLock.h"

#include <juce_core/juce_core.h>

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

/** Another live process (a forked child) holding the flock of a cross-instance lock's file until this object goes,
    as a peer stopped in a debugger or stalled on a network home would. The child only makes system calls, so
    forking a process with threads is safe. */
class LockHeldByAnotherProcess
{
public:
    explicit LockHeldByAnotherProcess (const juce::String& lockName)
    {
        const auto lockFile = Pimbra::CrossInstanceLock::getLockFolder().getChildFile ("." + lockName + ".lock");
        lockFile.getParentDirectory().createDirectory();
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

    ~LockHeldByAnotherProcess() { release(); }

    /** Lets the child release the lock and end; waits for it. */
    void release()
    {
        if (releaseFd >= 0)
            ::close (releaseFd);

        releaseFd = -1;

        if (child > 0)
            ::waitpid (child, nullptr, 0);

        child = -1;
    }

    bool isHeld() const noexcept { return held; }

private:
    pid_t child = -1;
    int releaseFd = -1;
    bool held = false;

    LockHeldByAnotherProcess (const LockHeldByAnotherProcess&) = delete;
    LockHeldByAnotherProcess& operator= (const LockHeldByAnotherProcess&) = delete;
};
