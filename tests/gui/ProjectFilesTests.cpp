/*
 * Exercises the editor's project-file workflow end to end against a fresh temporary user folder:
 * saving, overwriting, loading, deleting and opening the projects folder, each judged by the files
 * on disk, the status line, the library panel and the dirty state. The fixture builds a processor,
 * its editor and a manual clock, and reaches the workflow and the library panel through the
 * editor. Several tests also follow staged edits and the undo history, and check that only a
 * successful save or load ends them. Failures are checked to name their cause and to leave files
 * and project untouched.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "model/JsonGuard.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <set>

namespace
{
/** A processor and its window with the project files of a fresh user folder. */
class ProjectFilesTest : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the processor, the editor and the folder lookup
    // below, and destroyed after them.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    // dynamic_cast yields null if createEditor returns another type; the references below
    // dereference this pointer, so they must stay declared after it.
    std::unique_ptr<PimbraAudioProcessorEditor> editor { dynamic_cast<PimbraAudioProcessorEditor*> (
        processor.createEditor()) };
    // Time on this clock moves only through advance, so time-driven checks run only when a test
    // moves it or calls a check directly.
    GuiTestBench::ManualClock clock;
    // Both references point into the editor and stay valid only while the editor member lives.
    ProjectFileWorkflow& files = *editor->projectFiles;
    ProjectLibraryOverlay& panel = *editor->projectLibrary;
    // Taken when the fixture is built, after the temporary user folders exist; the folder itself
    // may not exist yet.
    juce::File folder = ProjectFileList::getProjectsFolder();

    // Hands the manual clock to the editor before any test body runs.
    void SetUp() override { editor->setClock (clock.function()); }

    void renameFirstSection (const juce::String& name)
    {
        // An ASSERT inside a void helper only returns from the helper; the calling test keeps
        // running even if the rename fails.
        ASSERT_EQ (processor.session.renameSection (processor.session.targetOfSection (0), name),
                   EditSession::SectionEditOutcome::done);
    }

    juce::String statusText() const { return editor->statusLabel.getText(); }

    // Parses the whole file; text that is not JSON gives a void var rather than an exception.
    juce::var readEnvelope (const juce::File& file) const { return juce::JSON::parse (file.loadFileAsString()); }

    /** Every file below the user's home folder, by full path. */
    std::set<juce::String> allFiles() const
    {
        // Recursive list of every file under the temporary root; a set, so a before and after
        // snapshot can be compared as a whole.
        std::set<juce::String> paths;
        for (const auto& file : userFolders.getRoot().findChildFiles (juce::File::findFiles, true, "*"))
            paths.insert (file.getFullPathName());
        return paths;
    }

    juce::File writeProjectFile (const juce::String& stem, const juce::String& text)
    {
        // Creates the projects folder, so a file can be written before any save has made it.
        folder.createDirectory();
        auto file = folder.getChildFile (stem + ".json");
        // Deleted first, so an empty text leaves a zero-byte file rather than an older content.
        file.deleteFile();
        if (text.isEmpty())
            file.create();
        else
            file.replaceWithText (text);
        return file;
    }
};
} // namespace

