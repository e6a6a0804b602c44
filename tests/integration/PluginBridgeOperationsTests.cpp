/*
 * Integration tests that drive a hosted instance through its bridge and check what it then plays
 * and what it writes to disk. Each request is built with bridge.make, may get a transactionId or a
 * payload, and bridge.send returns the instance's answer as a var with ok, errorCode,
 * errorMessage, contentChanged, revision and payload. Playback is checked by playing a pattern of
 * quarter-note kicks and reading each note-on's note number and channel. Profile files are
 * compared byte for byte, or as whole folder snapshots, to prove what was written and what was
 * left alone. SetUp must attach the bridge before any helper here is used.
 */
#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "model/DeviceProfileStore.h"
#include "support/LockHeldByAnotherProcess.h"
#include "support/ProfileRequests.h"

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <utility>

namespace
{
using NoteAndChannel = std::pair<int, int>;

/** Every file under a folder with its text, keyed by full path. */
std::map<juce::String, juce::String> filesUnder (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;

    // Recurses into subfolders (the true argument) and takes files only, so comparing two
    // snapshots catches any file added, removed or changed anywhere below the folder.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files[entry.getFile().getFullPathName()] = entry.getFile().loadFileAsString();

    return files;
}

/** Transactions and output-profile operations through the request files of a hosted instance. */
class PluginBridgeOperationsTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that a hosted instance exists for the bridge to attach to.
        HostedPimbraTest::SetUp();
        // A fatal failure in SetUp skips the test body, so no test runs against an unattached
        // bridge.
        ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";
    }

    /** The exported project whose first pattern kicks on every quarter note. */
    juce::var fourOnTheFloor()
    {
        // The project is written to JSON text and parsed back to get new objects. Editing the copy
        // cannot change the objects inside the get_json answer.
        const auto current = bridge.send (bridge.make ("get_json"));
        auto project = juce::JSON::parse (juce::JSON::toString (current["project"]));
        // Copying a var that holds an object shares that object, so setting properties on pattern
        // edits the project that is returned.
        auto pattern = project["sections"][0]["sequence"][0];
        pattern.getDynamicObject()->setProperty ("name", "Four On The Floor");
        // Sixteen steps with a hit on every fourth one: four BD hits, one per quarter note.
        pattern.getDynamicObject()->setProperty ("instruments",
                                                 ProfileRequests::object ({ { "BD", "x...x...x...x..." } }));
        return project;
    }

    // Sends a request that names only the operation and the transaction, as commit, rollback and
    // finalize need.
    juce::var transactionStep (const char* operation, const juce::String& transactionId)
    {
        auto request = bridge.make (operation);
        request->setProperty ("transactionId", transactionId);
        return bridge.send (request);
    }

    // Wraps the operation's arguments under "payload", the form used by every output-profile
    // request here.
    juce::var profileOperation (const char* operation, const juce::var& payload)
    {
        auto request = bridge.make (operation);
        request->setProperty ("payload", payload);
        return bridge.send (request);
    }

    std::vector<HostedMidiEvent> kicks()
    {
        std::vector<HostedMidiEvent> found;

        // Gathers every note-on from four quarter notes of playback; an empty result means the
        // current song plays nothing in that span.
        for (const auto& on : noteOns (playQuarterNotes (4.0)))
            found.push_back (on);

        return found;
    }

    /** The distinct notes, with their channels, that the next bar of four on the floor plays. The bar's
        length is rounded up to whole blocks, so the count of kicks in it may vary by one. */
    std::set<NoteAndChannel> notesOfOneBar()
    {
        // A set keeps each note and channel pair once, so an extra or missing kick caused by block
        // rounding does not change the result.
        std::set<NoteAndChannel> played;

        for (const auto& on : kicks())
            played.insert ({ on.message.getNoteNumber(), on.message.getChannel() });

        return played;
    }

    void playFourOnTheFloor()
    {
        auto set = bridge.make ("set_json");
        set->setProperty ("project", fourOnTheFloor());
        // The expected revision is the one the instance reports right now, so this must be read
        // just before the request is sent.
        set->setProperty ("expectedRevision", bridge.readPresence()["revision"]);
        set->setProperty ("changeId", "groove");
        const auto answer = bridge.send (set);
        // A failed assertion here only returns from this helper; the calling test goes on and
        // fails later on the notes it checks.
        ASSERT_TRUE ((bool) answer["ok"]) << answer["errorMessage"].toString();
    }

    /** Creates a user profile whose rows play firstNote onwards on the channel; its descriptor, or void. */
    juce::var createProfile (const juce::String& name, int firstNote, int channel, bool activate = false)
    {
        // With activate left false the profile is stored but not selected, so playback stays as it
        // was.
        const auto created = profileOperation (
            ProfileRequests::create,
            ProfileRequests::object (
                { { "profile", ProfileRequests::profileJson (name, firstNote, channel) }, { "activate", activate } }));
        // EXPECT rather than ASSERT so that a value is still returned. On failure the descriptor
        // is void, and callers catch that through an empty profileId.
        EXPECT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
        return created["payload"]["profile"];
    }

    // Raw bytes rather than text, so comparisons also catch changed line ends or encoding.
    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    // Every change made through the bridge tells the host that its song changed, from the plug-in's own message
    // thread (where the bridge runs while no window is open).
    ScopedOffThreadRestartAllowance hostToldOffItsThread;
    // Talks to this fixture's hosted instance through its request files; usable only after SetUp
    // has attached it.
    HostedBridge bridge;
};

