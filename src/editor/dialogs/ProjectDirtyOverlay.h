#pragma once

#include "editor/components/DescriptionField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The "Unsaved Project" dialog between a project load and the load itself: save and load, save a copy under a
    new name and load ("Save As..." turns the card into a small form), discard and load, or cancel. It decides
    nothing about files; it validates its form and calls the owner's callbacks, showing their error texts while
    it stays open. Message thread. */
class ProjectDirtyOverlay : public juce::Component
{
public:
    ProjectDirtyOverlay();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void show (const juce::String& displayName,
               bool canSave,
               const juce::String& proposedName,
               const juce::String& description,
               std::function<juce::String()> onSave,
               std::function<juce::String (const juce::String&, const juce::String&)> onSaveCopy,
               std::function<void()> onDiscard);

    void dismiss();
    void saveAndLoad();
    void showSaveAsForm();
    void confirmSaveCopy();
    void discardAndLoad();
    void clearError();

    /** 690 x 220 in mode 0, 560 x 380 in mode 1 at the design size. */
    juce::Rectangle<int> getCardBounds() const;

    int mode = 0; // 0: the choice of actions; 1: the "Save Project As" form
    bool canSaveToCurrentFile = false;
    juce::String titleText;
    juce::String projectName;
    juce::String projectDescription;

    juce::Label messageLabel;
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label descriptionLabel;
    juce::TextEditor descriptionEditor;
    juce::Label errorLabel;
    /** Shows a description too long to edit as a cut preview, and hands it on whole to Save Copy & Load. */
    DescriptionField descriptionField { descriptionEditor, descriptionLabel };
    juce::TextButton saveAndLoadButton;
    juce::TextButton saveAsButton;
    juce::TextButton saveCopyAndLoadButton;
    juce::TextButton discardAndLoadButton;
    juce::TextButton cancelButton;

    std::function<juce::String()> onSaveAndLoad;
    std::function<juce::String (const juce::String&, const juce::String&)> onSaveCopyAndLoad;
    std::function<void()> onDiscardAndLoad;

private:
    void styleEditor (juce::TextEditor& editor, bool multiLine);
    void clearCallbacks();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectDirtyOverlay)
};
