/*
 * Draws the five-position speed knob. The base class draws the rotary knob, then five ticks are
 * added just outside its arc, spread evenly from the start angle to the end angle.
 * selectedPosition maps the slider's value to the tick drawn longer, thicker and in the thumb
 * colour.
 */
#include "editor/look/SpeedSliderLookAndFeel.h"

#include <cmath>

int SpeedSliderLookAndFeel::selectedPosition (double value)
{
    // NaN and infinite values mark position 0.
    if (! std::isfinite (value))
        return 0;

    // std::round goes half away from zero, so 2.5 marks 3, -1 marks 0 and 9 marks 4.
    return (int) juce::jlimit (0.0, 4.0, std::round (value));
}

void SpeedSliderLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                               int x,
                                               int y,
                                               int width,
                                               int height,
                                               float sliderPosProportional,
                                               float rotaryStartAngle,
                                               float rotaryEndAngle,
                                               juce::Slider& slider)
{
    juce::LookAndFeel_V4::drawRotarySlider (g,
                                            x,
                                            y,
                                            width,
                                            height,
                                            sliderPosProportional,
                                            rotaryStartAngle,
                                            rotaryEndAngle,
                                            slider);

    // The framework's own knob geometry, so that the ticks sit just outside its arc.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    // For an 80 x 80 knob: bounds 60 x 60, radius 30, line width 8, arc radius 26 and inner radius
    // 31.76, just past the arc's outer edge at 30.
    const auto radius = juce::jmin (juce::jmax (0.0f, bounds.getWidth()), juce::jmax (0.0f, bounds.getHeight())) / 2.0f;
    const auto lineWidth = juce::jmin (8.0f, radius * 0.5f);
    const auto arcRadius = radius - lineWidth * 0.5f;
    const auto centre = bounds.getCentre();
    const auto innerRadius = arcRadius + lineWidth * 0.72f;

    const auto selected = selectedPosition (slider.getValue());
    const auto thumb = slider.findColour (juce::Slider::thumbColourId);
    const auto idle =
        slider.findColour (juce::Slider::rotarySliderOutlineColourId).brighter (0.55f).withAlpha ((juce::uint8) 0xb8);

    for (int position = 0; position <= 4; ++position)
    {
        // Position 2 lies halfway between the start and end angles; sin and minus cos measure the
        // angle clockwise from twelve o'clock.
        const auto angle = rotaryStartAngle + (float) position * 0.25f * (rotaryEndAngle - rotaryStartAngle);
        const auto isSelected = position == selected;
        // In the 80 x 80 example a selected tick ends at radius 38.26, the others at 36.26.
        const auto outerRadius = innerRadius + (isSelected ? 6.5f : 4.5f);
        const juce::Point<float> direction (std::sin (angle), -std::cos (angle));

        g.setColour (isSelected ? thumb : idle);
        g.drawLine (juce::Line<float> (centre + direction * innerRadius, centre + direction * outerRadius),
                    isSelected ? 2.0f : 1.25f);
    }
}
