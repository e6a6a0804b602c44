/*
 * Exercises AtomicFileWriter against a fresh scratch folder per test. It covers whole-file
 * replacement of text and bytes, optional CRLF conversion, naming of temporary siblings, and
 * refusal of links, folders and missing parents. It also covers recovery when the operating system
 * cuts a write short. Most tests end by listing the folder, which shows that each write, whether
 * it succeeded or failed, leaves only the target behind.
 */
#include "model/AtomicFileWriter.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Pimbra::AtomicFileWriter;

namespace
{
class AtomicFileWriterTest : public ::testing::Test
{
protected:
    // Every test relies on the scratch folder existing before it runs, so a missing folder stops
    // the test before any write.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    /** Every entry of the folder, hidden ones included. */
    juce::StringArray listFolder() const { return listFolderEntries (folder); }

    static juce::MemoryBlock bytesOf (const juce::File& file) { return readFileBytes (file); }

    // Declared before folder, so it is constructed first and folder can take its path in its own
    // initializer.
    TemporaryFolder scratch { "pimbra-atomic-writer" };
    const juce::File folder = scratch.getFile();
};
} // namespace

TEST_F (AtomicFileWriterTest, WritesANewFileAndReplacesAnOldOne)
{
    const auto target = folder.getChildFile ("a.json");

    ASSERT_TRUE (AtomicFileWriter::writeText (target, "first").wasOk());
    EXPECT_EQ (target.loadFileAsString(), "first");

    // The second write replaces the first. The expected block is exactly the six UTF-8 bytes of
    // the input, so no byte-order mark precedes them.
    ASSERT_TRUE (AtomicFileWriter::writeText (target, juce::String::fromUTF8 ("zw\xc3\xb6lf")).wasOk());
    const auto bytes = bytesOf (target);
    EXPECT_EQ (bytes, juce::MemoryBlock ("zw\xc3\xb6lf", 6)) << "UTF-8 without a byte-order mark";

    EXPECT_EQ (listFolder(), juce::StringArray ("a.json")) << "no temporary file is left behind";
}

TEST_F (AtomicFileWriterTest, WritesBytesAndEmptyFiles)
{
    const auto target = folder.getChildFile ("data.bin");
    // Holds a zero byte, a line feed and a byte above 127, so any text path that stopped at zero,
    // converted line ends or re-encoded would change the content.
    const char raw[] = { 0, 1, 2, '\n', (char) 0xff };

    ASSERT_TRUE (AtomicFileWriter::writeBytes (target, raw, sizeof (raw)).wasOk());
    EXPECT_EQ (bytesOf (target), juce::MemoryBlock (raw, sizeof (raw)));

    // Writing empty text over existing content must leave an existing file of size zero rather
    // than removing it.
    ASSERT_TRUE (AtomicFileWriter::writeText (target, {}).wasOk());
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);
}

// Existing CRLF pairs stay as they are, each lone LF gains a CR, and a lone CR is left alone. For
// example, "a\r\n\nb\n" becomes "a\r\n\r\nb\r\n", since only the second and third line feeds lack
// a CR.
TEST (AtomicFileWriterLineEnds, ConvertsLoneLineFeedsOnly)
{
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "a", "a" },
        { "a\nb", "a\r\nb" },
        { "a\r\nb", "a\r\nb" },
        { "\n\n", "\r\n\r\n" },
        { "a\r\n\nb\n", "a\r\n\r\nb\r\n" },
        { "a\rb", "a\rb" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AtomicFileWriter::convertLineEndsToCrlf (c.input), juce::String (c.expected)) << c.input;
}

TEST_F (AtomicFileWriterTest, WritesCrlfWhenAsked)
{
    const auto target = folder.getChildFile ("crlf.json");
    ASSERT_TRUE (
        AtomicFileWriter::writeText (target, "{\n  \"a\": 1\r\n}\n", AtomicFileWriter::LineEnds::crlf).wasOk());
    // The 14-byte input has two lone line feeds and one CRLF; converting the two lone ones gives
    // the 16 bytes expected.
    EXPECT_EQ (bytesOf (target), juce::MemoryBlock ("{\r\n  \"a\": 1\r\n}\r\n", 16));
}

