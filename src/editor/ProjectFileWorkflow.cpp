/*
 * Connects the project library panel and the unsaved-changes dialog to the processor's project
 * file session, which saves, loads and deletes project files and reveals their folder. The
 * constructor routes the panel's callbacks to saveProjectAsWithConfirmation,
 * loadProjectWithDirtyCheck, deleteProjectFile and openProjectsFolder. Each of these calls the
 * session, then reports the outcome through showSaved or setStatus, and refreshDirtyState pushes
 * the current file and dirty flag back to the panel. Overwrite and unsaved-changes answers arrive
 * later through callbacks that carry the song and file they were asked about. The panel and dialog
 * pointers may be null, and each path checks them.
 */
#include "editor/ProjectFileWorkflow.h"

#include "editor/components/ProjectLibraryOverlay.h"
#include "editor/dialogs/ProjectDirtyOverlay.h"
#include "model/ProjectFileList.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
// Status colours: errorColour marks failures and successColour marks completed saves, loads and
// deletes.
const juce::Colour errorColour (0xfff5a97f);
const juce::Colour successColour (0xff8bd5ca);

/** Starts the file manager with an argument list: no text of the path passes through a shell. */
bool revealWithFileManager (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // On Linux and BSD the result is whether xdg-open could be started, not whether it managed to
    // show the folder.
    juce::ChildProcess process;
    return process.start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0);
#else
    // JUCE's reveal gives no result here, so success is reported regardless.
    folder.revealToUser();
    return true;
#endif
}

juce::String nameOrFileStem (const juce::String& name, const juce::File& file)
{
    const auto trimmed = Pimbra::trimWhiteSpace (name);
    // A blank or whitespace-only name falls back to the file's name without extension; for
    // example, "  " with a file named Groove and any extension gives "Groove".
    return trimmed.isNotEmpty() ? trimmed : file.getFileNameWithoutExtension();
}
} // namespace

ProjectFileWorkflow::ProjectFileWorkflow (PimbraAudioProcessor& owner,
                                          ProjectLibraryOverlay* libraryPanel,
                                          ProjectDirtyOverlay* dialog,
                                          Hooks workflowHooks)
    : processor (owner), library (libraryPanel), unsavedDialog (dialog), hooks (std::move (workflowHooks))
{
    // A default is filled in so openProjectsFolder can always call the hook.
    if (hooks.revealFolder == nullptr)
        hooks.revealFolder = revealWithFileManager;

    if (library != nullptr)
    {
        library->onSaveProject = [this] (const juce::String& name, const juce::String& description)
        { saveProjectAsWithConfirmation (name, description); };
        library->onLoadProject = [this] (const juce::File& file) { loadProjectWithDirtyCheck (file); };
        library->onDeleteProject = [this] (const juce::File& file) { deleteProjectFile (file); };
        library->onOpenProjectsFolder = [this] { openProjectsFolder(); };
    }
}

//==============================================================================
void ProjectFileWorkflow::setStatus (const juce::String& text, juce::Colour colour, bool isError, int holdMs)
{
    if (hooks.showStatusMessage != nullptr)
        hooks.showStatusMessage (text, colour, holdMs);

    if (library != nullptr)
    {
        // The panel shows only the text after the first "Status: ", so "Status: Saved Foo" shows
        // "Saved Foo". Text without that prefix clears the panel's status line.
        const auto mirrored =
            text.contains ("Status: ") ? text.fromFirstOccurrenceOf ("Status: ", false, false) : juce::String();
        library->setStatus (mirrored, isError);
    }
}

ProjectFileSession::CurrentProject ProjectFileWorkflow::currentProject() const
{
    return processor.projectFiles.getCurrent();
}

void ProjectFileWorkflow::markProjectSaved()
{
    processor.projectFiles.markSaved();
    refreshDirtyState();
}

bool ProjectFileWorkflow::isProjectDirty() const { return processor.projectFiles.isDirty(); }

void ProjectFileWorkflow::refreshDirtyState()
{
    // Caches the flag and shows the current file in the panel; a file that is empty or missing is
    // passed as it stands.
    projectDirty = isProjectDirty();

    if (library != nullptr)
        library->setCurrentProject (currentProject().file, projectDirty);
}