TEST_F (ProjectFilesTest, SavedBytesAreOneLineWithoutBomInEnvelopeOrderAndOverwriteKeepsTheId)
{
    // The editor must be on the desktop for the keyboard-focus check to mean anything.
    GuiTestBench::ShownOnDesktop shown (*editor);
    editor->openProjectLibrary();
    ASSERT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.nameEditor.hasKeyboardFocus (false)) << "the panel's name field takes the keys";

    // Leading and trailing spaces are trimmed from both fields: the file stem becomes "My Beat"
    // and the description "groove sketch".
    files.saveProjectAsWithConfirmation ("  My Beat ", " groove sketch ");
    const auto file = folder.getChildFile ("My Beat.json");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (statusText(), "Status: Project saved - My Beat");
    EXPECT_EQ (panel.statusLabel.getText(), "Saved: My Beat");
    EXPECT_EQ (files.currentProject().file, file);
    EXPECT_EQ (panel.getSelectedIndex(), 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The raw bytes are read so that a byte-order mark or line breaks would show, which a JSON
    // parse would hide.
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    EXPECT_EQ (data[0], '{') << "no byte-order mark";
    EXPECT_EQ (std::count (data, data + bytes.getSize(), '\n'), 0) << "one line";

    const auto envelope = readEnvelope (file);
    ASSERT_NE (envelope.getDynamicObject(), nullptr);
    juce::StringArray keys;
    // Property order of the parsed object follows the file, so comparing to an ordered list checks
    // the key order written.
    for (const auto& property : envelope.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys,
               juce::StringArray (
                   { "format", "version", "projectId", "plugin", "name", "description", "savedAt", "project" }));
    EXPECT_EQ (envelope["description"].toString(), "groove sketch");
    EXPECT_TRUE (ProjectFile::validateEnvelope (envelope).wasOk());
    const auto projectId = envelope["projectId"].toString();
    EXPECT_EQ (projectId, projectId.toLowerCase());

    // The same name in another case asks first, then writes over the file and keeps its id.
    renameFirstSection ("Chorus");
    // A name differing only in case maps onto the same file; the folder still holding one file
    // proves the overwrite replaced it and did not add a second file.
    files.saveProjectAsWithConfirmation ("my beat", "");
    ASSERT_TRUE (panel.isConfirming());
    EXPECT_EQ (panel.confirmLabel.getText(), "Overwrite existing project \"my beat\"?");
    panel.runConfirmedAction();
    EXPECT_EQ (statusText(), "Status: Project overwritten - my beat");
    EXPECT_EQ (panel.statusLabel.getText(), "Overwritten: my beat");
    EXPECT_EQ (readEnvelope (file)["projectId"].toString(), projectId);
    EXPECT_EQ (readEnvelope (file)["name"].toString(), "my beat");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (ProjectFilesTest, TwoNamesOfOneFileAskAboutTheProjectReallyReplaced)
{
    // The stem drops the text from the last dot on, as "Demo 2.5" does below, while the envelope
    // keeps the full name "Beat 1.1".
    files.saveProjectAsWithConfirmation ("Beat 1.1", "");
    const auto file = folder.getChildFile ("Beat 1.json");
    ASSERT_TRUE (file.existsAsFile());
    const auto firstId = readEnvelope (file)["projectId"].toString();

    // "Beat 1.2" maps onto the same "Beat 1.json", so the question names the project stored in
    // that file, not the name typed.
    files.saveProjectAsWithConfirmation ("Beat 1.2", "");
    ASSERT_TRUE (panel.isConfirming()) << "nothing is replaced unseen";
    EXPECT_EQ (panel.confirmLabel.getText(), "Overwrite existing project \"Beat 1.1\"?");
    EXPECT_EQ (readEnvelope (file)["name"].toString(), "Beat 1.1");

    // Changed by another program while the question was open: the answer no longer holds.
    const auto before = file.loadFileAsString();
    // A single trailing space leaves the JSON the same, yet it counts as an outside change, so the
    // file's bytes are compared, not its parsed content.
    file.replaceWithText (before + " ");
    panel.runConfirmedAction();
    EXPECT_EQ (statusText(), "Status: Project changed outside Pimbra");
    EXPECT_EQ (readEnvelope (file)["name"].toString(), "Beat 1.1");

    // With the original bytes back, the same question and answer overwrite the file; the id of the
    // first save is kept.
    file.replaceWithText (before);
    files.saveProjectAsWithConfirmation ("Beat 1.2", "");
    panel.runConfirmedAction();
    EXPECT_EQ (readEnvelope (file)["name"].toString(), "Beat 1.2");
    EXPECT_EQ (readEnvelope (file)["projectId"].toString(), firstId);
}

TEST_F (ProjectFilesTest, OutsideChangeAndOutsideDeleteStopTheSave)
{
    files.saveProjectAsWithConfirmation ("Song", "");
    const auto file = files.currentProject().file;
    ASSERT_TRUE (file.existsAsFile());

    // Only the name inside the file changes, so the file still parses as a project.
    const auto changed = file.loadFileAsString().replace ("\"Song\"", "\"Other\"");
    ASSERT_TRUE (file.replaceWithText (changed));
    // The returned message carries the advice; the status line shows only its first sentence,
    // without the period.
    EXPECT_EQ (files.saveProject ("Song", "", file, true), "Project changed outside Pimbra. Reload it before saving.");
    EXPECT_EQ (statusText(), "Status: Project changed outside Pimbra");
    EXPECT_EQ (file.loadFileAsString(), changed) << "nothing written";

    ASSERT_TRUE (file.deleteFile());
    // After an outside delete, a save under the same name reports the deletion and does not
    // recreate the file.
    files.saveProjectAsWithConfirmation ("Song", "");
    EXPECT_EQ (statusText(), "Status: Project was deleted outside Pimbra");
    EXPECT_EQ (panel.statusLabel.getText(), "Project was deleted outside Pimbra");
    EXPECT_FALSE (file.exists());
}

TEST_F (ProjectFilesTest, LoadFailuresNameTheirCauseAndChangeNothing)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    // The second argument puts the exported project on one line, ready to be spliced into the
    // envelope text.
    const auto validProject = juce::JSON::toString (processor.exportPortableProject(), true);
    // Builds a complete envelope around any project text, so each case differs only in what it is
    // meant to break.
    const auto envelopeWith = [] (const juce::String& project)
    {
        return "{\"format\":\"ambrel-plugin-project\",\"version\":2,\"projectId\":\"0f8e0a4c-1b2d-4c3e-8f90-112233445566\","
               "\"plugin\":\"Pimbra\",\"name\":\"Loaded\",\"description\":\"d\",\"savedAt\":\"2026-01-01T00:00:00Z\","
               "\"project\":"
               + project + "}";
    };

    struct Case
    {
        const char* stem;
        juce::String text;
        const char* status;
    };
    // In order: a zero-byte file, text that is not JSON, JSON of another format, and a valid
    // envelope whose project data is refused.
    const Case cases[] = {
        { "empty", "", "Status: Could not read project file" },
        { "notjson", "this is not JSON", "Status: Invalid project file" },
        { "foreign", "{\"format\":\"something\"}", "Status: Not an AMBREL project" },
        { "badproject", envelopeWith ("{\"sections\":[]}"), "Status: Project data is invalid" },
    };

    for (const auto& c : cases)
    {
        const auto file = writeProjectFile (c.stem, c.text);
        EXPECT_FALSE (files.loadProjectFile (file)) << c.stem;
        EXPECT_EQ (statusText(), c.status) << c.stem;
        // A failed load never sets a current file; nothing was loaded before, so it stays a
        // default File.
        EXPECT_EQ (files.currentProject().file, juce::File()) << c.stem;
    }

    // Only regular files directly inside the projects folder are read.
    const auto outside = userFolders.getRoot().getChildFile ("outside.json");
    outside.replaceWithText (envelopeWith (validProject));
    EXPECT_FALSE (files.loadProjectFile (outside));
    EXPECT_EQ (statusText(), "Status: Could not read project file");
    const auto link = folder.getChildFile ("link.json");
    // A symbolic link inside the folder that points outside is refused too; the second argument
    // lets an existing link be replaced.
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    EXPECT_FALSE (files.loadProjectFile (link));
    EXPECT_EQ (statusText(), "Status: Could not read project file");

    // A good file loads, closes the panel and leaves the project clean.
    const auto good = writeProjectFile ("good", envelopeWith (validProject));
    editor->openProjectLibrary();
    // The rename makes the project dirty before the load, so the load must also reset the dirty
    // state.
    renameFirstSection ("Dirty");
    files.loadProjectAndCloseLibrary (good);
    EXPECT_EQ (statusText(), "Status: Project loaded - Loaded");
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (files.currentProject().file, good);
    EXPECT_FALSE (files.isProjectDirty());
    // The suggestion for a new name appends " Copy" to the loaded project's name.
    EXPECT_EQ (files.suggestProjectName(), "Loaded Copy");
}

