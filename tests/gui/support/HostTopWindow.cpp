/*
 * Opens its own Xlib connection, creates a plain top-level window, names it, sets its size and
 * input hints, maps it, then polls for up to ten seconds until the server reports it viewable
 * before taking the keyboard focus. The destructor destroys the window and closes that connection.
 * screenOrigin works apart from any instance through a short-lived connection of its own.
 */
#include "HostTopWindow.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Keeps the Xlib types out of the header; mapped turns true only once polling has seen the window
// viewable, and isAvailable reports exactly that.
struct HostTopWindow::Connection
{
    Display* display = nullptr;
    Window window = None;
    bool mapped = false;
};

HostTopWindow::HostTopWindow (int width, int height) : connection (new Connection())
{
    // When the display cannot be opened, window stays None and mapped stays false, so isAvailable
    // is false and the destructor makes no Xlib calls.
    auto* display = connection->display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto root = DefaultRootWindow (display);
    connection->window = XCreateSimpleWindow (display,
                                              root,
                                              0,
                                              0,
                                              (unsigned int) width,
                                              (unsigned int) height,
                                              0,
                                              0,
                                              BlackPixel (display, 0));
    XStoreName (display, connection->window, "Host");

    // Placed where asked, and given the focus by the window manager on a click (the input hint).
    XSizeHints sizeHints {};
    // User-specified position and size ask the window manager to keep the window at the origin
    // rather than placing it itself.
    sizeHints.flags = USPosition | USSize;
    sizeHints.width = width;
    sizeHints.height = height;
    XSetWMNormalHints (display, connection->window, &sizeHints);

    XWMHints wmHints {};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints (display, connection->window, &wmHints);

    XMapRaised (display, connection->window);
    XSync (display, False);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Polls every 10 ms; every 50th attempt (about half a second) maps and raises again. If the
    // deadline passes first, mapped stays false.
    for (int attempt = 1; std::chrono::steady_clock::now() < deadline; ++attempt)
    {
        // A window manager still starting may drop the request: it is repeated now and then.
        if (attempt % 50 == 0)
        {
            XMapRaised (display, connection->window);
            XSync (display, False);
        }

        XWindowAttributes attributes {};
        XGetWindowAttributes (display, connection->window, &attributes);
        if (attributes.map_state == IsViewable)
        {
            connection->mapped = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // A window manager maps the frame first and offers the focus after; the host takes it as a DAW's window does.
    if (connection->mapped)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        XSetInputFocus (display, connection->window, RevertToParent, CurrentTime);
        XSync (display, False);
    }
}

HostTopWindow::~HostTopWindow()
{
    if (connection->display != nullptr)
    {
        if (connection->window != None)
            XDestroyWindow (connection->display, connection->window);
        XCloseDisplay (connection->display);
    }

    // The constructor allocates the Connection even when the display fails, so it is deleted in
    // every case.
    delete connection;
}

bool HostTopWindow::isAvailable() const { return connection->mapped; }

// The X window id as a pointer; it is None when the display could not be opened.
void* HostTopWindow::getNativeHandle() const { return reinterpret_cast<void*> (connection->window); }

void HostTopWindow::screenOrigin (void* nativeWindow, int& x, int& y)
{
    // Zeroed first, so a display that fails to open yields the origin (0, 0).
    x = y = 0;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    Window child = None;
    // Translating the window's own (0, 0) into root coordinates gives its screen position, frame
    // offset included; child is not used.
    XTranslateCoordinates (display,
                           (Window) reinterpret_cast<uintptr_t> (nativeWindow),
                           DefaultRootWindow (display),
                           0,
                           0,
                           &x,
                           &y,
                           &child);
    XCloseDisplay (display);
}
