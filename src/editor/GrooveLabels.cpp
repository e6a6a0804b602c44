/*
 * Turns groove knob values into the text and colours of their labels: the speed index and its
 * division name, amounts snapped to the 0.01 grid, the humanize word, percentages and the drift
 * and chaos colours.
 */
#include "editor/GrooveLabels.h"

#include "editor/look/EditorPalette.h"

#include <cmath>

namespace GrooveLabels
{
int speedIndexFor (double value)
{
    // A non-finite value gives index 2, shown as "1/16".
    if (! std::isfinite (value))
        return 2;

    return (int) juce::jlimit (0.0, 4.0, std::round (value));
}

juce::String speedDivisionName (int speedIndex)
{
    static const char* const names[] = { "1/8", "1/8T", "1/16", "1/16T", "1/32" };
    return names[juce::jlimit (0, 4, speedIndex)];
}

float onAmountGrid (double value)
{
    if (! std::isfinite (value))
        return 0.0f;

    // 0.84999996 becomes 85 after scaling and rounding, then 0.85f, which humanizeWord puts in
    // "Drunk" and not in "Loose".
    return (float) (std::round (value * 100.0) / 100.0);
}

juce::String humanizeWord (float humanize)
{
    if (humanize < 0.15f)
        return "Robot";
    if (humanize < 0.4f)
        return "Tight";
    if (humanize < 0.6f)
        return "Human";
    if (humanize < 0.85f)
        return "Loose";
    return "Drunk";
}

juce::String percentText (float value)
{
    const float percent = value * 100.0f;
    // A non-finite product is shown as "0%".
    return juce::String (std::isfinite (percent) ? (int) percent : 0) + "%";
}

juce::Colour driftColour (float drift) { return blendColour (drift); }

juce::Colour chaosColour (float chaos)
{
    if (chaos < 0.0f)
        return EditorPalette::secondaryAccent;

    const auto clamped = juce::jmin (chaos, 1.0f);
    if (clamped < 0.65f)
        return EditorPalette::secondaryAccent.interpolatedWith (EditorPalette::warning, clamped / 0.65f);

    // Above 0.65 the colour moves over the last 0.35: chaos 0.8 lies (0.8 - 0.65) / 0.35, about
    // 0.43, of the way from warning to error red; values above 1 are treated as 1.
    return EditorPalette::warning.interpolatedWith (juce::Colour (EditorPalette::error), (clamped - 0.65f) / 0.35f);
}
} // namespace GrooveLabels
