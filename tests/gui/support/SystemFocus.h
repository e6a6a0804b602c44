#pragma once

/** The display's keyboard focus moved as a host moves it: to a window of the host's own and back to a plug-in's
    window. Works on its own connection to the display, so every change is a real focus event for the window. */
class SystemFocus
{
public:
    SystemFocus();
    ~SystemFocus();

    /** Whether the display could be opened and the host's window made. */
    bool isAvailable() const;

    /** The host's own window takes the display's focus, as when the user works in the DAW. */
    void takeAway();

    /** The host hands the display's focus to the window (its native handle). */
    void giveTo (void* nativeWindow);

    /** The window's own focus requests from now on carry a time stamp older than the host's last focus change,
        so the server refuses them, as when a window manager or host stamps the window's user time: a click into
        the window then cannot take the display's focus by itself. */
    void refuseRequestsOf (void* nativeWindow);

private:
    struct Connection;
    Connection* connection = nullptr;

    SystemFocus (const SystemFocus&) = delete;
    SystemFocus& operator= (const SystemFocus&) = delete;
};
