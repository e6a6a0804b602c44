/*
 * Puts an editor inside a host's top-level window on the display and keeps the message loop
 * running long enough for the display's late events to be handled.
 */
#include "gui/support/EditorOnDisplay.h"

#include "gui/support/GuiTestBench.h"

EditorOnDisplay::EditorOnDisplay (juce::Component& editorToShow)
    : editor (editorToShow), host (editorToShow.getWidth(), editorToShow.getHeight())
{
    // Without a host window the editor is never put on the desktop, so isShowing reports false.
    if (! host.isAvailable())
        return;

    editor.setTopLeftPosition (0, 0);
    editor.addToDesktop (0, host.getNativeHandle());
    editor.setVisible (true);
    // After the window shows, the loop runs 200 ms more so late map and focus events arrive before
    // the test starts.
    GuiTestBench::pumpMessagesUntil ([this] { return editor.isShowing(); });
    runFor (200);
}

EditorOnDisplay::~EditorOnDisplay()
{
    if (editor.isOnDesktop())
        editor.removeFromDesktop();

    runFor (20);
}

bool EditorOnDisplay::isShowing() const { return host.isAvailable() && editor.isShowing(); }

juce::Point<int> EditorOnDisplay::onScreen (juce::Component& component, juce::Point<int> position) const
{
    int x = 0, y = 0;
    // The editor sits at 0,0 inside the host's window, so its screen position comes from the
    // server's placement of the native window, not from the editor's bounds.
    HostTopWindow::screenOrigin (editor.getPeer()->getNativeHandle(), x, y);
    return editor.getLocalPoint (&component, position) + juce::Point<int> (x, y);
}

void EditorOnDisplay::runFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // Unlike pumpMessages, this keeps looping until the time is up even when nothing is pending.
    while (juce::Time::getMillisecondCounter() < end)
    {
        GuiTestBench::pumpMessages (10);
        juce::Thread::sleep (5);
    }
}
