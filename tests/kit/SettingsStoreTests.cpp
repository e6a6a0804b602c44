/*
 * These tests drive a settings store that keeps JSON sections in one file under the temporary user
 * folder's config tree. They check what reads return and what bytes a change leaves on disk. Gtest
 * builds a new fixture for each test. The fixture's helpers write raw bytes to the settings path,
 * read them back, and report permission bits without following links. The cases cover the lock
 * name, folder-text normalisation, parsing, merging and replacing sections, the size and guard
 * limits, links and odd file kinds, and lock contention between threads and instances.
 */
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "model/CrossInstanceLock.h"
#include "support/CapturedLog.h"
#include "support/HeldSettingsLock.h"
#include "support/SettingsChangeRetry.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using ambrel::SettingsStore;

// Members are built in declaration order, so userFolders exists before store is constructed and is
// destroyed after it.
class SettingsStoreTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    SettingsStore store { "AMBREL/Pimbra" };

    juce::File settingsFile() const
    {
        // This is the path the store is expected to resolve for its folder text under the
        // temporary root; other tests compare getSettingsFile and lock names against it.
        return userFolders.getRoot().getChildFile (".config/AMBREL/Pimbra/settings.json");
    }

    /** Writes the bytes as they are (a test may hand in text that is no UTF-8). */
    void writeSettings (const std::string& bytes) const
    {
        // The parent folder must exist before replaceWithData can create the file. An ASSERT
        // inside this helper returns from the helper only, not from the calling test.
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile().replaceWithData (bytes.data(), bytes.size()));
    }

    juce::String readSettings() const { return settingsFile().loadFileAsString(); }

    static int modeOf (const juce::File& file)
    {
        struct stat info;
        // lstat rather than stat, so a symbolic link reports its own mode instead of its target's.
        // Masking with 0777 keeps the permission bits, and a missing path gives -1.
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }
};

TEST (SettingsStoreLockName, HashesThePathAsTheSharedNameDoes)
{
    // A small hash is written without zero padding, so this name carries only five hex digits.
    EXPECT_EQ (SettingsStore::makeLockName ("abc"), "ambrel-settings-f4046");

    // A long path overflows the 64-bit hash into the negative half: all sixteen digits are written.
    const auto name = SettingsStore::makeLockName ("/home/user/.config/AMBREL/Pimbra/settings.json");
    const auto hex = name.fromFirstOccurrenceOf ("ambrel-settings-", false, false);
    // Precondition check: without a negative hash, this test would not cover the sign case it is
    // meant to cover.
    ASSERT_LT (juce::String ("/home/user/.config/AMBREL/Pimbra/settings.json").hashCode64(), 0);
    EXPECT_EQ (hex, juce::String ("c3f6aaf5e9591449"));
    // No minus sign appears: the negative value is written as its unsigned bit pattern, which
    // fills all sixteen digits.
    EXPECT_TRUE (hex.containsOnly ("0123456789abcdef"));
    // The generated name must also pass the lock's own name check, or the cross-instance lock
    // could not use it.
    EXPECT_TRUE (Pimbra::CrossInstanceLock::isValidLockName (name));
}

TEST_F (SettingsStoreTest, FolderTextsThatDifferOnlyInSeparatorsNameOneFile)
{
    const auto expected = settingsFile();

    // Backslashes, doubled separators, and leading or trailing separators must all collapse to the
    // same settings file and therefore to the same lock name.
    for (const auto* folder : { "AMBREL/Pimbra", "AMBREL\\Pimbra", "/AMBREL//Pimbra/", "\\\\AMBREL\\Pimbra\\" })
    {
        const SettingsStore other (folder);
        EXPECT_EQ (other.getSettingsFile(), expected) << folder;
        EXPECT_EQ (SettingsStore::makeLockName (other.getSettingsFile().getFullPathName()),
                   SettingsStore::makeLockName (expected.getFullPathName()));
    }

    // A folder text with no name segment resolves to a default File; AnEmptyFolderDoesNothing
    // shows such a store refuses to read or write.
    EXPECT_EQ (SettingsStore ("").getSettingsFile(), juce::File());
    EXPECT_EQ (SettingsStore ("//").getSettingsFile(), juce::File());
}