TEST_F (PluginBridgeOperationsTest, CommitPlaysTheCandidateAndRollbackTakesItBack)
{
    // Built once and reused for the second transaction, so both transactions propose the same
    // candidate.
    const auto project = fourOnTheFloor();
    auto prepare = bridge.make ("prepare_set");
    prepare->setProperty ("project", project);
    prepare->setProperty ("expectedRevision", bridge.readPresence()["revision"]);
    prepare->setProperty ("transactionId", "tx-1");
    prepare->setProperty ("changeId", "change-1");
    const auto prepared = bridge.send (prepare);
    ASSERT_TRUE ((bool) prepared["ok"]) << prepared["errorMessage"].toString();
    // A prepared candidate is not live yet: the current song still plays no kicks.
    EXPECT_TRUE (kicks().empty());

    const auto committed = transactionStep ("commit", "tx-1");
    ASSERT_TRUE ((bool) committed["ok"]) << committed["errorMessage"].toString();
    EXPECT_TRUE ((bool) committed["contentChanged"]);
    EXPECT_EQ (kicks().size(), 4u);
    // After commit the transaction stays open in the COMMITTED phase, and rollback is still
    // possible.
    EXPECT_EQ (bridge.send (bridge.make ("get_transaction_status"))["payload"]["phase"].toString(), "COMMITTED");

    // Rolling back a committed transaction restores the earlier song, so the kicks disappear and
    // contentChanged is reported.
    const auto rolledBack = transactionStep ("rollback", "tx-1");
    ASSERT_TRUE ((bool) rolledBack["ok"]) << rolledBack["errorMessage"].toString();
    EXPECT_TRUE ((bool) rolledBack["contentChanged"]);
    EXPECT_TRUE (kicks().empty());

    prepare = bridge.make ("prepare_set");
    prepare->setProperty ("project", project);
    // The rollback changed the project, so the next prepare must name the revision that the
    // rollback returned.
    prepare->setProperty ("expectedRevision", rolledBack["revision"]);
    prepare->setProperty ("transactionId", "tx-2");
    prepare->setProperty ("changeId", "change-2");
    ASSERT_TRUE ((bool) bridge.send (prepare)["ok"]);
    ASSERT_TRUE ((bool) transactionStep ("commit", "tx-2")["ok"]);
    // Finalize closes the transaction; the status then reads IDLE and the committed kicks stay.
    ASSERT_TRUE ((bool) transactionStep ("finalize", "tx-2")["ok"]);
    EXPECT_EQ (bridge.send (bridge.make ("get_transaction_status"))["payload"]["phase"].toString(), "IDLE");
    EXPECT_EQ (kicks().size(), 4u);
    // A prepare_set that carries only the finalized transaction's id, with no project or revision,
    // is refused as INVALID_REQUEST.
    EXPECT_EQ (transactionStep ("prepare_set", "tx-2")["errorCode"].toString(), "INVALID_REQUEST");
}