TEST_F (ProjectFilesTest, DeletingTheCurrentFileKeepsTheProjectCleanWithoutAFile)
{
    files.saveProjectAsWithConfirmation ("Gone", "");
    const auto file = files.currentProject().file;
    editor->openProjectLibrary();
    EXPECT_EQ (panel.getSelectedIndex(), 0);

    // Deleting the current project's file drops the file link but leaves the project clean; with
    // no file left, the list is empty and the suggestion falls back to "Untitled Project".
    files.deleteProjectFile (file);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (files.currentProject().file, juce::File());
    EXPECT_FALSE (files.isProjectDirty());
    EXPECT_EQ (statusText(), "Status: Project deleted - Gone");
    EXPECT_EQ (panel.statusLabel.getText(), "Deleted: Gone");
    EXPECT_TRUE (panel.getEntries().empty());
    EXPECT_EQ (files.suggestProjectName(), "Untitled Project");

    // Nothing outside the projects folder is deleted.
    const auto outside = userFolders.getRoot().getChildFile ("keep.json");
    outside.replaceWithText ("{}");
    files.deleteProjectFile (outside);
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (statusText(), "Status: Could not delete project");
}

TEST_F (ProjectFilesTest, DirtyLoadAsksAndSaveCopyRefusesAnExistingProject)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    // Two saves: "Current" becomes the current project with description "about", while "Taken"
    // exists on disk.
    files.saveProjectAsWithConfirmation ("Taken", "");
    files.saveProjectAsWithConfirmation ("Current", "about");
    const auto other = folder.getChildFile ("Taken.json");

    // Clean: loads at once.
    files.loadProjectWithDirtyCheck (other);
    EXPECT_EQ (files.currentProject().file, other);

    renameFirstSection ("Changed");
    // The clock moves before the explicit check, and the result is read from the projectDirty
    // field the check sets.
    clock.advance (500);
    files.refreshDirtyState();
    EXPECT_TRUE (files.projectDirty);

    files.loadProjectWithDirtyCheck (folder.getChildFile ("Current.json"));
    auto& dialog = *editor->unsavedProjectDialog;
    ASSERT_TRUE (dialog.isVisible());
    // The current file exists, so the dialog can offer to save into it.
    EXPECT_TRUE (dialog.canSaveToCurrentFile);
    EXPECT_EQ (dialog.onSaveCopyAndLoad ("Taken", ""), "Project already exists.");
    EXPECT_EQ (dialog.onSaveCopyAndLoad ("???", ""), "Project name required.");
    EXPECT_EQ (files.currentProject().file, other) << "nothing loaded";

    // The dialog suggests the current project's name with " Copy" appended.
    EXPECT_EQ (dialog.projectName, "Taken Copy");
    // An empty return means the copy was written and the requested project then loaded, with its
    // description.
    EXPECT_EQ (dialog.onSaveCopyAndLoad ("Fresh Copy", ""), "");
    EXPECT_TRUE (folder.getChildFile ("Fresh Copy.json").existsAsFile());
    EXPECT_EQ (files.currentProject().file, folder.getChildFile ("Current.json"));
    EXPECT_EQ (files.currentProject().description, "about");

    // The current file deleted by another program: the generic question, nothing offered to save it to.
    renameFirstSection ("Changed again");
    // With the current file gone, there is nothing to save into, so the dialog falls back to the
    // generic question and an untitled name.
    ASSERT_TRUE (folder.getChildFile ("Current.json").deleteFile());
    files.loadProjectWithDirtyCheck (other);
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_FALSE (dialog.canSaveToCurrentFile);
    EXPECT_EQ (dialog.projectName, "Untitled Project");
    EXPECT_EQ (dialog.messageLabel.getText(), "Save this unsaved project before loading another project?");
    // Discarding loads the requested project and leaves it clean.
    dialog.onDiscardAndLoad();
    EXPECT_EQ (files.currentProject().file, other);
    EXPECT_FALSE (files.isProjectDirty());
}

