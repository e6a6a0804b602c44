/*
 * Checks how folder listings handle file names whose bytes are not valid UTF-8, both in
 * FolderListing and in each caller that lists a folder: the profile store, the project list, the
 * request queue, instance-folder removal and the user-folder lookup. Most tests fill a folder with
 * OddNamesInFolder and list it while a CapturedLog records output. They then end with
 * expectSkippedAndLeftAsItWas, which checks the log and that the files are still there. The flood
 * test runs the listing in a child process of the same executable, passing the folder through an
 * environment variable.
 */
#include "kit/bridge/McpBridgeFolders.h"
#include "kit/bridge/McpRequestQueue.h"
#include "model/DeviceProfileStore.h"
#include "model/FolderListing.h"
#include "model/ProjectFileList.h"
#include "model/UserDataFolder.h"
#include "support/OddFileNames.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

// Every folder the plug-in lists, with the same table of names in it: the names that are not UTF-8 are
// skipped with one log line each, the other files are used, and nothing in the folder changes.

namespace
{
using namespace OddFileNames;

// Profile text written under each odd name; only the copy under the valid emoji name should load
// as a user profile.
constexpr const char* profileText =
    R"({"id":"emoji_kit","name":"Emoji Kit","vendor":"Tests","instruments":{"BD":{"notes":[36]}}})";

// Sorts the names so comparisons do not depend on the order in which the file system returns them.
juce::StringArray fileNamesOf (const std::vector<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& file : files)
        names.add (file.getFileName());

    names.sort (false);
    return names;
}

// The valid multi-byte name from the table, as a juce::String so it compares with listed file
// names.
const juce::String emojiName = juce::String::fromUTF8 (validEmojiName());
} // namespace

