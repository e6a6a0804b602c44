#pragma once

#include "model/PatternData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The yes/no dialog in front of destructive actions. It holds the action only while open and runs it after it
    has closed, so the action may open the dialog again. Message thread. */
class ConfirmationOverlay : public juce::Component
{
public:
    ConfirmationOverlay();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void show (const juce::String& title,
               const juce::String& message,
               const juce::String& confirmText,
               std::function<void()> actionToConfirm);

    /** Closes, forgets the action, then runs it. */
    void confirm();

    /** Closes and forgets the action. */
    void dismiss();

    /** 500 x 190 at the design size. */
    juce::Rectangle<int> getCardBounds() const;

    juce::String titleText;
    juce::Label messageLabel;
    juce::TextButton confirmButton;
    juce::TextButton cancelButton;
    std::function<void()> onConfirm;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfirmationOverlay)
};

/** The translucent label that follows a chain slot dragged towards a section; it shows the pattern's name and
    never takes a mouse event. */
class PatternDragGhost : public juce::Component
{
public:
    PatternDragGhost();

    void paint (juce::Graphics& g) override;

    /** The text shown: the trimmed name, or "Pattern" when that is empty. */
    juce::String getLabelText() const;

    Pimbra::PatternData pattern;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatternDragGhost)
};
