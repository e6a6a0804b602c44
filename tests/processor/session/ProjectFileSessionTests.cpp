/*
 * Tests ProjectFileSession without an editor window, in a temporary projects folder. It covers
 * saving, overwriting, loading and removing files; dirtiness; files changed on disk; saves during
 * a host fill; overwrite answers made stale by a host restore; groove amounts; JSON imports; and
 * songs the bridge puts back. The fixture's songs are named by their first pattern, so
 * firstPatternName shows which song is live. Its save helper builds a request for a file in the
 * projects folder.
 */
#include "model/PercentConversion.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/HostFill.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** A processor without a window, with the project files of a fresh user folder. */
class ProjectFileSessionTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so processor and folder are created after
    // userFolders, and folder is read from the temporary user folders.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    // Bound to a member of processor, which is declared, and so built, before this reference.
    ProjectFileSession& files = processor.projectFiles;
    juce::File folder = ProjectFileList::getProjectsFolder();

    // One section named "A" holding one pattern named after the argument.
    static SongMode::SectionedProject songNamed (const std::string& name)
    {
        auto song = TestPatterns::project ({ { TestPatterns::make (name, { { 0, "x...x...x...x..." } }) } });
        song.sections[0].name = "A";
        return song;
    }

    // overwrite defaults to false, so saving to a name that already exists is refused.
    ProjectFileSession::Outcome save (const juce::String& name, bool overwrite = false)
    {
        ProjectFileSession::SaveRequest request;
        request.name = name;
        request.target = ProjectFileList::projectFileForName (folder, name);
        request.overwrite = overwrite;
        return files.save (request);
    }

    std::string firstPatternName() const
    {
        return processor.liveEngine.getSectionedProject().sections.front().sequence.front().name;
    }
};
} // namespace

TEST_F (ProjectFileSessionTest, SaveOverwriteAndLoadWithoutAWindow)
{
    processor.session.openProject (songNamed ("one"));
    EXPECT_TRUE (files.isDirty()) << "an opened song no file holds";

    const auto saved = save ("Song");
    ASSERT_TRUE (saved.done) << saved.message;
    const auto file = folder.getChildFile ("Song.json");
    EXPECT_EQ (files.getCurrent().file, file);
    EXPECT_EQ (files.getCurrent().name, "Song");
    EXPECT_FALSE (files.isDirty());
    // The first save gives the file a project id in UUID form; the overwrite below must keep it.
    const auto id = ProjectFile::readProjectId (file);
    EXPECT_TRUE (ProjectFile::isValidUuid (id));

    // An edit makes it dirty; a save without overwrite refuses, with overwrite keeps the file's id.
    ASSERT_EQ (processor.session.renameSection (processor.session.targetOfSection (0), "Edited"),
               EditSession::SectionEditOutcome::done);
    EXPECT_TRUE (files.isDirty());
    const auto refused = save ("Song");
    EXPECT_FALSE (refused.done);
    // Without overwrite, an existing file is refused and the session stays dirty.
    EXPECT_EQ (refused.message, "Project already exists.");
    EXPECT_TRUE (files.isDirty());

    const auto overwritten = save ("Song", true);
    ASSERT_TRUE (overwritten.done) << overwritten.message;
    EXPECT_TRUE (overwritten.overwritten);
    EXPECT_EQ (overwritten.status, "Project overwritten - Song");
    EXPECT_EQ (ProjectFile::readProjectId (file), id);
    EXPECT_FALSE (files.isDirty());

    // Another song, then the file again: the file's song comes back, clean.
    processor.session.openProject (songNamed ("two"));
    // Opening another song detaches the session from its file.
    EXPECT_EQ (files.getCurrent().file, juce::File()) << "no file holds the song opened since";
    EXPECT_TRUE (files.isDirty());

    const auto loaded = files.load (file);
    ASSERT_TRUE (loaded.done) << loaded.status;
    EXPECT_EQ (loaded.status, "Project loaded - Song");
    EXPECT_EQ (firstPatternName(), "one");
    // The load brings back the overwritten version, with section 0 renamed to "Edited".
    EXPECT_EQ (processor.liveEngine.getSectionName (0), "Edited");
    EXPECT_EQ (files.getCurrent().file, file);
    EXPECT_FALSE (files.isDirty());
    // A loaded file's name gets " Copy" as its suggested new name.
    EXPECT_EQ (files.suggestName(), "Song Copy");

    // A file changed outside since it was loaded is not written over.
    ASSERT_TRUE (file.replaceWithText (file.loadFileAsString() + " "));
    const auto changed = save ("Song", true);
    EXPECT_FALSE (changed.done);
    EXPECT_EQ (changed.status, "Project changed outside Pimbra");

    // Removing the current file detaches the session and leaves it clean.
    const auto removed = files.remove (file);
    EXPECT_TRUE (removed.done);
    EXPECT_EQ (files.getCurrent().file, juce::File());
    EXPECT_FALSE (files.isDirty());
}

