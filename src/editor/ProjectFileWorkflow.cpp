#include "editor/ProjectFileWorkflow.h"

#include "editor/ProjectFileList.h"
#include "editor/components/ProjectLibraryOverlay.h"
#include "editor/dialogs/ProjectDirtyOverlay.h"
#include "model/AtomicFileWriter.h"
#include "model/InstrumentTables.h"
#include "model/JsonTextWriter.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "model/ProjectFile.h"
#include "model/Sha256.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
const juce::Colour errorColour (0xfff5a97f);
const juce::Colour successColour (0xff8bd5ca);

/** The projects folder, created (owner-only, no links on the way) when missing; false when that fails. */
bool ensureProjectsFolder (const juce::File& folder)
{
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (folder == juce::File() || ambrel == juce::File())
        return false;

    if (folder.isDirectory() && ! Pimbra::AtomicFileWriter::isSymbolicLink (folder))
        return true;

    return Pimbra::createPrivateFolders (ambrel, folder).wasOk() && folder.isDirectory();
}

/** Names the first pattern row a project file cannot hold (project files keep 16-step rows), as
    ""Beat" row SN has 32 steps"; empty when every row fits. */
juce::String describeRowThatDoesNotFit (const SongMode::SectionedProject& project)
{
    for (const auto& section : project.sections)
    {
        for (const auto& pattern : section.sequence)
        {
            for (const auto& [row, text] : pattern.instruments)
            {
                const auto steps = PortableProject::countStrictSteps (text);

                if (steps == PortableProject::stepsPerRow)
                    continue;

                const auto name = "\"" + juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size())
                                  + "\" row " + juce::String (Pimbra::instrumentCode (row));

                if (steps < 0)
                    return name + " is not a plain step row";

                return name + " has " + juce::String (steps) + " steps";
            }
        }
    }

    return {};
}

/** Starts the file manager with an argument list: no text of the path passes through a shell. */
bool revealWithFileManager (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    juce::ChildProcess process;
    return process.start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0);
#else
    folder.revealToUser();
    return true;
#endif
}

juce::String nameOrFileStem (const juce::String& name, const juce::File& file)
{
    const auto trimmed = Pimbra::trimWhiteSpace (name);
    return trimmed.isNotEmpty() ? trimmed : file.getFileNameWithoutExtension();
}
} // namespace

ProjectFileWorkflow::ProjectFileWorkflow (PimbraAudioProcessor& owner,
                                          ProjectLibraryOverlay* libraryPanel,
                                          ProjectDirtyOverlay* dialog,
                                          Hooks workflowHooks,
                                          MillisecondClock millisecondClock)
    : processor (owner)
    , library (libraryPanel)
    , unsavedDialog (dialog)
    , hooks (std::move (workflowHooks))
    , clock (std::move (millisecondClock))
{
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
        const auto mirrored =
            text.contains ("Status: ") ? text.fromFirstOccurrenceOf ("Status: ", false, false) : juce::String();
        library->setStatus (mirrored, isError);
    }
}

juce::String ProjectFileWorkflow::fail (const juce::String& statusText, const juce::String& result)
{
    setStatus ("Status: " + statusText, errorColour, true);
    return result;
}

juce::String ProjectFileWorkflow::currentProjectJson()
{
    return Pimbra::multiLineJsonText (processor.exportPortableProject());
}

void ProjectFileWorkflow::markProjectSaved()
{
    savedProjectJson = currentProjectJson();
    projectDirty = false;
    lastDirtyCheckMs = clock();
    dirtyCheckDone = true;
    refreshDirtyState (false);
}

bool ProjectFileWorkflow::isProjectDirty()
{
    if (processor.session.isStaged())
        return true;

    return savedProjectJson.isNotEmpty() && currentProjectJson() != savedProjectJson;
}

void ProjectFileWorkflow::refreshDirtyState (bool force)
{
    const auto now = clock();

    if (force || ! dirtyCheckDone || now - lastDirtyCheckMs >= dirtyCheckIntervalMs)
    {
        projectDirty = isProjectDirty();
        lastDirtyCheckMs = now;
        dirtyCheckDone = true;
    }

    if (library != nullptr)
        library->setCurrentProject (currentProjectFile, projectDirty);
}

