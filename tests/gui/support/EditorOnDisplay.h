#pragma once

#include "gui/support/HostTopWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A plug-in window inside a host's top-level window at the top left of the tests' display, for tests that use the
    display's own pointer and keyboard (ScreenInput), as a user at a DAW would. */
class EditorOnDisplay
{
public:
    /** The host's window is opened and the editor shown inside it; isShowing tells whether both worked. */
    explicit EditorOnDisplay (juce::Component& editorToShow);

    /** The editor leaves the desktop (it outlives this). */
    ~EditorOnDisplay();

    bool isShowing() const;

    /** The point of a component of the editor (in its own coordinates) on the screen, as the server places the
        window. */
    juce::Point<int> onScreen (juce::Component& component, juce::Point<int> position) const;

    /** Runs the message loop for the whole time, however little is pending: events from the display (a window
        manager's focus events, synthesised input) may arrive after the events that caused them. */
    static void runFor (int milliseconds);

private:
    juce::Component& editor;
    HostTopWindow host;

    JUCE_DECLARE_NON_COPYABLE (EditorOnDisplay)
};
