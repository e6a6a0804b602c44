#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What the editor's two reorderable strips (the section chips and the chain slots) share: their menu
    colours, the drag threshold, menus shown beside an item, and the painting of rounded items and of the
    insertion marker. Message thread only. */
namespace StripInteraction
{
/** Gives the strip's popup menus the editor's menu colours. */
void stylePopupMenus (juce::LookAndFeel_V4& lookAndFeel);

/** Whether the mouse has moved thresholdPixels or more (rounded) from where the button went down. */
bool hasPassedDragThreshold (const juce::MouseEvent& event, int thresholdPixels);

/** Shows the menu beside screenArea; onResult gets the chosen id (0 when dismissed) only while owner still
    exists. */
void showMenuBeside (juce::Component& owner,
                     juce::PopupMenu menu,
                     juce::Rectangle<int> screenArea,
                     std::function<void (int result)> onResult);

/** The rectangle shrunk by half a pixel on every side (never below zero size), where 1-pixel outlines
    land on whole pixels. */
juce::Rectangle<float> insetHalfPixel (juce::Rectangle<float> r);

/** The colour at alpha fraction x alpha (alpha fades a whole item, fraction is the part's own). */
juce::Colour fadedColour (juce::Colour colour, float fraction, float alpha);

/** The insertion marker at x (kept 2 pixels inside the strip): a 3-pixel bar over an 11-pixel glow, in
    colour. */
void paintInsertionMarker (juce::Graphics& g, float x, float stripWidth, float stripHeight, juce::Colour colour);
} // namespace StripInteraction
