/*
 * Tests the size limits DeviceProfileStore keeps. These cover how many note options a row may
 * hold, a per-file byte cap, and per-look caps on total bytes, file count and parsed JSON values.
 * Files left out by a cap or by a parse failure are listed in skippedFiles, in file-name order,
 * each with a reason that describe() turns into text. Saving refuses rows and texts that pass the
 * same caps. Each test runs in a fixture whose profiles folder lies under a temporary user root
 * and is created in SetUp. Helpers write plain text files or profile files padded to an exact byte
 * size.
 */
#include "model/DeviceProfileStore.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
/** A user profile whose BD row offers noteCount options (the other rows one each); labels of labelBytes
    characters when given, else the notes' own names. */
DeviceProfile profileWithRow (const juce::String& id, int noteCount, int labelBytes = 0)
{
    // User profile whose row 0 holds noteCount options and whose other five rows hold one each.
    // Only the first option of each row is marked default.
    DeviceProfile profile;
    profile.id = id;
    profile.name = "Bounds " + id;
    profile.vendor = "Tests";
    profile.builtIn = false;

    // Six rows, 0 to 5. Row 0 is the one the refusal text calls BD.
    for (int row = 0; row < 6; ++row)
    {
        auto& mapping = profile.instruments[row];
        const auto count = row == 0 ? noteCount : 1;

        for (int i = 0; i < count; ++i)
        {
            // With labelBytes, each label is labelBytes copies of one letter, cycling a to z by
            // option index. Otherwise the label is the note's own name. Notes wrap with i % 128,
            // so rows longer than 128 still hold MIDI notes 0 to 127, repeating.
            const auto label = labelBytes > 0 ? std::string ((size_t) labelBytes, (char) ('a' + i % 26))
                                              : DeviceProfile::noteName (i % 128).toStdString();
            mapping.notes.push_back ({ i % 128, label, i == 0 });
        }
    }

    return profile;
}

// Ids of user profiles only, in store order. loadAll also lists the factory set, which these tests
// do not look at.
std::vector<juce::String> userIdsOf (const DeviceProfileStore& store)
{
    std::vector<juce::String> ids;

    for (const auto& profile : store.profiles)
        if (! profile.builtIn)
            ids.push_back (profile.id);

    return ids;
}

class DeviceProfileStoreBoundsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.isAChildOf (userFolders.getRoot())) << "tests must never use the real profiles folder";
        // The folder must exist before files are written. Tests that need an empty folder per case
        // delete it and create it again.
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void writeFile (const juce::String& fileName, const juce::String& text) const
    {
        // Writes with CR LF line ends. An ASSERT inside a void helper returns only from this
        // helper, not from the calling test.
        ASSERT_TRUE (folder.getChildFile (fileName).replaceWithText (text, false, false, "\r\n"));
    }

    /** A file of exactly size bytes holding the profile, padded with spaces after its JSON text. */
    void writePaddedProfile (const juce::String& fileName, const DeviceProfile& profile, juce::int64 size) const
    {
        auto text = profile.toJsonText().toStdString();
        // The padding is size minus the text length, so the text must already fit. For example, a
        // 900-byte text padded to 4096 gets 3196 spaces.
        ASSERT_LE ((juce::int64) text.size(), size);
        text.append ((size_t) (size - (juce::int64) text.size()), ' ');
        // replaceWithData writes the bytes unchanged, so the file on disk has exactly size bytes.
        ASSERT_TRUE (folder.getChildFile (fileName).replaceWithData (text.data(), text.size()));
    }

    TemporaryUserFolders userFolders;
    // Members initialise in declaration order, so this path is resolved after userFolders has
    // redirected the user folders to the temporary root.
    const juce::File folder = DeviceProfileStore::getProfilesFolder();
};
} // namespace

//==============================================================================
// Note options per row: the reader, the writer and the limit agree.

TEST_F (DeviceProfileStoreBoundsTest, RowsUpToTheLimitAreReadAndWrittenAndLongerOnesAreRefusedWithTheReason)
{
    // The cases straddle the limit. Up to and including maxNoteOptions a row loads and saves; one
    // over, and far over, are refused on load and on save.
    const auto limit = InstrumentMapping::maxNoteOptions;

    struct Case
    {
        int notes;
        bool accepted;
    };

    for (const auto& c : { Case { 1, true },
                           Case { limit - 1, true },
                           Case { limit, true },
                           Case { limit + 1, false },
                           Case { 10900, false } })
    {
        SCOPED_TRACE (c.notes);
        // Each case starts from an empty folder, so only its own read.json is seen.
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.createDirectory().wasOk());

        const auto profile = profileWithRow ("rows_" + juce::String (c.notes), c.notes);
        writeFile ("read.json", profile.toJsonText());

        const auto store = DeviceProfileStore::loadAll();

        if (c.accepted)
        {
            // An accepted row loads as the only user profile and causes no skipped file.
            EXPECT_EQ (userIdsOf (store), std::vector<juce::String> { profile.id });
            EXPECT_TRUE (store.skippedFiles.empty());
            // A fresh store saves the same profile, showing the writer accepts what the reader
            // accepts.
            EXPECT_TRUE (DeviceProfileStore::loadAll().saveUserProfile (profile));
        }
        else
        {
            EXPECT_TRUE (userIdsOf (store).empty());
            ASSERT_EQ (store.skippedFiles.size(), 1u);
            // The reason names the file, the row and the count. It states the limit as 128, so
            // this text matches only while maxNoteOptions is 128.
            EXPECT_EQ (store.skippedFiles[0].describe(),
                       "\"read.json\" is refused: row BD has " + juce::String (c.notes)
                           + " note options; a profile row may hold at most 128");

            // A profile that no load would take is not written either.
            auto writer = DeviceProfileStore::loadAll();
            // The save is refused before anything is written, so no file for the id appears.
            EXPECT_FALSE (writer.saveUserProfile (profile));
            EXPECT_FALSE (folder.getChildFile (profile.id + ".json").exists());
        }
    }
}

