#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's named colours (ARGB). Every part of the window quotes these; they never change. */
namespace EditorPalette
{
extern const juce::Colour surface; // 0xff24273a: face of ordinary buttons; panel fill (translucent)
extern const juce::Colour outline; // 0xff494d64: combo box and text field outlines, panel and dialog borders
extern const juce::Colour text; // 0xffcad3f5: primary text
extern const juce::Colour accent; // 0xff8bd5ca: humanize and drift knobs, arrows, focus, success messages
extern const juce::Colour warning; // 0xfff5a97f: warning messages, Revert's text, middle of the knob ramps
extern const juce::Colour secondaryAccent; // 0xffb7bdf8: speed and chaos knobs, start of the chaos ramp
extern const juce::Colour white; // 0xffffffff: only ever used with an alpha
extern const juce::Colour primaryButtonFace; // always surface: Write and the dialogs' confirm buttons
extern const juce::Colour primaryButtonText; // always accent

// Fixed colours quoted in several places.
constexpr juce::uint32 windowBackground = 0xff181926; // also popup menus and dialog text fields
constexpr juce::uint32 secondaryText = 0xffa5adcb; // knob captions, the status line, hover hints
constexpr juce::uint32 buttonOn = 0xff30364a;
constexpr juce::uint32 knobTrack = 0xff363a4f;
constexpr juce::uint32 profileComboBackground = 0xff2b3042;
constexpr juce::uint32 error = 0xffed8796; // errors of panels and dialogs; top of the chaos ramp
constexpr juce::uint32 menuHighlight = 0xff215b63;
constexpr juce::uint32 menuHighlightedText = 0xfff4f7ff;
} // namespace EditorPalette

/** EditorPalette::accent blended towards EditorPalette::warning by proportion clamped to 0..1. */
juce::Colour blendColour (float proportion);

/** Gives a groove knob and its value label one colour: the knob's fill and thumb and the label's text, with
    the knob's track in 0xff363a4f. */
void styleKnob (juce::Slider& knob, juce::Label& valueLabel, juce::Colour colour);