void ProjectFileWorkflow::refreshLibraryList (const juce::File& fileToSelect)
{
    if (library != nullptr)
        library->setProjects (ProjectFileList::buildProjectEntries (
                                  ProjectFileList::listProjectFiles (ProjectFileList::getProjectsFolder())),
                              fileToSelect);
}

//==============================================================================
juce::String ProjectFileWorkflow::showSaved (const ProjectFileSession::Outcome& outcome, const juce::File& target)
{
    // Failure returns the session's message to the caller. Success returns an empty string, which
    // the dialog callbacks below take as the sign to go on with the load.
    if (! outcome.done)
    {
        setStatus ("Status: " + outcome.status, errorColour, true);
        return outcome.message;
    }

    refreshDirtyState();
    setStatus ("Status: " + outcome.status, successColour, false);

    if (library != nullptr)
    {
        // Replaces the mirrored status with the more specific "Saved" or "Overwritten" line.
        library->setStatus ((outcome.overwritten ? "Overwritten: " : "Saved: ") + outcome.name, false);
        // The list is rebuilt so the new or replaced file appears, and that file is selected.
        refreshLibraryList (target);
    }

    return {};
}

juce::String ProjectFileWorkflow::saveProject (const juce::String& name,
                                               const juce::String& description,
                                               const juce::File& target,
                                               bool overwrite)
{
    ProjectFileSession::SaveRequest request;
    request.name = name;
    request.description = description;
    request.target = target;
    request.overwrite = overwrite;
    return showSaved (processor.projectFiles.save (request), target);
}

void ProjectFileWorkflow::saveProjectAsWithConfirmation (const juce::String& name, const juce::String& description)
{
    // The session decides the target file, whether the save is refused, and whether an existing
    // file would be replaced.
    const auto question = processor.projectFiles.prepareSave (name);

    if (question.refused.has_value())
    {
        setStatus ("Status: " + question.refused->status, errorColour, true);
        return;
    }

    ProjectFileSession::SaveRequest request;
    request.name = name;
    // Only the description is trimmed here; the raw name goes to the session, which already judged
    // it in prepareSave.
    request.description = Pimbra::trimWhiteSpace (description);
    request.target = question.target;

    if (! question.asksToOverwrite)
    {
        showSaved (processor.projectFiles.save (request), request.target);
        return;
    }

    // Only the panel can ask about an overwrite, so without it nothing is saved.
    if (library == nullptr)
        return;

    // The answer holds only for the file and the song as they were asked about.
    request.overwrite = true;
    request.askedSha256 = question.sha256;
    request.forSong = question.song;

    library->showConfirmation (
        "Overwrite existing project \"" + question.replacedName + "\"?",
        "Overwrite",
        [this, request] { showSaved (processor.projectFiles.save (request), request.target); },
        false);
}

juce::String ProjectFileWorkflow::suggestProjectName() const { return processor.projectFiles.suggestName(); }

//==============================================================================
bool ProjectFileWorkflow::loadProjectFile (const juce::File& file)
{
    const auto outcome = processor.projectFiles.load (file);

    // The colour and error flag follow outcome.done, and the dirty state is refreshed even when
    // the load fails.
    setStatus ("Status: " + outcome.status, outcome.done ? successColour : errorColour, ! outcome.done);
    refreshDirtyState();
    return outcome.done;
}

void ProjectFileWorkflow::loadProjectAndCloseLibrary (const juce::File& file)
{
    // The panel closes only after a successful load, so a failed load leaves it open with the
    // error shown.
    if (loadProjectFile (file) && library != nullptr)
        library->hide();
}

