/*
 * Tests how the projects folder is listed and how names map to files in it. Listing keeps only
 * regular .json files directly inside, in natural order. Entries take a trimmed name and
 * description from the JSON, or fall back to the file name, and are sorted by name. A typed name
 * maps to a file directly inside the folder, or to juce::File() when it cannot. Raw bytes count as
 * a project only when they are well-formed text. Each test creates a TemporaryUserFolders before
 * asking getProjectsFolder for the folder.
 */
#include "model/ProjectFileList.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
// Keeps only the file names, so a listing can be compared with a plain StringArray in one
// expectation.
juce::StringArray namesOf (const std::vector<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add (file.getFileName());
    return names;
}
} // namespace

TEST (ProjectFileList, ListsRegularJsonFilesNaturallySortedAndEntriesByName)
{
    TemporaryUserFolders userFolders;
    const auto folder = ProjectFileList::getProjectsFolder();
    // Listing a folder that does not exist yet gives an empty list, and the next check proves the
    // call did not create the folder as a side effect.
    EXPECT_TRUE (ProjectFileList::listProjectFiles (folder).empty()) << "listing creates nothing";
    EXPECT_FALSE (folder.exists());

    ASSERT_TRUE (folder.createDirectory());
    // "Song 10" and "song 9" differ in case and in digit count, so the expected order shows
    // natural number order (9 before 10) ignoring case. The blanks around the name and description
    // show that entries trim both.
    folder.getChildFile ("Song 10.json").replaceWithText (R"({"name":"  Alpha ","description":" first "})");
    folder.getChildFile ("song 9.json").replaceWithText (R"({"name":"Zulu"})");
    // An unparseable file and a file whose name is blank are still listed; their entries fall back
    // to the file name.
    folder.getChildFile ("broken.json").replaceWithText ("not json");
    folder.getChildFile ("blank name.json").replaceWithText (R"({"name":"   "})");
    // The dot-file is listed, while the .txt file, the directory named like a project and the link
    // below are not.
    folder.getChildFile (".hidden.json").replaceWithText ("{}");
    folder.getChildFile ("notes.txt").replaceWithText ("{}");
    folder.getChildFile ("folder.json").createDirectory();
    const auto outside = userFolders.getRoot().getChildFile ("outside.json");
    outside.replaceWithText (R"({"name":"Outside"})");
    // A symbolic link inside the folder whose target lies outside it; the expected listing leaves
    // link.json out.
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("link.json"), true));

    EXPECT_EQ (namesOf (ProjectFileList::listProjectFiles (folder)),
               juce::StringArray ({ ".hidden.json", "blank name.json", "broken.json", "song 9.json", "Song 10.json" }));

    const auto entries = ProjectFileList::buildProjectEntries (ProjectFileList::listProjectFiles (folder));
    juce::StringArray names, descriptions;
    for (const auto& entry : entries)
    {
        names.add (entry.name);
        descriptions.add (entry.description);
    }
    // Entries are sorted by name without regard to case, so "Zulu" follows "broken" even though
    // 'Z' sorts before 'b' as a byte. Alpha and Zulu come from the two song files, so entry order
    // differs from file order.
    EXPECT_EQ (names, juce::StringArray ({ ".hidden", "Alpha", "blank name", "broken", "Zulu" }));
    EXPECT_EQ (descriptions[1], "first");
    // Index 3 is the entry for broken.json in the name order checked above.
    EXPECT_EQ (descriptions[3], "") << "a file that is not JSON has no description";
}

TEST (ProjectFileList, FileForANameStaysDirectlyInsideTheFolder)
{
    TemporaryUserFolders userFolders;
    const auto folder = ProjectFileList::getProjectsFolder();
    ASSERT_TRUE (folder.createDirectory());

    struct Case
    {
        const char* name;
        const char* fileName; // empty: refused
    };
    // Text after the last dot is dropped as an extension ("Demo 2.5" becomes "Demo 2"), blanks are
    // trimmed, and path separators are removed. Names that are only dots, that climb out of the
    // folder, that are only an extension, that are empty, or that are made only of characters not
    // allowed in file names are refused.
    const Case cases[] = {
        { "Demo 2.5", "Demo 2.json" },
        { "  Beat  ", "Beat.json" },
        { "~", "~.json" },
        { "~root", "~root.json" },
        { "a/b\\c", "abc.json" },
        { "..", "" },
        { ".", "" },
        { "...", "" },
        { "../x", "" },
        { ".json", "" },
        { "?*<>", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        const auto file = ProjectFileList::projectFileForName (folder, c.name);
        // An empty expected file name marks a refused name, which must come back as a default
        // juce::File.
        if (juce::String (c.fileName).isEmpty())
        {
            EXPECT_EQ (file, juce::File()) << c.name;
        }
        else
        {
            // The parent check proves that an accepted name never lands in a subfolder or outside
            // the folder.
            EXPECT_EQ (file.getParentDirectory(), folder) << c.name;
            EXPECT_EQ (file.getFileName(), c.fileName) << c.name;
        }
    }

    // An existing directory at the target path makes the name unusable, not something to write
    // into.
    folder.getChildFile ("taken.json").createDirectory();
    EXPECT_EQ (ProjectFileList::projectFileForName (folder, "taken"), juce::File()) << "a folder is never a project";
    ASSERT_TRUE (userFolders.getRoot().getChildFile ("elsewhere.json").create());
    // The link points at an existing regular file outside the folder, yet the name is still
    // refused.
    ASSERT_TRUE (userFolders.getRoot()
                     .getChildFile ("elsewhere.json")
                     .createSymbolicLink (folder.getChildFile ("linked.json"), true));
    EXPECT_EQ (ProjectFileList::projectFileForName (folder, "linked"), juce::File())
        << "a link is never written through";
    EXPECT_EQ (ProjectFileList::projectFileForName (juce::File(), "Any"), juce::File());
}

TEST (ProjectFileList, ProjectBytesParseOnlyWhenTheyAreValidText)
{
    const std::pair<std::string, bool> cases[] = {
        { "{\"name\":\"Song\"}", true },
        { "\xef\xbb\xbf{\"name\":\"Song\"}", true }, // a UTF-8 byte-order mark is no part of the text
        { "{\"name\":\"Caf\xc3\xa9\"}", true },
        { "", false },
        { std::string ("{\"name\":\"Song\"}\0{", 16), false }, // a zero byte would cut the text short
        { "{\"name\":\"\xc0\xaf\"}", false }, // an overlong form
        { "{\"name\":\"\xed\xa0\x80\"}", false }, // a UTF-16 surrogate
        { "{\"name\":\"\xc3\"}", false }, // a sequence cut short
    };

    // Each case's bytes are printed as hex on failure, because several contain bytes that would
    // not print as text.
    for (const auto& [bytes, parses] : cases)
        EXPECT_EQ (ProjectFileList::parseProjectBytes (juce::MemoryBlock (bytes.data(), bytes.size())).isObject(),
                   parses)
            << juce::String::toHexString (bytes.data(), (int) bytes.size());
}
