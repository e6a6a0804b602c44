#include "GuiTestBench.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp); JUCE_MODAL_LOOPS_PERMITTED is off, so the
// public runDispatchLoopUntil is not compiled.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace GuiTestBench
{
namespace
{
    /** Every round trip to the X server (a focus query, a sync) makes Xlib read the events that came before the
    reply into its own queue, where JUCE's loop, which only watches the connection, does not see them until
    some later event arrives. A late focus-in then takes the keyboard focus back from whatever the test has
    focused since. Running each watched connection's handler reads Xlib's queue now; the handlers return at
    once when nothing is waiting. */
    void dispatchEventsAlreadyRead()
    {
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
} // namespace

//==============================================================================
ShownOnDesktop::ShownOnDesktop (juce::Component& componentToShow, juce::Point<int> topLeft)
    : component (componentToShow)
{
    component.setTopLeftPosition (topLeft);
    component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    component.setVisible (true);

    // Without a window manager the server maps the window as soon as it reads the request, and the focus
    // request's round trips come after it: once toFront returns, the window is mapped and focused, and the
    // events that say so wait in Xlib's queue. They are handled here, before the test gives the focus to
    // anything else.
    component.toFront (true);
    pumpMessages (20);

    auto* peer = component.getPeer();
    const auto focused = pumpMessagesUntil ([peer] { return peer != nullptr && peer->isFocused(); });
    EXPECT_TRUE (focused) << "the test window did not get the keyboard focus";
}

ShownOnDesktop::~ShownOnDesktop()
{
    if (component.isOnDesktop())
        component.removeFromDesktop();
    pumpMessages (10);
}

//==============================================================================
UserInput::UserInput (juce::Component& anyComponentOfWindow)
    : window (anyComponentOfWindow.getTopLevelComponent()), eventTime (juce::Time::currentTimeMillis())
{
    jassert (window != nullptr && window->isOnDesktop());

    // The pointer starts at the window's top-left corner. JUCE remembers the last pointer position across
    // windows: a first move to the point where an earlier test left the pointer would otherwise be no move
    // at all, and hover would never be noticed.
    const juce::Point<float> corner { 1.0f, 1.0f };
    juce::Desktop::setMousePosition (getPeer().localToGlobal (corner).roundToInt());
    juce::ModifierKeys::currentModifiers = {};
    getPeer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                corner,
                                {},
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation,
                                eventTime);
}

juce::ComponentPeer& UserInput::getPeer() const
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    if (peer == nullptr)
        throw std::runtime_error ("UserInput needs a window shown with ShownOnDesktop");
    return *peer;
}

juce::Point<float> UserInput::toPeer (juce::Component& target, juce::Point<int> position) const
{
    return getPeer().getComponent().getLocalPoint (&target, position.toFloat());
}

void UserInput::send (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods)
{
    // Buttons and hover checks ask the display where the pointer really is, so it moves there too.
    const auto peerPosition = toPeer (target, position);
    juce::Desktop::setMousePosition (getPeer().localToGlobal (peerPosition).roundToInt());

    juce::ModifierKeys::currentModifiers = mods;
    getPeer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                peerPosition,
                                mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation,
                                eventTime);
}

void UserInput::moveTo (juce::Component& target, juce::Point<int> position)
{
    eventTime += 1000;
    send (target, position, heldKeys.withFlags (heldButtons.getRawFlags()));
}

void UserInput::press (juce::Component& target, juce::Point<int> position, juce::ModifierKeys keys, bool rightButton)
{
    heldKeys = keys;
    heldButtons = juce::ModifierKeys (rightButton ? juce::ModifierKeys::rightButtonModifier
                                                  : juce::ModifierKeys::leftButtonModifier);
    eventTime += 20;
    send (target, position, heldKeys.withFlags (heldButtons.getRawFlags()));
}

void UserInput::dragTo (juce::Component& target, juce::Point<int> position)
{
    eventTime += 20;
    send (target, position, heldKeys.withFlags (heldButtons.getRawFlags()));
}

void UserInput::release (juce::Component& target, juce::Point<int> position)
{
    heldButtons = {};
    eventTime += 20;
    send (target, position, heldKeys);
    pumpMessages (20);
    heldKeys = {};
    juce::ModifierKeys::currentModifiers = {};
}

void UserInput::releaseWithoutWaiting (juce::Component& target, juce::Point<int> position)
{
    heldButtons = {};
    eventTime += 20;
    send (target, position, heldKeys);
    heldKeys = {};
    juce::ModifierKeys::currentModifiers = {};
}

void UserInput::click (juce::Component& target, juce::Point<int> position, juce::ModifierKeys keys, bool rightButton)
{
    heldKeys = keys;
    moveTo (target, position);
    press (target, position, keys, rightButton);
    release (target, position);
}