void ProjectFileWorkflow::refreshLibraryList (const juce::File& fileToSelect)
{
    if (library != nullptr)
        library->setProjects (ProjectFileList::buildProjectEntries (
                                  ProjectFileList::listProjectFiles (ProjectFileList::getProjectsFolder())),
                              fileToSelect);
}

//==============================================================================
juce::String ProjectFileWorkflow::saveProject (const juce::String& name,
                                               const juce::String& description,
                                               const juce::File& target,
                                               bool overwrite)
{
    const auto trimmedName = Pimbra::trimWhiteSpace (name);
    const auto trimmedDescription = Pimbra::trimWhiteSpace (description);

    if (trimmedName.isEmpty())
        return fail ("Project name required", "Project name required.");

    const auto folder = ProjectFileList::getProjectsFolder();

    if (! ensureProjectsFolder (folder))
        return fail ("Could not create project folder", "Could not create project folder.");

    // Only a plain file directly inside the projects folder is ever written.
    if (target.getParentDirectory() != folder || Pimbra::AtomicFileWriter::isSymbolicLink (target)
        || target.isDirectory())
        return fail ("Project name required", "Project name required.");

    const bool existed = target.existsAsFile();

    if (currentProjectFile != juce::File() && currentProjectFile == target && currentProjectSha256.isNotEmpty())
    {
        if (! target.existsAsFile())
            return fail ("Project was deleted outside Pimbra",
                         "Project was deleted outside Pimbra. Reload or save with a new name.");

        if (ProjectFile::computeFileSha256 (target) != currentProjectSha256)
            return fail ("Project changed outside Pimbra", "Project changed outside Pimbra. Reload it before saving.");
    }

    if (existed && ! overwrite)
        return fail ("Project already exists", "Project already exists.");

    // The session hands over the project as the file is to hold it, pending edits and host moves included.
    const auto saving = processor.session.projectForSave();
    const auto project = PortableProjectExport::makePortableProject (saving);

    if (const auto check = PimbraAudioProcessor::validatePortableProject (project); check.failed())
    {
        // Patterns may hold up to 32 steps, project files only 16: say which row stands in the way.
        if (const auto row = describeRowThatDoesNotFit (saving); row.isNotEmpty())
            return fail (row + "; project files hold 16 steps",
                         "Current project is invalid: " + row
                             + ". Project files hold 16-step rows; shorten it to save.");

        return fail ("Current project is invalid", "Current project is invalid: " + check.getErrorMessage());
    }

    auto projectId = existed ? ProjectFile::readProjectId (target) : juce::String();
    if (projectId.isEmpty())
        projectId = juce::Uuid().toDashedString().toLowerCase();

    const auto envelope = ProjectFile::createEnvelope (projectId, trimmedName, trimmedDescription, project);

    // One line: JSON escapes every line break inside its strings, so the bytes are the text's own. Escapes make
    // text longer than it is in the window ("\u00e9" for "é"), so a project that loaded may not fit as written:
    // the load's own check decides before the old file is replaced.
    const auto text = Pimbra::oneLineJsonText (envelope);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::var reread;

    if (const auto check = ProjectFileList::readProjectEnvelope (bytes, reread); check.failed())
        return fail ("Could not save project: " + check.getErrorMessage(),
                     "Could not save project: " + check.getErrorMessage() + ".");

    if (Pimbra::AtomicFileWriter::writeBytes (target, bytes).failed())
        return fail ("Could not save project", "Could not save project.");

    // Staged edits become final only once the file is safely written: a failed save keeps Revert and undo.
    processor.session.projectSaved (saving);

    currentProjectFile = target;
    currentProjectSha256 = ProjectFile::computeFileSha256 (target);
    currentProjectName = trimmedName;
    currentProjectDescription = trimmedDescription;
    markProjectSaved();

    setStatus ((existed ? "Status: Project overwritten - " : "Status: Project saved - ") + trimmedName,
               successColour,
               false);

    if (library != nullptr)
    {
        library->setStatus ((existed ? "Overwritten: " : "Saved: ") + trimmedName, false);
        refreshLibraryList (target);
    }

    return {};
}

