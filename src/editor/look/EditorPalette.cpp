#include "editor/look/EditorPalette.h"

namespace EditorPalette
{
const juce::Colour surface { 0xff24273a };
const juce::Colour outline { 0xff494d64 };
const juce::Colour text { 0xffcad3f5 };
const juce::Colour accent { 0xff8bd5ca };
const juce::Colour warning { 0xfff5a97f };
const juce::Colour secondaryAccent { 0xffb7bdf8 };
const juce::Colour white { 0xffffffff };
// Initialised from the values, not from the objects above, so that the order in which this file's
// constants are built cannot matter.
const juce::Colour primaryButtonFace { 0xff24273a };
const juce::Colour primaryButtonText { 0xff8bd5ca };
} // namespace EditorPalette

juce::Colour blendColour (float proportion)
{
    return EditorPalette::accent.interpolatedWith (EditorPalette::warning, juce::jlimit (0.0f, 1.0f, proportion));
}

void styleKnob (juce::Slider& knob, juce::Label& valueLabel, juce::Colour colour)
{
    knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
    knob.setColour (juce::Slider::thumbColourId, colour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (EditorPalette::knobTrack));
    valueLabel.setColour (juce::Label::textColourId, colour);
}
