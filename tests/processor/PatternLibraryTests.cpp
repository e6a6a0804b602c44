/*
 * Tests the pattern library: the built-in factory JSON text, and the user pattern file that the
 * engine reads, writes and deletes from. The factory tests parse the text and check the order and
 * counts of its sections, the row alphabet, the step counts and the tags. The PatternLibraryTest
 * fixture runs inside a TemporaryUserFolders root, and SetUp requires the user file to resolve
 * inside it; the tests then write raw files and check what the reader accepts. They also check
 * what the writer puts on disk (one line that reads back, backups of refused files, refusal past
 * the limits it shares with the reader) and how the engine merges, deletes and lists sections.
 */
#include "model/FactoryPatterns.h"
#include "model/JsonGuard.h"
#include "model/StepRow.h"
#include "model/UserPatternFile.h"
#include "processor/engine/PatternEngine.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Sections in order of first appearance, with their pattern counts; the counts add up to 204, the
// size of the factory array.
const std::vector<std::pair<std::string, int>> expectedSections {
    { "Basic Patterns", 4 },
    { "Legendary", 23 },
    { "Breakbeats", 18 },
    { "Tribal and World", 18 },
    { "Disco", 17 },
    { "House", 16 },
    { "Electro and Synthwave", 14 },
    { "Funk and Soul", 4 },
    { "Techno", 13 },
    { "Industrial", 8 },
    { "Dark Ambient", 6 },
    { "Ambient and Cinematic", 4 },
    { "Drum and Bass", 8 },
    { "Hip Hop and Trap", 12 },
    { "Reggae and Dub", 8 },
    { "Rock and Pop", 5 },
    { "Pattern Studies", 4 },
    { "Drum Rolls", 4 },
    { "Endings", 2 },
    { "Glitch and IDM", 16 },
};

// The only row names a factory pattern may use.
const std::set<juce::String> mainRowCodes { "BD", "SN", "D1", "D2", "CH", "OH" };

/** The number of steps of a factory row, or -1 when it uses anything outside the library's alphabet:
    ".", "x", "g", "a", "3", "4" and closed, non-empty bracketed groups of ".", "x", "g" and "a". */
int countLibrarySteps (const juce::String& row)
{
    // Each plain character is one step and a bracketed group is one step as a whole: "x.[xx]x"
    // gives x, ., [xx], x, that is 4 steps.
    const auto text = row.toStdString();
    int steps = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '[')
        {
            // The group must be closed, not empty ("[]" has close at i + 1) and made only of
            // ".xga"; a nested "[" inside it fails that check.
            const auto close = text.find (']', i);

            if (close == std::string::npos || close == i + 1
                || text.substr (i + 1, close - i - 1).find_first_not_of (".xga") != std::string::npos)
                return -1;

            // The index jumps to the "]" so that the group is counted once, by the increment
            // below.
            i = close;
        }
        else if (std::string (".xga34").find (text[i]) == std::string::npos)
        {
            return -1;
        }

        ++steps;
    }

    return steps;
}

// Parses the text again on every call; each test asserts that the result is an array before
// walking it.
juce::var parseFactoryText() { return juce::JSON::parse (Pimbra::getFactoryPatternsText()); }

//==============================================================================
TEST (FactoryPatternLibrary, HoldsTheSectionsInFirstAppearanceOrderWithTheirCounts)
{
    const auto json = parseFactoryText();
    ASSERT_TRUE (json.isArray());
    ASSERT_EQ (json.size(), 204);

    std::vector<std::string> order;
    std::map<std::string, int> counts;
    // Counts every change of section from one element to the next, the first element included,
    // because previous starts empty.
    int sectionChanges = 0;
    std::string previous;

    for (const auto& element : *json.getArray())
    {
        const auto section = element["section"].toString().toStdString();

        // A linear search keeps each section at its first position only.
        if (std::find (order.begin(), order.end(), section) == order.end())
            order.push_back (section);

        // If each section were one contiguous block, this would end at exactly 20; more than 20
        // means some section comes back later.
        sectionChanges += (section != previous) ? 1 : 0;
        previous = section;
        ++counts[section];
    }

    std::vector<std::string> expectedOrder;

    for (const auto& [section, count] : expectedSections)
    {
        expectedOrder.push_back (section);
        EXPECT_EQ (counts[section], count) << section;
    }

    EXPECT_EQ (order, expectedOrder);
    EXPECT_GT (sectionChanges, (int) expectedSections.size()) << "Legendary lies in several blocks";
}

