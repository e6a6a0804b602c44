#include "OpenboxWindowManager.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

namespace
{
constexpr auto startTimeout = std::chrono::seconds (10);

/** Whether a window manager holds screen 0's selection (ICCCM's WM_S0). It takes the selection early in its
    start, before it handles a window's request to be mapped. */
bool windowManagerRuns()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto owner = XGetSelectionOwner (display, XInternAtom (display, "WM_S0", False));
    XCloseDisplay (display);
    return owner != None;
}

/** Whether the window manager has named its desktops on the root window, which openbox does late in its start. */
bool desktopsNamed()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto found = XGetWindowProperty (display,
                                           DefaultRootWindow (display),
                                           XInternAtom (display, "_NET_DESKTOP_NAMES", False),
                                           0,
                                           1,
                                           False,
                                           AnyPropertyType,
                                           &type,
                                           &format,
                                           &count,
                                           &remaining,
                                           &data)
                           == Success
                       && type != None;
    if (data != nullptr)
        XFree (data);
    XCloseDisplay (display);
    return found;
}
/** Whether a property change of that name on the window is among the events the connection has received. */
bool propertyChanged (Display* display, Window window, Atom property)
{
    XEvent event {};
    while (XCheckTypedWindowEvent (display, window, PropertyNotify, &event))
        if (event.xproperty.atom == property)
            return true;
    return false;
}
} // namespace

OpenboxWindowManager::OpenboxWindowManager()
{
    if (windowManagerRuns())
    {
        error = "the display already has a window manager";
        return;
    }

    process = fork();
    if (process == 0)
    {
        // It goes with the test process, also when a test crashes; its messages would only clutter the output.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        const auto quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        execlp ("openbox", "openbox", "--sm-disable", static_cast<char*> (nullptr));
        _exit (127);
    }

    if (process < 0)
    {
        process = -1;
        error = "could not start openbox";
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (! windowManagerRuns() || ! desktopsNamed())
    {
        int status = 0;
        if (waitpid (process, &status, WNOHANG) == process)
        {
            process = -1;
            error = WIFEXITED (status) && WEXITSTATUS (status) == 127
                        ? "openbox is not installed (Debian package openbox)"
                        : "openbox ended at its start";
            return;
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            stop();
            error = "openbox did not take the display in time";
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    // What it does after naming the desktops (its startup's last steps) also happens before a window is made.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
}

OpenboxWindowManager::~OpenboxWindowManager() { stop(); }

void OpenboxWindowManager::stop()
{
    if (process <= 0)
        return;

    kill (process, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    for (;;)
    {
        if (const auto reaped = waitpid (process, nullptr, WNOHANG);
            reaped == process || (reaped < 0 && errno != EINTR))
            break;

        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (process, SIGKILL);
            while (waitpid (process, nullptr, 0) < 0 && errno == EINTR)
            {
            }
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    process = -1;
}

bool OpenboxWindowManager::waitUntilCaughtUp() const
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // A window of our own, never mapped, asks for the frame it would get. The manager answers with a property on
    // it, and it handles requests in the order they reach it.
    const auto root = DefaultRootWindow (display);
    const auto window = XCreateSimpleWindow (display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput (display, window, PropertyChangeMask);
    const auto extents = XInternAtom (display, "_NET_FRAME_EXTENTS", False);

    XEvent request {};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync (display, False);

    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! (answered = propertyChanged (display, window, extents)) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        XSync (display, False);
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return answered;
}
