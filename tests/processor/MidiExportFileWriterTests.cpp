/*
 * Checks that exporting a row writes its MIDI bytes as a new file in an owner-only folder under a
 * given base, named after the row and numbered rather than replacing an existing file. Each test
 * starts from an empty base. The first export creates the private folder, and later exports use it
 * only when it is a real directory, tightening it to 0700. Links planted at the folder or at a
 * file name are not followed, and every failure returns an empty juce::File.
 */
#include "processor/export/ExportFileWriter.h"
#include "processor/export/MidiFileExport.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** A fresh base folder standing in for the system's temporary folder; removed afterwards. */
class MidiExportFileWriterTest : public ::testing::Test
{
protected:
    // Every test builds its paths from base, so a missing folder stops the test here instead of
    // failing later.
    void SetUp() override { ASSERT_TRUE (base.isDirectory()); }

    juce::File privateFolder() const { return base.getChildFile (ExportFileWriter::getPrivateFolderName()); }

    static std::vector<ExportNoteEvent> oneKick() { return { { 0, 239, 10, 36, 110 } }; }

    static juce::MemoryBlock expectedKickFile()
    {
        // Built from the same events, length 3840 and flag false that the exports below pass, so
        // equality shows the file holds exactly these bytes.
        return MidiFileExport::makeFileData (MidiFileExport::makeSequence (oneKick(), 3840, false));
    }

    static juce::MemoryBlock contentOf (const juce::File& file) { return readFileBytes (file); }

    // base reads scratch in its initialiser, which works only because members are initialised in
    // declaration order and scratch comes first.
    TemporaryFolder scratch { "pimbra-export-test" };
    const juce::File base = scratch.getFile();
};
} // namespace

TEST_F (MidiExportFileWriterTest, WritesIntoAPrivateFolderUnderTheRowName)
{
    const auto file = MidiFileExport::writeExport (base, 0, false, oneKick(), 3840);

    EXPECT_EQ (file, privateFolder().getChildFile ("Kick.mid"));
    EXPECT_EQ (contentOf (file), expectedKickFile());

    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link in place of the folder would fail the
    // S_ISDIR check instead of passing for its target.
    ASSERT_EQ (::lstat (privateFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // No temporary file is left next to it.
    EXPECT_EQ (
        privateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                               "*"),
        1);
    // Counted again with hidden files included, so a leftover temporary file with a dot name would
    // also show.
    EXPECT_EQ (privateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (MidiExportFileWriterTest, RepeatedExportsGetNumberedNamesAndNeverReplaceAFile)
{
    const auto first = MidiFileExport::writeExport (base, 0, false, oneKick(), 3840);
    // The flag true changes the bytes (checked below) but not the name, which still counts on from
    // Kick.mid.
    const auto second = MidiFileExport::writeExport (base, 0, true, oneKick(), 3840);
    // An empty event list with length 0 still writes a file, numbered after the two before it.
    const auto third = MidiFileExport::writeExport (base, 0, false, {}, 0);
    // Row -2 exports under its own name, unaffected by the numbered Kick files.
    const auto song = MidiFileExport::writeExport (base, -2, false, oneKick(), 3840);

    EXPECT_EQ (first.getFileName(), "Kick.mid");
    EXPECT_EQ (second.getFileName(), "Kick(2).mid");
    EXPECT_EQ (third.getFileName(), "Kick(3).mid");
    EXPECT_EQ (song.getFileName(), "SongSequence.mid");
    EXPECT_EQ (contentOf (first), expectedKickFile());
    EXPECT_NE (contentOf (second), expectedKickFile());
}

TEST_F (MidiExportFileWriterTest, APlantedLinkDoesNotRedirectTheWrite)
{
    // Exporting row 1 first makes the private folder exist, so a link can be planted inside it.
    ASSERT_FALSE (MidiFileExport::writeExport (base, 1, false, oneKick(), 3840) == juce::File());

    const auto victim = base.getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("untouched"));
    // Kick.mid in the private folder becomes a link to victim.txt. The export must treat the name
    // as taken and write Kick(2).mid instead of writing through the link.
    ASSERT_TRUE (victim.createSymbolicLink (privateFolder().getChildFile ("Kick.mid"), false));

    const auto file = MidiFileExport::writeExport (base, 0, false, oneKick(), 3840);

    EXPECT_EQ (file.getFileName(), "Kick(2).mid");
    EXPECT_EQ (victim.loadFileAsString(), "untouched");
}

TEST_F (MidiExportFileWriterTest, ALinkedOrForeignPrivateFolderIsRefused)
{
    const auto elsewhere = base.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    // The private folder's path is now a link to elsewhere, so following it would put the export
    // outside the base.
    ASSERT_TRUE (elsewhere.createSymbolicLink (privateFolder(), false));

    EXPECT_EQ (MidiFileExport::writeExport (base, 0, false, oneKick(), 3840), juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST_F (MidiExportFileWriterTest, AnOpenPrivateFolderIsTightened)
{
    ASSERT_TRUE (privateFolder().createDirectory().wasOk());
    // 0777 leaves the folder open to everyone. The export must still succeed and leave it at 0700.
    ASSERT_EQ (::chmod (privateFolder().getFullPathName().toRawUTF8(), 0777), 0);

    EXPECT_NE (MidiFileExport::writeExport (base, 0, false, oneKick(), 3840), juce::File());

    struct stat info
    {
    };
    ASSERT_EQ (::stat (privateFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (MidiExportFileWriterTest, FailuresReturnNoFile)
{
    // Rows 6 and -3 lie outside the rows writeExport accepts, and a base that does not exist has
    // no place for the folder.
    EXPECT_EQ (MidiFileExport::writeExport (base, 6, false, oneKick(), 3840), juce::File());
    EXPECT_EQ (MidiFileExport::writeExport (base, -3, false, oneKick(), 3840), juce::File());
    EXPECT_EQ (MidiFileExport::writeExport (base.getChildFile ("missing"), 0, false, oneKick(), 3840), juce::File());
    // None of these failures leaves the private folder behind.
    EXPECT_FALSE (privateFolder().exists());

    if (::geteuid() != 0) // root ignores folder permissions
    {
        ASSERT_TRUE (privateFolder().createDirectory().wasOk());
        // 0500 keeps read and search but removes write, so no file can be created. The permissions
        // are restored afterwards so the folder can be removed.
        ASSERT_EQ (::chmod (privateFolder().getFullPathName().toRawUTF8(), 0500), 0);
        EXPECT_EQ (MidiFileExport::writeExport (base, 0, false, oneKick(), 3840), juce::File());
        ::chmod (privateFolder().getFullPathName().toRawUTF8(), 0700);
    }
}

TEST_F (MidiExportFileWriterTest, UnsafeFileNamesAreRefused)
{
    const auto folder = ExportFileWriter::getPrivateFolder (base);
    ASSERT_NE (folder, juce::File());

    juce::MemoryBlock bytes ("abc", 3);

    // The empty name, the parent name, a name with a separator and one climbing out of the folder
    // are each refused. Streaming the name labels the failing case.
    for (const auto* name : { "", "..", "a/b", "../escape" })
        EXPECT_EQ (ExportFileWriter::writeNewFile (folder, name, ".mid", bytes), juce::File()) << name;

    // Had ../escape been accepted, it would have landed here, in base.
    EXPECT_FALSE (base.getChildFile ("escape.mid").exists());
}
