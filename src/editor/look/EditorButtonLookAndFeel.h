#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look: rounded buttons that brighten on hover and darken when pressed, rounded combo boxes
    with a chevron, and rounded text fields outlined in their focus colour while focused. Everything else is
    drawn as LookAndFeel_V4 draws it. The editor sets it on itself, so every child without a look of its own
    inherits it. Message thread. */
class EditorButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    EditorButtonLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics& g,
                         juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    void drawComboBox (juce::Graphics& g,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox& box) override;

    /** The arrow's area in a combo box of that size: the rightmost min(20, width) pixels, less a quarter of
        the height at the top and at the bottom. */
    static juce::Rectangle<int> getComboArrowArea (int width, int height);

    /** Marks a button whose owner fades it by the component's alpha while it is disabled: it is then drawn
        with its enabled colours, so that the alpha it is given is the alpha it shows. */
    static void setFadedByAlphaAlone (juce::Button& button);

    /** True when the button is disabled and should be drawn faded (not marked by setFadedByAlphaAlone). */
    static bool drawsAsDisabled (const juce::Button& button);
};
