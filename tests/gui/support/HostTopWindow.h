#pragma once

/** A host's own top-level window made straight through Xlib, as a DAW's plug-in window is: the window manager
    manages it, and the plug-in's window lives inside it as a child window (pass getNativeHandle() to
    Component::addToDesktop). It takes the keyboard focus when the window manager offers it. */
class HostTopWindow
{
public:
    HostTopWindow (int width, int height);
    ~HostTopWindow();

    /** Whether the display could be opened and the window was mapped (and, under a window manager, managed). */
    bool isAvailable() const;

    void* getNativeHandle() const;

    /** Where a window's top left lies on the screen, as the server knows it (a window manager may have moved
        the host's window into its frame). */
    static void screenOrigin (void* nativeWindow, int& x, int& y);

private:
    struct Connection;
    Connection* connection = nullptr;

    HostTopWindow (const HostTopWindow&) = delete;
    HostTopWindow& operator= (const HostTopWindow&) = delete;
};