TEST_F (SettingsStoreTest, ReadingWithoutAFileCreatesNothingAndTheFirstChangeWritesThePrivateFile)
{
    // With no file, the default comes back, and the read must not create any folder on the way.
    EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), 1.0);
    EXPECT_FALSE (userFolders.getRoot().getChildFile (".config/AMBREL").exists());

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.25));
    // The store writes its own form, with a blank after each colon and comma, and appends schema 1
    // after the existing keys when the file had none.
    EXPECT_EQ (readSettings(), "{\"ui\": {\"scale\": 1.25}, \"schema\": 1}");
    EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), 1.25);

    // The first write creates the file as owner-only and the two folders it made as owner-only as
    // well.
    EXPECT_EQ (modeOf (settingsFile()), 0600);
    EXPECT_EQ (modeOf (settingsFile().getParentDirectory()), 0700);
    EXPECT_EQ (modeOf (settingsFile().getParentDirectory().getParentDirectory()), 0700);
}

TEST_F (SettingsStoreTest, NumbersAreReadOnlyFromNumericValues)
{
    struct Case
    {
        const char* file;
        double expected;
    };

    // Only JSON numbers are read, including a large integer. A bool, a string holding digits, a
    // section that is no object, a root that is no object, truncated text and an empty file all
    // give the default 1.0.
    const Case cases[] = {
        { "{\"ui\": {\"scale\": 2}}", 2.0 },
        { "{\"ui\": {\"scale\": 1.5}}", 1.5 },
        { "{\"ui\": {\"scale\": 12345678901234}}", 12345678901234.0 },
        { "{\"ui\": {\"scale\": true}}", 1.0 },
        { "{\"ui\": {\"scale\": \"2\"}}", 1.0 },
        { "{\"ui\": 3}", 1.0 },
        { "[1, 2]", 1.0 },
        { "{\"ui\": {\"scale\": 2", 1.0 },
        { "", 1.0 },
    };

    for (const auto& c : cases)
    {
        // Each case rewrites the file under the same store, so a value cached from the previous
        // case would make the next expectation fail.
        writeSettings (c.file);
        EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), c.expected) << c.file;
    }
}

TEST_F (SettingsStoreTest, ASectionThatIsNotAnObjectBecomesOneHoldingOnlyTheNewKey)
{
    // The non-object section "ui" is replaced by an object holding just the new key, while "other"
    // keeps its value and its place.
    writeSettings ("{\"ui\": 3, \"other\": [1, 2]}");
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    EXPECT_EQ (readSettings(), "{\"ui\": {\"scale\": 1.5}, \"other\": [1, 2], \"schema\": 1}");
}

TEST_F (SettingsStoreTest, ACorruptOrNonObjectFileReadsAsEmptyAndIsReplacedByTheNextChange)
{
    // The cases are a root array, a truncated object, a bare string, and bytes that are not UTF-8
    // text.
    for (const auto* content : { "[1, 2, 3]", "{\"ui\": {", "\"text\"", "\xff\xfe{}" })
    {
        writeSettings (content);
        EXPECT_TRUE (store.getSection ("ui").isVoid()) << content;
        // The change starts from an empty root, so the file ends up holding only the new section
        // and schema.
        ASSERT_TRUE (store.setValue ("updates", "latest_version", "1.2.0"));
        EXPECT_EQ (readSettings(), "{\"updates\": {\"latest_version\": \"1.2.0\"}, \"schema\": 1}") << content;
    }
}

TEST_F (SettingsStoreTest, SchemaKeepsItsPlaceAndBecomesOne)
{
    writeSettings ("{\"schema\": 7, \"ui\": {\"scale\": 1.0}}");
    ASSERT_TRUE (store.setValue ("ui", "scale", 2.0));
    // An existing schema key is rewritten in its original first position rather than moved to the
    // end.
    EXPECT_EQ (readSettings(), "{\"schema\": 1, \"ui\": {\"scale\": 2.0}}");
}

