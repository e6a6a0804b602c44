#pragma once

#include <juce_graphics/juce_graphics.h>

/** A user's mouse and keyboard at the X server: events synthesised there (XTest) reach whichever window is
    under the pointer, including a window another toolkit made inside ours, such as a hosted plug-in's view,
    whose components this process cannot see. Positions are screen coordinates. The events are only queued
    at the server; the receiving window handles them when its event loop runs. */
namespace ScreenInput
{
/** Whether the display offers synthesised input. */
bool isAvailable();

void click (juce::Point<int> screenPosition);

/** The pointer moves there without a button: what hovers (a menu's items) follows it. */
void moveTo (juce::Point<int> screenPosition);

/** The left button goes down there, or up: a click whose halves the receiver sees apart (a menu triggers its
    item only on a release after it saw the button down). */
void press (juce::Point<int> screenPosition);
void release (juce::Point<int> screenPosition);

/** A click of the right button, as for a context menu. */
void rightClick (juce::Point<int> screenPosition);

/** One notch of the mouse wheel there, away from the user (up) or towards (down). */
void wheel (juce::Point<int> screenPosition, bool up);

/** Presses and releases Escape. */
void pressEscape();

/** Presses and releases the keys of printable ASCII text, one character at a time. */
void type (const juce::String& text);

/** Ctrl with a letter, as a shortcut (e.g. 'a' for select all); with Shift held too when shifted. */
void pressCtrl (char letter, bool shifted = false);
} // namespace ScreenInput
