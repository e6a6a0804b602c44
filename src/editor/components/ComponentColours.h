#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>

/** Colour helpers shared by the editor's components. */
namespace ComponentColours
{
/** The colour with its alpha byte replaced by fraction x 255, to the nearest whole number (halves to even);
    0 for fractions at or below 0, 255 at or above 1. */
inline juce::Colour withAlphaFraction (juce::Colour colour, float fraction)
{
    if (! (fraction > 0.0f))
        return colour.withAlpha ((std::uint8_t) 0);

    if (fraction >= 1.0f)
        return colour.withAlpha ((std::uint8_t) 255);

    return colour.withAlpha ((std::uint8_t) std::nearbyint ((double) fraction * 255.0));
}

/** The colour with its alpha byte replaced. */
inline juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((std::uint8_t) juce::jlimit (0, 255, alpha));
}

/** The colour given as 0xRRGGBB at alpha fraction x `alpha` (the components' "colour at alpha f x a"). */
inline juce::Colour rgbAt (std::uint32_t rgb, float fraction)
{
    return withAlphaFraction (juce::Colour (0xff000000u | rgb), fraction);
}
} // namespace ComponentColours