TEST_F (SettingsStoreTest, ReplacingASectionDropsItsOldKeysAndLeavesOtherSections)
{
    writeSettings ("{\"ui\": {\"scale\": 1.25}, \"updates\": {\"a\": 1, \"b\": 2}, \"x\": true}");

    // The juce::var takes a reference-counted hold of the new DynamicObject, so the test does not
    // delete it.
    auto* replacement = new juce::DynamicObject();
    replacement->setProperty ("b", 3);
    ASSERT_TRUE (store.replaceSection ("updates", juce::var (replacement)));
    // The old key "a" is gone from "updates", while the other sections and their order are kept.
    EXPECT_EQ (readSettings(), "{\"ui\": {\"scale\": 1.25}, \"updates\": {\"b\": 3}, \"x\": true, \"schema\": 1}");

    const auto before = readSettings();
    // A replacement that is not an object is refused, and the file stays byte for byte as it was.
    EXPECT_FALSE (store.replaceSection ("updates", juce::var (5)));
    EXPECT_EQ (readSettings(), before);
}

TEST_F (SettingsStoreTest, AnUpdateThatReturnsNoObjectWritesNothing)
{
    writeSettings ("{\"telemetry\": {\"telemetry_enabled\": false}}");
    const auto before = readSettings();

    // An updater that returns a void var makes updateSection report false and leaves the file
    // untouched.
    EXPECT_FALSE (store.updateSection ("telemetry", [] (juce::var) { return juce::var(); }));
    EXPECT_EQ (readSettings(), before);

    // The updater receives the stored section as an object and returns it modified. The check
    // below shows both the new key and the existing telemetry_enabled survive.
    EXPECT_TRUE (store.updateSection ("telemetry",
                                      [] (juce::var section)
                                      {
                                          section.getDynamicObject()->setProperty ("last_ping_date", "2026-07-10");
                                          return section;
                                      }));
    EXPECT_EQ (store.getSection ("telemetry").getProperty ("last_ping_date", {}), juce::var ("2026-07-10"));
    EXPECT_EQ (store.getSection ("telemetry").getProperty ("telemetry_enabled", {}), juce::var (false));
}

TEST_F (SettingsStoreTest, LegacyFilesGoAfterASuccessfulSaveOnly)
{
    writeSettings ("{}");
    const auto folder = settingsFile().getParentDirectory();

    for (const auto* name : { "telemetry.json", "update-check.json", "ui_scale.json" })
        folder.getChildFile (name).replaceWithText ("{}");

    // A successful save deletes the three legacy files beside the settings file.
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.0));

    for (const auto* name : { "telemetry.json", "update-check.json", "ui_scale.json" })
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;

    // A settings path that is a folder cannot be replaced: the failed save leaves the legacy file.
    settingsFile().deleteFile();
    // A folder with the settings file's name cannot be replaced, so this save must fail.
    settingsFile().createDirectory();
    folder.getChildFile ("update-check.json").replaceWithText ("{}");
    EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
    // The legacy file survives because deletion follows a successful save only.
    EXPECT_TRUE (folder.getChildFile ("update-check.json").exists());
}

TEST_F (SettingsStoreTest, ASettingsFileThatIsALinkIsNeitherReadNorReplaced)
{
    const auto elsewhere = userFolders.getRoot().getChildFile ("elsewhere.json");
    ASSERT_TRUE (elsewhere.replaceWithText ("{\"ui\": {\"scale\": 3.0}}"));
    settingsFile().getParentDirectory().createDirectory();
    // The settings path becomes a link to a file holding scale 3.0.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()), 0);

    // The link is not followed: the read gives the default 1.0, not 3.0.
    EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), 1.0);
    EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
    // The link's target keeps its content, and the link itself is not swapped for a regular file.
    EXPECT_EQ (elsewhere.loadFileAsString(), "{\"ui\": {\"scale\": 3.0}}");
    EXPECT_TRUE (settingsFile().isSymbolicLink());
}

