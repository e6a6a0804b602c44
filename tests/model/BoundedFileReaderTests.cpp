/*
 * Tests BoundedFileReader::readRegularFile, which reads a whole file only when it is a regular
 * file within a byte limit. The fixture's read helper runs every read with both link policies on
 * paths that are not links and requires identical outcomes, so those tests cover both policies at
 * once. A separate test shows where the two policies differ. Output blocks start with stale bytes
 * to check that a refusal empties them.
 */
#include "model/BoundedFileReader.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Pimbra::BoundedFileReader;

namespace
{
class BoundedFileReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    juce::File writeFile (const char* name, const juce::String& text) const
    {
        const auto file = folder.getChildFile (name);
        // No byte-order mark and "\n" line ends, so the file size equals the text length, for
        // example 10 bytes for "0123456789".
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    /** Reads with both link policies and checks that they agree; for paths that are no links. */
    static bool read (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
    {
        juce::MemoryBlock refused;
        const auto refusing = BoundedFileReader::readRegularFile (file, maxBytes, refused, Links::refuse);
        const auto following = BoundedFileReader::readRegularFile (file, maxBytes, bytes, Links::follow);
        EXPECT_EQ (refusing, following) << file.getFileName();
        EXPECT_EQ (refused, bytes) << file.getFileName();
        return following;
    }

    using Links = BoundedFileReader::Links;

    TemporaryFolder scratch { "pimbra-bounded-reader" };
    const juce::File folder = scratch.getFile();
};
} // namespace

TEST_F (BoundedFileReaderTest, ReadsRegularFilesUpToTheLimit)
{
    const auto file = writeFile ("ten.json", "0123456789");
    juce::MemoryBlock bytes ("stale", 5);

    const struct
    {
        juce::int64 maxBytes;
        bool accepted;
    } cases[] = { { 10, true }, { 11, true }, { 9, false }, { 0, false } };

    for (const auto& c : cases)
    {
        // The file is 10 bytes, so limits of 10 and 11 accept it while 9 and 0 refuse it. The same
        // block is reused, so each refusal must clear what the previous accepted read left there.
        EXPECT_EQ (read (file, c.maxBytes, bytes), c.accepted) << c.maxBytes;
        EXPECT_EQ (bytes, c.accepted ? juce::MemoryBlock ("0123456789", 10) : juce::MemoryBlock()) << c.maxBytes;
    }

    const auto empty = writeFile ("empty.json", {});
    bytes.replaceAll ("stale", 5);
    EXPECT_TRUE (read (empty, 10, bytes)) << "an empty file is read, as no bytes";
    EXPECT_TRUE (bytes.isEmpty());
}

TEST_F (BoundedFileReaderTest, RefusesWhatIsNoRegularFileWithoutBlocking)
{
    const auto pipe = folder.getChildFile ("pipe.json");
    // Opening a FIFO for reading blocks until a writer appears, so this test would hang unless the
    // reader refuses the pipe before reading from it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto subfolder = folder.getChildFile ("sub.json");
    ASSERT_TRUE (subfolder.createDirectory().wasOk());

    // A default juce::File has an empty path and is refused like a missing file.
    for (const auto& file : { pipe, subfolder, folder.getChildFile ("missing.json"), juce::File() })
    {
        juce::MemoryBlock bytes ("stale", 5);
        EXPECT_FALSE (read (file, 1000, bytes)) << file.getFullPathName();
        EXPECT_TRUE (bytes.isEmpty());
    }
}

TEST_F (BoundedFileReaderTest, LinksAreFollowedOrRefusedAsAsked)
{
    const auto target = writeFile ("target.txt", "behind the link");
    const auto link = folder.getChildFile ("link.json");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    juce::MemoryBlock bytes;
    EXPECT_TRUE (BoundedFileReader::readRegularFile (link, 1000, bytes, Links::follow));
    EXPECT_EQ (bytes, juce::MemoryBlock ("behind the link", 15));

    // The refusal also empties the block that the previous call filled.
    EXPECT_FALSE (BoundedFileReader::readRegularFile (link, 1000, bytes, Links::refuse));
    EXPECT_TRUE (bytes.isEmpty());
}
