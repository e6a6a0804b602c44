#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dark colours of the text fields in the full-window panels: background, text, outline, focused outline,
    selection and selected text. Only colours; fonts and behaviour stay with the panel. Message thread. */
void styleOverlayTextEditor (juce::TextEditor& editor);

/** The dark colours of the combo boxes in the full-window panels: background, text, outline, button, arrow and
    focused outline. Message thread. */
void styleOverlayComboBox (juce::ComboBox& box);