TEST_F (ProjectFileSessionTest, ASaveDuringTheHostsFillWritesThePatternUnderTheFill)
{
    processor.session.openProject (songNamed ("one"));
    ASSERT_TRUE (switchFillFromHost (processor, true));
    // While the fill plays, the live first pattern carries the " - Chaos" suffix.
    ASSERT_EQ (firstPatternName(), "one - Chaos") << "the fill plays from the slot";

    const auto saved = save ("Song");
    ASSERT_TRUE (saved.done) << saved.message;
    EXPECT_FALSE (files.isDirty()) << "the song is the one the file holds";
    EXPECT_TRUE (processor.liveEngine.isFillActive());

    processor.session.openProject (songNamed ("two"));
    ASSERT_TRUE (files.load (folder.getChildFile ("Song.json")).done);
    EXPECT_EQ (firstPatternName(), "one");
    // The reloaded song has the slot's own rows, so the save wrote the pattern under the fill and
    // not the fill.
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[0].sequence[0].instruments,
               songNamed ("one").sections[0].sequence[0].instruments)
        << "no ghost note of the fill is saved";
}

TEST_F (ProjectFileSessionTest, AnAnswerAboutOneSongIsNoAnswerForTheSongThatReplacedIt)
{
    processor.session.openProject (songNamed ("one"));
    ASSERT_TRUE (save ("P1").done);
    const auto p1 = folder.getChildFile ("P1.json");
    const auto before = p1.loadFileAsString();

    // A lower-case name still maps to P1.json and asks to overwrite it.
    const auto question = files.prepareSave ("p1");
    EXPECT_TRUE (question.asksToOverwrite);
    EXPECT_EQ (question.target, p1);
    EXPECT_EQ (question.replacedName, "p1") << "the name as typed when it is the same name";

    // The host restores another song before the answer.
    juce::MemoryBlock other;
    {
        // A separate processor, scoped so that only its saved state survives the block.
        PimbraAudioProcessor elsewhere;
        elsewhere.session.openProject (songNamed ("restored"));
        elsewhere.getStateInformation (other);
    }
    processor.setStateInformation (other.getData(), (int) other.getSize());
    EXPECT_EQ (files.getCurrent().file, juce::File()) << "P1 holds another song than the one restored";
    EXPECT_FALSE (files.isDirty()) << "the host holds the song it restored";

    ProjectFileSession::SaveRequest answer;
    answer.name = "P1";
    answer.target = question.target;
    answer.overwrite = true;
    answer.askedSha256 = question.sha256;
    // The answer carries the hash and the song from the question; the song has been replaced
    // since, so the save is refused and P1.json stays as it was.
    answer.forSong = question.song;
    const auto refused = files.save (answer);
    EXPECT_FALSE (refused.done);
    EXPECT_EQ (refused.message, ProjectFileSession::songReplacedMessage);
    EXPECT_EQ (p1.loadFileAsString(), before);
    EXPECT_EQ (firstPatternName(), "restored");
}