TEST (FactoryPatternLibrary, EveryPatternHasTheFactoryShapeAndDistinctName)
{
    const auto json = parseFactoryText();
    ASSERT_TRUE (json.isArray());

    std::set<juce::String> names;

    for (const auto& element : *json.getArray())
    {
        auto* object = element.getDynamicObject();
        ASSERT_NE (object, nullptr);

        const auto name = element["name"].toString();
        // The name must be a string that is not blank after trimming, and the set insert fails on
        // a duplicate.
        EXPECT_TRUE (element["name"].isString() && name.trim().isNotEmpty());
        EXPECT_TRUE (names.insert (name).second) << "duplicate name " << name;

        // Only these four keys may appear on a factory pattern.
        for (const auto& property : object->getProperties())
            EXPECT_TRUE (property.name == juce::Identifier ("name") || property.name == juce::Identifier ("section")
                         || property.name == juce::Identifier ("tags")
                         || property.name == juce::Identifier ("instruments"))
                << name << ": " << property.name.toString();

        auto* rows = element["instruments"].getDynamicObject();
        ASSERT_NE (rows, nullptr) << name;
        EXPECT_GT (rows->getProperties().size(), 0) << name;

        for (const auto& row : rows->getProperties())
        {
            EXPECT_EQ (mainRowCodes.count (row.name.toString()), 1u) << name << ": " << row.name.toString();
            EXPECT_TRUE (row.value.isString()) << name;
            // Both the local counter and stepRowFromText must find exactly 16 steps in every row.
            EXPECT_EQ (countLibrarySteps (row.value.toString()), 16)
                << name << " " << row.name.toString() << " \"" << row.value.toString() << "\"";
            EXPECT_EQ (Pimbra::stepRowFromText (row.value.toString().toStdString()).stepCount, 16) << name;
        }
    }
}

TEST (FactoryPatternLibrary, TagsAreKickAndSnareOrLegendaryAtMostOnePerPattern)
{
    const auto json = parseFactoryText();
    ASSERT_TRUE (json.isArray());

    std::map<juce::String, int> tagCounts;
    int tagged = 0;

    for (const auto& element : *json.getArray())
    {
        // Untagged patterns are skipped; a tagged one must carry exactly one tag.
        if (! element.hasProperty ("tags"))
            continue;

        ++tagged;
        const auto& tags = element["tags"];
        ASSERT_TRUE (tags.isArray());
        ASSERT_EQ (tags.size(), 1) << element["name"].toString();
        ++tagCounts[tags[0].toString()];

        // The tag promises a pattern of kick and snare alone.
        if (tags[0].toString() == "Kick and Snare")
        {
            std::set<juce::String> rows;

            for (const auto& row : element["instruments"].getDynamicObject()->getProperties())
                rows.insert (row.name.toString());

            EXPECT_EQ (rows, (std::set<juce::String> { "BD", "SN" })) << element["name"].toString();
        }
    }

    // 29 "Kick and Snare" patterns plus 10 "Legendary" ones make 39 tagged patterns.
    EXPECT_EQ (tagged, 39);
    EXPECT_EQ (tagCounts, (std::map<juce::String, int> { { "Kick and Snare", 29 }, { "Legendary", 10 } }));
}

TEST (FactoryPatternLibrary, BasicPatternsComeFirstAsWritten)
{
    const std::string hats = "x.x.x.x.x.x.x.x.";
    // The first four loaded patterns, in this order, each with kick in row 0, snare in row 1 and
    // the same hats in row 4.
    const std::vector<std::tuple<std::string, std::string, std::string>> table {
        { "Four on the Floor", "a...a...a...a...", "....a.......a..." },
        { "Backbeat", "a.......a.......", "....a.......a..." },
        { "Half-Time", "a.......x.......", "........a......." },
        { "Kick Push", "a.....x.a.......", "....a.......a..." },
    };

    // The loaded library has the same 204 entries as the raw JSON array.
    const auto patterns = Pimbra::loadFactoryPatterns();
    ASSERT_EQ (patterns.size(), 204u);

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& [name, kick, snare] = table[i];
        const auto& pattern = patterns[i];

        EXPECT_EQ (pattern.name, name);
        EXPECT_EQ (pattern.section, "Basic Patterns");
        EXPECT_TRUE (pattern.tags.empty());
        EXPECT_EQ (pattern.instruments, (std::map<int, std::string> { { 0, kick }, { 1, snare }, { 4, hats } }))
            << name;
    }
}

