#pragma once

#include "editor/MillisecondClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;
class ProjectLibraryOverlay;
class ProjectDirtyOverlay;

/** The project files behind the project library: save, load and delete in the per-user projects folder, the
    SHA-256 guard against outside changes, and the dirty check that decides whether loading another project
    first asks to save this one. The window owns one, hands it its panel and dialog, and calls
    refreshDirtyState from its timer. The current-project record belongs to the window: a reopened window has
    no current file and is clean. Message thread only. */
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
    static constexpr juce::uint32 dirtyCheckIntervalMs = 500;

    ProjectFileWorkflow (PimbraAudioProcessor& processor,
                         ProjectLibraryOverlay* library,
                         ProjectDirtyOverlay* unsavedDialog,
                         Hooks hooks,
                         MillisecondClock clock = systemMillisecondClock());

    void setClock (MillisecondClock newClock) { clock = std::move (newClock); }

    /** How the projects folder is shown in the file manager (tests hand in their own). */
    void setRevealFolder (std::function<bool (const juce::File&)> reveal) { hooks.revealFolder = std::move (reveal); }

    //==============================================================================
    /** The portable project as multi-line JSON text; used only to compare. */
    juce::String currentProjectJson();

    /** Takes the current project as the saved baseline: clean from now on. */
    void markProjectSaved();

    /** Staged edits, or a project that differs from the saved baseline. */
    bool isProjectDirty();

    /** Recomputes the dirty flag when forced or at least 500 ms after the last computation, then hands the
        current file and flag to the panel. */
    void refreshDirtyState (bool force);

    /** Writes the project to target (directly inside the projects folder). Returns the error text, empty
        when written; every outcome also shows a status message. The bytes are checked with the load's own
        check (ProjectFileList::readProjectEnvelope) before the old file is replaced. Nothing is written, and
        staged edits and undo are kept, when any step fails. */
    juce::String saveProject (const juce::String& name,
                              const juce::String& description,
                              const juce::File& target,
                              bool overwrite);

    /** The panel's Save: finds the file for the name (an existing project of that name, in any letter case,
        is written over after a question that names the project really replaced). */
    void saveProjectAsWithConfirmation (const juce::String& name, const juce::String& description);

    /** "Untitled Project", or the current project's name followed by " Copy". */
    juce::String suggestProjectName() const;

    /** Reads, checks and applies a project file from the projects folder; true when loaded. */
    bool loadProjectFile (const juce::File& file);

    /** loadProjectFile, and on success the panel closes. */
    void loadProjectAndCloseLibrary (const juce::File& file);

    /** The panel's Load: at once when clean, else through the unsaved-project dialog. */
    void loadProjectWithDirtyCheck (const juce::File& file);

    /** The panel's confirmed Delete: only a file directly inside the projects folder. */
    void deleteProjectFile (const juce::File& file);

    void openProjectsFolder();

    /** The "Projects" button: a fresh list, the current project selected, focus in the name field. */
    void openProjectLibrary();

    /** A status line message, mirrored into the panel without its "Status: " prefix. */
    void setStatus (const juce::String& text, juce::Colour colour, bool isError, int holdMs = statusHoldMs);

    //==============================================================================
    juce::File currentProjectFile;
    juce::String currentProjectSha256;
    juce::String currentProjectName;
    juce::String currentProjectDescription;
    juce::String savedProjectJson;
    bool projectDirty = false;
    juce::uint32 lastDirtyCheckMs = 0;
    bool dirtyCheckDone = false; // the counter wraps, so 0 cannot stand for "never"

private:
    void refreshLibraryList (const juce::File& fileToSelect);
    juce::String fail (const juce::String& statusText, const juce::String& result);

    PimbraAudioProcessor& processor;
    ProjectLibraryOverlay* library;
    ProjectDirtyOverlay* unsavedDialog;
    Hooks hooks;
    MillisecondClock clock;

    JUCE_DECLARE_NON_COPYABLE (ProjectFileWorkflow)
};