TEST_F (ProjectFilesTest, TheDirtyStateIsTheSavedRevisionAndTheTimerShowsItAtOnce)
{
    // Marks the current content as saved; the dirty state is computed on each call, so no timer or
    // clock step is needed.
    files.markProjectSaved();
    EXPECT_FALSE (files.isProjectDirty());
    renameFirstSection ("Edited");
    EXPECT_TRUE (files.isProjectDirty()) << "a change of the song, without waiting for a check";
    processor.session.writeStagedEdits();
    EXPECT_TRUE (files.isProjectDirty()) << "written into the song, not into a file";
    files.markProjectSaved();
    EXPECT_FALSE (files.isProjectDirty());

    // Stages the current project against itself; any staged state counts as unsaved.
    RestoredSessions::stageAgainst (processor, processor.liveEngine.getSectionedProject());
    EXPECT_TRUE (files.isProjectDirty()) << "staged edits are unsaved changes";
    processor.session.writeStagedEdits();

    // The window's timer marks the current project's row at its next tick.
    files.saveProjectAsWithConfirmation ("Marked", "");
    EXPECT_FALSE (files.isProjectDirty());
    editor->openProjectLibrary();
    // One saved project gives one row marker in the panel.
    ASSERT_EQ (panel.rowMarkers.size(), 1);
    renameFirstSection ("Edited again");
    // Calling the timer directly stands in for its next tick.
    editor->timerCallback();
    EXPECT_TRUE (panel.rowMarkers[0]->isVisible());

    // A Revert back to what the file holds is clean again.
    files.saveProjectAsWithConfirmation ("Marked", "");
    panel.runConfirmedAction();
    ASSERT_FALSE (files.isProjectDirty());
    // A grid edit stages a change; reverting it returns to the saved content, so the dirty state
    // compares content, not whether any edit happened.
    processor.session.setStep (0, 5, 100);
    processor.session.finishPatternEdit();
    ASSERT_TRUE (files.isProjectDirty());
    processor.session.revertStagedEdits();
    EXPECT_FALSE (files.isProjectDirty());
}