TEST_F (AtomicFileWriterTest, TemporarySiblingsAreHiddenAndNeverJson)
{
    const auto target = folder.getChildFile ("profile.json");
    const auto first = AtomicFileWriter::makeTemporarySibling (target);
    const auto second = AtomicFileWriter::makeTemporarySibling (target);

    // Each name must sit in the target's folder, start with a dot plus the target's file name, and
    // not end in .json in any letter case. The two calls must also give different files.
    for (const auto& temporary : { first, second })
    {
        EXPECT_EQ (temporary.getParentDirectory(), folder);
        EXPECT_TRUE (temporary.getFileName().startsWith (".profile.json.tmp-")) << temporary.getFileName();
        EXPECT_FALSE (temporary.getFileName().endsWithIgnoreCase (".json"));
    }

    EXPECT_NE (first, second);
}

TEST_F (AtomicFileWriterTest, RefusesTargetsThatAreLinksFoldersOrHaveNoFolder)
{
    const auto elsewhere = folder.getChildFile ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText ("keep me"));
    const auto link = folder.getChildFile ("link.json");
    // The link points at a real file, so the test can check that refusing the link leaves both the
    // link and the file behind it unchanged.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto linkResult = AtomicFileWriter::writeText (link, "replaced");
    EXPECT_TRUE (linkResult.failed());
    EXPECT_TRUE (linkResult.getErrorMessage().contains ("symbolic link")) << linkResult.getErrorMessage();
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (elsewhere.loadFileAsString(), "keep me");

    // A directory named like a JSON file must not be replaced by a write; it is still a directory
    // afterwards.
    const auto subfolder = folder.getChildFile ("sub.json");
    ASSERT_TRUE (subfolder.createDirectory().wasOk());
    EXPECT_TRUE (AtomicFileWriter::writeText (subfolder, "x").failed());
    EXPECT_TRUE (subfolder.isDirectory());

    // The parent folder does not exist, and the failed write must not create it.
    EXPECT_TRUE (AtomicFileWriter::writeText (folder.getChildFile ("missing/a.json"), "x").failed());
    EXPECT_FALSE (folder.getChildFile ("missing").exists());

    EXPECT_EQ (listFolder(), juce::StringArray ({ "elsewhere.txt", "link.json", "sub.json" }));
}

TEST_F (AtomicFileWriterTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const auto target = folder.getChildFile ("settings.json");
    ASSERT_TRUE (AtomicFileWriter::writeText (target, "old content").wasOk());

    // A file-size limit makes the operating system refuse the write part-way, as a full disk would.
    struct rlimit previousLimit
    {
    };
    // The current limit is saved so it can be restored right after the write. Without that, later
    // file operations in this process would stay capped at 4096 bytes.
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write call return an error instead.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit smallLimit = previousLimit;
    smallLimit.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &smallLimit), 0);

    // Ten characters repeated 10000 times give 100000 bytes, far past the 4096-byte limit, so the
    // write fails part-way.
    const auto result = AtomicFileWriter::writeText (target, juce::String::repeatedString ("0123456789", 10000));

    ::setrlimit (RLIMIT_FSIZE, &previousLimit);
    // Both are restored before any expectation runs, so a failing expectation cannot leave the
    // limit or the handler in place.
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("could not be written")) << result.getErrorMessage();
    EXPECT_EQ (target.loadFileAsString(), "old content");
    EXPECT_EQ (listFolder(), juce::StringArray ("settings.json"));
}

TEST_F (AtomicFileWriterTest, OwnerOnlyFilesAreNeverReadableByOthersAndUnsyncedWritesStillSwapWhole)
{
    const auto target = folder.getChildFile ("private.json");
    ASSERT_TRUE (target.replaceWithText ("old"));
    // The old file starts readable by group and others. The ownerOnly write must still end at
    // 0600, so the replacement does not take the old file's mode.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0644), 0);

    ASSERT_TRUE (AtomicFileWriter::writeText (target,
                                              "new\n",
                                              AtomicFileWriter::LineEnds::crlf,
                                              AtomicFileWriter::Access::ownerOnly,
                                              AtomicFileWriter::Durability::unsynced)
                     .wasOk());

    struct stat info;
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared, since st_mode also carries the file type bits.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (target.loadFileAsString(), "new\r\n");
    EXPECT_EQ (listFolder(), juce::StringArray ("private.json"));
}
