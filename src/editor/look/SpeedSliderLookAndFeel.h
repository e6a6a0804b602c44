#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The speed knob: LookAndFeel_V4's rotary knob with five tick marks over it, the selected position's longer
    and in the thumb colour. Message thread. */
class SpeedSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SpeedSliderLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** The marked position for a knob value: rounded half away from zero, limited to 0..4. */
    static int selectedPosition (double value);
};