TEST_F (ProjectFilesTest, AFailedSaveKeepsTheStagedEditAndASuccessfulOneEndsIt)
{
    // 33 sections fail the save, while 32 can be saved, as the later test shows.
    SongMode::SectionedProject tooBig;
    for (int index = 0; index < 33; ++index)
    {
        SongMode::Section section;
        section.name = "S" + juce::String (index);
        section.sequence.push_back (processor.liveEngine.getCurrentPattern());
        tooBig.sections.push_back (section);
    }
    const auto original = processor.liveEngine.getSectionedProject();
    processor.session.openProject (tooBig);
    // Staging against the original gives the refused project a Revert target.
    RestoredSessions::stageAgainst (processor, original);

    // The refusal message is only checked by prefix; the status line shows it without the detail.
    EXPECT_TRUE (files.saveProject ("Big", "", folder.getChildFile ("Big.json"), false)
                     .startsWith ("Current project is invalid: "));
    EXPECT_EQ (statusText(), "Status: Current project is invalid");
    EXPECT_FALSE (folder.getChildFile ("Big.json").exists());
    EXPECT_TRUE (processor.session.isStaged()) << "Revert still applies";
    EXPECT_TRUE (processor.session.getStagedBaseline().has_value());

    // With the original back, the save succeeds and ends the staging, baseline included.
    processor.session.openProject (original);
    EXPECT_EQ (files.saveProject ("Small", "", folder.getChildFile ("Small.json"), false), "");
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (processor.session.getStagedBaseline().has_value());
}

TEST_F (ProjectFilesTest, ProjectNamesNeverEscapeTheProjectsFolder)
{
    struct Case
    {
        const char* name;
        const char* expectedStem; // nullptr: refused with "name required"
    };
    // Names of only dots, a leading dot or no usable characters are refused; slashes are dropped,
    // a tilde stays as typed, and text from the last dot on is cut off.
    const Case cases[] = {
        { "..", nullptr },      { ".", nullptr },
        { "...", nullptr },     { "???", nullptr },
        { "~", "~" },           { "~root", "~root" },
        { "a/b", "ab" },        { "../escape", nullptr },
        { "~/evil", "~evil" },  { "/etc/passwd", "etcpasswd" },
        { ".hidden", nullptr }, { "Demo 2.5", "Demo 2" },
    };

    // Created before the loop, so the first before-snapshot already includes the folder.
    folder.createDirectory();
    for (const auto& c : cases)
    {
        const auto before = allFiles();
        files.saveProjectAsWithConfirmation (c.name, "");
        // A name that maps onto an existing file opens the question; cancelling keeps that file as
        // it was.
        if (panel.isConfirming())
            panel.cancelConfirmation();
        const auto after = allFiles();

        // Each file that appeared during this case must lie directly in the projects folder, not
        // deeper and not outside.
        for (const auto& path : after)
        {
            if (before.count (path) == 0)
            {
                EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << c.name << " wrote " << path;
            }
        }

        // A refused name must leave every file under the user root exactly as it was.
        if (c.expectedStem == nullptr)
        {
            EXPECT_EQ (statusText(), "Status: Project name required") << c.name;
            EXPECT_EQ (before, after) << c.name;
        }
        else if (juce::String (c.expectedStem).isNotEmpty())
        {
            // For accepted names, the file with the expected stem must exist.
            EXPECT_TRUE (juce::File (folder.getFullPathName() + "/" + c.expectedStem + ".json").existsAsFile())
                << c.name;
        }
    }

    // A name starting with a tilde is kept as a literal stem inside the projects folder, so
    // nothing appears at this absolute path.
    EXPECT_FALSE (juce::File ("/root/.json").exists());
    // A target file outside the projects folder is refused with the same message as an unusable
    // name, and nothing is written there.
    EXPECT_EQ (files.saveProject ("x", "", userFolders.getRoot().getChildFile ("x.json"), false),
               "Project name required.");
    EXPECT_FALSE (userFolders.getRoot().getChildFile ("x.json").exists());
}

TEST_F (ProjectFilesTest, OpenProjectsFolderCreatesItOrSaysItCannot)
{
    juce::Array<juce::File> revealed;
    // The hook records each folder it is asked to reveal instead of opening anything, and reports
    // success.
    files.setRevealFolder (
        [&] (const juce::File& f)
        {
            revealed.add (f);
            return true;
        });

    // Opening the folder first creates it, then reveals it exactly once.
    files.openProjectsFolder();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (revealed, juce::Array<juce::File> (folder));

    ASSERT_TRUE (folder.deleteRecursively());
    // A plain file where the folder belongs makes opening fail with no second reveal, and makes a
    // later save fail to create the folder.
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder belongs"));
    files.openProjectsFolder();
    EXPECT_EQ (panel.statusLabel.getText(), "Could not open project folder.");
    EXPECT_EQ (revealed.size(), 1);

    files.saveProjectAsWithConfirmation ("Any", "");
    EXPECT_EQ (statusText(), "Status: Could not create project folder");
}