TEST_F (ProjectFileSessionTest, ASongIsSavedRightAfterItsSaveWhateverItsGrooveAmounts)
{
    // Amounts in percent, as the window shows them: most are no exact binary fraction, and the host parameter holds
    // its own float of them.
    struct Case
    {
        // Amounts in percent, turned into floats by fromPercent.
        int humanize, drift, chaos; // of the active section
        int otherHumanize; // of the second section
    };

    const Case cases[] = { { 20, 0, 0, 50 }, { 50, 50, 50, 20 }, { 33, 33, 33, 33 }, { 20, 50, 33, 70 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.humanize) + "/" + juce::String (c.drift) + "/" + juce::String (c.chaos));
        auto song = TestPatterns::project ({ { TestPatterns::make ("a1", { { 0, "x...x...x...x..." } }) },
                                             { TestPatterns::make ("b1", { { 1, "....x.......x..." } }) } });
        song.sections[0].humanize = Pimbra::fromPercent (c.humanize);
        song.sections[0].drift = Pimbra::fromPercent (c.drift);
        song.sections[0].chaos = Pimbra::fromPercent (c.chaos);
        song.sections[1].humanize = Pimbra::fromPercent (c.otherHumanize);
        processor.session.openProject (song);

        // Each case saves to both files with overwrite, so that later cases can reuse names that
        // already exist. Each save must leave the session clean and attached to that file.
        for (const auto* name : { "P2", "P1" })
        {
            const auto saved = save (name, true);
            ASSERT_TRUE (saved.done) << saved.message;
            EXPECT_FALSE (files.isDirty()) << name;
            EXPECT_EQ (files.getCurrent().file, folder.getChildFile (juce::String (name) + ".json")) << name;
        }
    }
}

TEST_F (ProjectFileSessionTest, AJsonImportCountsAsSavedWithoutAWindow)
{
    processor.session.openProject (songNamed ("one"));
    ASSERT_TRUE (save ("Song").done);
    const auto pattern = TestPatterns::make ("imported", { { 1, "....x.......x..." } });

    struct Case
    {
        const char* what;
        std::function<bool (ProjectFileSession&)> import; // true when the import was kept
    };

    const Case cases[] = {
        { "a project", [] (ProjectFileSession& f) { return f.importProjectJson (songNamed ("two")).wasOk(); } },
        { "a chain",
          [pattern] (ProjectFileSession& f)
          {
              f.importChainJson ({ pattern, pattern }, "Chained");
              return true;
          } },
        { "a pattern",
          [pattern] (ProjectFileSession& f)
          {
              f.importPatternJson (pattern, "Patterned");
              return true;
          } },
        { "a project of more sections than a file holds",
          [] (ProjectFileSession& f)
          {
              auto tooMany = songNamed ("three");
              // 33 copies of the first section: one more than the 32 sections the first file's
              // tests fill.
              tooMany.sections.resize (33, tooMany.sections.front());
              return f.importProjectJson (tooMany).wasOk();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Renaming section 0 makes the session dirty before each import.
        ASSERT_EQ (processor.session.renameSection (processor.session.targetOfSection (0), "Edited"),
                   EditSession::SectionEditOutcome::done);
        ASSERT_TRUE (files.isDirty());

        const auto kept = c.import (files);
        // A kept import leaves the session clean; one that is turned down leaves it dirty.
        EXPECT_EQ (files.isDirty(), ! kept);
        EXPECT_EQ (files.getCurrent().file, folder.getChildFile ("Song.json")) << "the file is still the song's";

        processor.session.writeStagedEdits();
        // Writes staged edits and marks the session saved, so the next case starts from a saved,
        // clean song.
        files.markSaved();
    }
}

TEST_F (ProjectFileSessionTest, TheSongTheBridgePutsBackIsItsProjectsSongAgain)
{
    for (const auto editedBefore : { false, true })
    {
        SCOPED_TRACE (editedBefore ? "edited since the save" : "as saved");
        processor.session.openProject (songNamed ("one"));
        // overwrite lets the second pass save Song.json again.
        ASSERT_TRUE (save ("Song", true).done);
        const auto file = folder.getChildFile ("Song.json");

        if (editedBefore)
        {
            // An edit made after the save, so the song put back differs from the file and stays
            // dirty.
            processor.session.setStep (3, 0, 110);
            processor.session.finishPatternEdit();
        }

        // The bridge sets a song, then its undo puts back the song it replaced.
        const auto replaced = processor.liveEngine.getSectionedProject();
        processor.session.openProjectFromBridge (songNamed ("two"));
        EXPECT_EQ (files.getCurrent().file, juce::File()) << "no file holds the bridge's song";
        EXPECT_TRUE (files.isDirty());

        processor.session.openProjectFromBridge (replaced);
        EXPECT_EQ (firstPatternName(), "one");
        EXPECT_EQ (files.getCurrent().file, file) << "the song put back is the project's song";
        // The song put back reattaches to Song.json, and it is dirty exactly when it was edited
        // after the save.
        EXPECT_EQ (files.isDirty(), editedBefore);
    }
}
