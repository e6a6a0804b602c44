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

/** Presses and releases the keys of printable ASCII text, one character at a time. */
void type (const juce::String& text);

/** Ctrl with a letter, as a shortcut (e.g. 'a' for select all). */
void pressCtrl (char letter);
} // namespace ScreenInput