TEST_F (DeviceProfileStoreBoundsTest, TheLargestProfileOfLongestRowsAndLabelsIsWrittenAndReadBack)
{
    // Every row at the limit, every label 256 bytes (the bridge's own limit for a label).
    auto profile = profileWithRow ("largest", InstrumentMapping::maxNoteOptions, 256);

    // Copies row 0, which holds maxNoteOptions options with 256-byte labels, into all six rows.
    for (auto& [row, mapping] : profile.instruments)
        mapping = profile.instruments[0];

    auto store = DeviceProfileStore::loadAll();
    ASSERT_TRUE (store.saveUserProfile (profile));
    // Even this largest allowed profile stays under half the per-file cap.
    EXPECT_LT (folder.getChildFile ("largest.json").getSize(), DeviceProfileStore::maxProfileFileBytes / 2);

    auto reread = DeviceProfileStore::loadAll();
    ASSERT_EQ (userIdsOf (reread), std::vector<juce::String> { "largest" });
    ASSERT_TRUE (reread.selectProfile ("largest"));
    // The profile read back equals the one saved, so nothing is lost or clamped at these sizes.
    EXPECT_EQ (reread.getActiveProfile(), profile);
}

TEST_F (DeviceProfileStoreBoundsTest, AProfileWhoseTextPassesTheFileCapIsNotWritten)
{
    auto profile = profileWithRow ("huge_labels", 6);
    // A description of maxProfileFileBytes characters alone makes the text longer than the file
    // cap, so the save is refused and no file is made.
    profile.description = juce::String::repeatedString ("d", (int) DeviceProfileStore::maxProfileFileBytes);

    auto store = DeviceProfileStore::loadAll();
    EXPECT_FALSE (store.saveUserProfile (profile));
    EXPECT_FALSE (folder.getChildFile ("huge_labels.json").exists());
}

//==============================================================================
// One look at the folder is bounded as a whole.

TEST_F (DeviceProfileStoreBoundsTest, AFolderReadKeepsWithinItsBoundsInNameOrderAndSaysWhatItLeftOut)
{
    const auto fileCap = DeviceProfileStore::maxProfileFileBytes;
    const auto folderCap = DeviceProfileStore::maxProfileFolderReadBytes;
    const auto maxFiles = DeviceProfileStore::maxProfileFilesPerRead;
    // Expected reasons. The texts state the caps as 1 MiB of bytes and 64 files per look.
    const auto overBudget =
        "was not read: the files read in one look at the profiles folder hold at most 1 MiB together";
    const auto overCount = "was not read: one look at the profiles folder reads at most 64 files";

    struct Shape
    {
        const char* name;
        int files;
        juce::int64 bytesEach;
        int kept; // the first files by name that load
        const char* reasonForTheRest;
    };

    // Four shapes. Twenty files at the file cap keep folderCap / fileCap of them, and the rest
    // pass the byte budget. maxFiles + 16 small files keep maxFiles and skip 16 for the count cap.
    // One file a byte over the file cap keeps none. Four files of a quarter budget each sum to the
    // budget exactly, so all load and nothing is skipped.
    for (const auto& shape : {
             Shape { "twenty files at the file cap", 20, fileCap, (int) (folderCap / fileCap), overBudget },
             Shape { "many small files", maxFiles + 16, 4096, maxFiles, overCount },
             Shape { "one file over the file cap", 1, fileCap + 1, 0, "is larger than 1 MiB" },
             Shape { "files that fill the budget exactly", 4, folderCap / 4, 4, "" },
         })
    {
        SCOPED_TRACE (shape.name);
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.createDirectory().wasOk());

        for (int i = 0; i < shape.files; ++i)
        {
            // Ids are zero-padded to three digits (p000, p001, …), so file-name order and numeric
            // order agree.
            const auto id = "p" + juce::String (i).paddedLeft ('0', 3);
            // Each file holds the same small four-option profile padded to bytesEach, so size
            // alone decides what is kept.
            writePaddedProfile (id + ".json", profileWithRow (id, 4), shape.bytesEach);
        }

        const auto store = DeviceProfileStore::loadAll();
        const auto ids = userIdsOf (store);
        ASSERT_EQ ((int) ids.size(), shape.kept);

        // Profiles sort by name, which follows the file names here.
        for (int i = 0; i < shape.kept; ++i)
            EXPECT_EQ (ids[(size_t) i], "p" + juce::String (i).paddedLeft ('0', 3));

        // Every file after the kept ones is skipped. The skipped files follow in name order,
        // starting at index kept.
        ASSERT_EQ ((int) store.skippedFiles.size(), shape.files - shape.kept);

        for (size_t i = 0; i < store.skippedFiles.size(); ++i)
        {
            EXPECT_EQ (store.skippedFiles[i].fileName,
                       "p" + juce::String ((int) i + shape.kept).paddedLeft ('0', 3) + ".json");
            // In the exact-budget shape skippedFiles is empty, so its empty reason is never
            // compared.
            EXPECT_EQ (store.skippedFiles[i].reason, shape.reasonForTheRest);
        }
    }
}