void UserInput::clickCentre (juce::Component& target, juce::ModifierKeys keys, bool rightButton)
{
    click (target, target.getLocalBounds().getCentre(), keys, rightButton);
}

void UserInput::doubleClick (juce::Component& target, juce::Point<int> position)
{
    moveTo (target, position);
    press (target, position);
    release (target, position);
    eventTime += 30;
    press (target, position);
    release (target, position);
}

void UserInput::wheel (juce::Component& target, juce::Point<int> position, float deltaY, juce::ModifierKeys keys)
{
    moveTo (target, position);
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;

    juce::ModifierKeys::currentModifiers = keys;
    eventTime += 20;
    getPeer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                toPeer (target, position),
                                eventTime,
                                details);
    juce::ModifierKeys::currentModifiers = {};
}

bool UserInput::pressKey (juce::Component& target, const juce::KeyPress& key)
{
    if (! target.hasKeyboardFocus (true))
        target.grabKeyboardFocus();

    juce::ModifierKeys::currentModifiers = key.getModifiers();
    bool used = false;

    if (target.hasKeyboardFocus (true))
    {
        used = getPeer().handleKeyPress (key);
    }
    else
    {
        // The window manager refused the focus: dispatch as the peer would, from the target upwards.
        juce::Component::SafePointer<juce::Component> current (&target);
        while (current != nullptr && ! used)
        {
            used = current->keyPressed (key);
            if (current != nullptr)
                current = current->getParentComponent();
        }
    }

    // Text fields post their Return, Escape and change notices; a user's event loop would run them now,
    // while the keys are still held.
    pumpMessages (20);
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

void UserInput::type (juce::Component& target, const juce::String& text)
{
    for (auto character : text)
        pressKey (target, juce::KeyPress ((int) character, {}, character));
}

bool UserInput::pressKeyAsFocused (const juce::KeyPress& key)
{
    juce::ModifierKeys::currentModifiers = key.getModifiers();
    const auto used = getPeer().handleKeyPress (key);
    pumpMessages (20);
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

void UserInput::typeAsFocused (const juce::String& text)
{
    for (auto character : text)
        pressKeyAsFocused (juce::KeyPress ((int) character, {}, character));
}

//==============================================================================
juce::Component* findOpenMenuItem (const juce::String& itemText)
{
    std::function<juce::Component*(juce::Component&)> search = [&] (juce::Component& parent) -> juce::Component*
    {
        for (auto* child : parent.getChildren())
        {
            if (! child->isShowing())
                continue;

            if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == itemText)
                return child;

            if (auto* found = search (*child))
                return found;
        }

        return nullptr;
    };

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
            if (auto* item = search (*window))
                return item;

    return nullptr;
}

bool chooseOpenMenuItem (const juce::String& itemText)
{
    juce::Component* item = nullptr;
    if (! pumpMessagesUntil ([&] { return (item = findOpenMenuItem (itemText)) != nullptr; }))
        return false;

    pumpMessages (300); // a menu ignores a choice made just as it opened
    auto* handler = item->getAccessibilityHandler();
    const auto chosen = handler != nullptr && handler->getActions().invoke (juce::AccessibilityActionType::press);
    pumpMessages (100);
    return chosen;
}

//==============================================================================
void pumpMessages (int maxMilliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();

    // The time is looked at after each step, so that what is already pending is handled even when this thread
    // got no time before the limit passed.
    do
    {
        dispatchEventsAlreadyRead();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
        {
            // Nothing pending right now: give the X server and posted timers a moment, then look once more.
            juce::Thread::sleep (2);
            dispatchEventsAlreadyRead();

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                return;
        }
    } while (juce::Time::getMillisecondCounter() - start < (juce::uint32) juce::jmax (0, maxMilliseconds));
}

bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        pumpMessages (10);
        juce::Thread::sleep (1);
    }

    return true;
}

juce::File getSnapshotFolder() { return juce::File (PIMBRA_GUI_SNAPSHOT_DIR); }

juce::Image writePng (const juce::Image& image, const juce::String& name)
{
    const auto folder = getSnapshotFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();

    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    const auto written = stream.openedOk() && png.writeImageToStream (image, stream);
    EXPECT_TRUE (written) << "could not write " << file.getFullPathName();
    return image;
}

juce::Image saveSnapshot (juce::Component& component, const juce::String& name, float scale)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    return writePng (image, name);
}

bool colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
           && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
           && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance
           && std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()) <= tolerance;
}

::testing::AssertionResult isColourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (colourNear (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                         << expected.toDisplayString (true);
}
} // namespace GuiTestBench