TEST_F (PluginBridgeOperationsTest, ActivatingAProfileChangesTheNotesPlayed)
{
    auto set = bridge.make ("set_json");
    set->setProperty ("project", fourOnTheFloor());
    set->setProperty ("expectedRevision", bridge.readPresence()["revision"]);
    set->setProperty ("changeId", "groove");
    ASSERT_TRUE ((bool) bridge.send (set)["ok"]);

    // Before any user profile is selected, every kick is note 36 on channel 1.
    for (const auto& on : kicks())
    {
        EXPECT_EQ (on.message.getNoteNumber(), 36);
        EXPECT_EQ (on.message.getChannel(), 1);
    }

    // Created without activation, so the notes checked below change only because of set_active.
    const auto created = profileOperation (
        ProfileRequests::create,
        ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Hosted Kit", 60, 5) } }));
    ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
    const auto profileId = created["payload"]["profile"]["profileId"].toString();
    ASSERT_TRUE (profileId.isNotEmpty());

    // The switch tells the host that its song changed; without a window that notice comes from the plug-in's own
    // message thread, while a restart of the component waits for the host's thread.
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    // Counts the host-facing change notices that report a non-parameter state change. The counter
    // is atomic because the notice may arrive from the plug-in's message thread rather than the
    // test's thread.
    struct SongChangeCounter final : public juce::AudioProcessorListener
    {
        // Registers on construction and unregisters on destruction, so the listener never outlives
        // this test's scope.
        explicit SongChangeCounter (juce::AudioProcessor& hosted) : plugin (hosted) { plugin.addListener (this); }
        ~SongChangeCounter() override { plugin.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            songChanges += details.nonParameterStateChanged ? 1 : 0;
        }

        juce::AudioProcessor& plugin;
        std::atomic<int> songChanges { 0 };
    } hostSong { host->getPlugin() };

    const auto activated =
        profileOperation (ProfileRequests::setActive, ProfileRequests::object ({ { "profileId", profileId } }));
    ASSERT_TRUE ((bool) activated["ok"]) << activated["errorMessage"].toString();
    EXPECT_TRUE ((bool) activated["contentChanged"]);

    const auto after = kicks();
    // ASSERT on the count first, so the per-kick checks below cannot pass on an empty list.
    ASSERT_EQ (after.size(), 4u);

    for (const auto& on : after)
    {
        EXPECT_EQ (on.message.getNoteNumber(), 60);
        EXPECT_EQ (on.message.getChannel(), 5);
    }

    // The notice may come after the answer, so the counter is polled up to the 5000 limit instead
    // of read once.
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return hostSong.songChanges.load() > 0; }, 5000))
        << "the host was never told that its song changed";
}

TEST_F (PluginBridgeOperationsTest, TwoInstancesShareTheirProfiles)
{
    juce::String error;
    // Kept alive in second for the whole test, so both instances run at once with the fixture's
    // sample rate and block size.
    auto second = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    HostedBridge secondBridge;
    // Given the first bridge's instance folder as its argument.
    ASSERT_TRUE (secondBridge.attach ({ bridge.instanceFolder }));

    // Created through the first bridge and read through the second, which shows the profile is
    // stored where both instances can read it.
    const auto created = profileOperation (
        ProfileRequests::create,
        ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Shared Kit", 50, 2) } }));
    ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
    const auto profileId = created["payload"]["profile"]["profileId"].toString();

    auto get = secondBridge.make (ProfileRequests::get);
    get->setProperty ("payload", ProfileRequests::object ({ { "profileId", profileId } }));
    const auto seen = secondBridge.send (get);
    ASSERT_TRUE ((bool) seen["ok"]) << seen["errorMessage"].toString();
    EXPECT_EQ (seen["payload"]["profile"]["name"].toString(), "Shared Kit");
}

TEST_F (PluginBridgeOperationsTest, AnotherInstancesUpdateOfTheActiveProfileWinsChannelsIncluded)
{
    playFourOnTheFloor();
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    juce::String error;
    auto second = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    HostedBridge secondBridge;
    ASSERT_TRUE (secondBridge.attach ({ bridge.instanceFolder }));

    // Activated at creation: the bar must play only note 60 on channel 3 before the other instance
    // touches the profile.
    const auto created = createProfile ("Shared Active Kit", 60, 3, true);
    const auto profileId = created["profileId"].toString();
    ASSERT_TRUE (profileId.isNotEmpty());
    ASSERT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 3 } }));

    // The update goes through the second bridge, using the revision returned by the first bridge's
    // create, and moves the profile to channel 5.
    auto update = secondBridge.make (ProfileRequests::update);
    update->setProperty (
        "payload",
        ProfileRequests::object ({ { "profileId", profileId },
                                   { "expectedRevision", created["revision"] },
                                   { "profile", ProfileRequests::profileJson ("Shared Active Kit", 60, 5) } }));
    const auto updated = secondBridge.send (update);
    ASSERT_TRUE ((bool) updated["ok"]) << updated["errorMessage"].toString();
    const auto fileRevision = updated["payload"]["profile"]["revision"].toString();
    // The rewritten file carries a new revision, and this instance has to pick that revision up.
    ASSERT_NE (fileRevision, created["revision"].toString());

    // This instance now reports the file's revision, plays the file's channel and can update the profile.
    const auto seen = profileOperation (ProfileRequests::get, ProfileRequests::object ({ { "profileId", profileId } }));
    ASSERT_TRUE ((bool) seen["ok"]) << seen["errorMessage"].toString();
    // This instance now reports the revision written by the other instance, not the one it
    // created.
    EXPECT_EQ (seen["payload"]["revision"].toString(), fileRevision);
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 5 } }));

    // Passing the other instance's revision succeeds, so this instance no longer checks against
    // its own older revision.
    const auto updatedHere = profileOperation (
        ProfileRequests::update,
        ProfileRequests::object ({ { "profileId", profileId },
                                   { "expectedRevision", fileRevision },
                                   { "profile", ProfileRequests::profileJson ("Shared Active Kit", 70, 6) } }));
    ASSERT_TRUE ((bool) updatedHere["ok"]) << updatedHere["errorMessage"].toString();
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 70, 6 } }));
}

