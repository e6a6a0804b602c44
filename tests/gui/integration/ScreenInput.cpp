/*
 * Sends synthesised pointer and key events to the X server through the XTest extension. Each
 * public call opens its own connection through withDisplay, queues its events there and syncs
 * before closing, so the events have reached the server when the call returns. Keys go through
 * sendKey, which maps a key symbol to a keycode and wraps the key in Shift when asked; pressCtrl
 * and type build on it.
 */
#include "ScreenInput.h"

// Xlib's names (KeyPress among them) clash with JUCE's, so Xlib stays in this file.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ScreenInput
{
namespace
{
    /** A connection of our own per gesture, flushed before it closes, so that every event is at the server
        when the call returns. */
    template <typename Gesture>
    bool withDisplay (Gesture&& gesture)
    {
        // A null name makes Xlib use the DISPLAY environment variable; with no display the gesture
        // is skipped and false comes back, so isAvailable then stays false.
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;

        gesture (display);
        // XSync waits until the server has processed every queued request, so no event is lost
        // when the connection closes right after.
        XSync (display, False);
        XCloseDisplay (display);
        return true;
    }

    void sendKey (Display* display, KeySym symbol, bool shifted)
    {
        const auto shift = XKeysymToKeycode (display, XK_Shift_L);
        const auto code = XKeysymToKeycode (display, symbol);

        // Keycode 0 means no key on the current keyboard map yields this symbol; nothing is sent
        // then, not even Shift.
        if (code == 0)
            return;

        // Shift goes down before the key and up after it, so the receiver sees the key with Shift
        // held.
        if (shifted)
            XTestFakeKeyEvent (display, shift, True, CurrentTime);

        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);

        if (shifted)
            XTestFakeKeyEvent (display, shift, False, CurrentTime);
    }
} // namespace

bool isAvailable()
{
    bool available = false;
    withDisplay (
        [&available] (Display* display)
        {
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            // Only the extension's presence counts; the event, error and version numbers it fills
            // in are discarded.
            available = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) == True;
        });
    return available;
}

namespace
{
    void clickButton (juce::Point<int> screenPosition, unsigned int button)
    {
        withDisplay (
            [screenPosition, button] (Display* display)
            {
                // Screen -1 means the pointer's current screen; the pointer moves first so the
                // button events land on the window under the target point.
                XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
                XTestFakeButtonEvent (display, button, True, CurrentTime);
                XTestFakeButtonEvent (display, button, False, CurrentTime);
            });
    }
} // namespace

void moveTo (juce::Point<int> screenPosition)
{
    withDisplay ([screenPosition] (Display* display)
                 { XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime); });
}

void press (juce::Point<int> screenPosition)
{
    withDisplay (
        [screenPosition] (Display* display)
        {
            XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
        });
}

void release (juce::Point<int> screenPosition)
{
    withDisplay (
        [screenPosition] (Display* display)
        {
            XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
        });
}

void click (juce::Point<int> screenPosition) { clickButton (screenPosition, 1); }

void rightClick (juce::Point<int> screenPosition) { clickButton (screenPosition, 3); }

// X reports wheel notches as buttons 4 (up) and 5 (down), each a press and a release.
void wheel (juce::Point<int> screenPosition, bool up) { clickButton (screenPosition, up ? 4u : 5u); }

void pressEscape()
{
    withDisplay ([] (Display* display) { sendKey (display, XK_Escape, false); });
}

void type (const juce::String& text)
{
    withDisplay (
        [&text] (Display* display)
        {
            for (auto character : text)
            {
                // Latin-1 key symbols are the characters' own codes.
                const auto symbol = character == ' ' ? (KeySym) XK_space : (KeySym) character;
                // An uppercase letter is sent as its lowercase key symbol with Shift, e.g. 'A'
                // becomes the 'a' key with Shift held; every other character goes as its own
                // symbol without Shift.
                const auto shifted = juce::CharacterFunctions::isUpperCase (character);
                sendKey (display,
                         shifted ? (KeySym) juce::CharacterFunctions::toLowerCase (character) : symbol,
                         shifted);
            }
        });
}

void pressCtrl (char letter, bool shifted)
{
    withDisplay (
        [letter, shifted] (Display* display)
        {
            // Control is held around the whole letter press, Shift included, so pressCtrl ('z',
            // true) sends Ctrl+Shift+Z.
            const auto control = XKeysymToKeycode (display, XK_Control_L);
            XTestFakeKeyEvent (display, control, True, CurrentTime);
            sendKey (display, (KeySym) letter, shifted);
            XTestFakeKeyEvent (display, control, False, CurrentTime);
        });
}
} // namespace ScreenInput
