#pragma once

#include "editor/MillisecondClock.h"

#include <functional>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Helpers for GUI tests. The tests run in the executable PimbraGuiTests, whose main gives the process its
    own X display (see VirtualDisplay) and initialises JUCE's GUI; each test builds the components it needs.

    A typical test:

        SomeComponent component;
        component.setSize (300, 200);
        GuiTestBench::ShownOnDesktop window (component);   // a real window, so events go the real way
        GuiTestBench::UserInput user (component);
        user.click (component.button, { 5, 5 });
        user.pressKey (component, juce::KeyPress (juce::KeyPress::escapeKey));
        const auto image = GuiTestBench::saveSnapshot (component, "SomeComponentAfterClick");
        EXPECT_TRUE (GuiTestBench::colourNear (image.getPixelAt (10, 10), juce::Colour (0xff181926)));

    Fonts differ between machines, so tests probe the colours of a few pixels away from text instead of
    comparing whole images.
*/
namespace GuiTestBench
{
/** Puts a component on the desktop as a top-level window for the lifetime of this object (at the given
    position, keeping its size) and waits until the window is mapped, so that it can take the keyboard focus
    and receive mouse events through its peer as a user's would. */
class ShownOnDesktop
{
public:
    explicit ShownOnDesktop (juce::Component& component, juce::Point<int> topLeft = { 0, 0 });
    ~ShownOnDesktop();

    juce::ComponentPeer* getPeer() const { return component.getPeer(); }

private:
    juce::Component& component;
    JUCE_DECLARE_NON_COPYABLE (ShownOnDesktop)
};

/** Sends mouse, wheel and key events to components of a window shown with ShownOnDesktop, through the
    window's peer: hit testing, mouse listeners, click interception, enter and exit, focus and the key
    dispatch up the parent chain all run as for a real user. Positions are in the target's own coordinates
    (transforms of its parents are applied).

    After a release or a key, pending messages are run (text fields post their notices), as the user's event
    loop would. Each gesture is stamped one second after the previous one, so separate clicks never count as a double
    click; doubleClick sends two clicks 50 ms apart.
*/
class UserInput
{
public:
    /** Any component of the window; its top-level component must be on the desktop. */
    explicit UserInput (juce::Component& anyComponentOfWindow);

    void moveTo (juce::Component& target, juce::Point<int> position);
    void press (juce::Component& target,
                juce::Point<int> position,
                juce::ModifierKeys keys = {},
                bool rightButton = false);
    void dragTo (juce::Component& target, juce::Point<int> position);
    void release (juce::Component& target, juce::Point<int> position);
    /** The button comes up and nothing else runs: what the window starts in answer (its timers among them) waits
        for the next pump, as when a host answers in the same turn of its loop. */
    void releaseWithoutWaiting (juce::Component& target, juce::Point<int> position);

    /** Moves there, presses and releases; keys are keyboard modifiers (shift, ctrl, alt). */
    void click (juce::Component& target,
                juce::Point<int> position,
                juce::ModifierKeys keys = {},
                bool rightButton = false);
    void clickCentre (juce::Component& target, juce::ModifierKeys keys = {}, bool rightButton = false);
    void doubleClick (juce::Component& target, juce::Point<int> position);

    /** One wheel notch is deltaY 1.0 (up) or -1.0 (down) as JUCE reports it. */
    void wheel (juce::Component& target, juce::Point<int> position, float deltaY, juce::ModifierKeys keys = {});

    /** Gives target the keyboard focus (when it wants it) and sends the key through the window's key
        dispatch: the focused component first, then its parents. True when a component used the key. */
    bool pressKey (juce::Component& target, const juce::KeyPress& key);

    /** Types printable text into target, one key press per character. */
    void type (juce::Component& target, const juce::String& text);

    /** A key as the keyboard sends it: to whatever holds the window's keyboard focus (the window itself when
        nothing does), without choosing a target. True when a component used the key. */
    bool pressKeyAsFocused (const juce::KeyPress& key);

    /** Printable text typed as the keyboard sends it (pressKeyAsFocused per character). */
    void typeAsFocused (const juce::String& text);

private:
    juce::ComponentPeer& getPeer() const;
    juce::Point<float> toPeer (juce::Component& target, juce::Point<int> position) const;
    void send (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods);

    juce::Component::SafePointer<juce::Component> window;
    juce::ModifierKeys heldKeys;
    juce::ModifierKeys heldButtons;
    juce::int64 eventTime;
};

/** A clock for the editor's timed holds that moves only when the test says so. It starts just below the
    counter's wrap, so that every hold a test exercises crosses it. */
class ManualClock
{
public:
    juce::uint32 now() const noexcept { return time; }
    void advance (juce::uint32 milliseconds) noexcept { time += milliseconds; }
    void set (juce::uint32 milliseconds) noexcept { time = milliseconds; }

    /** A MillisecondClock reading this object; it must outlive every user of the function. */
    MillisecondClock function()
    {
        return [this] { return time; };
    }

private:
    juce::uint32 time = 0xffffffffu - 1500u;
};

/** Runs pending messages (asynchronous updates, posted calls, X events) for up to maxMilliseconds of real
    time, returning early once nothing is pending. */
void pumpMessages (int maxMilliseconds = 100);

/** Runs pending messages until the condition holds (true) or the time-out of real time has passed (false).
    For anything that happens on another thread, another process or the X server: pumpMessages alone may
    return before it happens on a loaded machine. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 20000);

/** Paints the component (with its children) into an image at the given scale and writes it as
    <build folder>/gui-snapshots/<name>.png; returns the image for probing. */
juce::Image saveSnapshot (juce::Component& component, const juce::String& name, float scale = 1.0f);

/** Writes the image as <build folder>/gui-snapshots/<name>.png and returns it. */
juce::Image writePng (const juce::Image& image, const juce::String& name);

/** What the display shows in that screen area (including windows of other toolkits, such as a hosted plug-in's
    own view), read back from the X server. */
juce::Image captureScreen (juce::Rectangle<int> screenArea);

/** captureScreen, written as <name>.png beside the snapshots. */
juce::Image saveScreenCapture (juce::Rectangle<int> screenArea, const juce::String& name);

/** The item of an open popup menu whose text is itemText, found among the desktop's windows by what the item
    tells accessibility clients; nullptr when no open menu has it. */
juce::Component* findOpenMenuItem (const juce::String& itemText);

/** Waits for an open popup menu to show the item, then chooses it as an assistive tool does (the menu triggers
    it and closes itself; a menu that reads the pointer's real buttons ignores clicks sent through the peer).
    False when no open menu showed the item in time. */
bool chooseOpenMenuItem (const juce::String& itemText);

/** The folder the snapshots go to. */
juce::File getSnapshotFolder();

/** True when every channel of the two colours differs by at most tolerance. */
bool colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6);

/** Sets a slider's value as the user's own turn does (a wheel notch, a double-click, a drag): inside the slider's
    drag notification, so that its owner tells it from a value the host moved. */
inline void turnKnob (juce::Slider& knob, double value)
{
    const juce::Slider::ScopedDragNotification turning (knob);
    knob.setValue (value, juce::sendNotificationSync);
}

/** gtest-friendly form: a failure names both colours. */
::testing::AssertionResult isColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6);
} // namespace GuiTestBench

/** EXPECT that the pixel (x, y) of image is near the colour. */
#define EXPECT_PIXEL_NEAR(image, x, y, colour)                                                      \
    EXPECT_TRUE (GuiTestBench::isColourNear ((image).getPixelAt ((x), (y)), juce::Colour (colour))) \
        << "pixel (" << (x) << ", " << (y) << ")"