// Printable ASCII, space included, is kept as it is. Every other byte, and the backslash, becomes
// \x with two upper-case hex digits, and each byte of a multi-byte sequence is escaped on its own.
TEST (FolderListing, EscapesEveryByteOutsidePrintableAscii)
{
    const struct
    {
        const char* bytes;
        const char* escaped;
    } cases[] = {
        { "plain name.json", "plain name.json" },
        { "kit-\xE0-2.json", "kit-\\xE0-2.json" },
        { "back\\slash", "back\\x5Cslash" },
        { "tab\tand\nline", "tab\\x09and\\x0Aline" },
        { "\xF0\x9F\xA5\x81", "\\xF0\\x9F\\xA5\\x81" },
        { "\x7F\xFF", "\\x7F\\xFF" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Pimbra::FolderListing::escapeName (c.bytes), juce::String (c.escaped)) << c.escaped;
}

// Adds a plain .json file, a .txt file and a directory named .json. Only regular files ending in
// .json may be listed, next to the one valid name from the table.
TEST (FolderListing, ListsTheValidNamesAndReportsEachOddNameOnce)
{
    TemporaryFolder temporary;
    const OddNamesInFolder filled (temporary.getFile());
    ASSERT_TRUE (writeRawFile (filled.folder, "plain.json", "{}"));
    ASSERT_TRUE (writeRawFile (filled.folder, "notes.txt", "{}"));
    ASSERT_TRUE (filled.folder.getChildFile ("folder.json").createDirectory());
    const CapturedLog log;

    // Three listings in a row, yet each invalid name must appear in exactly one log line.
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ (fileNamesOf (Pimbra::FolderListing::listFilesEndingWith (filled.folder, ".json")),
                   juce::StringArray (emojiName, "plain.json"))
            << "look " << look;

    for (const auto& name : notUtf8Names())
        EXPECT_EQ (log.countLinesContaining (name.escaped + "\" in " + filled.folder.getFullPathName().toStdString()
                                             + ": its name is not valid UTF-8"),
                   1)
            << name.escaped;

    ::unlink (pathOf (filled.folder, "plain.json").c_str());
    ::unlink (pathOf (filled.folder, "notes.txt").c_str());
    // Removes what this test added, so the final check sees only the table's files.
    filled.folder.getChildFile ("folder.json").deleteFile();
    filled.expectSkippedAndLeftAsItWas (log);
}

namespace
{
// Names the folder for the worker process; the worker skips itself when the variable is unset.
constexpr const char* floodFolderVariable = "PIMBRA_ODD_NAME_FLOOD_FOLDER";
constexpr int floodNameCount = 5000;

// Every flood name has the same invalid byte followed by a number, so each log line maps back to
// the number of its file.
std::string floodName (int number) { return "request-\xE0-" + std::to_string (number) + ".json"; }
} // namespace

/** Runs only as a worker process of the test below: what a process logs of a flood of odd names is remembered for
    the life of the process, so the flood gets a process of its own. */
TEST (FolderListingFloodWorker, ListsAFolderOfOddNamesAgainAndAgain)
{
    const auto* folderPath = std::getenv (floodFolderVariable);

    if (folderPath == nullptr)
        GTEST_SKIP() << "runs only as a worker process of FolderListing.AFloodOfOddNamesLogsEachAtMostOnce";

    const juce::File folder (juce::String::fromUTF8 (folderPath));
    const CapturedLog log;

    for (int look = 0; look < 3; ++look)
        EXPECT_TRUE (Pimbra::FolderListing::listFilesEndingWith (folder, ".json").empty()) << "look " << look;

    // Each line names one odd file: count the lines of each name in one pass.
    std::vector<int> linesOfName (floodNameCount, 0);
    // The name prefix in its escaped form, as it appears in log lines.
    const juce::String namePrefix ("\"request-\\xE0-");

    // getIntValue reads the digits after the prefix, and jlimit clamps them to 0 to 4999 so no
    // line can index outside the counts.
    for (const auto& line : log.getLines())
        if (line.contains (namePrefix))
            ++linesOfName[(size_t) juce::jlimit (0,
                                                 floodNameCount - 1,
                                                 line.fromFirstOccurrenceOf (namePrefix, false, false).getIntValue())];

    int named = 0;

    for (int number = 0; number < floodNameCount; ++number)
    {
        EXPECT_LE (linesOfName[(size_t) number], 1) << "name " << number << " was logged more than once";
        named += linesOfName[(size_t) number];
    }

    // Logging stops after maxReportedNames distinct names; one more line says no more are logged,
    // and the "Pimbra skipped" count shows that nothing else was logged.
    EXPECT_EQ (named, (int) Pimbra::FolderListing::maxReportedNames);
    EXPECT_EQ (log.countLinesContaining ("no more are logged"), 1);
    EXPECT_EQ (log.countLinesContaining ("Pimbra skipped"), named + 1) << "nothing else was logged";
}

TEST (FolderListing, AFloodOfOddNamesLogsEachAtMostOnce)
{
    TemporaryFolder temporary;
    const auto folder = temporary.getFile().getChildFile ("requests");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (int number = 0; number < floodNameCount; ++number)
        ASSERT_TRUE (writeRawFile (folder, floodName (number), "{}")) << number;

    juce::ChildProcess worker;
    {
        // The variable is set only while the worker starts; leaving the scope restores it in this
        // process, while the child keeps the value it inherited.
        const ScopedEnvironmentVariable flood (floodFolderVariable, folder.getFullPathName().toStdString());
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        ASSERT_TRUE (worker.start (
            juce::StringArray { self.getFullPathName(),
                                "--gtest_filter=FolderListingFloodWorker.ListsAFolderOfOddNamesAgainAndAgain" }));
    }

    // Collects the worker's output, which also serves as the failure message below.
    const auto output = worker.readAllProcessOutput();
    // Waits up to 60 seconds for the worker to list 5000 names three times.
    ASSERT_TRUE (worker.waitForProcessToFinish (60000));
    EXPECT_EQ (worker.getExitCode(), 0u) << output.getLastCharacters (4000);
    // A zero exit code alone would also follow a skipped worker, so the output must show that the
    // worker test ran and passed.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output.getLastCharacters (4000);

    for (int number = 0; number < floodNameCount; ++number)
        ::unlink (pathOf (folder, floodName (number)).c_str());
}

TEST (FolderListing, TheProfileStoreUsesTheOtherProfilesAndLeavesTheOddFiles)
{
    const TemporaryUserFolders userFolders;
    const OddNamesInFolder filled (DeviceProfileStore::getProfilesFolder(), profileText);
    const CapturedLog log;

    // Loading the store lists the profiles folder; built-in profiles are skipped when counting, so
    // exactly one file-based profile must come from the table.
    const DeviceProfileStore store;
    int userProfiles = 0;

    for (const auto& profile : store.profiles)
        if (! profile.builtIn)
        {
            ++userProfiles;
            EXPECT_EQ (profile.fileName, emojiName);
        }

    EXPECT_EQ (userProfiles, 1);
    filled.expectSkippedAndLeftAsItWas (log);
}

TEST (FolderListing, TheProjectListShowsTheOtherProjectsAndLeavesTheOddFiles)
{
    const TemporaryUserFolders userFolders;
    const OddNamesInFolder filled (ProjectFileList::getProjectsFolder(), R"({"name":"Song"})");
    const CapturedLog log;

    EXPECT_EQ (fileNamesOf (ProjectFileList::listProjectFiles (filled.folder)), juce::StringArray (emojiName));
    filled.expectSkippedAndLeftAsItWas (log);
}

TEST (FolderListing, TheRequestQueueTakesOnlyTheOtherRequests)
{
    TemporaryFolder temporary;
    const OddNamesInFolder filled (temporary.getFile().getChildFile ("requests"));
    const CapturedLog log;

    // listIfWorkedOff fills the queue from the folder; only the valid name may be queued.
    ambrel::McpRequestQueue queue;
    queue.listIfWorkedOff (filled.folder);
    ASSERT_EQ (queue.size(), 1u);
    EXPECT_EQ (queue.takeNext().getFileName(), emojiName);

    filled.expectSkippedAndLeftAsItWas (log);
}

// Odd names both in the instance folder and in its requests subfolder, plus a valid accented name,
// must not stop removeFolderTree from deleting the whole tree.
TEST (FolderListing, AnInstancesFolderIsRemovedWholeWhateverTheNames)
{
    TemporaryFolder temporary;
    const auto instance = temporary.getFile().getChildFile ("instance");
    const OddNamesInFolder inside (instance);
    const OddNamesInFolder below (instance.getChildFile ("requests"));
    ASSERT_TRUE (writeRawFile (instance, "caf\xC3\xA9.json", "{}"));

    ambrel::McpBridgeFolders::removeFolderTree (instance);

    EXPECT_FALSE (instance.exists());
}

// A home path holding an invalid byte gives an empty File both for the user folder and for the
// profiles folder built on it.
TEST (UserFolderText, AHomeFolderThatIsNotUtf8GivesNoUserFolder)
{
    const CapturedLog log;

    for (const auto& name : notUtf8Names())
    {
        const ScopedEnvironmentVariable home ("HOME", "/tmp/" + name.bytes);
        EXPECT_EQ (Pimbra::getUserAmbrelFolder(), juce::File()) << name.escaped;
        EXPECT_TRUE (DeviceProfileStore::getProfilesFolder() == juce::File()) << name.escaped;
    }

    // The warning that names the first odd home path appears in exactly one line, although that
    // path was looked up twice.
    EXPECT_EQ (
        log.countLinesContaining ("the home folder \"/tmp/" + notUtf8Names()[0].escaped + "\" is not valid UTF-8"),
        1);
}

// An invalid byte in a comment line is enough to leave the whole user-dirs file unread: the folder
// falls back to .config under home, and one warning is logged.
TEST (UserFolderText, AUserDirsFileThatIsNotUtf8IsNotReadAndTheFolderIsTheUsualOne)
{
    const TemporaryUserFolders userFolders;
    const auto userDirs = userFolders.getRoot().getChildFile (".config/user-dirs.dirs");
    const auto text = "# " + notUtf8Names()[3].bytes + "\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    ASSERT_TRUE (writeRawFile (userDirs.getParentDirectory(), "user-dirs.dirs", text));
    const CapturedLog log;

    EXPECT_EQ (Pimbra::getUserAmbrelFolder(), userFolders.getRoot().getChildFile (".config/AMBREL"));
    EXPECT_FALSE (Pimbra::isUserDirsFileText());
    EXPECT_EQ (log.countLinesContaining ("user-dirs.dirs\": it is not valid UTF-8 text"), 1);
}