TEST_F (SettingsStoreTest, AFileThatCannotBeReadIsLeftAsItIsAndEveryChangeIsRefused)
{
    // A valid file over the read limit holds everything the user chose: it must not be rebuilt from nothing.
    const auto largeFile = "{\"ui\": {\"scale\": 1.25}, \"telemetry\": {\"telemetry_enabled\": false}, \"padding\": \""
                           + std::string ((size_t) SettingsStore::maxFileBytes, 'x') + "\"}";

    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::function<bool()> isUntouched;
    };

    // These are three kinds of path the store cannot read: a file over maxFileBytes, a FIFO (whose
    // open for reading would wait for a writer), and a folder.
    const Case cases[] = {
        { "a file over the limit",
          [&] { writeSettings (largeFile); },
          [&] { return settingsFile().loadFileAsString().toStdString() == largeFile; } },
        { "a named pipe",
          [&]
          {
              settingsFile().getParentDirectory().createDirectory();
              ASSERT_EQ (::mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
          },
          [&]
          {
              struct stat info;
              return ::lstat (settingsFile().getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
          } },
        { "a folder",
          [&] { ASSERT_TRUE (settingsFile().createDirectory()); },
          [&] { return settingsFile().isDirectory(); } },
    };

    for (const auto& c : cases)
    {
        // Removing the whole config tree clears what the previous case made, such as the FIFO or
        // the folder, before the next case builds its own.
        userFolders.getRoot().getChildFile (".config/AMBREL").deleteRecursively();
        c.make();

        EXPECT_FALSE (store.readSection ("ui").has_value()) << c.name << ": a failed read is no empty file";
        EXPECT_FALSE (store.setValue ("ui", "scale", 2.0)) << c.name;
        EXPECT_FALSE (store.replaceSection ("updates", juce::var (new juce::DynamicObject()))) << c.name;
        // isUntouched inspects the disk directly, not through the store.
        EXPECT_TRUE (c.isUntouched()) << c.name;
    }

    // A missing file is an empty one, and a corrupt one is replaced as before.
    userFolders.getRoot().getChildFile (".config/AMBREL").deleteRecursively();
    ASSERT_TRUE (store.readSection ("ui").has_value());
    EXPECT_TRUE (store.readSection ("ui")->isVoid());
    writeSettings ("{broken");
    // Unparsable text is not a read failure: the change replaces it, unlike the unreadable cases
    // above.
    EXPECT_TRUE (store.setValue ("ui", "scale", 2.0));
}

/** A settings file of exactly the given size: the user's choices and a padding string. Compact text (no blank
    after a colon or comma) grows when the store writes it back in its own form. */
std::string settingsFileOfSize (juce::int64 size, bool compact)
{
    // The compact head is 68 bytes and the compact tail 13. The spaced form adds a blank after
    // five colons and two commas in the head and one of each in the tail, so 75 and 15.
    const std::string head = compact ? "{\"ui\":{\"scale\":1.25},\"telemetry\":{\"telemetry_enabled\":false},\"pad\":\""
                                     : "{\"ui\": {\"scale\": 1.25}, \"telemetry\": {\"telemetry_enabled\": false}, "
                                       "\"pad\": \"";
    const std::string tail = compact ? "\",\"schema\":1}" : "\", \"schema\": 1}";
    // The size must be at least head plus tail, or the unsigned subtraction wraps. For example, a
    // size of 1000 in compact form gives 1000 - 68 - 13 = 919 padding bytes.
    return head + std::string ((size_t) size - head.size() - tail.size(), 'x') + tail;
}

TEST_F (SettingsStoreTest, AFileAroundTheLimitIsReadAndEveryChangeIsWrittenReadableOrRefused)
{
    constexpr auto limit = SettingsStore::maxFileBytes;

    struct Case
    {
        const char* name;
        std::string file;
        bool isRead;
        bool isChanged;
    };

    // Rewriting compact text in the store's spaced form adds 9 bytes. A compact file at the limit
    // or one byte under is therefore read, but its change is refused. A spaced file at the limit
    // keeps its size, and one byte over is not read at all.
    const Case cases[] = {
        { "compact, at the limit: the rewrite would outgrow it", settingsFileOfSize (limit, true), true, false },
        { "compact, one byte under", settingsFileOfSize (limit - 1, true), true, false },
        { "in the store's form, at the limit: the change keeps the size",
          settingsFileOfSize (limit, false),
          true,
          true },
        { "in the store's form, one byte over", settingsFileOfSize (limit + 1, false), false, false },
        { "small", settingsFileOfSize (1000, true), true, true },
    };

    for (const auto& c : cases)
    {
        writeSettings (c.file);
        // Reading succeeds for any file up to maxFileBytes, whatever its form.
        EXPECT_EQ (store.readSection ("ui").has_value(), c.isRead) << c.name;

        // 1.25 and 1.75 take as many bytes: the change itself adds nothing.
        const auto changed = store.setValue ("ui", "scale", 1.75);
        EXPECT_EQ (changed, c.isChanged) << c.name;

        // Whatever the outcome, the reader takes back what is on disk, or the disk holds what it held.
        if (changed)
        {
            // A successful write stays within the limit and can be read back, with the unchanged
            // telemetry section intact.
            EXPECT_LE (settingsFile().getSize(), limit) << c.name;
            ASSERT_TRUE (store.readSection ("ui").has_value()) << c.name;
            EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 0.0), 1.75) << c.name;
            EXPECT_EQ (store.getSection ("telemetry").getProperty ("telemetry_enabled", {}), juce::var (false));
        }
        else
        {
            // A refused change leaves the original bytes, including compact spacing, untouched.
            EXPECT_TRUE (settingsFile().loadFileAsString().toStdString() == c.file) << c.name << ": file changed";
        }
    }
}

