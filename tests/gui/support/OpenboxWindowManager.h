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

    /** What went wrong when it is not running. */
    const std::string& getError() const noexcept { return error; }

private:
    void stop();

    pid_t process = -1;
    std::string error;

    OpenboxWindowManager (const OpenboxWindowManager&) = delete;
    OpenboxWindowManager& operator= (const OpenboxWindowManager&) = delete;
};