void ProjectFileWorkflow::saveProjectAsWithConfirmation (const juce::String& name, const juce::String& description)
{
    const auto trimmed = Pimbra::trimWhiteSpace (name);
    const auto folder = ProjectFileList::getProjectsFolder();
    auto target = ProjectFileList::projectFileForName (folder, trimmed);

    if (target == juce::File())
    {
        setStatus ("Status: Project name required", errorColour, true);
        return;
    }

    if (! ensureProjectsFolder (folder))
    {
        setStatus ("Status: Could not create project folder", errorColour, true);
        return;
    }

    if (currentProjectFile.existsAsFile() && ProjectFileList::isRegularFileInFolder (currentProjectFile, folder)
        && ProjectFileList::readProjectName (currentProjectFile).equalsIgnoreCase (trimmed))
    {
        target = currentProjectFile;
    }
    else
    {
        for (const auto& file : ProjectFileList::listProjectFiles (folder))
            if (ProjectFileList::readProjectName (file).equalsIgnoreCase (trimmed))
            {
                target = file;
                break;
            }
    }

    const auto trimmedDescription = Pimbra::trimWhiteSpace (description);

    if (! target.existsAsFile())
    {
        saveProject (trimmed, trimmedDescription, target, false);
        return;
    }

    // Two names can share one file ("Beat 1.1" and "Beat 1.2" both make "Beat 1.json"): the question names
    // the project that will really be replaced, and the answer holds only for the file as it was asked about.
    const auto replacedName = ProjectFileList::readProjectName (target);
    const auto shownName = replacedName.equalsIgnoreCase (trimmed) ? trimmed : replacedName;
    const auto askedSha256 = ProjectFile::computeFileSha256 (target);

    if (library == nullptr)
        return;

    library->showConfirmation (
        "Overwrite existing project \"" + shownName + "\"?",
        "Overwrite",
        [this, trimmed, trimmedDescription, target, askedSha256]
        {
            if (ProjectFile::computeFileSha256 (target) != askedSha256)
            {
                fail ("Project changed outside Pimbra", {});
                return;
            }

            saveProject (trimmed, trimmedDescription, target, true);
        },
        false);
}

juce::String ProjectFileWorkflow::suggestProjectName() const
{
    if (currentProjectFile == juce::File() || ! currentProjectFile.existsAsFile())
        return "Untitled Project";

    return nameOrFileStem (currentProjectName, currentProjectFile) + " Copy";
}

//==============================================================================
bool ProjectFileWorkflow::loadProjectFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! ProjectFileList::readProjectBytes (file, ProjectFileList::getProjectsFolder(), bytes) || bytes.isEmpty())
    {
        fail ("Could not read project file", {});
        return false;
    }

    juce::var envelope;

    if (const auto check = ProjectFileList::readProjectEnvelope (bytes, envelope); check.failed())
    {
        fail (check.getErrorMessage(), {});
        return false;
    }

    const auto project = envelope.getProperty ("project", {});

    // The apply replaces the model whole: nothing staged, undo afresh; the views follow its announcement.
    if (processor.applyPortableProject (project).failed())
    {
        fail ("Could not apply project", {});
        return false;
    }

    const auto name = envelope.hasProperty ("name") ? envelope.getProperty ("name", {}).toString()
                                                    : file.getFileNameWithoutExtension();
    currentProjectFile = file;
    currentProjectSha256 = Pimbra::sha256Hex (bytes.getData(), bytes.getSize());
    currentProjectName = name;
    currentProjectDescription = envelope.getProperty ("description", {}).toString();

    markProjectSaved();
    setStatus ("Status: Project loaded - " + name, successColour, false);
    return true;
}