TEST_F (ProjectFilesTest, SaveAndLoadEndTheStagedEditAndResetUndoOnlyOnSuccess)
{
    // 33 sections again, each with humanize 0.5, so a later load can be checked to bring that
    // value along.
    SongMode::SectionedProject tooBig;
    for (int index = 0; index < 33; ++index)
    {
        SongMode::Section section;
        section.name = "S" + juce::String (index);
        section.humanize = 0.5f;
        section.sequence.push_back (processor.liveEngine.getCurrentPattern());
        tooBig.sections.push_back (section);
    }
    processor.session.openProject (tooBig);
    editor->refreshAll();

    // A staged grid edit: one undo step.
    processor.session.setStep (0, 3, 100);
    processor.session.finishPatternEdit();
    ASSERT_TRUE (processor.session.isStaged());
    ASSERT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    // A refused save keeps the staging, the editor's baseline (still the 33-section project) and
    // the undo step.
    EXPECT_TRUE (files.saveProject ("Big", "", folder.getChildFile ("Big.json"), false)
                     .startsWith ("Current project is invalid: "));
    EXPECT_TRUE (processor.session.isStaged()) << "a failed save keeps Revert";
    ASSERT_TRUE (editor->stagedEditing.stagedBaseline().has_value());
    EXPECT_EQ (editor->stagedEditing.stagedBaseline()->sections.size(), 33u);
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u) << "and undo";

    // One section fewer is a project that can be saved: the save makes the staged edits final.
    editor->deleteSection (32);
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 2u);
    const auto saved = folder.getChildFile ("Saved.json");
    // A successful save clears the staging, both baselines, the undo history, the chain strip's
    // edited slots and the Write button.
    EXPECT_EQ (files.saveProject ("Saved", "", saved, false), "");
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (editor->stagedEditing.stagedBaseline().has_value());
    EXPECT_FALSE (processor.session.getStagedBaseline().has_value());
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_TRUE (editor->chainStrip->getEditedSlots().empty());
    EXPECT_FALSE (editor->writeButton->isEnabled());

    // A failed load keeps the next staged edit (a knob move) and its undo step.
    GuiTestBench::turnKnob (editor->humanizeKnob, 0.25);
    ASSERT_TRUE (processor.session.isStaged());
    ASSERT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    // An empty file fails to load, and the staged edit and its undo step survive.
    EXPECT_FALSE (files.loadProjectFile (writeProjectFile ("Empty", {})));
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);

    // A load replaces it all; the groove it brings along (humanize 0.5) stages nothing of the old project.
    EXPECT_TRUE (files.loadProjectFile (saved));
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (editor->stagedEditing.stagedBaseline().has_value());
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());
    EXPECT_NEAR (processor.humanizeParam->load(), processor.liveEngine.getActiveSection().humanize, 0.001f);
    EXPECT_NEAR (processor.liveEngine.getActiveSection().humanize, 0.5f, 0.001f);
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections.size(), 32u);
    // Revert finds no target from before the load, so the 32 loaded sections and their names stay.
    editor->revertStagedEdits();
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections.size(), 32u) << "no Revert target from before";
    EXPECT_EQ (processor.liveEngine.getSectionName (0), "S0");
}

TEST_F (ProjectFilesTest, TheDirtyMarkFollowsWriteRevertUndoAndJsonApplies)
{
    renameFirstSection ("Named");
    editor->refreshAll();
    files.saveProjectAsWithConfirmation ("Marked", "");
    editor->openProjectLibrary();
    ASSERT_EQ (panel.rowMarkers.size(), 1);
    auto& marker = *panel.rowMarkers[0];
    EXPECT_FALSE (marker.isVisible());

    // Each of these re-checks when the session's announcement arrives: the clock does not move, so the timer's check
    // alone would wait.
    const auto delivered = [this] { processor.modelChanges.deliverPendingChanges(); };
    // The ASSERT inside a lambda only returns from the lambda, not from the test.
    const auto stageAnEdit = [this, delivered]
    {
        processor.session.setStep (0, 2, 100);
        processor.session.finishPatternEdit();
        delivered();
        ASSERT_TRUE (processor.session.isStaged());
    };

    stageAnEdit();
    // Revert returns to the saved content, so the marker hides and the project is clean.
    editor->revertStagedEdits();
    delivered();
    EXPECT_FALSE (marker.isVisible());
    EXPECT_FALSE (files.projectDirty);

    stageAnEdit();
    // Write moves the edit into the song but not into the file, so the project stays dirty.
    editor->writeStagedEdits();
    delivered();
    EXPECT_TRUE (marker.isVisible()) << "written into the project, not into the file";
    EXPECT_TRUE (files.projectDirty);

    // Undo stages a change, so the project stays dirty.
    editor->undo();
    delivered();
    EXPECT_TRUE (files.projectDirty) << "an undo is a staged edit";

    // A JSON import becomes the reference of the dirty check.
    editor->applyProjectJson (processor.liveEngine.getSectionedProject());
    delivered();
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (marker.isVisible());
    EXPECT_FALSE (files.projectDirty);
    EXPECT_FALSE (files.isProjectDirty());

    // "Init / Empty" for the whole project.
    editor->applyPatternChoice (EditSession::placeInitPattern, PimbraAudioProcessorEditor::appendTarget);
    delivered();
    EXPECT_TRUE (processor.session.isStaged());
    EXPECT_TRUE (files.projectDirty);
    EXPECT_TRUE (marker.isVisible());
}

