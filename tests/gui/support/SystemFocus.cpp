#include "SystemFocus.h"

// Xlib's names (KeyPress among them) clash with JUCE's, so Xlib stays in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

struct SystemFocus::Connection
{
    Display* display = nullptr;
    Window hostWindow = 0;
};

SystemFocus::SystemFocus()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    // A small window of the host's in a far corner, away from the windows the tests click.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    const auto window = XCreateWindow (display,
                                       DefaultRootWindow (display),
                                       3990,
                                       2990,
                                       8,
                                       8,
                                       0,
                                       CopyFromParent,
                                       InputOutput,
                                       nullptr, // the parent's visual
                                       CWOverrideRedirect,
                                       &attributes);
    XMapWindow (display, window);
    XSync (display, False);
    connection = new Connection { display, window };
}

SystemFocus::~SystemFocus()
{
    if (connection == nullptr)
        return;

    XDestroyWindow (connection->display, connection->hostWindow);
    XCloseDisplay (connection->display);
    delete connection;
}

bool SystemFocus::isAvailable() const { return connection != nullptr; }

void SystemFocus::takeAway()
{
    if (connection == nullptr)
        return;

    XSetInputFocus (connection->display, connection->hostWindow, RevertToParent, CurrentTime);
    XSync (connection->display, False);
}

void SystemFocus::giveTo (void* nativeWindow)
{
    if (connection == nullptr)
        return;

    XSetInputFocus (connection->display, (Window) nativeWindow, RevertToParent, CurrentTime);
    XSync (connection->display, False);
}

void SystemFocus::refuseRequestsOf (void* nativeWindow)
{
    if (connection == nullptr)
        return;

    // The framework stamps its requests with the window's _NET_WM_USER_TIME; one millisecond after the server
    // started is older than any focus change since.
    const long userTime = 1;
    const auto atom = XInternAtom (connection->display, "_NET_WM_USER_TIME", False);
    XChangeProperty (connection->display,
                     (Window) nativeWindow,
                     atom,
                     XA_CARDINAL,
                     32,
                     PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&userTime),
                     1);
    XSync (connection->display, False);
}