void ProjectFileWorkflow::loadProjectAndCloseLibrary (const juce::File& file)
{
    if (loadProjectFile (file) && library != nullptr)
        library->hide();
}

void ProjectFileWorkflow::loadProjectWithDirtyCheck (const juce::File& file)
{
    if (! isProjectDirty())
    {
        loadProjectAndCloseLibrary (file);
        return;
    }

    if (unsavedDialog == nullptr)
    {
        if (hooks.showStatusMessage != nullptr)
            hooks.showStatusMessage ("Status: Save or discard the project first", errorColour, 2500);
        return;
    }

    const bool hasFile = currentProjectFile.existsAsFile();
    const auto displayName = hasFile ? nameOrFileStem (currentProjectName, currentProjectFile) : juce::String();

    unsavedDialog->show (
        displayName,
        hasFile,
        suggestProjectName(),
        currentProjectDescription,
        [this, file]() -> juce::String
        {
            if (currentProjectFile == juce::File())
                return "No current project to save.";

            const auto result = saveProject (nameOrFileStem (currentProjectName, currentProjectFile),
                                             currentProjectDescription,
                                             currentProjectFile,
                                             true);
            if (result.isEmpty())
                loadProjectAndCloseLibrary (file);
            return result;
        },
        [this, file] (const juce::String& name, const juce::String& description) -> juce::String
        {
            const auto trimmed = Pimbra::trimWhiteSpace (name);
            const auto target = ProjectFileList::projectFileForName (ProjectFileList::getProjectsFolder(), trimmed);

            if (target == juce::File())
                return "Project name required.";

            const auto result = saveProject (trimmed, description, target, false);
            if (result.isEmpty())
                loadProjectAndCloseLibrary (file);
            return result;
        },
        [this, file] { loadProjectAndCloseLibrary (file); });
}

//==============================================================================
void ProjectFileWorkflow::deleteProjectFile (const juce::File& file)
{
    const auto folder = ProjectFileList::getProjectsFolder();
    const auto name = ProjectFileList::readProjectName (file);

    // Only a regular file directly inside the projects folder, or one already gone from it.
    const bool inFolder = ProjectFileList::isRegularFileInFolder (file, folder)
                          || (folder != juce::File() && file.getParentDirectory() == folder && ! file.exists()
                              && ! Pimbra::AtomicFileWriter::isSymbolicLink (file));

    if (! inFolder || ! file.deleteFile())
    {
        setStatus ("Status: Could not delete project", errorColour, true);
        return;
    }

    if (currentProjectFile != juce::File() && currentProjectFile == file)
    {
        currentProjectFile = juce::File();
        currentProjectSha256 = {};
        currentProjectName = {};
        currentProjectDescription = {};
        markProjectSaved();
    }

    setStatus ("Status: Project deleted - " + name, successColour, false);

    if (library != nullptr)
    {
        library->setStatus ("Deleted: " + name, false);
        const auto& entries = library->getEntries();
        const auto selected = library->getSelectedIndex();
        const auto previouslySelected =
            selected >= 0 && selected < (int) entries.size() ? entries[(size_t) selected].file : juce::File();
        refreshLibraryList (previouslySelected);
    }
}

void ProjectFileWorkflow::openProjectsFolder()
{
    const auto folder = ProjectFileList::getProjectsFolder();

    if (! ensureProjectsFolder (folder))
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

    auto entries =
        ProjectFileList::buildProjectEntries (ProjectFileList::listProjectFiles (ProjectFileList::getProjectsFolder()));

    projectDirty = isProjectDirty();
    lastDirtyCheckMs = clock();
    dirtyCheckDone = true;
    library->setCurrentProject (currentProjectFile, projectDirty);

    library->nameEditor.setText ({}, false);
    library->descriptionEditor.setText ({}, false);
    library->setStatus ({}, false);
    library->hide();

    library->setProjects (std::move (entries), currentProjectFile.existsAsFile() ? currentProjectFile : juce::File());
    library->show();

    if (library->isShowing())
        library->nameEditor.grabKeyboardFocus();
}