TEST_F (SettingsStoreTest, AWriteTheReaderWouldRefuseIsRefusedWithAReasonAndTheFileUntouched)
{
    writeSettings (settingsFileOfSize (SettingsStore::maxFileBytes, true));
    const auto before = readSettings();

    // readRoot yields the whole parsed root. saveRoot returns a juce::Result whose error message
    // gives the reason for a refusal.
    auto root = store.readRoot();
    ASSERT_TRUE (root.has_value());
    // Saving the root unchanged still grows the compact file by 9 bytes, so the size check refuses
    // it.
    const auto tooLarge = store.saveRoot (*root);
    EXPECT_TRUE (tooLarge.failed());
    EXPECT_TRUE (tooLarge.getErrorMessage().contains ("more than the 1048576 bytes")) << tooLarge.getErrorMessage();
    EXPECT_EQ (readSettings(), before);

    // The reader refuses an object of more than 256 members however small the file: the writer refuses to make
    // one, and the file keeps what it held.
    writeSettings ("{}");
    auto* section = new juce::DynamicObject();

    // 256 members is exactly the count the reader accepts, so this replacement is written.
    for (int i = 0; i < 256; ++i)
        section->setProperty ("key" + juce::String (i), i);

    ASSERT_TRUE (store.replaceSection ("many", juce::var (section)));
    const auto full = readSettings();
    // A 257th key is refused, and the file keeps its 256 members.
    EXPECT_FALSE (store.setValue ("many", "one-more", 1));
    EXPECT_EQ (readSettings(), full);
    ASSERT_TRUE (store.readSection ("many").has_value());
    // Changing an existing key leaves the count at 256, so this change is accepted.
    EXPECT_TRUE (store.setValue ("many", "key0", 7));
    EXPECT_EQ (store.getSection ("many").getProperty ("key0", {}), juce::var (7));

    root = store.readRoot();
    ASSERT_TRUE (root.has_value());
    // The property var shares its DynamicObject with the root, so adding a key here changes the
    // root that saveRoot then refuses.
    root->getProperty ("many", {}).getDynamicObject()->setProperty ("one-more", 1);
    const auto refused = store.saveRoot (*root);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("refuses")) << refused.getErrorMessage();
}

