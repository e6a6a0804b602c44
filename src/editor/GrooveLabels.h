#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the groove knobs' value labels show and in which colours. */
namespace GrooveLabels
{
/** The speed index for a knob value: rounded half away from zero, limited to 0..4. */
int speedIndexFor (double value);

/** "1/8", "1/8T", "1/16", "1/16T", "1/32" for speed indices 0..4. */
juce::String speedDivisionName (int speedIndex);

/** A groove amount on the parameters' 0.01 grid. The parameters snap in single precision (0.85 is stored as
    0.84999996), so the labels classify the grid value the user chose, not the snapping's rounding error. */
float onAmountGrid (double value);

/** "Robot" below 0.15, "Tight" below 0.4, "Human" below 0.6, "Loose" below 0.85, else "Drunk". */
juce::String humanizeWord (float humanize);

/** The value times 100 in single precision, truncated toward zero, with "%": 0.999 gives "99%". */
juce::String percentText (float value);

/** The drift knob's colour: accent towards warning by the value (blendColour). */
juce::Colour driftColour (float drift);

/** The chaos knob's colour: secondary accent towards warning up to 0.65, then warning towards the error red
    at 1; below 0 the secondary accent. */
juce::Colour chaosColour (float chaos);
} // namespace GrooveLabels
