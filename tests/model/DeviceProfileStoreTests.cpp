/*
 * Tests DeviceProfileStore against a temporary profiles folder. loadAll builds the factory set
 * plus usable user files, ordered by profileOrder, together with a fingerprint of the folder.
 * saveUserProfile and deleteUserProfile write or remove files; an expected revision can be passed
 * and an out-of-date one is reported as a conflict. Selection, channel and note-option queries
 * work on the loaded list. Saves can fail with lockBusyReason while another store holds the lock,
 * so the threaded tests retry that case. Other tests cover links that must not be written through
 * and a user folder that is not absolute. The fixture checks that the folder lies under the
 * temporary user root before each test.
 */
#include "model/AtomicFileWriter.h"
#include "model/CrossInstanceLock.h"
#include "model/DeviceProfileStore.h"
#include "model/InstrumentTables.h"
#include "support/TemporaryFolder.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
// Fingerprint of an existing but empty profiles folder. A missing folder reports "missing"
// instead.
const char* const emptyFolderFingerprint = "14650fb0739d0383";

// Factory ids in the order loadAll lists them with no user files. gm_standard and multi_channel
// come first; the rest follow by name ignoring case, as the mixing test shows.
const std::vector<juce::String> factoryOrder { "gm_standard",
                                               "multi_channel",
                                               "atlas_2",
                                               "playbeat",
                                               "baby_audio_tekno",
                                               "cherry_audio_kr55c",
                                               "boom_chick",
                                               "elektron",
                                               "gforce_dmx",
                                               "myth_rhythm",
                                               "tr8s",
                                               "microtonic",
                                               "drumcomputer",
                                               "uvi_beatbox",
                                               "uvi_falcon_drums",
                                               "triaz",
                                               "xo" };

// Ids of every profile, factory and user, in store order.
std::vector<juce::String> idsOf (const DeviceProfileStore& store)
{
    std::vector<juce::String> ids;

    for (const auto& profile : store.profiles)
        ids.push_back (profile.id);

    return ids;
}

// Ids of user profiles only, in store order.
std::vector<juce::String> userIdsOf (const DeviceProfileStore& store)
{
    std::vector<juce::String> ids;

    for (const auto& profile : store.profiles)
        if (! profile.builtIn)
            ids.push_back (profile.id);

    return ids;
}

// First profile with the id in store order, or nullptr. With duplicate ids this is the one
// profileOrder puts first.
const DeviceProfile* findProfile (const DeviceProfileStore& store, const juce::String& id)
{
    for (const auto& profile : store.profiles)
        if (profile.id == id)
            return &profile;

    return nullptr;
}

// User profile mapping all six rows. Each row has one default option at kickNote + row, labelled
// by row number, on channel row + 1. kickNote lets two profiles differ only in their notes.
DeviceProfile userProfile (const juce::String& id, const juce::String& name, int kickNote = 36)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = name;
    profile.vendor = "Tests";
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
        profile.instruments[row] = { { { kickNote + row, "Note " + std::to_string (row), true } }, 0, row + 1 };

    return profile;
}

class DeviceProfileStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.isAChildOf (userFolders.getRoot())) << "tests must never use the real profiles folder";
    }

    void makeFolder() const { ASSERT_TRUE (folder.createDirectory().wasOk()); }

    // Creates the folder first, so single-file tests need no makeFolder call. Write failures are
    // EXPECTs, so the test carries on.
    juce::File writeFile (const juce::String& fileName, const juce::String& text) const
    {
        folder.createDirectory();
        const auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    juce::File writeProfileFile (const juce::String& fileName, const DeviceProfile& profile) const
    {
        return writeFile (fileName, profile.toJsonText());
    }

    juce::File makeLink (const juce::String& linkName, const juce::File& target) const
    {
        const auto link = folder.getChildFile (linkName);
        // POSIX symlink returns 0 on success. The check is an EXPECT, so the link is still
        // returned for the test to use.
        EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        return link;
    }

    // Names of every entry in the profiles folder, used to check that no temporary or stray file
    // is left.
    juce::StringArray folderEntries() const { return listFolderEntries (folder); }

    TemporaryUserFolders userFolders;
    // Resolved after userFolders by declaration order, so it points into the temporary user
    // folder.
    const juce::File folder = DeviceProfileStore::getProfilesFolder();
};
} // namespace

//==============================================================================
TEST_F (DeviceProfileStoreTest, ProfilesFolderIsInTheUsersAmbrelFolder)
{
    // The profiles folder is a fixed subpath of the user application data folder, which the
    // fixture has redirected to its temporary root.
    EXPECT_EQ (folder,
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile ("AMBREL/Pimbra/profiles"));
}

TEST_F (DeviceProfileStoreTest, WithoutAFolderHoldsTheFactorySetInOrder)
{
    // With no folder, loadAll returns only the factory profiles and selects gm_standard. Both the
    // store and a direct computeFolderFingerprint call report "missing".
    const auto store = DeviceProfileStore::loadAll();

    EXPECT_EQ (idsOf (store), factoryOrder);
    EXPECT_EQ (store.selectedId, "gm_standard");
    EXPECT_EQ (store.folderFingerprint, "missing");
    EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), "missing");

    for (const auto& profile : store.profiles)
    {
        // Every factory profile is built in, has a description and has no file name.
        EXPECT_TRUE (profile.builtIn) << profile.id;
        EXPECT_TRUE (profile.description.isNotEmpty()) << profile.id;
        EXPECT_TRUE (profile.fileName.isEmpty()) << profile.id;
    }

    // Creating the empty folder changes the fingerprint from "missing" to the empty-folder value.
    makeFolder();
    EXPECT_EQ (DeviceProfileStore::loadAll().folderFingerprint, emptyFolderFingerprint);
}

