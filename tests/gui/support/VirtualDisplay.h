#pragma once

#include <string>
#include <sys/types.h>

/** A private X display for the GUI tests: an Xvfb server of our own, so that windows, focus and the pointer
    belong to the tests alone and no real screen is needed. The server picks a free display number; DISPLAY
    points at it for the lifetime of this object.

    When Xvfb is not installed the display named by DISPLAY is used instead, if there is one.
*/
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    /** True when a display is available (ours or the one given). */
    bool isAvailable() const noexcept { return available; }

    /** What went wrong when no display is available. */
    const std::string& getError() const noexcept { return error; }

private:
    bool startServer();
    static void internWindowManagerAtoms();

    pid_t serverProcess = -1;
    bool available = false;
    std::string error;

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;
};