TEST_F (PluginBridgeOperationsTest, CreateWritesACrlfFileNamedByTheNewId)
{
    const auto folder = DeviceProfileStore::getProfilesFolder();
    const auto before = filesUnder (folder);

    const auto descriptor = createProfile ("File Kit", 44, 3);
    const auto profileId = descriptor["profileId"].toString();
    // The new id is "user_" followed by 32 lowercase hexadecimal digits.
    ASSERT_TRUE (std::regex_match (profileId.toStdString(), std::regex ("user_[0-9a-f]{32}"))) << profileId;

    const auto file = ProfileRequests::profileFile (profileId);
    ASSERT_TRUE (file.existsAsFile());
    auto after = filesUnder (folder);
    // Removing the new file from the after-snapshot must leave exactly the before-snapshot, so no
    // other file was added or changed.
    after.erase (file.getFullPathName());
    EXPECT_EQ (after, before); // the one new file, nothing else written

    const auto text = bytesOf (file).toString();
    // At least one CRLF must be present. After removing every CRLF, no lone LF or CR may remain:
    // "a\r\nb\n" becomes "ab\n" and fails the first of the two checks below.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "a line ends without a carriage return";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1) << "a carriage return ends no line";

    auto readBack = DeviceProfile::fromJson (juce::JSON::parse (text));
    // builtIn is set to false before comparing with the profile built from the same request JSON
    // under the new id.
    readBack.builtIn = false;
    EXPECT_EQ (readBack,
               DeviceProfile::fromValidatedJson (profileId, ProfileRequests::profileJson ("File Kit", 44, 3)));
    // The revision computed from the file's contents matches the one the create answer reported.
    EXPECT_EQ (readBack.computeRevision(), descriptor["revision"].toString());

    auto get = bridge.make (ProfileRequests::get);
    get->setProperty ("payload", ProfileRequests::object ({ { "profileId", profileId } }));
    const auto got = bridge.send (get);
    ASSERT_TRUE ((bool) got["ok"]) << got["errorMessage"].toString();
    EXPECT_EQ (got["payload"]["revision"].toString(), descriptor["revision"].toString());
    EXPECT_EQ (got["payload"]["profile"]["name"].toString(), "File Kit");
}