TEST_F (DeviceProfileStoreBoundsTest, AFileLeftOutForTheBudgetIsTakenInOnceAnEarlierFileShrinks)
{
    // a and c are half the budget each and b a quarter. a plus b is three quarters; adding c would
    // pass the budget, so c is left out.
    const auto half = DeviceProfileStore::maxProfileFolderReadBytes / 2;
    writePaddedProfile ("a.json", profileWithRow ("a", 1), half);
    writePaddedProfile ("b.json", profileWithRow ("b", 1), half / 2);
    writePaddedProfile ("c.json", profileWithRow ("c", 1), half);

    const auto before = DeviceProfileStore::loadAll();
    EXPECT_EQ (userIdsOf (before), (std::vector<juce::String> { "a", "b" }));
    ASSERT_EQ (before.skippedFiles.size(), 1u);
    EXPECT_EQ (before.skippedFiles[0].fileName, "c.json");

    // Shrinking a to 4096 bytes changes the fingerprint, which is how a change is noticed. The new
    // total, 4096 plus three quarters of the budget, fits, so c loads.
    writePaddedProfile ("a.json", profileWithRow ("a", 1), 4096);
    EXPECT_NE (DeviceProfileStore::computeFolderFingerprint(), before.folderFingerprint);

    const auto after = DeviceProfileStore::loadAll();
    EXPECT_EQ (userIdsOf (after), (std::vector<juce::String> { "a", "b", "c" }));
    EXPECT_TRUE (after.skippedFiles.empty());
}

TEST_F (DeviceProfileStoreBoundsTest, UnusableFilesAreListedWithTheirReason)
{
    // Four files unusable for different reasons, beside one valid file.
    writeFile ("empty.json", {});
    writeFile ("half.json", "{ \"id\": \"half\", \"name\": \"Ha");
    writeFile ("noid.json", "{ \"name\": \"No Id\" }");
    // An id that belongs to a factory profile is refused, even in a file with no other fields.
    writeFile ("factory.json", "{ \"id\": \"gm_standard\" }");
    writeFile ("good.json", profileWithRow ("good", 2).toJsonText());

    const auto store = DeviceProfileStore::loadAll();
    EXPECT_EQ (userIdsOf (store), std::vector<juce::String> { "good" });

    juce::StringArray described;

    for (const auto& skipped : store.skippedFiles)
        described.add (skipped.describe());

    // Descriptions come in file-name order: empty, factory, half, noid. describeNotices returns
    // exactly these texts.
    ASSERT_EQ (described.size(), 4);
    EXPECT_EQ (described[0], "\"empty.json\" is empty");
    EXPECT_EQ (described[1], "\"factory.json\" uses the factory profile id \"gm_standard\"");
    EXPECT_TRUE (described[2].startsWith ("\"half.json\" is not valid JSON (")) << described[2];
    EXPECT_EQ (described[3], "\"noid.json\" holds no profile id");
    EXPECT_EQ (store.describeNotices(), described);
}

TEST_F (DeviceProfileStoreBoundsTest, FilesBeyondTheValuesOfOneLookAreNotParsed)
{
    // Four files of a quarter of the values each, less room for the profile's own: the fifth does not fit.
    const auto padValues = DeviceProfileStore::maxProfileFolderReadValues / 4 - 64;

    for (int i = 0; i < 5; ++i)
    {
        auto json = profileWithRow ("v" + juce::String (i), 1).toJson();
        juce::Array<juce::var> padding;
        padding.resize (padValues);
        padding.fill (0);
        json.getDynamicObject()->setProperty ("padding", padding);
        // Written with the library's JSON writer rather than toJsonText, since the padding
        // property is not part of a profile.
        writeFile ("v" + juce::String (i) + ".json", juce::JSON::toString (json, true));
    }

    const auto store = DeviceProfileStore::loadAll();
    EXPECT_EQ (userIdsOf (store), (std::vector<juce::String> { "v0", "v1", "v2", "v3" }));
    ASSERT_EQ (store.skippedFiles.size(), 1u);
    EXPECT_EQ (store.skippedFiles[0].describe(),
               "\"v4.json\" was not read: the files read in one look at the profiles folder hold at most 65536 JSON "
               "values together");
}