TEST_F (ProjectFilesTest, ASaveRefusedForALongRowNamesThePatternAndTheRow)
{
    // The first-run welcome covers the window until it is answered.
    editor->welcomeDialog->setVisible (false);
    GuiTestBench::ShownOnDesktop shown (*editor);
    GuiTestBench::UserInput user (*editor);

    // A pattern with a 32-step snare row, typed into the JSON panel and applied: it shows and plays.
    user.clickCentre (*editor->jsonButton);
    auto& json = *editor->jsonPanel;
    ASSERT_TRUE (json.isVisible());
    // Select-all first, so the typed text replaces the editor's content.
    user.pressKey (json.jsonEditor, juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 'a'));
    // The SN row has 32 step characters and BD 16; the pattern is accepted by the JSON panel but
    // not by the project save.
    user.type (json.jsonEditor,
               R"({"name": "Long Roll", "instruments": {"BD": "x...x...x...x...", )"
               R"("SN": "....x.......x.......x.......x..x"}})");
    user.clickCentre (json.applyButton);
    // On failure, the JSON panel's status text is printed.
    ASSERT_EQ (processor.liveEngine.getCurrentPattern().name, "Long Roll") << json.statusLabel.getText().toStdString();
    user.clickCentre (json.closeButton);

    // Projects > Save says which pattern and row stand in the way.
    user.clickCentre (*editor->projectsButton);
    ASSERT_TRUE (panel.isVisible());
    user.type (panel.nameEditor, "Roll Song");
    // The save is refused and no file is written; the message names the pattern, the row and both
    // step counts.
    user.clickCentre (panel.saveButton);

    EXPECT_FALSE (folder.getChildFile ("Roll Song.json").exists());
    const juce::String named ("\"Long Roll\" row SN has 32 steps; project files hold 16 steps");
    EXPECT_EQ (panel.statusLabel.getText(), named);
    EXPECT_EQ (statusText(), "Status: " + named);

    // Whole where they are shown: the panel's status field and the status line.
    const auto fits = [] (const juce::Label& label, juce::Rectangle<int> area)
    {
        const auto room = area.getWidth() - label.getBorderSize().getLeftAndRight();
        return label.getFont().getStringWidthFloat (label.getText()) <= (float) room;
    };
    EXPECT_TRUE (fits (panel.statusLabel, panel.statusLabel.getBounds()));
    // The editor's status line is laid out on the timer tick, so it is checked after one.
    editor->timerCallback();
    EXPECT_TRUE (fits (editor->statusLabel, editor->statusTextBounds));
    // Saves an image of the window in this state.
    GuiTestBench::saveSnapshot (*editor, "ProjectSaveRefusedForALongRow");
}