TEST_F (PluginBridgeOperationsTest, AnUpdateWithAStaleRevisionConflictsAndLeavesTheFile)
{
    // The revision a tool read goes stale when the profile changes through the bridge or when another
    // program rewrites its file.
    const std::function<void (const juce::String& profileId, const juce::String& revision)> changes[] = {
        [this] (const juce::String& profileId, const juce::String& revision)
        {
            // A change made through the bridge with the current revision succeeds and yields a new
            // revision.
            const auto updated = profileOperation (
                ProfileRequests::update,
                ProfileRequests::object ({ { "profileId", profileId },
                                           { "expectedRevision", revision },
                                           { "profile", ProfileRequests::profileJson ("Changed By The Tool", 50) } }));
            ASSERT_TRUE ((bool) updated["ok"]) << updated["errorMessage"].toString();
            EXPECT_NE (updated["payload"]["profile"]["revision"].toString(), revision);
        },
        [] (const juce::String& profileId, const juce::String&)
        {
            const auto rewritten =
                DeviceProfile::fromValidatedJson (profileId, ProfileRequests::profileJson ("Changed Elsewhere", 52));
            // A change made by another program: the file is rewritten directly with CRLF line
            // ends, without going through the bridge.
            ASSERT_TRUE (Pimbra::AtomicFileWriter::writeText (ProfileRequests::profileFile (profileId),
                                                              rewritten.toJsonText(),
                                                              Pimbra::AtomicFileWriter::LineEnds::crlf)
                             .wasOk());
        },
    };

    // Each kind of change gets a fresh profile, so neither run depends on what the other left
    // behind.
    for (const auto& change : changes)
    {
        const auto descriptor = createProfile ("Read Kit", 40, 1);
        const auto profileId = descriptor["profileId"].toString();
        ASSERT_TRUE (profileId.isNotEmpty());
        const auto readRevision = descriptor["revision"].toString();

        change (profileId, readRevision);
        const auto file = ProfileRequests::profileFile (profileId);
        // Taken after the change, so the comparison below checks only the effect of the stale
        // write.
        const auto bytesBefore = bytesOf (file);

        // The request carries the revision from before the change, which no longer matches the
        // profile.
        const auto stale = profileOperation (
            ProfileRequests::update,
            ProfileRequests::object ({ { "profileId", profileId },
                                       { "expectedRevision", readRevision },
                                       { "profile", ProfileRequests::profileJson ("Stale Write", 60) } }));
        EXPECT_FALSE ((bool) stale["ok"]);
        EXPECT_EQ (stale["errorCode"].toString(), "REVISION_CONFLICT");
        EXPECT_EQ (stale["errorMessage"].toString(), "Output profile changed after it was read");
        EXPECT_FALSE ((bool) stale["contentChanged"]);
        // The refused write leaves the file's bytes exactly as they were.
        EXPECT_EQ (bytesOf (file), bytesBefore);
    }
}

TEST_F (PluginBridgeOperationsTest, DeletingTheActiveProfileNeedsAReplacement)
{
    playFourOnTheFloor();

    // Activations tell the host that its song changed, from the plug-in's own message thread.
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    const auto active = createProfile ("Active Kit", 60, 5, true);
    // Not activated; it only exists to be named as the replacement.
    const auto replacement = createProfile ("Replacement Kit", 70, 6);
    const auto activeId = active["profileId"].toString();
    const auto replacementId = replacement["profileId"].toString();
    ASSERT_TRUE (activeId.isNotEmpty() && replacementId.isNotEmpty());
    ASSERT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 5 } }));

    const auto activeFile = ProfileRequests::profileFile (activeId);
    const auto activeBytes = bytesOf (activeFile);
    const auto replacementBytes = bytesOf (ProfileRequests::profileFile (replacementId));

    // A void value omits replacementProfileId entirely. Any other value is sent as given, without
    // trimming.
    auto deleteRequest = [&] (const juce::var& replacementValue)
    {
        auto payload = ProfileRequests::object (
            { { "profileId", activeId }, { "expectedRevision", active["revision"].toString() } });

        if (! replacementValue.isVoid())
            payload.getDynamicObject()->setProperty ("replacementProfileId", replacementValue);

        return profileOperation (ProfileRequests::deleteProfile, payload);
    };

    // Four refusals: no replacement, one of blanks only, an id that names no profile, and the
    // profile being deleted itself. Each has its expected code and message.
    const struct
    {
        juce::var replacement;
        const char* code;
        const char* message;
    } refusals[] = {
        { {},
          "OUTPUT_PROFILE_REPLACEMENT_REQUIRED",
          "This output profile is active; select a replacement before deleting it" },
        { "  ",
          "OUTPUT_PROFILE_REPLACEMENT_REQUIRED",
          "This output profile is active; select a replacement before deleting it" },
        { "user_nobody", "OUTPUT_PROFILE_NOT_FOUND", "Replacement output profile does not exist" },
        { activeId, "INVALID_REPLACEMENT_PROFILE", "Replacement profile must differ from the deleted profile" },
    };

    // Each refusal must leave the active file's bytes and the notes played unchanged.
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.replacement.toString());
        const auto refused = deleteRequest (refusal.replacement);
        EXPECT_FALSE ((bool) refused["ok"]);
        EXPECT_EQ (refused["errorCode"].toString(), refusal.code);
        EXPECT_EQ (refused["errorMessage"].toString(), refusal.message);
        EXPECT_EQ (bytesOf (activeFile), activeBytes);
        EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 5 } }));
    }

    // Padded with spaces: the replacement is accepted and reported without them, so surrounding
    // blanks are trimmed, just as an all-blank value counts as none.
    const auto deleted = deleteRequest (" " + replacementId + " ");
    ASSERT_TRUE ((bool) deleted["ok"]) << deleted["errorMessage"].toString();
    EXPECT_TRUE ((bool) deleted["contentChanged"]);
    EXPECT_EQ (deleted["payload"]["activeProfileId"].toString(), replacementId);
    EXPECT_EQ (deleted["payload"]["profileId"].toString(), activeId);
    EXPECT_TRUE ((bool) deleted["payload"]["deleted"]);

    // The deleted file is gone, the replacement's file is untouched byte for byte, and playback
    // follows the replacement's notes.
    EXPECT_FALSE (activeFile.exists());
    EXPECT_EQ (bytesOf (ProfileRequests::profileFile (replacementId)), replacementBytes);
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 70, 6 } }));

    auto get = bridge.make (ProfileRequests::get);
    get->setProperty ("payload", ProfileRequests::object ({ { "profileId", activeId } }));
    // Once deleted, the id is no longer found by get.
    EXPECT_EQ (bridge.send (get)["errorCode"].toString(), "OUTPUT_PROFILE_NOT_FOUND");
}