TEST_F (SettingsStoreTest, ValidJsonTheGuardRefusesIsLeftAsItIsWhileTextThatIsNoJsonIsReplaced)
{
    // Everything the user chose sits beside the part the guard refuses.
    const auto withUserChoices = [] (const std::string& extra)
    {
        // The user's sections stay valid while the value under "extra" carries what the guard
        // rejects.
        return "{\"ui\": {\"scale\": 1.5}, \"telemetry\": {\"telemetry_enabled\": false}, "
               "\"updates\": {\"latest_version\": \"1.2.0\"}, \"extra\": "
               + extra + "}";
    };

    std::string manyMembers = "{";

    // Three hundred members exceeds the 256 the reader accepts.
    for (int i = 0; i < 300; ++i)
        manyMembers += (i > 0 ? ", \"k" : "\"k") + std::to_string (i) + "\": " + std::to_string (i);

    manyMembers += "}";

    struct Case
    {
        const char* name;
        std::string file;
        bool isKept;
    };

    // The first five cases are well-formed JSON the guard refuses, and the file is kept as it is.
    // The last two are not JSON at all and are replaced. The 69 brackets sit inside the root
    // object, giving 70 levels.
    const Case cases[] = {
        { "300 members in one object", withUserChoices (manyMembers), true },
        { "the integer 2^64", withUserChoices ("18446744073709551616"), true },
        { "nesting 70 deep", withUserChoices (std::string (69, '[') + std::string (69, ']')), true },
        { "an empty key", withUserChoices ("{\"\": 1}"), true },
        { "an escaped half of a surrogate pair", withUserChoices ("\"\\ud800\""), true },
        { "text after the document", withUserChoices ("1") + " trailing", false },
        { "no JSON at all", "{\"ui\": {\"scale\": 1.5}, oops", false },
    };

    for (const auto& c : cases)
    {
        writeSettings (c.file);

        if (c.isKept)
        {
            // A guard refusal is a failed read, not an empty one, so no change may rebuild the
            // file from nothing.
            EXPECT_FALSE (store.readSection ("telemetry").has_value()) << c.name << ": read as if it were empty";
            EXPECT_FALSE (store.readAll().has_value()) << c.name;
            EXPECT_FALSE (store.setValue ("ui", "scale", 2.0)) << c.name;
            EXPECT_FALSE (store.replaceSection ("updates", juce::var (new juce::DynamicObject()))) << c.name;
            EXPECT_TRUE (readSettings().toStdString() == c.file) << c.name << ": file changed";
        }
        else
        {
            ASSERT_TRUE (store.readSection ("telemetry").has_value()) << c.name;
            EXPECT_TRUE (store.readSection ("telemetry")->isVoid()) << c.name;
            ASSERT_TRUE (store.setValue ("ui", "scale", 2.0)) << c.name;
            // Text that is not JSON is treated as empty, so the new file holds only the changed
            // section and schema.
            EXPECT_EQ (readSettings(), "{\"ui\": {\"scale\": 2.0}, \"schema\": 1}") << c.name;
        }
    }
}

TEST_F (SettingsStoreTest, AMakersFolderThatIsALinkHoldsNoLockFile)
{
    const auto target = userFolders.getRoot().getChildFile ("target");
    ASSERT_TRUE (target.getChildFile ("Pimbra").createDirectory());
    ASSERT_TRUE (target.getChildFile ("Pimbra/settings.json").replaceWithText ("{\"ui\": {\"scale\": 3.0}}"));
    const auto ambrel = userFolders.getRoot().getChildFile (".config/AMBREL");
    ambrel.getParentDirectory().createDirectory();
    // The folder above the settings folder becomes a link to target, which holds its own settings
    // file.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), ambrel.getFullPathName().toRawUTF8()), 0);

    EXPECT_FALSE (store.readSection ("ui").has_value());
    EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
    // No lock file is created in the link's target, and its settings stay as they were.
    EXPECT_EQ (target.findChildFiles (juce::File::findFiles, false, ".*.lock").size(), 0);
    EXPECT_EQ (target.getChildFile ("Pimbra/settings.json").loadFileAsString(), "{\"ui\": {\"scale\": 3.0}}");
}

TEST_F (SettingsStoreTest, TheMessageThreadWaitsForAHeldLockOnceThenOnlyTries)
{
    // The waiting rule under test depends on running on the message thread, so the test asserts it
    // first.
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread()) << "the tests run on the message thread";
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    std::chrono::steady_clock::duration waited {};

    {
        // This holds the store's cross-instance lock as another instance would, until the end of
        // this block.
        const HeldSettingsLock otherInstance (store);
        ASSERT_TRUE (otherInstance.isHeld());

        // A window opening reads several times; together they wait no longer than one read may.
        const auto start = std::chrono::steady_clock::now();

        // All five reads fail while the lock is held, and their combined time is measured.
        for (int read = 0; read < 5; ++read)
            EXPECT_FALSE (store.readSection ("ui").has_value()) << read;

        waited = std::chrono::steady_clock::now() - start;
    }

    EXPECT_LT (waited, std::chrono::milliseconds (1000 + 800));

    // Once the lock is free, the next read succeeds at once.
    ASSERT_TRUE (store.readSection ("ui").has_value());
    EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 0.0), 1.5);
}