TEST_F (DeviceProfileStoreTest, FactorySetHasItsFixedIdsNamesNotesAndChannels)
{
    // Expected values per factory id: the default note and the option count of each of the six
    // rows, and each row's channel.
    const struct
    {
        const char* id;
        const char* name;
        const char* vendor;
        std::array<int, 6> defaultNotes, optionCounts, channels;
    } table[] = {
        { "gm_standard",
          "General MIDI",
          "Standard",
          { 36, 38, 43, 37, 42, 46 },
          { 2, 3, 6, 6, 2, 2 },
          { 1, 1, 1, 1, 1, 1 } },
        { "multi_channel",
          "Generic Multi-Channel (Ch 1-6)",
          "Standard",
          { 60, 60, 60, 60, 60, 60 },
          { 1, 1, 1, 1, 1, 1 },
          { 1, 2, 3, 4, 5, 6 } },
        { "tr8s", "Roland TR-8S", "Roland", { 36, 38, 43, 37, 42, 46 }, { 2, 2, 6, 8, 2, 2 }, { 1, 1, 1, 1, 1, 1 } },
        { "boom_chick",
          "Cre8audio Boom Chick",
          "Cre8audio",
          { 36, 38, 43, 48, 42, 46 },
          { 2, 2, 4, 4, 2, 2 },
          { 1, 1, 1, 1, 1, 1 } },
        { "uvi_beatbox",
          "UVI BeatBox Anthology",
          "UVI",
          { 36, 38, 43, 49, 42, 46 },
          { 2, 3, 4, 4, 2, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "playbeat",
          "Audiomodern Playbeat 4",
          "Audiomodern",
          { 36, 37, 38, 39, 40, 41 },
          { 2, 2, 2, 2, 2, 2 },
          { 1, 1, 1, 1, 1, 1 } },
        { "atlas_2",
          "Algonaut Atlas 2",
          "Algonaut",
          { 36, 37, 38, 39, 40, 41 },
          { 1, 1, 1, 1, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "xo", "XLN Audio XO", "XLN Audio", { 36, 37, 38, 39, 40, 41 }, { 1, 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1, 1 } },
        { "drumcomputer",
          "Sugar Bytes DrumComputer",
          "Sugar Bytes",
          { 24, 25, 26, 27, 28, 29 },
          { 1, 1, 1, 1, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "triaz",
          "Wave Alchemy Triaz",
          "Wave Alchemy",
          { 36, 37, 38, 39, 40, 41 },
          { 1, 1, 1, 1, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "gforce_dmx",
          "GForce Oberheim DMX",
          "GForce Software",
          { 36, 38, 41, 49, 42, 46 },
          { 1, 2, 3, 3, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "elektron",
          "Elektron Digitakt / Syntakt",
          "Elektron",
          { 60, 60, 60, 60, 60, 60 },
          { 1, 1, 1, 1, 1, 1 },
          { 1, 2, 3, 4, 5, 6 } },
        { "uvi_falcon_drums",
          "UVI Falcon Modular Drums",
          "UVI",
          { 36, 38, 39, 49, 42, 44 },
          { 1, 2, 1, 3, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "microtonic",
          "Sonic Charge Microtonic",
          "Sonic Charge",
          { 36, 37, 38, 39, 41, 43 },
          { 1, 1, 1, 2, 2, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "myth_rhythm",
          "Oceanswift Myth Rhythm",
          "Oceanswift",
          { 60, 61, 62, 63, 64, 65 },
          { 16, 16, 16, 16, 16, 16 },
          { 1, 1, 1, 1, 1, 1 } },
        { "baby_audio_tekno",
          "Baby Audio Tekno",
          "Baby Audio",
          { 36, 38, 43, 46, 40, 42 },
          { 2, 3, 4, 6, 2, 1 },
          { 1, 1, 1, 1, 1, 1 } },
        { "cherry_audio_kr55c",
          "Cherry Audio KR-55C",
          "Cherry Audio",
          { 36, 38, 43, 37, 42, 44 },
          { 1, 1, 4, 4, 1, 1 },
          { 1, 1, 1, 1, 1, 1 } },
    };

    const auto store = DeviceProfileStore::loadAll();

    for (const auto& expected : table)
    {
        // Looked up by id, so the table may list profiles in any order.
        const auto* profile = findProfile (store, expected.id);
        ASSERT_NE (profile, nullptr) << expected.id;
        EXPECT_EQ (profile->name, expected.name);
        EXPECT_EQ (profile->vendor, expected.vendor);
        ASSERT_EQ (profile->instruments.size(), 6u) << expected.id;

        for (int row = 0; row < 6; ++row)
        {
            const auto& mapping = profile->instruments.at (row);
            const auto* defaultOption = mapping.findDefaultOption();
            // Every row must have a default option. Its note, the row's option count and its
            // channel must match the table, and every option needs a MIDI note and a non-empty
            // label.
            ASSERT_NE (defaultOption, nullptr) << expected.id << " row " << row;
            EXPECT_EQ (defaultOption->note, expected.defaultNotes[(size_t) row]) << expected.id << " row " << row;
            EXPECT_EQ ((int) mapping.notes.size(), expected.optionCounts[(size_t) row])
                << expected.id << " row " << row;
            EXPECT_EQ (mapping.channel, expected.channels[(size_t) row]) << expected.id << " row " << row;

            for (const auto& option : mapping.notes)
            {
                EXPECT_TRUE (option.hasMidiNote()) << expected.id;
                EXPECT_FALSE (option.label.empty()) << expected.id;
            }
        }
    }
}

TEST_F (DeviceProfileStoreTest, StandardProfilesAreWrittenOutInFull)
{
    const auto store = DeviceProfileStore::loadAll();
    const auto& gm = *findProfile (store, "gm_standard");

    // The description holds an em dash, built from its UTF-8 bytes so the source stays ASCII.
    EXPECT_EQ (gm.description, juce::String::fromUTF8 ("GM Drum Map \xe2\x80\x94 default mapping"));

    for (int row = 0; row < 6; ++row)
    {
        // The GM profile's rows equal the shared instrument option tables exactly, with option 0
        // as default.
        EXPECT_EQ (gm.instruments.at (row).notes, Pimbra::instrumentNoteOptions.at (row)) << row;
        EXPECT_EQ (gm.instruments.at (row).defaultIndex, 0);
    }

    const auto& multi = *findProfile (store, "multi_channel");
    EXPECT_EQ (multi.description, "Each instrument triggers C3 (60) on a separate MIDI channel (1-6)");

    for (int row = 0; row < 6; ++row)
    {
        // Each multi-channel row has one default option, note 60, labelled Ch 1 to Ch 6, on
        // channel row + 1.
        const NoteOption expected { 60, "Ch " + std::to_string (row + 1), true };
        EXPECT_EQ (multi.instruments.at (row).notes, std::vector<NoteOption> { expected });
        EXPECT_EQ (multi.instruments.at (row).channel, row + 1);
    }

    const auto& myth = *findProfile (store, "myth_rhythm");

    for (int row = 0; row < 6; ++row)
    {
        // Row r defaults to option r. Only row 0 marks its first option (Cell 1, note 60) as
        // default, and the last option (Cell 16, note 75) is never default.
        EXPECT_EQ (myth.instruments.at (row).defaultIndex, row);
        EXPECT_EQ (myth.instruments.at (row).notes.front(), (NoteOption { 60, "Cell 1", row == 0 }));
        EXPECT_EQ (myth.instruments.at (row).notes.back(), (NoteOption { 75, "Cell 16", false }));
    }
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, LoadingKeepsUsableUserFilesOnly)
{
    // Usable files: the id comes from the content, so foo.json yields id bar.
    writeProfileFile ("good.json", userProfile ("good", "Good"));
    writeProfileFile ("foo.json", userProfile ("bar", "Named Differently"));
    // An id with a space still loads, although saving refuses such an id.
    writeProfileFile ("spaced.json", userProfile ("has space", "Spaced"));
    // A UTF-8 byte-order mark before the text is skipped on load.
    writeFile ("bom.json", juce::String::fromUTF8 ("\xef\xbb\xbf") + userProfile ("bom", "Bom").toJsonText());

    // Files that loading ignores.
    writeProfileFile (".hidden.json", userProfile ("hidden", "Hidden"));
    // Hidden names and temporary names are ignored, and so is a .txt file.
    writeProfileFile (".good.json.tmp-1234", userProfile ("temporary", "Temporary"));
    writeProfileFile ("notes.txt", userProfile ("text", "Text"));
    // A user file that reuses a factory id is dropped, and the factory profile keeps the id.
    writeProfileFile ("factory.json", userProfile ("tr8s", "Fake TR-8S"));
    writeFile ("empty.json", {});
    writeFile ("broken.json", "{ \"id\": ");
    writeFile ("array.json", "[ { \"id\": \"array\" } ]");
    writeFile ("noid.json", "{ \"name\": \"No Id\" }");
    // Raw bytes rather than text: a file of only a byte-order mark, and one with an invalid UTF-8
    // byte followed by 100000 open brackets.
    for (const auto& [name, bytes] :
         { std::pair<const char*, std::string> { "bomonly.json", "\xef\xbb\xbf" },
           { "invalid.json", "{ \"id\": \"bad\xff\", \"x\": " + std::string (100000, '[') } })
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());

    // A 100-deep nest of arrays beside an id is not loaded either.
    writeFile ("deep.json",
               "{ \"id\": \"deep\", \"x\": " + juce::String::repeatedString ("[", 100)
                   + juce::String::repeatedString ("]", 100) + " }");
    // Files inside a subfolder are not read.
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/inner.json").replaceWithText (userProfile ("inner", "Inner").toJsonText());
    // A link named .json pointing at a profile elsewhere is not followed.
    makeLink ("linked.json", writeProfileFile ("outside.txt", userProfile ("linked", "Linked")));

    // Drops the closing brace, adds a pad property of 4194304 characters and closes again, making
    // a file far past the per-file cap.
    juce::String huge = userProfile ("huge", "Huge").toJsonText().dropLastCharacters (1);
    huge << ", \"pad\": \"" << juce::String::repeatedString ("x", 4194304) << "\" }";
    writeFile ("huge.json", huge);

    const auto store = DeviceProfileStore::loadAll();
    auto ids = userIdsOf (store);
    std::sort (ids.begin(), ids.end());
    // Sorted here because this test is about which files load, not their order.
    EXPECT_EQ (ids, (std::vector<juce::String> { "bar", "bom", "good", "has space" }));

    const auto* bar = findProfile (store, "bar");
    EXPECT_FALSE (bar->builtIn);
    EXPECT_EQ (bar->fileName, "foo.json");
    EXPECT_TRUE (findProfile (store, "tr8s")->builtIn) << "factory ids win";
    // The factory set plus exactly these four user profiles. The fake tr8s adds nothing.
    EXPECT_EQ (store.profiles.size(), factoryOrder.size() + 4);
}

TEST_F (DeviceProfileStoreTest, ALinkedProfilesFolderIsReadButNeverWrittenThrough)
{
    const auto realFolder = userFolders.getRoot().getChildFile ("real-profiles");
    ASSERT_TRUE (realFolder.createDirectory().wasOk());
    const auto profile = userProfile ("p", "P");
    realFolder.getChildFile ("p.json").replaceWithText (profile.toJsonText());
    ASSERT_TRUE (folder.getParentDirectory().createDirectory().wasOk());
    // The profiles folder itself is a link to a folder elsewhere, and loading reads through it.
    ASSERT_EQ (::symlink (realFolder.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);

    const auto store = DeviceProfileStore::loadAll();
    EXPECT_EQ (userIdsOf (store), (std::vector<juce::String> { "p" }));
    EXPECT_NE (store.folderFingerprint, "missing");
    // Revision checks also read through the folder link.
    EXPECT_TRUE (DeviceProfileStore::fileMatchesRevision ("p", profile.computeRevision()));

    // A change behind the link is noticed like one in a plain folder.
    realFolder.getChildFile ("q.json").replaceWithText (userProfile ("q", "Q").toJsonText());
    // Adding a file behind the link changes the fingerprint.
    EXPECT_NE (DeviceProfileStore::computeFolderFingerprint(), store.folderFingerprint);

    auto writer = DeviceProfileStore::loadAll();
    bool conflict = true;
    // Every write through the linked folder is refused: a new profile, a change to an existing one
    // with the right revision, and a delete.
    EXPECT_FALSE (writer.saveUserProfile (userProfile ("r", "R")));
    EXPECT_FALSE (writer.saveUserProfile (userProfile ("p", "Changed"), profile.computeRevision(), &conflict));
    EXPECT_FALSE (conflict) << "a refused folder is no revision conflict";
    EXPECT_FALSE (writer.deleteUserProfile ("p"));
    EXPECT_FALSE (realFolder.getChildFile ("r.json").exists());
    EXPECT_TRUE (realFolder.getChildFile ("p.json").existsAsFile());
    // The real file still holds the original name P.
    EXPECT_EQ (DeviceProfile::fromJson (juce::JSON::parse (realFolder.getChildFile ("p.json"))).name, "P");
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, OrderMixesFactoryAndUserProfilesByName)
{
    writeProfileFile ("a.json", userProfile ("u_aardvark", "aardvark"));
    writeProfileFile ("b.json", userProfile ("u_middle", "MIDDLE kit"));
    writeProfileFile ("c.json", userProfile ("u_zebra", "Zebra"));
    writeProfileFile ("d.json", userProfile ("u_general", "General MIDI"));

    const auto ids = idsOf (DeviceProfileStore::loadAll());
    // gm_standard and multi_channel lead. Every other profile follows by name, ignoring case:
    // aardvark sorts before the first factory name, and Zebra after the last. The user copy named
    // General MIDI sorts among the factory names by its name, not next to gm_standard.
    const std::vector<juce::String> expected {
        "gm_standard",      "multi_channel",      "u_aardvark",       "atlas_2",  "playbeat",
        "baby_audio_tekno", "cherry_audio_kr55c", "boom_chick",       "elektron", "u_general",
        "gforce_dmx",       "u_middle",           "myth_rhythm",      "tr8s",     "microtonic",
        "drumcomputer",     "uvi_beatbox",        "uvi_falcon_drums", "triaz",    "xo",
        "u_zebra"
    };
    EXPECT_EQ (ids, expected);
}

TEST_F (DeviceProfileStoreTest, DuplicateIdsAreOrderedByNameThenFileName)
{
    // Four files claim id dup. m.json, named Another, comes first by name; the three named Same
    // follow by file name: a, dup, z.
    writeProfileFile ("z.json", userProfile ("dup", "Same"));
    writeProfileFile ("a.json", userProfile ("dup", "Same"));
    writeProfileFile ("m.json", userProfile ("dup", "Another"));
    writeProfileFile ("dup.json", userProfile ("dup", "Same"));

    auto store = DeviceProfileStore::loadAll();
    std::vector<juce::String> files;

    for (const auto& profile : store.profiles)
        if (profile.id == "dup")
            files.push_back (profile.fileName);

    EXPECT_EQ (files, (std::vector<juce::String> { "m.json", "a.json", "dup.json", "z.json" }));

    ASSERT_TRUE (store.selectProfile ("dup"));
    EXPECT_EQ (store.getActiveProfile().fileName, "m.json") << "the first in order is the active one";
}

TEST_F (DeviceProfileStoreTest, ProfileOrderIsAStrictWeakOrdering)
{
    std::vector<DeviceProfile> sample;

    // A sample with ties on id and name, names differing only in case, an empty name and an exact
    // duplicate.
    for (const auto& [id, name, file] : std::vector<std::array<const char*, 3>> { { "gm_standard", "General MIDI", "" },
                                                                                  { "multi_channel", "Generic", "" },
                                                                                  { "dup", "b", "1.json" },
                                                                                  { "dup", "B", "2.json" },
                                                                                  { "dup", "a", "3.json" },
                                                                                  { "other", "b", "4.json" },
                                                                                  { "x", "", "5.json" },
                                                                                  { "dup", "b", "1.json" } })
    {
        auto profile = userProfile (id, name);
        profile.fileName = file;
        sample.push_back (profile);
    }

    // profileOrder used as a plain comparison function, the way std::sort would call it.
    const auto less = DeviceProfileStore::profileOrder;
    const auto equivalent = [&] (const DeviceProfile& a, const DeviceProfile& b)
    { return ! less (a, b) && ! less (b, a); };

    // Checks irreflexivity, asymmetry, transitivity of less and transitivity of equivalence over
    // every pair and triple of the sample.
    for (const auto& a : sample)
    {
        EXPECT_FALSE (less (a, a));

        for (const auto& b : sample)
        {
            EXPECT_FALSE (less (a, b) && less (b, a));

            for (const auto& c : sample)
            {
                if (less (a, b) && less (b, c))
                {
                    EXPECT_TRUE (less (a, c));
                }

                if (equivalent (a, b) && equivalent (b, c))
                {
                    EXPECT_TRUE (equivalent (a, c));
                }
            }
        }
    }
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, FingerprintHashesNamesAndContentOfVisibleJsonFiles)
{
    // Only visible .json regular files count: the empty b.json and a.json. The hidden file, the
    // temporary, the text file, the folder named sub.json and the link l.json do not.
    writeFile ("b.json", {});
    writeFile ("a.json", "{}");
    writeFile (".c.json", "hidden");
    writeFile (".a.json.tmp-99", "temporary");
    writeFile ("readme.txt", "not a profile");
    folder.getChildFile ("sub.json").createDirectory();
    makeLink ("l.json", folder.getChildFile ("a.json"));

    // FNV-1a over "a.json\0{}" then "b.json\0" (names in character-code order), worked out independently.
    EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), "e223c237d99c7b0");

    // Removing a hidden file must leave the value as it was.
    folder.getChildFile (".c.json").deleteFile();
    EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), "e223c237d99c7b0") << "hidden files never count";
}

TEST_F (DeviceProfileStoreTest, FingerprintCoversTheNameButNotTheContentOfOversizedFiles)
{
    // One character over the file cap, so this file's content is not hashed.
    const auto big = juce::String::repeatedString ("x", (int) DeviceProfileStore::maxProfileFileBytes + 1);
    writeFile ("big.json", big);
    const auto first = DeviceProfileStore::computeFolderFingerprint();
    EXPECT_NE (first, emptyFolderFingerprint);

    // Changing one byte of the oversized file keeps the fingerprint, because only its name
    // counted.
    writeFile ("big.json", big.replaceSection (0, 1, "y"));
    EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), first);

    // Shrinking the file under the cap brings its content into the hash, so the value changes.
    writeFile ("big.json", "small");
    EXPECT_NE (DeviceProfileStore::computeFolderFingerprint(), first);
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, SavingWritesTheTextFormAndUpdatesTheStore)
{
    auto store = DeviceProfileStore::loadAll();
    // Selecting tr8s first shows that saving another profile keeps the selection.
    ASSERT_TRUE (store.selectProfile ("tr8s"));

    auto profile = userProfile ("mine", "Aaa First");
    profile.builtIn = true; // the store makes every saved profile a user profile
    bool conflict = true;
    // An empty expected revision skips the revision check. The save resets conflict to false.
    ASSERT_TRUE (store.saveUserProfile (profile, {}, &conflict));
    EXPECT_FALSE (conflict);

    const auto file = folder.getChildFile ("mine.json");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto expectedText = profile.toJsonText();
    // The file holds toJsonText byte for byte.
    EXPECT_EQ (bytes, juce::MemoryBlock (expectedText.toRawUTF8(), expectedText.getNumBytesAsUTF8()));
    EXPECT_TRUE (expectedText.contains ("\r\n"));
    EXPECT_FALSE (expectedText.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    // Index 2: after gm_standard and multi_channel, since Aaa First sorts before every other name.
    EXPECT_EQ (store.profiles[2].id, "mine") << "sorted into place";
    EXPECT_FALSE (store.profiles[2].builtIn);
    EXPECT_EQ (store.profiles[2].fileName, "mine.json");
    EXPECT_EQ (store.selectedId, "tr8s");
    // The save refreshes the store's fingerprint, so it matches the folder as it now is.
    EXPECT_EQ (store.folderFingerprint, DeviceProfileStore::computeFolderFingerprint());
    EXPECT_EQ (folderEntries(), juce::StringArray ("mine.json")) << "no temporary file is left behind";

    // Saving again over the same id replaces the file and the entry; a renamed profile moves.
    profile.name = "Zzz Last";
    // Zzz Last sorts after every other name, so the entry moves to the end.
    ASSERT_TRUE (store.saveUserProfile (profile));
    EXPECT_EQ (store.profiles.back().id, "mine");
    // Still one user profile: the entry was replaced, not added.
    EXPECT_EQ (userIdsOf (store).size(), 1u);
    EXPECT_EQ (DeviceProfileStore::loadAll().profiles.back().name, "Zzz Last");
}

TEST_F (DeviceProfileStoreTest, SavingRefusesAFactoryProfilesNameAndSaysWhy)
{
    makeFolder();
    auto store = DeviceProfileStore::loadAll();
    const auto before = idsOf (store);

    // Names are compared as a reader sees them: any run of white space (any of Unicode's) is one space, the ends
    // and the case of the letters do not count.
    for (const auto* name : { "General MIDI",
                              "general midi",
                              "  GENERAL MIDI ",
                              "Roland TR-8S",
                              "General  MIDI",
                              "General\xc2\xa0MIDI", // U+00A0
                              "General\xe3\x80\x80MIDI", // U+3000
                              "\xe2\x80\x83General \t\xe2\x80\xaf MIDI\xe2\x80\xa8", // U+2003, U+202F, U+2028
                              "Roland\xe1\x9a\x80TR-8S" }) // U+1680
    {
        // fromUTF8, so each multi-byte space decodes as one character before the names are
        // compared.
        const auto profile = userProfile ("mine", juce::String::fromUTF8 (name));
        const auto reason = store.findFactoryNameClash (profile);
        EXPECT_TRUE (reason.contains ("factory profile")) << name << ": " << reason;
        juce::String failure;
        // The failure text from the save is exactly the clash reason findFactoryNameClash gives.
        EXPECT_FALSE (store.saveUserProfile (profile, {}, nullptr, &failure)) << name;
        EXPECT_EQ (failure, reason) << name;
    }

    // An extra word, or a space removed altogether, is no clash.
    EXPECT_TRUE (store.findFactoryNameClash (userProfile ("mine", "General MIDI 2")).isEmpty());
    EXPECT_TRUE (store.findFactoryNameClash (userProfile ("mine", "GeneralMIDI")).isEmpty());
    EXPECT_TRUE (
        store.findFactoryNameClash (userProfile ("mine", juce::String::fromUTF8 ("General\xe2\x80\x8bMIDI"))).isEmpty())
        << "a zero width space is no white space";
    EXPECT_EQ (idsOf (store), before);
    EXPECT_TRUE (folderEntries().isEmpty()) << "nothing is written for a refused name";

    // A name that clashes with nothing saves and makes the only file.
    ASSERT_TRUE (store.saveUserProfile (userProfile ("mine", "General MIDI 2")));
    EXPECT_EQ (folderEntries(), juce::StringArray ("mine.json"));
}

TEST_F (DeviceProfileStoreTest, SavingRefusesBadIdsAndFactoryIdsWithoutTouchingFiles)
{
    makeFolder();
    auto store = DeviceProfileStore::loadAll();
    const auto before = idsOf (store);

    for (const auto& id : { juce::String(),
                            juce::String ("has space"),
                            juce::String ("../escape"),
                            juce::String ("dot.ted"),
                            juce::String::repeatedString ("a", 129),
                            juce::String ("tr8s"),
                            juce::String ("gm_standard") })
    {
        bool conflict = true;
        // Refused ids: empty, with a space, with a path separator, with a dot, 129 characters
        // long, and two factory ids. None of them counts as a conflict.
        EXPECT_FALSE (store.saveUserProfile (userProfile (id, "X"), {}, &conflict)) << id;
        EXPECT_FALSE (conflict) << id;
    }

    // 128 characters is accepted, one under the refused 129.
    EXPECT_TRUE (store.saveUserProfile (userProfile (juce::String::repeatedString ("a", 128), "Longest")));
    // Letters of both cases, digits, underscore and hyphen are allowed in an id.
    EXPECT_TRUE (store.saveUserProfile (userProfile ("Az_09-", "Mixed")));

    EXPECT_EQ (folderEntries(), juce::StringArray ("Az_09-.json", juce::String::repeatedString ("a", 128) + ".json"));
    EXPECT_EQ (idsOf (store).size(), before.size() + 2);
    // The ../escape id wrote nothing in the parent folder.
    EXPECT_FALSE (userFolders.getRoot().getChildFile (".config/AMBREL/Pimbra/escape.json").exists());
}

TEST_F (DeviceProfileStoreTest, SavingWithAStaleRevisionReportsAConflict)
{
    auto store = DeviceProfileStore::loadAll();
    const auto original = userProfile ("shared", "Shared");
    ASSERT_TRUE (store.saveUserProfile (original));
    const auto seenRevision = original.computeRevision();

    // Another instance changes the file after this one read it.
    auto otherInstance = DeviceProfileStore::loadAll();
    auto theirs = original;
    theirs.name = "Theirs";
    // The expected revision is given in upper case and still matches, so the comparison ignores
    // case.
    ASSERT_TRUE (otherInstance.saveUserProfile (theirs, seenRevision.toUpperCase()));

    auto mine = original;
    mine.name = "Mine";
    bool conflict = false;
    // The file now holds Theirs, so the revision seen earlier is out of date and the save fails as
    // a conflict.
    EXPECT_FALSE (store.saveUserProfile (mine, seenRevision, &conflict));
    EXPECT_TRUE (conflict);
    EXPECT_EQ (findProfile (store, "shared")->name, "Shared") << "the store is unchanged";
    EXPECT_EQ (findProfile (DeviceProfileStore::loadAll(), "shared")->name, "Theirs");

    conflict = false;
    EXPECT_FALSE (store.saveUserProfile (userProfile ("nofile", "No File"), seenRevision, &conflict));
    EXPECT_TRUE (conflict) << "an expected revision for an id without a file is a conflict";
    // The refused save wrote no file for the id.
    EXPECT_FALSE (folder.getChildFile ("nofile.json").exists());
}

TEST_F (DeviceProfileStoreTest, SavingAndDeletingRefuseLinks)
{
    const auto outside = userFolders.getRoot().getChildFile ("outside.json");
    ASSERT_TRUE (outside.replaceWithText (userProfile ("linked", "Outside").toJsonText()));
    makeFolder();
    makeLink ("linked.json", outside);
    const auto before = outside.loadFileAsString();

    auto store = DeviceProfileStore::loadAll();
    EXPECT_EQ (findProfile (store, "linked"), nullptr) << "links are not loaded";
    // Saving onto the link's name is refused, and the revision check does not read through it.
    EXPECT_FALSE (store.saveUserProfile (userProfile ("linked", "Replaced")));
    EXPECT_FALSE (
        DeviceProfileStore::fileMatchesRevision ("linked", userProfile ("linked", "Outside").computeRevision()));

    // A store that still lists the profile (loaded before the link appeared) may not delete through it.
    auto stale = store;
    // An entry that points at the link by file name, as a store loaded before the link appeared
    // would hold.
    stale.profiles.push_back (userProfile ("linked", "Outside"));
    stale.profiles.back().fileName = "linked.json";
    EXPECT_FALSE (stale.deleteUserProfile ("linked"));

    // The link's target is unchanged and the link itself still exists.
    EXPECT_EQ (outside.loadFileAsString(), before);
    EXPECT_TRUE (folder.getChildFile ("linked.json").isSymbolicLink());
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, DeletingRemovesTheFileAndTheEntry)
{
    auto store = DeviceProfileStore::loadAll();
    ASSERT_TRUE (store.saveUserProfile (userProfile ("one", "One")));
    ASSERT_TRUE (store.saveUserProfile (userProfile ("two", "Two")));
    ASSERT_TRUE (store.selectProfile ("one"));

    // Deleting removes both the file and the entry.
    ASSERT_TRUE (store.deleteUserProfile ("two"));
    EXPECT_EQ (store.selectedId, "one") << "deleting another profile keeps the selection";
    EXPECT_FALSE (folder.getChildFile ("two.json").exists());

    bool conflict = true;
    // A delete with the matching revision succeeds and resets conflict to false.
    ASSERT_TRUE (store.deleteUserProfile ("one", userProfile ("one", "One").computeRevision(), &conflict));
    EXPECT_FALSE (conflict);
    EXPECT_EQ (store.selectedId, "gm_standard") << "deleting the selected profile selects the default";
    EXPECT_TRUE (userIdsOf (store).empty());
    // With no user files left, the fingerprint is that of an empty folder.
    EXPECT_EQ (store.folderFingerprint, emptyFolderFingerprint);

    EXPECT_FALSE (store.deleteUserProfile ("one")) << "no such user profile";
    EXPECT_FALSE (store.deleteUserProfile ("tr8s")) << "factory profiles cannot be deleted";
    EXPECT_FALSE (store.deleteUserProfile ("../one"));
    EXPECT_NE (findProfile (store, "tr8s"), nullptr);
}

TEST_F (DeviceProfileStoreTest, DeletingWithAStaleRevisionReportsAConflict)
{
    auto store = DeviceProfileStore::loadAll();
    ASSERT_TRUE (store.saveUserProfile (userProfile ("shared", "Shared")));
    const auto seenRevision = userProfile ("shared", "Shared").computeRevision();

    auto otherInstance = DeviceProfileStore::loadAll();
    ASSERT_TRUE (otherInstance.saveUserProfile (userProfile ("shared", "Changed")));

    bool conflict = false;
    // Another store rewrote the file, so the revision seen earlier no longer matches. The delete
    // fails and leaves both the entry and the file.
    EXPECT_FALSE (store.deleteUserProfile ("shared", seenRevision, &conflict));
    EXPECT_TRUE (conflict);
    EXPECT_NE (findProfile (store, "shared"), nullptr);
    EXPECT_TRUE (folder.getChildFile ("shared.json").existsAsFile());
}

TEST_F (DeviceProfileStoreTest, AProfileWhoseFileNameDiffersFromItsIdIsChangedAndDeletedInItsOwnFile)
{
    const auto original = userProfile ("bar", "Bar");
    writeProfileFile ("foo.json", original);

    auto store = DeviceProfileStore::loadAll();
    auto changed = original;
    changed.name = "Bar Changed";
    // The save writes into foo.json, the file that holds id bar, rather than creating bar.json.
    ASSERT_TRUE (store.saveUserProfile (changed, original.computeRevision()));
    EXPECT_EQ (folderEntries(), juce::StringArray ("foo.json")) << "no second file claims the id";

    auto reloaded = DeviceProfileStore::loadAll();
    EXPECT_EQ (findProfile (reloaded, "bar")->name, "Bar Changed");

    // The delete removes foo.json, found through the entry's fileName.
    ASSERT_TRUE (reloaded.deleteUserProfile ("bar", changed.computeRevision()));
    EXPECT_TRUE (folderEntries().isEmpty());
    EXPECT_EQ (findProfile (DeviceProfileStore::loadAll(), "bar"), nullptr) << "the profile does not come back";
}

TEST_F (DeviceProfileStoreTest, DeletingOneOfTwoFilesThatClaimAnIdRemovesTheFirstEntry)
{
    writeProfileFile ("a.json", userProfile ("dup", "Alpha"));
    writeProfileFile ("dup.json", userProfile ("dup", "Beta"));

    auto store = DeviceProfileStore::loadAll();
    // Without a revision the first entry in order goes. Alpha sorts before Beta, so a.json is
    // removed.
    ASSERT_TRUE (store.deleteUserProfile ("dup"));
    EXPECT_EQ (folderEntries(), juce::StringArray ("dup.json"));
    EXPECT_EQ (findProfile (store, "dup")->name, "Beta");
    // A reload confirms that only dup.json still claims the id.
    EXPECT_EQ (findProfile (DeviceProfileStore::loadAll(), "dup")->name, "Beta");
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, FileRevisionTest)
{
    const auto profile = userProfile ("checked", "Checked");
    const auto revision = profile.computeRevision();

    EXPECT_FALSE (DeviceProfileStore::fileMatchesRevision ("checked", revision)) << "no file";

    // Formatting and key order of the file do not matter, only the profile it holds.
    writeFile ("checked.json", juce::JSON::toString (profile.toJson(), true));
    // Library-formatted JSON still matches, since the check compares the profile the file holds,
    // not its text.
    EXPECT_TRUE (DeviceProfileStore::fileMatchesRevision ("checked", revision));
    EXPECT_TRUE (DeviceProfileStore::fileMatchesRevision ("checked", revision.toUpperCase()));
    EXPECT_FALSE (
        DeviceProfileStore::fileMatchesRevision ("checked", userProfile ("checked", "Other").computeRevision()));

    // With a byte-order mark prefixed, the revision check fails while loading still accepts the
    // file.
    writeFile ("checked.json", juce::String::fromUTF8 ("\xef\xbb\xbf") + profile.toJsonText());
    EXPECT_FALSE (DeviceProfileStore::fileMatchesRevision ("checked", revision)) << "a byte-order mark is not removed";
    EXPECT_NE (findProfile (DeviceProfileStore::loadAll(), "checked"), nullptr) << "while loading honours it";

    // Two more files claim id checked. The check reads only <id>.json and requires the id inside
    // it to be that id.
    writeProfileFile ("other.json", userProfile ("checked", "Checked"));
    writeProfileFile ("renamed.json", profile);
    EXPECT_FALSE (DeviceProfileStore::fileMatchesRevision ("renamed", revision)) << "the file's id must be the id";
    EXPECT_FALSE (DeviceProfileStore::fileMatchesRevision ("../profiles/checked", revision)) << "id rule first";
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, SelectionChannelsAndNoteOptions)
{
    // A profile with only rows 0 and 1. Row 0 is mapped with no options; row 1 has one option on
    // channel 3. Rows 2 to 5 are not mapped.
    writeProfileFile ("sparse.json",
                      []
                      {
                          DeviceProfile sparse;
                          sparse.id = "sparse";
                          sparse.name = "Sparse";
                          sparse.instruments[0] = {}; // mapped, without options
                          sparse.instruments[1] = { { { 40, "Snare", true } }, 0, 3 };
                          return sparse;
                      }());

    auto store = DeviceProfileStore::loadAll();

    // An unknown id returns false and leaves the selection on gm_standard.
    EXPECT_FALSE (store.selectProfile ("nothing"));
    EXPECT_EQ (store.selectedId, "gm_standard");
    ASSERT_TRUE (store.selectProfile ("sparse"));

    EXPECT_TRUE (store.getNoteOptions (0).empty()) << "a mapped row with no options stays empty";
    EXPECT_EQ (store.getNoteOptions (1).front().note, 40);
    // Unmapped rows return a reference to the shared GM table itself, so the addresses are
    // compared.
    EXPECT_EQ (&store.getNoteOptions (2), &Pimbra::instrumentNoteOptions.at (2)) << "unmapped rows use the GM choices";
    // Rows outside 0 to 5 get an empty list.
    EXPECT_TRUE (store.getNoteOptions (6).empty());
    EXPECT_TRUE (store.getNoteOptions (-1).empty());

    // Channels 1 to 16 are accepted and 0 and 17 refused. Row 2 is refused because sparse does not
    // map it.
    const struct
    {
        int row, channel;
        bool accepted;
    } channelCases[] = { { 1, 16, true }, { 1, 0, false }, { 1, 17, false }, { 2, 5, false }, { 0, 9, true } };

    for (const auto& c : channelCases)
        EXPECT_EQ (store.setInstrumentChannel (c.row, c.channel), c.accepted) << c.row << " " << c.channel;

    // Only the accepted calls changed the active profile: row 1 to 16 and row 0 to 9.
    EXPECT_EQ (store.getActiveProfile().instruments.at (1).channel, 16);
    EXPECT_EQ (store.getActiveProfile().instruments.at (0).channel, 9);

    // selectedId is set directly to an id no profile has.
    store.selectedId = "vanished";
    EXPECT_EQ (store.getActiveProfile().id, "gm_standard") << "an unknown selection answers with the first profile";
    EXPECT_FALSE (store.setInstrumentChannel (0, 2)) << "but channels are not set on the fallback";
}

TEST_F (DeviceProfileStoreTest, AStoreWithoutProfilesAnswersWithAnEmptyProfile)
{
    auto store = DeviceProfileStore::loadAll();
    // A store emptied by hand, as loadAll never returns one.
    store.profiles.clear();

    // With no profiles, the active profile is an empty one with no id and no rows, and note
    // options fall back to the GM table.
    const auto& active = store.getActiveProfile();
    EXPECT_TRUE (active.id.isEmpty());
    EXPECT_TRUE (active.instruments.empty());
    EXPECT_EQ (&store.getNoteOptions (0), &Pimbra::instrumentNoteOptions.at (0));
    EXPECT_FALSE (store.selectProfile ("gm_standard"));
    EXPECT_FALSE (store.setInstrumentChannel (0, 2));
}

TEST_F (DeviceProfileStoreTest, SavingFailsWhenTheProfilesPathIsNoFolder)
{
    ASSERT_TRUE (folder.getParentDirectory().createDirectory().wasOk());
    // A plain file sits at the folder path. Loading treats it as missing, and saving fails without
    // touching it.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    auto store = DeviceProfileStore::loadAll();
    EXPECT_EQ (store.folderFingerprint, "missing");
    const auto before = idsOf (store);

    bool conflict = true;
    EXPECT_FALSE (store.saveUserProfile (userProfile ("blocked", "Blocked"), {}, &conflict));
    EXPECT_FALSE (conflict);
    EXPECT_EQ (idsOf (store), before) << "a failed save leaves the store as it was";
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
}

//==============================================================================
TEST_F (DeviceProfileStoreTest, ConcurrentSavesFromSeveralStoresLoseNoUpdate)
{
    ASSERT_TRUE (DeviceProfileStore::loadAll().saveUserProfile (userProfile ("counter", "0")));

    // Four threads of ten increments each: the final counter must read 40 if no update is lost.
    constexpr int numThreads = 4, incrementsPerThread = 10;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back (
            [t, &failures]
            {
                // attempts caps each thread at 1000 rounds, so a thread that keeps losing still
                // ends.
                for (int done = 0, attempts = 0; done < incrementsPerThread && attempts < 1000; ++attempts)
                {
                    // Each round works as an instance does: a fresh store, read, change, save if unchanged.
                    auto store = DeviceProfileStore::loadAll();
                    const auto* current = findProfile (store, "counter");

                    if (current == nullptr)
                    {
                        // A missing counter counts as a failure and ends this thread.
                        ++failures;
                        return;
                    }

                    auto next = *current;
                    // The counter is kept in the name as a decimal number.
                    next.name = juce::String (current->name.getIntValue() + 1);
                    bool conflict = false;
                    juce::String failure;

                    // A save that found the lock busy for its whole bound changed nothing: it is tried again.
                    if (store.saveUserProfile (next, current->computeRevision(), &conflict, &failure))
                        ++done;
                    else if (! conflict && failure != DeviceProfileStore::lockBusyReason)
                        ++failures;

                    // Each thread then saves its own profile with no revision, retrying only while
                    // the lock is busy. Its name records the increments done so far, ending at Own
                    // 10.
                    const auto own = userProfile ("own_" + juce::String (t), "Own " + juce::String (done));

                    while (! store.saveUserProfile (own, {}, nullptr, &failure))
                    {
                        if (failure != DeviceProfileStore::lockBusyReason)
                        {
                            ++failures;
                            break;
                        }
                    }
                }
            });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
    const auto store = DeviceProfileStore::loadAll();
    // All 40 increments arrived, and each thread's own profile records all ten of its increments.
    EXPECT_EQ (findProfile (store, "counter")->name, juce::String (numThreads * incrementsPerThread));

    for (int t = 0; t < numThreads; ++t)
        EXPECT_EQ (findProfile (store, "own_" + juce::String (t))->name, "Own " + juce::String (incrementsPerThread));

    // No hidden or temporary entry remains after all the saves.
    for (const auto& name : folderEntries())
        EXPECT_TRUE (name.endsWith (".json") && ! name.startsWith (".")) << name;
}

TEST_F (DeviceProfileStoreTest, AStoreLoadedWhileAnotherInstanceWritesHoldsWhatItsFingerprintDescribes)
{
    // Two versions of one shared file, each known with the fingerprint of the folder that holds it. The other
    // instance swaps whole files in, as every save does.
    makeFolder();
    // Two versions of one file that differ only in their notes: kick note 36 or 60.
    const DeviceProfile versions[] = { userProfile ("shared", "Shared", 36), userProfile ("shared", "Shared", 60) };
    // Replaces the file through the atomic writer with CR LF ends, as a save does.
    const auto writeVersion = [&] (int v)
    {
        return Pimbra::AtomicFileWriter::writeText (folder.getChildFile ("shared.json"),
                                                    versions[v].toJsonText(),
                                                    Pimbra::AtomicFileWriter::LineEnds::crlf)
            .wasOk();
    };
    juce::String fingerprints[2];

    // Records the fingerprint the folder has with each version, for comparing with later loads.
    for (int v = 0; v < 2; ++v)
    {
        ASSERT_TRUE (writeVersion (v));
        fingerprints[v] = DeviceProfileStore::computeFolderFingerprint();
    }

    ASSERT_NE (fingerprints[0], fingerprints[1]);

    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };
    // The other instance alternates the versions until stop is set.
    std::thread otherInstance (
        [&]
        {
            for (int v = 0; ! stop.load(); v = 1 - v, ++writes)
                EXPECT_TRUE (writeVersion (v));
        });

    // 0 or 1 for a profile equal to one version; -1 for a missing profile or one equal to neither.
    const auto versionOf = [&] (const DeviceProfileStore& store)
    {
        const auto* profile = findProfile (store, "shared");
        return profile == nullptr ? -1 : *profile == versions[0] ? 0 : *profile == versions[1] ? 1 : -1;
    };

    std::optional<DeviceProfileStore> earlier;

    int mixedLoads = 0;

    // Each load must see one whole version and carry the fingerprint of that same version.
    for (int load = 0; load < 1000; ++load)
    {
        auto store = DeviceProfileStore::loadAll();
        const auto version = versionOf (store);
        EXPECT_NE (version, -1) << "a load saw half a file";

        if (version >= 0 && store.folderFingerprint != fingerprints[version])
            ++mixedLoads;

        // Keeps the last store loaded during the writes for the final check.
        earlier = std::move (store);
    }

    stop = true;
    otherInstance.join();
    ASSERT_GT (writes.load(), 1) << "the writes never overlapped the loads";
    EXPECT_EQ (mixedLoads, 0) << "stores parsed one version of the file and fingerprinted another";

    // A later store with the same fingerprint holds the same profile: no stale copy goes unnoticed.
    const auto later = DeviceProfileStore::loadAll();
    // Equal fingerprints must go with equal versions, and different fingerprints with different
    // versions.
    EXPECT_EQ (earlier->folderFingerprint == later.folderFingerprint, versionOf (*earlier) == versionOf (later));
}

TEST_F (DeviceProfileStoreTest, WithoutAnAbsoluteUserFolderNothingIsReadOrWritten)
{
    ::setenv ("HOME", "relative/home", 1); // the fixture restores the previous value

    // A relative HOME gives empty files for both the profiles folder and the lock folder.
    EXPECT_EQ (DeviceProfileStore::getProfilesFolder(), juce::File());
    EXPECT_EQ (Pimbra::CrossInstanceLock::getLockFolder(), juce::File());

    auto store = DeviceProfileStore::loadAll();
    // The store then holds only the factory set, reports "missing" and refuses saves.
    EXPECT_EQ (idsOf (store), factoryOrder);
    EXPECT_EQ (store.folderFingerprint, "missing");
    EXPECT_FALSE (store.saveUserProfile (userProfile ("stray", "Stray")));
    EXPECT_FALSE (DeviceProfileStore::fileMatchesRevision ("stray", userProfile ("stray", "Stray").computeRevision()));
    // Nothing is created relative to the working directory.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
}