TEST_F (PluginBridgeOperationsTest, ProfileIdsThatTryToEscapeTheProfilesFolderTouchNoFileOutsideIt)
{
    const auto profiles = DeviceProfileStore::getProfilesFolder();
    const auto pimbraFolder = profiles.getParentDirectory();
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("escape-target");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    // Where each id below would land if it ever became "<id>.json" in the profiles folder.
    const juce::File victims[] = { pimbraFolder.getChildFile ("x.json"),
                                   pimbraFolder.getParentDirectory().getChildFile ("x.json"),
                                   elsewhere.getChildFile ("victim.json") };

    // Every victim file is created holding "keep me", so any write or delete through an escaping
    // id would show up below.
    for (const auto& victim : victims)
        ASSERT_TRUE (victim.getParentDirectory().createDirectory().wasOk() && victim.replaceWithText ("keep me"));

    // An id that names no profile is refused before anything else. Another program may leave profile files
    // that declare such ids, so the planted ones are found in memory and must still never name a file.
    const struct
    {
        // The id under test, either relative or absolute.
        juce::String id;
        // True when a profile file in the folder declares this id, so the instance finds the id in
        // memory.
        bool planted;
    } cases[] = {
        { "../x", true },
        { "../../x", false },
        { elsewhere.getChildFile ("victim").getFullPathName(), true },
    };

    // The file names are plain ("planted-0.json", "planted-2.json"); only the id inside each file
    // tries to escape.
    for (int i = 0; i < juce::numElementsInArray (cases); ++i)
        if (cases[i].planted)
            ProfileRequests::writeProfileFile (
                "planted-" + juce::String (i) + ".json",
                DeviceProfile::fromValidatedJson (cases[i].id, ProfileRequests::profileJson ("Planted")).toJsonText());

    // Snapshots are taken after planting, so the planted files are part of what must stay
    // unchanged.
    const auto pimbraBefore = filesUnder (pimbraFolder);
    const auto elsewhereBefore = filesUnder (elsewhere);
    // Used as the expected revision for ids that have nothing to read; those requests are expected
    // to fail as not found whatever the revision.
    const auto someRevision = juce::String::repeatedString ("0", 64);

    for (const auto& [id, planted] : cases)
    {
        SCOPED_TRACE (id);

        auto get = bridge.make (ProfileRequests::get);
        get->setProperty ("payload", ProfileRequests::object ({ { "profileId", id } }));
        const auto got = bridge.send (get);
        // Get succeeds exactly for the planted ids, because those are found in memory.
        ASSERT_EQ ((bool) got["ok"], planted) << got["errorMessage"].toString();
        const auto revision = planted ? got["payload"]["revision"].toString() : someRevision;

        const auto updated =
            profileOperation (ProfileRequests::update,
                              ProfileRequests::object ({ { "profileId", id },
                                                         { "expectedRevision", revision },
                                                         { "profile", ProfileRequests::profileJson ("Escaped") } }));
        // A planted id is found but its update fails to write; an unplanted id is refused as not
        // found.
        EXPECT_EQ (updated["errorCode"].toString(),
                   juce::String (planted ? "OUTPUT_PROFILE_WRITE_FAILED" : "OUTPUT_PROFILE_NOT_FOUND"));

        const auto deleted = profileOperation (
            ProfileRequests::deleteProfile,
            ProfileRequests::object (
                { { "profileId", id }, { "expectedRevision", revision }, { "replacementProfileId", "gm_standard" } }));
        // Delete behaves the same way; the replacement named is gm_standard.
        EXPECT_EQ (deleted["errorCode"].toString(),
                   juce::String (planted ? "OUTPUT_PROFILE_DELETE_FAILED" : "OUTPUT_PROFILE_NOT_FOUND"));

        // Only unplanted ids are tried for activation, and each must be refused as not found.
        if (! planted)
        {
            const auto activated =
                profileOperation (ProfileRequests::setActive, ProfileRequests::object ({ { "profileId", id } }));
            EXPECT_EQ (activated["errorCode"].toString(), "OUTPUT_PROFILE_NOT_FOUND");
        }
    }

    // No file changed under the plug-in's folder or the outside folder, and every victim still
    // holds its text.
    EXPECT_EQ (filesUnder (pimbraFolder), pimbraBefore);
    EXPECT_EQ (filesUnder (elsewhere), elsewhereBefore);

    for (const auto& victim : victims)
        EXPECT_EQ (victim.loadFileAsString(), "keep me");

    // Cleanup: removes the planted files and the victim files.
    for (int i = 0; i < juce::numElementsInArray (cases); ++i)
        profiles.getChildFile ("planted-" + juce::String (i) + ".json").deleteFile();

    for (const auto& victim : victims)
        victim.deleteFile();
}