TEST_F (ProjectFilesTest, NamesBeyondTheMultilingualPlaneComeBackFromAProjectFile)
{
    const std::string drum = "\xf0\x9f\xa5\x81"; // U+1F941: twelve bytes once escaped as a pair
    // Repeats the drum character count times; each is four UTF-8 bytes.
    const auto emoji = [&] (int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += drum;
        return text;
    };

    // 43 emoji are more than the name limit's 256 bytes when each half of a pair is read as a character of its
    // own; 64 are the limit itself.
    auto project = TestPatterns::project ({ { TestPatterns::make (emoji (43), { { 0, "x...x...x...x..." } }),
                                              TestPatterns::make (emoji (64), { { 1, "....x.......x..." } }) } });
    project.sections[0].name = juce::String::fromUTF8 ((drum + " Intro").c_str());
    processor.session.openProject (project);

    // The name and description mix four-byte characters, a two-byte character and a line break,
    // and all must come back unchanged.
    const auto name = juce::String::fromUTF8 ((drum + " Song \xc3\xa9").c_str());
    const auto description = juce::String::fromUTF8 ((emoji (3) + "\nline two").c_str());
    const auto file = folder.getChildFile ("Emoji.json");
    ASSERT_EQ (files.saveProject (name, description, file, false), "");

    // Another project is opened first, so the load must replace it.
    processor.session.openProject (TestPatterns::project ({ { TestPatterns::make ("Other", { { 0, "x..." } }) } }));
    ASSERT_TRUE (files.loadProjectFile (file)) << statusText();
    EXPECT_EQ (statusText(), "Status: Project loaded - " + name);
    EXPECT_EQ (files.currentProject().name, name);
    EXPECT_EQ (files.currentProject().description, description);
    // The file list reads the name from the file on its own, apart from the workflow.
    EXPECT_EQ (ProjectFileList::readProjectName (file), name);

    const auto loaded = processor.liveEngine.getSectionedProject();
    EXPECT_EQ (loaded.sections[0].name, project.sections[0].name);
    ASSERT_EQ (loaded.sections[0].sequence.size(), 2u);
    EXPECT_EQ (loaded.sections[0].sequence[0].name, emoji (43));
    EXPECT_EQ (loaded.sections[0].sequence[1].name, emoji (64));

    // Saved again unchanged, the file holds the same project.
    const auto before = readEnvelope (file)["project"];
    ASSERT_EQ (files.saveProject (name, description, file, true), "");
    EXPECT_EQ (juce::JSON::toString (readEnvelope (file)["project"]), juce::JSON::toString (before));
}

TEST_F (ProjectFilesTest, ASaveTheLoadWouldRefuseIsRefusedAndKeepsTheOldFile)
{
    // The workflow on its own: the library panel would lay out megabytes of description in its text field.
    juce::String status;
    // Only the status hook is set; the status text is captured instead of shown.
    ProjectFileWorkflow::Hooks hooks;
    hooks.showStatusMessage = [&status] (const juce::String& text, juce::Colour, int) { status = text; };
    ProjectFileWorkflow workflow (processor, nullptr, nullptr, hooks);

    const auto file = folder.getChildFile ("Big.json");
    ASSERT_EQ (workflow.saveProject ("Big", "", file, false), "");
    // The size with an empty description is the fixed part of the file.
    const auto emptyDescriptionBytes = (size_t) file.getSize();

    // "é" is two bytes in the window and six once escaped: a description of about 1.4 MB fills a file's 4 MiB.
    const auto room = Pimbra::maxJsonTextBytes - emptyDescriptionBytes;
    const auto accented = juce::String::fromUTF8 ("\xc3\xa9");
    const auto atTheLimit = juce::String::repeatedString (accented, (int) (room / 6))
                            + juce::String::repeatedString ("a", (int) (room % 6));

    ASSERT_EQ (workflow.saveProject ("Big", atTheLimit, file, true), "");
    // A file of exactly the limit is saved and loads again, so the limit is inclusive.
    EXPECT_EQ ((size_t) file.getSize(), Pimbra::maxJsonTextBytes);
    ASSERT_TRUE (workflow.loadProjectFile (file)) << status;
    EXPECT_EQ (workflow.currentProject().description, atTheLimit);

    juce::MemoryBlock kept;
    ASSERT_TRUE (file.loadFileAsData (kept));
    // The hash of the current file is kept to check that failed saves do not change it.
    const auto keptSha256 = workflow.currentProject().sha256;

    // Three ways past the limit: one more accent (six bytes), a line break escaped to two bytes
    // plus an accent, or a single plain byte.
    for (const auto& beyond : { atTheLimit + accented, atTheLimit + "\n" + accented, atTheLimit + "b" })
    {
        // The returned message ends with a period; the status line shows it with a prefix and
        // without the period.
        EXPECT_EQ (workflow.saveProject ("Big", beyond, file, true),
                   "Could not save project: Project file is larger than 4 MiB.");
        EXPECT_EQ (status, "Status: Could not save project: Project file is larger than 4 MiB");
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        // The old bytes and the hash are unchanged, and the folder still holds only one non-hidden
        // file.
        EXPECT_TRUE (after == kept) << "the old file is left as it was";
        EXPECT_EQ (workflow.currentProject().sha256, keptSha256);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
    }

    // The file that was kept still loads.
    EXPECT_TRUE (workflow.loadProjectFile (file)) << status;
}