//==============================================================================
/** The user pattern file (and anything else the engine reads from the user's folders) lives in a
    temporary home, so the machine's own files are never touched. */
class PatternLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test before any file work if the resolved path lies outside the temporary
        // home.
        userFile = PatternEngine::getUserPatternsFile();
        ASSERT_TRUE (userFile.isAChildOf (home)) << userFile.getFullPathName();
    }

    // The last argument, 1, overwrites HOME; the test that empties HOME relies on this.
    static void setHome (const std::string& path) { setenv ("HOME", path.c_str(), 1); }

    void writeUserFile (const juce::String& text)
    {
        // Creates the folder, removes the old file, then writes the text with no header bytes and
        // no change to line endings, so the exact bytes under test reach the disk.
        ASSERT_TRUE (userFile.getParentDirectory().createDirectory().wasOk());
        userFile.deleteFile();
        ASSERT_TRUE (userFile.create().wasOk());
        ASSERT_TRUE (userFile.appendText (text, false, false, nullptr));
    }

    // Only row 0 is set, which is enough for a pattern that reads back equal.
    static Pimbra::PatternData makePattern (const std::string& name, const std::string& section)
    {
        Pimbra::PatternData pattern;
        pattern.name = name;
        pattern.section = section;
        pattern.instruments[0] = "a...a...a...a...";
        return pattern;
    }

    // Declared before home so that the temporary root exists when home is initialised from it.
    TemporaryUserFolders userFolders;
    const juce::File home = userFolders.getRoot();
    juce::File userFile;
};

#if JUCE_LINUX
TEST_F (PatternLibraryTest, UserFileLivesInTheApplicationDataFolder)
{
    EXPECT_EQ (userFile.getFullPathName().toStdString(),
               home.getChildFile (".config/AMBREL/Pimbra/user_patterns.json").getFullPathName().toStdString());
}
#endif

TEST_F (PatternLibraryTest, WithoutUserFileTheLibraryIsTheFactoryLibrary)
{
    PatternEngine engine;

    EXPECT_EQ (engine.getLibrary()->size(), 204u);
    EXPECT_TRUE (engine.getLibrary()->getUserIndices().empty());
    EXPECT_FALSE (engine.isUserPattern (0));
    EXPECT_FALSE (engine.isUserPattern (204));
    EXPECT_TRUE (PatternEngine::loadUserPatterns().empty());
    // A load with no file must not create one.
    EXPECT_FALSE (userFile.exists()) << "loading never creates the file";
}

TEST_F (PatternLibraryTest, UserPatternsFollowTheFactoryPatternsWithBlankEntriesSkipped)
{
    // Of five entries, the blank name and the bare 42 are skipped, leaving three user patterns at
    // indices 204 to 206; the entry without instruments still loads.
    writeUserFile (R"([
        {"name": "Mine", "section": "Grooves", "instruments": {"BD": "a.a."}},
        {"name": "   ", "section": "Grooves", "instruments": {"SN": "x"}},
        42,
        {"name": "No Section", "section": "", "instruments": {}},
        {"name": "Blank Section", "section": " \t "}
    ])");

    PatternEngine engine;

    ASSERT_EQ (engine.getLibrary()->size(), 207u);
    EXPECT_EQ (engine.getLibrary()->getUserIndices(), (std::set<int> { 204, 205, 206 }));
    EXPECT_TRUE (engine.isUserPattern (204));
    EXPECT_FALSE (engine.isUserPattern (203));
    EXPECT_FALSE (engine.isUserPattern (207));

    EXPECT_EQ ((*engine.getLibrary())[204].name, "Mine");
    EXPECT_EQ ((*engine.getLibrary())[204].section, "Grooves");
    EXPECT_EQ ((*engine.getLibrary())[204].instruments.at (0), "a.a.");
    EXPECT_EQ ((*engine.getLibrary())[205].name, "No Section");
    // An empty or whitespace-only section reads as "User".
    EXPECT_EQ ((*engine.getLibrary())[205].section, "User");
    EXPECT_EQ ((*engine.getLibrary())[206].section, "User");
}

