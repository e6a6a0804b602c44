#pragma once

#include <string>
#include <sys/types.h>

/** Debian's openbox running on the tests' display for the lifetime of this object: a click-to-focus window
    manager, as in LXDE and LXQt. It manages the top-level windows made after it started; a click into one is
    wrapped in a focus change of the manager's own, which the window hears as losing and regaining the display's
    focus. The display must have no other window manager. */
class OpenboxWindowManager
{
public:
    OpenboxWindowManager();
    ~OpenboxWindowManager();

    /** True once openbox owns the display's window manager selection. */
    bool isRunning() const noexcept { return process > 0; }

    /** Waits until openbox has handled everything sent to it before the call (a click's focus change, a window's
        request to be activated): it may lag behind the display on a busy machine. False when it did not answer
        within 10 s. */
    bool waitUntilCaughtUp() const;

    /** What went wrong when it is not running. */
    const std::string& getError() const noexcept { return error; }

private:
    void stop();

    pid_t process = -1;
    std::string error;

    OpenboxWindowManager (const OpenboxWindowManager&) = delete;
    OpenboxWindowManager& operator= (const OpenboxWindowManager&) = delete;
};
