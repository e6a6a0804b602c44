#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The name dialog: one name (renaming a chain slot's pattern or a section), or in user-pattern mode a name
    and a category. It validates the input and reports the trimmed values through the callback the caller set
    before showing it; it stays open with a message while the input is refused. Covers its parent, dims it and
    takes every click while shown. Message thread. */
class ChainNameOverlay : public juce::Component
{
public:
    ChainNameOverlay();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The keys belong to the name field whenever the dialog is given the focus. */
    void focusGained (FocusChangeType cause) override;

    /** Opens the name-only dialog; set onNameConfirmed first. */
    void show (const juce::String& title,
               const juce::String& confirmText,
               const juce::String& labelText,
               const juce::String& initialName);

    /** Opens the user-pattern dialog with the category list (blank entries skipped); set onUserPatternConfirmed
        first. */
    void showUserPattern (const juce::String& title,
                          const juce::String& confirmText,
                          const juce::String& initialName,
                          const juce::String& currentCategory,
                          const std::vector<juce::String>& categories);

    /** Validates; closes and reports when the input is acceptable. */
    void confirm();

    /** The card at this component's size: 460 x 162 (name only), 192 with a message, 265 with a category. */
    juce::Rectangle<int> getCardBounds() const;

    std::function<void (const juce::String&)> onNameConfirmed;
    std::function<void (const juce::String&, const juce::String&)> onUserPatternConfirmed;

    juce::String titleText;
    juce::String captionText; // "USER PATTERN" in user-pattern mode, else empty
    bool userPatternMode = false;

    juce::Label categoryLabel;
    juce::ComboBox categoryBox;
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label errorLabel;
    juce::TextButton confirmButton;
    juce::TextButton cancelButton;

private:
    void open();
    void showError (const juce::String& message);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChainNameOverlay)
};
