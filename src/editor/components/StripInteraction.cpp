/*
 * Shared helpers for the strip components: popup menu colours, a drag-threshold test, asynchronous
 * menus anchored to a screen area, half-pixel insetting, alpha scaling and an insertion-marker
 * painter. None of them keeps state; a caller styles a look-and-feel once, attaches it to the
 * menus it builds, and passes each menu to showMenuBeside.
 */
#include "editor/components/StripInteraction.h"

#include "editor/components/ComponentColours.h"

#include <algorithm>

namespace StripInteraction
{
void stylePopupMenus (juce::LookAndFeel_V4& lookAndFeel)
{
    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff181926));
    lookAndFeel.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffcad3f5));
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff215b63));
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xfff4f7ff));
}

bool hasPassedDragThreshold (const juce::MouseEvent& event, int thresholdPixels)
{
    // The straight-line distance from the press point is rounded to whole pixels, so 4.6 px
    // already meets a threshold of 5.
    const auto distance =
        juce::roundToInt (event.getPosition().toFloat().getDistanceFrom (event.getMouseDownPosition().toFloat()));
    return distance >= thresholdPixels;
}

void showMenuBeside (juce::Component& owner,
                     juce::PopupMenu menu,
                     juce::Rectangle<int> screenArea,
                     std::function<void (int result)> onResult)
{
    // The result arrives later; the SafePointer drops it if the owner component was deleted while
    // the menu was open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&owner).withTargetScreenArea (screenArea),
                        [safeOwner = juce::Component::SafePointer<juce::Component> (&owner),
                         onResult = std::move (onResult)] (int result)
                        {
                            if (safeOwner != nullptr && onResult != nullptr)
                                onResult (result);
                        });
}

juce::Rectangle<float> insetHalfPixel (juce::Rectangle<float> r)
{
    // Width and height never go negative, so a rectangle under 1 px collapses to zero size.
    return { r.getX() + 0.5f,
             r.getY() + 0.5f,
             std::max (r.getWidth() - 1.0f, 0.0f),
             std::max (r.getHeight() - 1.0f, 0.0f) };
}

juce::Colour fadedColour (juce::Colour colour, float fraction, float alpha)
{
    return ComponentColours::withAlphaFraction (colour, fraction * alpha);
}

void paintInsertionMarker (juce::Graphics& g, float x, float stripWidth, float stripHeight, juce::Colour colour)
{
    // The marker's centre stays at least 2 px inside each end of the strip; its height is the
    // strip's minus 6, but at least 4.
    x = x < 2.0f ? 2.0f : std::min (x, stripWidth - 2.0f);
    const auto h = std::max (stripHeight - 6.0f, 4.0f);

    g.setColour (colour.withAlpha ((juce::uint8) 0xf2));
    // A 3 px core line over an 11 px translucent halo, both centred on x.
    g.fillRoundedRectangle (x - 1.5f, 3.0f, 3.0f, h, 1.5f);
    g.setColour (colour.withAlpha ((juce::uint8) 0x38));
    g.fillRoundedRectangle (x - 5.5f, 3.0f, 11.0f, h, 3.0f);
}
} // namespace StripInteraction