TEST_F (PluginBridgeOperationsTest, UpdatingTheActiveProfileChangesTheNotesPlayed)
{
    playFourOnTheFloor();

    // Changes to the active profile tell the host, from the plug-in's own message thread.
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    const auto active = createProfile ("Active Kit", 60, 5, true);
    const auto activeId = active["profileId"].toString();
    ASSERT_TRUE (activeId.isNotEmpty());
    ASSERT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 5 } }));

    // Uses the revision returned at creation; no other change came in between.
    const auto updated = profileOperation (
        ProfileRequests::update,
        ProfileRequests::object ({ { "profileId", activeId },
                                   { "expectedRevision", active["revision"] },
                                   { "profile", ProfileRequests::profileJson ("Active Kit", 80, 9) } }));
    ASSERT_TRUE ((bool) updated["ok"]) << updated["errorMessage"].toString();
    EXPECT_TRUE ((bool) updated["contentChanged"]);
    // Updating the profile that is in use changes playback at once, to note 80 on channel 9.
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 80, 9 } }));
}
} // namespace

TEST_F (PluginBridgeOperationsTest, AHalfWrittenSelectedProfileFileKeepsTheSongsRoutingAndItsName)
{
    playFourOnTheFloor();
    // Created and activated at once, so the song's routing is note 60 on channel 3.
    const auto profileId = createProfile ("Half Written Kit", 60, 3, true)["profileId"].toString();
    ASSERT_TRUE (profileId.isNotEmpty());
    ASSERT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 3 } }));

    // Half-written in place, as a copy or an editor writes it; any profile operation makes the instance look at
    // the folder again.
    const auto file = ProfileRequests::profileFile (profileId);
    const auto whole = bytesOf (file);
    // Cuts the file to half its bytes in place, leaving a truncated profile under the same name.
    ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getSize() / 2));

    // Two listings, so the damaged file is looked at more than once and the selection has to
    // survive each look.
    for (int look = 0; look < 2; ++look)
    {
        const auto listed = profileOperation (ProfileRequests::list, ProfileRequests::object ({}));
        ASSERT_TRUE ((bool) listed["ok"]) << listed["errorMessage"].toString();
        EXPECT_EQ (listed["payload"]["activeProfileId"].toString(), profileId);
    }

    // Playback keeps the routing it had before the file was damaged.
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 3 } }));

    const auto saved = host->getState();
    // The saved state is XML stored in binary form; it must still name the damaged profile as the
    // song's device profile.
    const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("deviceProfileId"), profileId);

    // Whole again: the file is taken up and the song plays on as before.
    ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getSize()));
    // With the file whole again, the listing still selects the profile and reports no notes.
    const auto listed = profileOperation (ProfileRequests::list, ProfileRequests::object ({}));
    ASSERT_TRUE ((bool) listed["ok"]) << listed["errorMessage"].toString();
    EXPECT_EQ (listed["payload"]["activeProfileId"].toString(), profileId);
    EXPECT_TRUE (listed["payload"]["notes"].isVoid());
    EXPECT_EQ (notesOfOneBar(), (std::set<NoteAndChannel> { { 60, 3 } }));
}

