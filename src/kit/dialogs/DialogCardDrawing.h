#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ambrel
{

/** The drawing the support and welcome dialogs share: the veiled window with its rounded card and title
    band, and the check box of their toggles. Colours are the dialogs' own palette. */
namespace DialogCardDrawing
{
    constexpr juce::uint32 veilColour = 0xd8070911;
    constexpr juce::uint32 cardColour = 0xff181926;
    constexpr juce::uint32 titleBandColour = 0xff1e2030;

    /** The area shrunk by half a pixel on every side, where 1-pixel outlines land on whole pixels. */
    juce::Rectangle<float> halfPixelInset (juce::Rectangle<int> area);

    /** Fills the window with the veil, the card and the title band (rounded only at the top); returns the
        card's shape for the outline drawn last. */
    juce::Rectangle<float>
        paintCardAndTitleBand (juce::Graphics& g, juce::Rectangle<int> cardBounds, juce::Rectangle<int> titleBounds);

    /** The 15-pixel check box centred in a 20-pixel column taken from the left of bounds. */
    juce::Rectangle<float> takeToggleBox (juce::Rectangle<int>& bounds);

    /** A dialog button: its text, look, face colour, text colour (both states) and the pointing-hand cursor. */
    void styleButton (juce::TextButton& button,
                      const juce::String& text,
                      juce::LookAndFeel& look,
                      juce::Colour face,
                      juce::Colour textColour);

    /** The tick inside a check box. */
    void drawTick (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour);
} // namespace DialogCardDrawing

} // namespace ambrel
