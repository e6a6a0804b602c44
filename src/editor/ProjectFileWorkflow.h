#pragma once

#include "processor/session/ProjectFileSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;
class ProjectLibraryOverlay;
class ProjectDirtyOverlay;

/** The window's side of the project files: the project library panel's buttons, the overwrite question and the
    unsaved-project dialog, each calling the processor's project-file intents (ProjectFileSession) and showing what
    they did. The files, their checks and the dirty state are the session's. Message thread only. */
class ProjectFileWorkflow
{
public:
    /** What the workflow needs of the window. */
    struct Hooks
    {
        /** Shows a status line message for holdMs. */
        std::function<void (const juce::String& text, juce::Colour colour, int holdMs)> showStatusMessage;

        /** Shows the folder in the file manager; true when started. */
        std::function<bool (const juce::File& folder)> revealFolder;
    };

    static constexpr int statusHoldMs = 2000;

    ProjectFileWorkflow (PimbraAudioProcessor& processor,
                         ProjectLibraryOverlay* library,
                         ProjectDirtyOverlay* unsavedDialog,
                         Hooks hooks);

    /** How the projects folder is shown in the file manager (tests hand in their own). */
    void setRevealFolder (std::function<bool (const juce::File&)> reveal) { hooks.revealFolder = std::move (reveal); }

    //==============================================================================
    /** The session's current project file and what it said (see ProjectFileSession::getCurrent). */
    ProjectFileSession::CurrentProject currentProject() const;

    /** The song as it is now counts as saved (a JSON import). */
    void markProjectSaved();

    /** Staged edits, or a song other than the one the current file holds. */
    bool isProjectDirty() const;

    /** Hands the current file and the session's dirty state to the panel. A read of two counters, so the window's
        timer calls it every tick whatever the size of the song. */
    void refreshDirtyState();

    /** Writes the project to target (directly inside the projects folder). Returns the error text, empty when
        written; every outcome also shows a status message. */
    juce::String saveProject (const juce::String& name,
                              const juce::String& description,
                              const juce::File& target,
                              bool overwrite);

    /** The panel's Save: finds the file for the name (an existing project of that name, in any letter case, is
        written over after a question that names the project really replaced). */
    void saveProjectAsWithConfirmation (const juce::String& name, const juce::String& description);

    /** "Untitled Project", or the current project's name followed by " Copy". */
    juce::String suggestProjectName() const;

    /** Reads, checks and opens a project file from the projects folder; true when loaded. */
    bool loadProjectFile (const juce::File& file);

    /** loadProjectFile, and on success the panel closes. */
    void loadProjectAndCloseLibrary (const juce::File& file);

    /** The panel's Load: at once when clean, else through the unsaved-project dialog, which holds the current file
        and the song it asked about: a song replaced while it is open is not saved into that file. */
    void loadProjectWithDirtyCheck (const juce::File& file);

    /** The panel's confirmed Delete: only a file directly inside the projects folder. */
    void deleteProjectFile (const juce::File& file);

    void openProjectsFolder();

    /** The "Projects" button: a fresh list, the current project selected, focus in the name field. */
    void openProjectLibrary();

    /** A status line message, mirrored into the panel without its "Status: " prefix. */
    void setStatus (const juce::String& text, juce::Colour colour, bool isError, int holdMs = statusHoldMs);

    /** The dirty state the panel shows, as refreshDirtyState last read it. */
    bool projectDirty = false;

private:
    void refreshLibraryList (const juce::File& fileToSelect);
    /** Shows a save's outcome; the error text, empty when saved. */
    juce::String showSaved (const ProjectFileSession::Outcome& outcome, const juce::File& target);

    PimbraAudioProcessor& processor;
    ProjectLibraryOverlay* library;
    ProjectDirtyOverlay* unsavedDialog;
    Hooks hooks;

    JUCE_DECLARE_NON_COPYABLE (ProjectFileWorkflow)
};
