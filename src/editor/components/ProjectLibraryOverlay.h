#pragma once

#include "editor/components/DescriptionField.h"
#include "model/ProjectLibraryEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

/** The "Project Library" panel: the saved projects on the left; name, description, status and, while a
    question is open, Cancel and Confirm on the right; Save, Load, Delete and Close in the header. It does no
    file work: actions go out through the four hooks and the owner pushes lists, the current project, texts
    and questions back through the setters. Message thread only. */
class ProjectLibraryOverlay : public juce::Component
{
public:
    ProjectLibraryOverlay();
    ~ProjectLibraryOverlay() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Takes the list and selects the entry whose full path equals fileToSelect's (none when empty). */
    void setProjects (std::vector<ProjectLibraryEntry> newEntries, const juce::File& fileToSelect);

    /** Marks the current project's row (and its unsaved marker); cheap when nothing changed. */
    void setCurrentProject (const juce::File& file, bool unsaved);

    void setStatus (const juce::String& text, bool isError);
    void show();
    void hide();

    /** Opens the question; Confirm (or Return) runs the action once, after the panel has left the question. */
    void showConfirmation (const juce::String& message,
                           const juce::String& confirmText,
                           std::function<void()> action,
                           bool destructive);

    void cancelConfirmation();
    void runConfirmedAction();
    void saveClicked();
    void selectProject (int index);

    /** Longest description the description field holds for editing; a longer one shows as a cut preview and
        Save hands it on whole (see DescriptionField). */
    static constexpr int maxEditableDescriptionLength = DescriptionField::maxEditableLength;

    /** True while the description field shows a cut preview of the selected project's longer description. */
    bool isShowingDescriptionPreview() const noexcept { return descriptionField.isShowingPreview(); }

    bool isConfirming() const noexcept { return confirming; }
    int getSelectedIndex() const noexcept { return selectedIndex; }
    const std::vector<ProjectLibraryEntry>& getEntries() const noexcept { return entries; }

    std::function<void (const juce::String& name, const juce::String& description)> onSaveProject;
    std::function<void (const juce::File&)> onLoadProject;
    std::function<void (const juce::File&)> onDeleteProject;
    std::function<void()> onOpenProjectsFolder;

    juce::String titleText { "Project Library" };
    juce::Label nameLabel, descriptionLabel;
    juce::TextEditor nameEditor, descriptionEditor;
    juce::TextButton saveButton;
    juce::Viewport listViewport;
    juce::Component listContent;
    juce::OwnedArray<juce::TextButton> rowButtons;
    juce::OwnedArray<juce::Label> rowMarkers;
    juce::HyperlinkButton openFolderLink;
    juce::Label emptyLabel;
    juce::TextButton loadButton, deleteButton;
    juce::Label confirmLabel;
    juce::TextButton confirmButton, cancelButton;
    juce::Label statusLabel;
    juce::TextButton closeButton;

private:
    void styleButton (juce::TextButton& button, const juce::String& text, juce::Colour colour);
    void loadClicked();
    void deleteClicked();
    void showSelectedDetails();
    void updateRowColours();
    void layoutRows();
    void updateControlStates();
    bool hasValidSelection() const;
    /** The selected entry for Load or Delete (a copy: the hooks may refill the list); nothing while a
        confirmation shows, or with a status asking for a choice when none is selected. */
    std::optional<ProjectLibraryEntry> entryForAction();
    juce::Rectangle<int> getCardBounds() const;

    std::vector<ProjectLibraryEntry> entries;
    int selectedIndex = -1;
    juce::String currentProjectPath;
    bool currentProjectUnsaved = false;
    bool confirming = false;
    std::function<void()> pendingAction;
    DescriptionField descriptionField { descriptionEditor, descriptionLabel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectLibraryOverlay)
};