namespace
{
TEST_F (PluginBridgeOperationsTest, ABurstOfProfileWritesWaitsForAnotherProcessesLockOnceAndLosesNothing)
{
    // Counts the files directly in the profiles folder, without recursing.
    const auto profileFiles = []
    { return DeviceProfileStore::getProfilesFolder().getNumberOfChildFiles (juce::File::findFiles); };
    const auto filesBefore = profileFiles();

    // A peer stopped in a debugger, with the profiles lock held, while the tool asks for 20 new profiles. The
    // requests are written aside and moved in at once, so that the instance finds them in one listing.
    LockHeldByAnotherProcess peer (DeviceProfileStore::lockName);
    // The peer holds the profiles lock from outside this process for the whole burst.
    ASSERT_TRUE (peer.isHeld());

    constexpr int writes = 20;
    // Requests are written into a staging folder beside the instances folder, then moved in
    // together.
    const auto staging = HostedBridge::getInstancesFolder().getParentDirectory().getChildFile ("staged-requests");
    ASSERT_TRUE (staging.createDirectory().wasOk());
    juce::StringArray ids;

    for (int i = 0; i < writes; ++i)
    {
        auto request = bridge.make (ProfileRequests::create);
        request->setProperty (
            "payload",
            ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Burst " + juce::String (i)) } }));
        // The id bridge.make gave the request names both its staged file and the response to wait
        // for.
        ids.add (request->getProperty ("requestId").toString());
        ASSERT_TRUE (
            staging.getChildFile (ids[i] + ".json").replaceWithText (juce::JSON::toString (juce::var (request.get()))));
    }

    // Taken just before the requests are moved in, so the first gap covers the wait before the
    // first answer.
    const auto placedAt = juce::Time::getMillisecondCounterHiRes();

    // All moves happen back to back, so the instance finds the whole burst in one listing.
    for (const auto& id : ids)
        ASSERT_TRUE (staging.getChildFile (id + ".json").moveFileTo (bridge.requestFile (id + ".json")));

    // The times at which the answers appear, in order: the thread's wait before each shows in the gap before it.
    std::vector<double> answeredAt;
    // Each response's arrival time is recorded once, the first time the poll sees its file.
    std::set<juce::String> answered;

    // The limit allows for every write waiting the full lock timeout and more: with a
    // lockTimeoutMs of 1000 it is 25 × 1500 = 37500.
    ASSERT_TRUE (HostedBridge::waitUntil (
        [&]
        {
            for (const auto& id : ids)
            {
                if (answered.count (id) == 0 && bridge.responseFile (id).existsAsFile())
                {
                    answered.insert (id);
                    answeredAt.push_back (juce::Time::getMillisecondCounterHiRes());
                }
            }

            return (int) answered.size() == writes;
        },
        (writes + 5) * (DeviceProfileStore::lockTimeoutMs + 500)))
        << "answered " << answered.size();

    // The largest gap is taken over the wait before the first answer and the gaps between
    // consecutive answers.
    double longestGapMs = answeredAt.front() - placedAt;

    for (size_t i = 1; i < answeredAt.size(); ++i)
        longestGapMs = juce::jmax (longestGapMs, answeredAt[i] - answeredAt[i - 1]);

    // One wait of the lock's bound for the whole burst (with room for a slow machine), not one per write.
    const auto boundMs = DeviceProfileStore::lockTimeoutMs + 1500.0;
    // Both the largest gap and the total time must stay under one lock timeout plus margin.
    // Separate waits for each of the 20 writes would take about twenty times as long.
    EXPECT_LE (longestGapMs, boundMs);
    EXPECT_LE (answeredAt.back() - placedAt, boundMs);

    for (const auto& id : ids)
    {
        SCOPED_TRACE (id);
        // Every request in the burst is refused with the lock-busy reason instead of being written
        // later.
        const auto answer = readJsonFile (bridge.responseFile (id));
        EXPECT_FALSE ((bool) answer["ok"]);
        EXPECT_EQ (answer["errorCode"].toString(), "OUTPUT_PROFILE_WRITE_FAILED");
        EXPECT_EQ (answer["errorMessage"].toString(),
                   "Could not save the output profile: " + juce::String (DeviceProfileStore::lockBusyReason));
    }

    // Nothing was written meanwhile; once the peer lets go, a write goes through.
    EXPECT_EQ (profileFiles(), filesBefore);
    // Nothing was written while the lock was held. Once the peer releases it, a single create adds
    // exactly one file.
    peer.release();
    createProfile ("After The Burst", 40, 1);
    EXPECT_EQ (profileFiles(), filesBefore + 1);
    // Removes the now-empty staging folder.
    staging.deleteRecursively();
}
} // namespace