TEST_F (PatternLibraryTest, UnusableUserFilesGiveNoUserPatterns)
{
    const juce::String oneEntry = R"({"name": "Kept", "section": "User"})";
    // A valid array whose string alone is maxJsonTextBytes long, so the whole text goes past the
    // byte limit.
    const juce::String tooLarge =
        "[" + oneEntry + ", \"" + juce::String::repeatedString ("a", (int) Pimbra::maxJsonTextBytes) + "\"]";

    const std::vector<std::pair<juce::String, size_t>> table {
        { "[" + oneEntry + "]", 1 }, // the control: this one is read
        { juce::String::fromUTF8 ("\xef\xbb\xbf") + "[" + oneEntry + "]", 1 }, // a byte-order mark is allowed
        { oneEntry, 0 }, // root is an object
        { "\"text\"", 0 },
        { "[" + oneEntry + ",", 0 }, // not valid JSON
        { "", 0 },
        { juce::String::repeatedString ("[", 65) + oneEntry + juce::String::repeatedString ("]", 65), 0 },
        { tooLarge, 0 },
    };

    // Each row overwrites the file and loads it again; the message shows the start of the text.
    for (const auto& [text, expected] : table)
    {
        writeUserFile (text);
        EXPECT_EQ (PatternEngine::loadUserPatterns().size(), expected) << text.substring (0, 60);
    }

    // Bytes that are no valid text: a lone byte-order mark, and an invalid byte hiding deep nesting.
    for (const std::string& bytes :
         { std::string ("\xef\xbb\xbf"), "[{\"name\": \"\xff\", \"tags\": " + std::string (100000, '[') + "}]" })
    {
        // Raw bytes are written directly because they are not valid text for juce::String to hold.
        ASSERT_TRUE (userFile.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_TRUE (PatternEngine::loadUserPatterns().empty()) << bytes.substr (0, 20);
    }

    ASSERT_TRUE (userFile.deleteFile());
    // Opening a FIFO for reading normally waits for a writer, so the load must return empty
    // instead of hanging.
    ASSERT_EQ (::mkfifo (userFile.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (PatternEngine::loadUserPatterns().empty()) << "a FIFO in the file's place, read without blocking";

    ASSERT_TRUE (userFile.deleteFile());
    ASSERT_TRUE (userFile.createDirectory().wasOk());
    EXPECT_TRUE (PatternEngine::loadUserPatterns().empty()) << "a folder in the file's place";
}

TEST_F (PatternLibraryTest, SaveWritesOneLineThatReadsBackWithNoteLayers)
{
    // The newline in the name must be escaped for the file to stay on one line.
    auto first = makePattern ("Line\nBreak", "User");
    first.note_layers[0] = { 36, 35 };
    first.note_mappings[0] = 36;
    first.tags = { "Kick and Snare" };
    const std::vector<Pimbra::PatternData> patterns { first, makePattern ("Second", "Grooves") };

    // The folder does not exist yet, so the save has to create it.
    ASSERT_FALSE (userFile.getParentDirectory().exists());
    ASSERT_TRUE (PatternEngine::saveUserPatterns (patterns));

    const auto text = userFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("[{"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("\"note_layers\""));

    EXPECT_EQ (PatternEngine::loadUserPatterns(), patterns);
    // Only the user file remains in the folder.
    EXPECT_EQ (userFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file is left behind";

    // An empty list is written as "[]".
    ASSERT_TRUE (PatternEngine::saveUserPatterns ({}));
    EXPECT_EQ (userFile.loadFileAsString(), "[]");
}

TEST_F (PatternLibraryTest, FailedSaveLeavesTheOldFileAndReportsFailure)
{
    // A symbolic link in the file's place is refused; the file it points at keeps its bytes.
    const auto elsewhere = home.getChildFile ("elsewhere.json");
    ASSERT_TRUE (elsewhere.replaceWithText ("[]"));
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createSymbolicLink (userFile, true));

    // The save fails, and the file behind the link keeps "[]".
    EXPECT_FALSE (PatternEngine::saveUserPatterns ({ makePattern ("New", "User") }));
    EXPECT_EQ (elsewhere.loadFileAsString(), "[]");

    // A file where the folder should be: the folder cannot be made.
    ASSERT_TRUE (userFile.getParentDirectory().deleteRecursively());
    // A regular file now sits at the folder's path, so the folder cannot be created and the save
    // fails.
    ASSERT_TRUE (userFile.getParentDirectory().replaceWithText ("not a folder"));
    EXPECT_FALSE (PatternEngine::saveUserPatterns ({ makePattern ("New", "User") }));
    EXPECT_EQ (userFile.getParentDirectory().loadFileAsString(), "not a folder");
}

TEST_F (PatternLibraryTest, SaveThatTheReaderWouldRefuseLeavesTheOldFile)
{
    const std::vector<Pimbra::PatternData> saved { makePattern ("Kept", "User") };
    ASSERT_TRUE (PatternEngine::saveUserPatterns (saved));

    // More patterns than the reader takes values: the file would read back as no patterns at all.
    auto routed = makePattern ("Routed", "User");

    // Every one of six rows is filled up to maxNoteLayersPerRow notes, so each copy carries many
    // values.
    for (int row = 0; row < 6; ++row)
        for (int note = 0; note < Pimbra::PatternLimits::maxNoteLayersPerRow; ++note)
            routed.note_layers[row].push_back (note);

    // Enough copies that their values go past maxJsonValues, which the reader would refuse; the
    // writer has to refuse them first.
    const std::vector<Pimbra::PatternData> tooMany (Pimbra::maxJsonValues / (6 * 128) + 1, routed);

    EXPECT_FALSE (PatternEngine::saveUserPatterns (tooMany));
    EXPECT_EQ (PatternEngine::loadUserPatterns(), saved);
}

TEST_F (PatternLibraryTest, ReaderAndWriterShareOneBoundOnThePatternCount)
{
    namespace UserPatternFile = Pimbra::UserPatternFile;
    const auto bound = UserPatternFile::maxPatterns;
    // Counts the backup files in the user folder.
    const auto backups = [this]
    { return userFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.bak"); };

    // Each pattern as small as the reader takes it; the writer adds a section and rows to every one.
    for (const auto& [count, accepted] : { std::pair { bound - 1, true },
                                           std::pair { bound, true },
                                           std::pair { bound + 1, false },
                                           std::pair { 2 * bound + 1, false } })
    {
        juce::StringArray elements;

        // Each element has only a name, the smallest pattern the reader accepts.
        for (int i = 0; i < count; ++i)
            elements.add ("{\"name\":\"p" + juce::String (i) + "\"}");

        writeUserFile ("[" + elements.joinIntoString (",") + "]");
        std::vector<Pimbra::PatternData> patterns;
        const auto result = UserPatternFile::read (patterns);
        // bound - 1 and bound are accepted; bound + 1 and 2 * bound + 1 are refused.
        ASSERT_EQ (result.wasOk(), accepted) << count;

        if (accepted)
        {
            ASSERT_EQ ((int) patterns.size(), count);
            // The writer adds a section and rows to every pattern and must still accept as many
            // patterns as the reader took.
            EXPECT_TRUE (UserPatternFile::save (patterns)) << count << ": what the reader took, the writer writes";
            EXPECT_EQ (UserPatternFile::load(), patterns);
            continue;
        }

        EXPECT_TRUE (patterns.empty());
        // The error message names the bound.
        EXPECT_TRUE (result.getErrorMessage().contains (juce::String (bound))) << result.getErrorMessage();

        // The refused file is kept aside, never replaced by the one pattern the editor knows.
        const auto backupsBefore = backups();
        // Saving over a refused file moves that file aside as one more backup before writing.
        EXPECT_TRUE (UserPatternFile::save ({ makePattern ("New", "User") }));
        EXPECT_EQ (backups(), backupsBefore + 1);
        EXPECT_EQ (UserPatternFile::load().size(), 1u);
    }

    const std::vector<Pimbra::PatternData> tooMany ((size_t) bound + 1, makePattern ("Many", "User"));
    const auto before = userFile.loadFileAsString();
    // The writer refuses bound + 1 patterns and leaves the file's text as it was.
    EXPECT_FALSE (UserPatternFile::save (tooMany));
    EXPECT_EQ (userFile.loadFileAsString(), before);
}

TEST_F (PatternLibraryTest, AFileThatLoadsCanBeSavedAgainAndOneThatCouldNotIsRefusedAndKept)
{
    namespace UserPatternFile = Pimbra::UserPatternFile;

    // Files within the reader's byte and pattern limits, written compactly with raw UTF-8 as another editor
    // would: the writer escapes every character outside ASCII (6 bytes for one of 2 or 3, 12 for one of 4)
    // and adds its spacing and a section to every pattern.
    struct Case
    {
        const char* what;
        // The name unit is repeated unitsPerName times.
        juce::String nameUnit; // repeated to make each name
        int unitsPerName;
        // Whether the file read back can also be written again within the limits.
        bool savesAgain;
    };

    const Case cases[] = {
        { "names of three-byte characters", juce::String::fromUTF8 ("\xe3\x81\x82"), 80, false },
        { "names of four-byte characters", juce::String::fromUTF8 ("\xf0\x9f\xa5\x81"), 60, false },
        { "names of two-byte characters", juce::String::fromUTF8 ("\xc3\xa9"), 120, false },
        { "ASCII names the writer's spacing pushes past the limit", "n", 215, false },
        { "names of three-byte characters that fit once escaped", juce::String::fromUTF8 ("\xe3\x81\x82"), 20, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = juce::String::repeatedString (c.nameUnit, c.unitsPerName);
        const auto element = "{\"name\":\"" + name + "\"}";
        // Fits as many elements as the byte limit allows, counting one comma byte each, capped by
        // maxPatterns: ASCII "n" repeated 215 times makes a 226-byte element, so each takes 227
        // bytes.
        const auto count = juce::jmin (UserPatternFile::maxPatterns,
                                       (int) (Pimbra::maxJsonTextBytes / (element.getNumBytesAsUTF8() + 1)));
        juce::StringArray elements;

        for (int i = 0; i < count; ++i)
            elements.add (element);

        const auto text = "[" + elements.joinIntoString (",") + "]";
        // The file is within the reader's byte and pattern limits, so any refusal comes from the
        // writer's check.
        ASSERT_LE (text.getNumBytesAsUTF8(), Pimbra::maxJsonTextBytes);
        ASSERT_LE (count, UserPatternFile::maxPatterns);
        writeUserFile (text);

        std::vector<Pimbra::PatternData> patterns;
        const auto result = UserPatternFile::read (patterns);
        std::string written;
        // The writer's form of one 80-unit three-byte name is 480 bytes against 240 raw, about
        // twice as long, which pushes the full file past the limit.
        const auto writable = UserPatternFile::writeText (patterns, written);

        if (c.savesAgain)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            ASSERT_EQ ((int) patterns.size(), count);
            EXPECT_TRUE (writable.wasOk());
            EXPECT_TRUE (UserPatternFile::save (patterns));
            EXPECT_EQ (UserPatternFile::load(), patterns);
            continue;
        }

        // What loads must save: the reader refuses the file with the writer's reason, before an edit could
        // replace it with the patterns the editor knows.
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (patterns.empty());
        // The reader refuses with the writer's reason, which mentions "saved again".
        EXPECT_TRUE (result.getErrorMessage().contains ("saved again")) << result.getErrorMessage();

        // Found before the save, so that it names the backup file the save is about to create.
        const auto backup = userFile.getSiblingFile ("user_patterns.json.bak").getNonexistentSibling (false);
        EXPECT_TRUE (UserPatternFile::save ({ makePattern ("New", "User") }));
        EXPECT_EQ (backup.loadFileAsString(), text) << "the refused file is kept aside whole";
        EXPECT_EQ (UserPatternFile::load().size(), 1u);
    }
}

TEST_F (PatternLibraryTest, TheWrittenTextIsTheFrameworksOwnJsonOnOneLine)
{
    auto routed = makePattern (
        juce::String::fromUTF8 ("Caf\xc3\xa9 \"quoted\" \\ tab\t bell\a \xf0\x9f\xa5\x81 \x7f").toStdString(),
        "Grooves");
    routed.tags = { "Kick and Snare", juce::String::fromUTF8 ("\xe3\x81\x82").toStdString() };
    routed.note_layers[0] = { 36, 35 };
    routed.note_layers[5] = { 127 };
    routed.note_mappings[1] = 38;
    routed.clock_divisions[2] = 4;
    routed.instruments[3] = "x.[xx]x";

    // The lists are empty, one plain pattern, and a pattern full of escapes, tags, note layers,
    // mappings, divisions and a bracketed row, followed by one with an empty section.
    for (const auto& patterns : { std::vector<Pimbra::PatternData> {},
                                  std::vector<Pimbra::PatternData> { makePattern ("Only", "User") },
                                  std::vector<Pimbra::PatternData> { routed, makePattern ("Second", "") } })
    {
        juce::Array<juce::var> list;

        for (const auto& pattern : patterns)
            list.add (pattern.toJson (true));

        std::string text;
        ASSERT_TRUE (Pimbra::UserPatternFile::writeText (patterns, text).wasOk());
        // The framework writes the bell as "\a", which is no JSON; the file holds the standard "\u0007".
        EXPECT_EQ (text, juce::JSON::toString (juce::var (list), true, 15).replace ("\\a", "\\u0007").toStdString());

        ASSERT_TRUE (Pimbra::UserPatternFile::save (patterns));
        // The bytes on disk are exactly what writeText produced.
        EXPECT_EQ (userFile.loadFileAsString().toStdString(), text);
    }
}

TEST_F (PatternLibraryTest, SaveMovesAnUnreadableUserFileAsideInsteadOfDestroyingIt)
{
    // The closing "]" is missing, so this text does not parse.
    const juce::String handEdited = R"([{"name": "Mine", "section": "User", "instruments": {"BD": "a..."}})";
    writeUserFile (handEdited);
    ASSERT_TRUE (PatternEngine::loadUserPatterns().empty()) << "the broken file reads as no patterns";

    ASSERT_TRUE (PatternEngine::saveUserPatterns ({ makePattern ("New", "User") }));
    EXPECT_EQ (PatternEngine::loadUserPatterns().size(), 1u);

    const auto backup = userFile.getSiblingFile ("user_patterns.json.bak");
    // The broken file is kept whole under the .bak name.
    EXPECT_EQ (backup.loadFileAsString(), handEdited);

    // A readable file is simply replaced, and an older backup is never overwritten.
    ASSERT_TRUE (PatternEngine::saveUserPatterns ({}));
    EXPECT_EQ (userFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.bak"), 1);

    writeUserFile ("not json");
    ASSERT_TRUE (PatternEngine::saveUserPatterns ({}));
    // A second broken file goes to a new backup; the first one keeps its text, so there are two.
    EXPECT_EQ (backup.loadFileAsString(), handEdited);
    EXPECT_EQ (userFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.bak"), 2);
}

TEST_F (PatternLibraryTest, WithoutApplicationDataFolderNothingIsReadOrWritten)
{
    const auto workingFolder = home.getChildFile ("working");
    ASSERT_TRUE (workingFolder.createDirectory().wasOk());
    // The working folder is switched to an empty one, so a file written through a relative path
    // would show up in it.
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (workingFolder.setAsCurrentWorkingDirectory());

    for (const std::string value : { "", "relative/home" })
    {
        setHome (value);

        // Both an empty HOME and a relative HOME give an empty path.
        EXPECT_EQ (PatternEngine::getUserPatternsFile().getFullPathName().toStdString(), "")
            << "HOME=\"" << value << "\"";
        EXPECT_TRUE (PatternEngine::loadUserPatterns().empty());
        EXPECT_FALSE (PatternEngine::saveUserPatterns ({ makePattern ("Stray", "User") }));
    }

    // Nothing was created in the working folder.
    EXPECT_EQ (workingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_TRUE (previousWorkingFolder.setAsCurrentWorkingDirectory());
}

TEST_F (PatternLibraryTest, DeleteRemovesMatchesIgnoringCaseAndPaddingThenReloads)
{
    writeUserFile (R"([
        {"name": "Keep Me", "section": ""},
        {"name": "Gone", "section": "User"},
        {"name": " gone ", "section": "user"},
        {"name": "Gone", "section": "Other"}
    ])");

    PatternEngine engine;
    const auto held = engine.getLibrary();
    ASSERT_EQ (held->size(), 208u);

    // Names and sections are compared after trimming and ignoring case, so "Gone"/"User" and "
    // gone "/"user" both match, while "Gone"/"Other" stays.
    EXPECT_TRUE (engine.deleteUserPattern ("GONE", "  User "));

    // The reload replaced the library whole: the one a reader holds is as it was.
    EXPECT_EQ (held->size(), 208u);
    EXPECT_EQ (held->getUserIndices(), (std::set<int> { 204, 205, 206, 207 }));
    EXPECT_EQ ((*held)[205].name, "Gone");

    ASSERT_EQ (engine.getLibrary()->size(), 206u);
    EXPECT_EQ (engine.getLibrary()->getUserIndices(), (std::set<int> { 204, 205 }));
    EXPECT_EQ ((*engine.getLibrary())[204].name, "Keep Me");
    EXPECT_EQ ((*engine.getLibrary())[205].section, "Other");

    // The remaining entries were written back as read: the blank section is now stored as "User".
    const auto stored = juce::JSON::parse (userFile.loadFileAsString());
    ASSERT_EQ (stored.size(), 2);
    EXPECT_EQ (stored[0]["section"].toString(), "User");
}

TEST_F (PatternLibraryTest, DeleteWithoutMatchOrWithBlankArgumentsChangesNothing)
{
    const juce::String original = R"([{"name": "Only", "section": "User"}])";
    writeUserFile (original);
    const auto modified = userFile.getLastModificationTime();

    PatternEngine engine;

    const std::vector<std::pair<juce::String, juce::String>> table {
        { "Missing", "User" }, { "Only", "Other" }, { "", "User" }, { "   ", "User" }, { "Only", "  " },
    };

    for (const auto& [name, section] : table)
    {
        EXPECT_FALSE (engine.deleteUserPattern (name, section)) << name << "/" << section;
        EXPECT_EQ (userFile.loadFileAsString(), original);
    }

    // No delete rewrote the file, since its modification time is unchanged.
    EXPECT_EQ (userFile.getLastModificationTime(), modified);
    // 204 factory patterns plus the one user pattern.
    EXPECT_EQ (engine.getLibrary()->size(), 205u);
}

TEST_F (PatternLibraryTest, SectionsAreDistinctAndInByteOrder)
{
    PatternEngine engine;
    const auto factorySections = engine.getLibrarySections();

    // The 20 factory sections sorted: the first is "Ambient and Cinematic" and the last "Tribal
    // and World".
    ASSERT_EQ (factorySections.size(), 20u);
    EXPECT_EQ (factorySections.front(), "Ambient and Cinematic");
    EXPECT_EQ (factorySections.back(), "Tribal and World");
    EXPECT_TRUE (std::is_sorted (factorySections.begin(), factorySections.end()));

    writeUserFile (R"([
        {"name": "a", "section": "user"},
        {"name": "b", "section": "Zeta"},
        {"name": "c", "section": "\u00c4pfel"},
        {"name": "d", "section": ""},
        {"name": "e", "section": "Disco"}
    ])");
    // After the reload, the user entry with an empty section reads as "User", and "Disco" repeats
    // a factory section.
    engine.reloadPatternLibrary();
    auto library = *engine.getLibrary();
    library.push_back (makePattern ("Unfiled", "")); // empty sections are listed too
    // replaceLibrary stores the list as given, so the pushed pattern keeps its empty section,
    // which is listed first.
    engine.replaceLibrary (std::move (library));

    auto expected = factorySections;
    expected.insert (expected.begin(), "");
    // Sorted by bytes: uppercase before lowercase, so "Zeta" comes before "user", and a name
    // starting outside ASCII comes after all of them.
    expected.insert (expected.end(), { "User", "Zeta", "user", juce::String::fromUTF8 (u8"\u00c4pfel").toStdString() });

    EXPECT_EQ (engine.getLibrarySections(), expected);
}
} // namespace