TEST_F (SettingsStoreTest, ALinkedSettingsFolderIsReadAndWrittenThroughOnlyWhenOnlyTheUserCanWriteWhereItLeads)
{
    enum class Leads
    {
        toFolder,
        toFile,
        nowhere
    };

    struct Case
    {
        const char* name;
        Leads leads;
        int mode;
        bool ownedByAnotherUser;
        bool followed;
    };

    // The link is followed only when it leads to a folder owned by the user that neither group nor
    // others can write. A file, a dangling link, a wider mode or another owner is refused.
    const Case cases[] = {
        { "an owner-only folder", Leads::toFolder, 0700, false, true },
        { "a folder that others may only read", Leads::toFolder, 0755, false, true },
        { "a folder anyone may write", Leads::toFolder, 0777, false, false },
        { "a folder the group may write", Leads::toFolder, 0770, false, false },
        { "a folder of another user", Leads::toFolder, 0700, true, false },
        { "a file", Leads::toFile, 0600, false, false },
        { "nothing", Leads::nowhere, 0700, false, false },
    };

    const auto stored = juce::String ("{\"ui\": {\"scale\": 1.5}, \"telemetry\": {\"telemetry_enabled\": false}}");
    const auto link = settingsFile().getParentDirectory();
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    int caseIndex = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Only root can change a folder's owner, so this case is skipped for other users.
        if (c.ownedByAnotherUser && ::geteuid() != 0)
        {
            std::cerr << "skipped the case of " << c.name << ": only root can give a folder to another user\n";
            continue;
        }

        // A numbered target is used for each case because earlier targets are not removed.
        const auto target = userFolders.getRoot().getChildFile ("dotfiles-" + juce::String (++caseIndex));
        const auto targetSettings = target.getChildFile ("settings.json");

        if (c.leads == Leads::toFolder)
        {
            ASSERT_TRUE (target.createDirectory().wasOk());
            ASSERT_TRUE (targetSettings.replaceWithText (stored));
            // The mode is set after the settings file is written, so even a folder the owner
            // cannot widen still receives its content.
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) c.mode), 0);

            if (c.ownedByAnotherUser)
            {
                // This gives the folder to a different user and group than the test's.
                ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), 4321, 4321), 0);
            }
        }
        else if (c.leads == Leads::toFile)
        {
            ASSERT_TRUE (target.replaceWithText (stored));
        }

        // The settings folder path itself becomes the link for this case.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        // The log captures what the store and client report during this case.
        CapturedLog log;
        ambrel::TelemetryClient::Config config;
        config.settingsFolder = "AMBREL/Pimbra";
        config.consentVersion = "2026-07-10";
        config.welcomeVersion = "2026-07-10";
        // With the same folder text, the telemetry client shares the settings file and its refusal
        // rules with store.
        ambrel::TelemetryClient telemetry (config);
        const auto welcome = telemetry.readWelcomeState();

        if (c.followed)
        {
            EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 1.0), 1.5);
            ASSERT_TRUE (welcome.has_value());
            // The stored file has no welcome version yet, so the welcome is reported as needed.
            EXPECT_TRUE (welcome->needed);

            // The window's scale and the welcome's choice go where the link leads, and stay there.
            EXPECT_TRUE (store.setValue ("ui", "scale", 2.0));
            telemetry.setTelemetryEnabled (true);
            telemetry.markWelcomeSeen();

            EXPECT_TRUE (link.isSymbolicLink());
            // The file at the link's target is parsed directly, to prove the writes went through
            // the link rather than replacing it.
            const auto written = juce::JSON::parse (targetSettings.loadFileAsString());
            EXPECT_DOUBLE_EQ ((double) written["ui"]["scale"], 2.0);
            EXPECT_EQ (written["telemetry"]["telemetry_enabled"], juce::var (true));
            EXPECT_EQ (written["telemetry"]["welcome_version"], juce::var ("2026-07-10"));
            EXPECT_EQ (modeOf (targetSettings), 0600);
            // The lock file is created inside the folder the link leads to.
            EXPECT_TRUE (target.getChildFile (SettingsStore::lockFileName).existsAsFile());

            // A new client reads back what the first one wrote.
            ambrel::TelemetryClient reopened (config);
            ASSERT_TRUE (reopened.readWelcomeState().has_value());
            EXPECT_FALSE (reopened.readWelcomeState()->needed);
            EXPECT_EQ (reopened.readTelemetryEnabled(), std::optional<bool> (true));
            EXPECT_EQ (log.getLines().size(), 0) << log.getLines().joinIntoString ("\n");
        }
        else
        {
            // Refused both ways: nothing read, so nothing is due, and nothing written.
            EXPECT_FALSE (welcome.has_value());
            EXPECT_FALSE (store.readSection ("ui").has_value());
            EXPECT_FALSE (store.readAll().has_value());
            EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
            telemetry.setTelemetryEnabled (true);
            telemetry.markWelcomeSeen();

            if (c.leads == Leads::toFolder)
            {
                EXPECT_EQ (targetSettings.loadFileAsString(), stored);
                // Exactly one file remains in the target: no lock file or other file was created
                // there.
                EXPECT_EQ (target.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
            }
            else if (c.leads == Leads::toFile)
            {
                EXPECT_EQ (target.loadFileAsString(), stored);
            }
            else
            {
                EXPECT_FALSE (target.exists());
            }

            // Several refused reads and writes produce one warning line, and no other log line.
            EXPECT_EQ (log.countLinesContaining ("neither reads nor saves its settings"), 1)
                << log.getLines().joinIntoString ("\n");
            EXPECT_EQ (log.getLines().size(), 1) << log.getLines().joinIntoString ("\n");
        }

        // The link is removed so the next case can create it again.
        ASSERT_EQ (::unlink (link.getFullPathName().toRawUTF8()), 0);

        // Ownership is given back so the temporary folder can be removed.
        if (c.ownedByAnotherUser)
            ::chown (target.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
    }
}