void ProjectFileWorkflow::loadProjectWithDirtyCheck (const juce::File& file)
{
    // A clean project is replaced at once, with no question.
    if (! isProjectDirty())
    {
        loadProjectAndCloseLibrary (file);
        return;
    }

    // Without the dialog a dirty project blocks the load; the message is held for 2500 ms.
    if (unsavedDialog == nullptr)
    {
        if (hooks.showStatusMessage != nullptr)
            hooks.showStatusMessage ("Status: Save or discard the project first", errorColour, 2500);
        return;
    }

    // The dialog asks about this file and this song: each of its answers holds for them only.
    const auto asked = currentProject();
    const bool hasFile = asked.file.existsAsFile();
    const auto displayName = hasFile ? nameOrFileStem (asked.name, asked.file) : juce::String();
    // This checks whether the session still holds the same song that the dialog was opened for.
    const auto stillAsked = [this, asked] { return processor.session.getSongMark().song == asked.song; };

    unsavedDialog->show (
        displayName,
        hasFile,
        suggestProjectName(),
        asked.description,
        [this, file, asked]() -> juce::String
        {
            // "Save" writes back to the current project's own file; an empty file means there is
            // none to overwrite.
            if (asked.file == juce::File())
                return "No current project to save.";

            ProjectFileSession::SaveRequest request;
            request.name = nameOrFileStem (asked.name, asked.file);
            request.description = asked.description;
            request.target = asked.file;
            request.overwrite = true;
            request.forSong = asked.song;

            // The requested file is loaded only after the save succeeds; otherwise the dialog
            // receives the error text.
            const auto result = showSaved (processor.projectFiles.save (request), asked.file);
            if (result.isEmpty())
                loadProjectAndCloseLibrary (file);
            return result;
        },
        [this, file, asked] (const juce::String& name, const juce::String& description) -> juce::String
        {
            ProjectFileSession::SaveRequest request;
            request.name = name;
            request.description = description;
            // The target path comes from the trimmed name, and an empty result means the name gave
            // no usable file.
            request.target = ProjectFileList::projectFileForName (ProjectFileList::getProjectsFolder(),
                                                                  Pimbra::trimWhiteSpace (name));
            request.forSong = asked.song;

            if (request.target == juce::File())
                return "Project name required.";

            const auto result = showSaved (processor.projectFiles.save (request), request.target);
            if (result.isEmpty())
                loadProjectAndCloseLibrary (file);
            return result;
        },
        [this, file, stillAsked]
        {
            // What the user agreed to discard was the song asked about: another one is asked about afresh.
            if (stillAsked())
                loadProjectAndCloseLibrary (file);
            else
                loadProjectWithDirtyCheck (file);
        });
}

//==============================================================================
void ProjectFileWorkflow::deleteProjectFile (const juce::File& file)
{
    const auto outcome = processor.projectFiles.remove (file);

    // On failure the list and its selection are left untouched.
    if (! outcome.done)
    {
        setStatus ("Status: " + outcome.status, errorColour, true);
        return;
    }

    refreshDirtyState();
    setStatus ("Status: " + outcome.status, successColour, false);

    if (library != nullptr)
    {
        library->setStatus ("Deleted: " + outcome.name, false);
        const auto& entries = library->getEntries();
        const auto selected = library->getSelectedIndex();
        // The selected entry's file is read before the list is rebuilt so the same file stays
        // selected. An out-of-range index, or a deleted file that is no longer listed, leaves
        // nothing selected.
        const auto previouslySelected =
            selected >= 0 && selected < (int) entries.size() ? entries[(size_t) selected].file : juce::File();
        refreshLibraryList (previouslySelected);
    }
}

void ProjectFileWorkflow::openProjectsFolder()
{
    const auto folder = ProjectFileList::getProjectsFolder();

    // When the folder cannot be made ready, the file manager is not started and the panel shows
    // the error.
    if (! ProjectFileSession::ensureProjectsFolder (folder))
    {
        if (library != nullptr)
            library->setStatus ("Could not open project folder.", true);
        return;
    }

    hooks.revealFolder (folder);
}

void ProjectFileWorkflow::openProjectLibrary()
{
    if (library == nullptr)
        return;

    // The entries are read fresh from disk on every opening.
    auto entries =
        ProjectFileList::buildProjectEntries (ProjectFileList::listProjectFiles (ProjectFileList::getProjectsFolder()));

    refreshDirtyState();

    // The editors and the status line are cleared, and the panel is hidden before it is filled and
    // shown again, so each opening starts blank.
    library->nameEditor.setText ({}, false);
    library->descriptionEditor.setText ({}, false);
    library->setStatus ({}, false);
    library->hide();

    const auto current = currentProject().file;
    // The current project is selected only if its file still exists.
    library->setProjects (std::move (entries), current.existsAsFile() ? current : juce::File());
    library->show();

    // Focus is taken only if the panel really became visible on screen.
    if (library->isShowing())
        library->nameEditor.grabKeyboardFocus();
}
