/*
 * Applies one dark palette to a given text editor or combo box by setting only colour ids on it,
 * so the full-window panels share the same look. Each call overwrites those ids on that one
 * component. Fonts, look-and-feel and behaviour stay as the caller set them, and a call can be
 * repeated without harm.
 */
#include "editor/components/OverlayStyling.h"

void styleOverlayTextEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff181926));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffcad3f5));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff5b6078));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xc78bd5ca));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x3d8bd5ca));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xfff4f7ff));
}

void styleOverlayComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff181926));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0xffcad3f5));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff494d64));
    box.setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff24273a));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff8bd5ca));
    box.setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (0xc78bd5ca));
}