TEST_F (SettingsStoreTest, AnEmptyFolderDoesNothing)
{
    // An empty folder text yields a store with no file: reads give defaults and changes are
    // refused.
    const SettingsStore none ("");
    EXPECT_TRUE (none.getSection ("ui").isVoid());
    EXPECT_DOUBLE_EQ (none.getDouble ("ui", "scale", 1.5), 1.5);
    EXPECT_FALSE (none.setValue ("ui", "scale", 2.0));
    EXPECT_FALSE (none.replaceSection ("ui", juce::var (new juce::DynamicObject())));
}

TEST_F (SettingsStoreTest, AHeldLockMakesAChangeFailAfterABoundedWait)
{
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.0));
    // This is the same lock name the store derives from its file path, as
    // FolderTextsThatDifferOnlyInSeparatorsNameOneFile checks.
    const auto lockName = SettingsStore::makeLockName (settingsFile().getFullPathName());

    // Another holder (another instance) keeps the file's lock; the change gives up instead of hanging.
    std::atomic<bool> held { false }, release { false };
    std::thread holder (
        [&]
        {
            // The holder thread takes the lock and reports success through held, then keeps it
            // until release is set.
            Pimbra::ScopedCrossInstanceLock lock (lockName, 1000);
            held = lock.isHeld();

            while (! release)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        });

    // The change must start only after the lock is held.
    while (! held)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    bool changed = true;
    // The change runs on its own thread, not the message thread, and join waits for it to give up.
    std::thread writer ([&] { changed = store.setValue ("ui", "scale", 2.0); });
    writer.join();
    // The lock is released only after the writer returned, so the writer saw it held for the whole
    // attempt.
    release = true;
    holder.join();

    EXPECT_FALSE (changed);
    // The refused change left the earlier value on disk.
    EXPECT_DOUBLE_EQ (store.getDouble ("ui", "scale", 0.0), 1.0);
}

TEST_F (SettingsStoreTest, ConcurrentChangesOfDifferentKeysAreAllKept)
{
    std::vector<std::thread> writers;

    for (int t = 0; t < 4; ++t)
        writers.emplace_back (
            [t]
            {
                // Each thread has its own store for the same folder, so the threads contend
                // through the file and its lock, not through shared in-process state.
                const SettingsStore own ("AMBREL/Pimbra");

                for (int i = 0; i < 10; ++i)
                    EXPECT_TRUE (
                        setValueUntilAccepted (own, "section" + juce::String (t), "key" + juce::String (i), i));
            });

    for (auto& writer : writers)
        writer.join();

    // All forty keys must be present: no thread's write overwrote another thread's section.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (store.getSection ("section" + juce::String (t)).getProperty ("key" + juce::String (i), -1),
                       juce::var (i));
}
} // namespace
