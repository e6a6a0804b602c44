/*
 * Integration tests that load the plug-in in a VST3 host and drive it through its file-based
 * bridge. The fixture attaches a HostedBridge to the instance the plug-in announces, then sends
 * JSON requests and reads the responses and the presence record. The tests cover the presence
 * record and its renewal, and a get/validate/set/undo round trip whose effect shows in the MIDI
 * the plug-in emits. They also cover answers to hostile request files and the removal of an
 * instance's folder when that instance is unloaded. SetUp runs the base fixture's setup before
 * attaching and asserts the attach, so no test runs without a bridge.
 */
#include "HostedBridge.h"
#include "HostedPimbra.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class PluginBridgeTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        HostedPimbraTest::SetUp();
        // Asserted rather than expected, so a failed attach stops the test before any request is
        // written to a folder that isn't there.
        ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";
    }

    /** The exported project with the first pattern's rows replaced. */
    static juce::var
        withRows (const juce::var& exported, const juce::String& name, std::map<juce::String, juce::String> rows)
    {
        // Round-tripping through JSON text gives a deep copy; a juce::var holding an object shares
        // its DynamicObject, so editing it directly would also change the caller's exported
        // project.
        auto project = juce::JSON::parse (juce::JSON::toString (exported));
        // This var refers to the same DynamicObject that sits inside project, so the setProperty
        // calls below edit project in place.
        auto pattern = project["sections"][0]["sequence"][0];
        pattern.getDynamicObject()->setProperty ("name", name);
        // A fresh object replaces the whole instruments map, so rows not passed in are dropped
        // rather than kept; { "BD", "x..." } leaves BD as the only row.
        juce::DynamicObject::Ptr instruments (new juce::DynamicObject());

        for (const auto& [row, steps] : rows)
            instruments->setProperty (row, steps);

        pattern.getDynamicObject()->setProperty ("instruments", juce::var (instruments.get()));
        return project;
    }

    // The plug-in accepts the set only when expectedRevision matches its current revision, and
    // answers REVISION_CONFLICT otherwise.
    juce::var setJson (const juce::var& project, const juce::var& revision, const juce::String& changeId)
    {
        auto request = bridge.make ("set_json");
        request->setProperty ("project", project);
        request->setProperty ("expectedRevision", revision);
        request->setProperty ("changeId", changeId);
        return bridge.send (request);
    }

    // Plays four quarter notes and keeps only the positions of note-ons for note 36, the kick.
    std::vector<int64_t> kicksInFourQuarters() { return positionsOf (noteOns (playQuarterNotes (4.0)), 36); }

    // A set or an undo through the bridge tells the host that its song changed, from the plug-in's own message
    // thread (where the bridge runs while no window is open).
    ScopedOffThreadRestartAllowance hostToldOffItsThread;
    HostedBridge bridge;
};

TEST_F (PluginBridgeTest, PresenceDescribesTheInstanceAndIsRenewed)
{
    const auto presence = bridge.readPresence();
    EXPECT_EQ (presence["format"].toString(), "ambrel-mcp-instance");
    EXPECT_EQ ((int) presence["version"], 1);
    EXPECT_EQ (presence["instanceId"].toString(), bridge.instanceId);
    EXPECT_EQ (presence["product"].toString(), "Pimbra");
    EXPECT_EQ (presence["pluginVersion"].toString(), "1.1.0");
    // The display name joins the product, the active section and the first 8 characters of the
    // instance id.
    EXPECT_EQ (presence["displayName"].toString(), "Pimbra - Section 1 - " + bridge.instanceId.substring (0, 8));
    EXPECT_EQ (presence["activeSectionName"].toString(), "Section 1");
    EXPECT_EQ ((int) presence["sectionCount"], 1);
    EXPECT_TRUE ((bool) presence["writable"]);
    EXPECT_EQ ((int) presence["revision"], 1);
    EXPECT_EQ (presence["contentRevision"].toString().length(), 64);
    // Each write extends the lease 15000 ms past its own timestamp.
    EXPECT_EQ ((juce::int64) presence["leaseUntilMs"], (juce::int64) presence["updatedAtMs"] + 15000);

    struct stat info;
    ASSERT_EQ (::stat (bridge.instanceFolder.getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner may read, write or enter the instance folder.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto firstWrite = (juce::int64) presence["updatedAtMs"];
    // Waits up to 8000 ms for the presence record to be rewritten.
    EXPECT_TRUE (HostedBridge::waitUntil ([&]
                                          { return (juce::int64) bridge.readPresence()["updatedAtMs"] > firstWrite; },
                                          8000));
    const auto renewed = (juce::int64) bridge.readPresence()["updatedAtMs"];
    // Renewals come about 5 s apart; 4900 leaves a small margin for timer jitter.
    EXPECT_GE (renewed - firstWrite, 4900);
}

TEST_F (PluginBridgeTest, GetValidateSetAndUndoChangeWhatThePluginPlays)
{
    // The default project has no kick, so nothing plays before the set.
    EXPECT_TRUE (kicksInFourQuarters().empty());

    const auto current = bridge.send (bridge.make ("get_json"));
    ASSERT_TRUE ((bool) current["ok"]) << current["errorMessage"].toString();
    EXPECT_EQ ((int) current["revision"], 1);

    auto invalid = bridge.make ("validate_json");
    // "x..." has only 4 steps where 16 are required, so validation refuses it.
    invalid->setProperty ("project", withRows (current["project"], "Short", { { "BD", "x..." } }));
    const auto refused = bridge.send (invalid);
    EXPECT_EQ (refused["errorCode"].toString(), "VALIDATION_FAILED");
    EXPECT_EQ (refused["errorMessage"].toString(), "Each Pimbra instrument row must contain exactly 16 valid steps");

    const auto fourOnTheFloor = withRows (current["project"], "From MCP", { { "BD", "x...x...x...x..." } });
    auto validate = bridge.make ("validate_json");
    validate->setProperty ("project", fourOnTheFloor);
    EXPECT_TRUE ((bool) bridge.send (validate)["ok"]);

    // The expected revision of 1 matches, so the set is accepted and the revision becomes 2.
    const auto set = setJson (fourOnTheFloor, current["revision"], "four-on-the-floor");
    ASSERT_TRUE ((bool) set["ok"]) << set["errorMessage"].toString();
    EXPECT_TRUE ((bool) set["contentChanged"]);
    EXPECT_EQ ((int) set["revision"], 2);
    EXPECT_EQ ((int) bridge.readPresence()["revision"], 2);

    // One kick on every quarter note (24000 samples at 120 BPM) from the next block on.
    const auto kicks = kicksInFourQuarters();
    ASSERT_EQ (kicks.size(), 4u);

    for (size_t i = 1; i < kicks.size(); ++i)
        EXPECT_EQ (kicks[i] - kicks[i - 1], samplesPerQuarter);

    EXPECT_EQ (kicks[0] % samplesPerQuarter, 0);

    // Revision 1 is stale once the set has made it 2.
    EXPECT_EQ (setJson (fourOnTheFloor, 1, "stale")["errorCode"].toString(), "REVISION_CONFLICT");

    auto undo = bridge.make ("undo");
    undo->setProperty ("expectedRevision", set["revision"]);
    undo->setProperty ("changeId", "undo-it");
    const auto undone = bridge.send (undo);
    ASSERT_TRUE ((bool) undone["ok"]) << undone["errorMessage"].toString();
    // Undo brings back the content as it was before the set, which its content revision shows.
    EXPECT_EQ (undone["contentRevision"], current["contentRevision"]);

    EXPECT_TRUE (kicksInFourQuarters().empty());
}

TEST_F (PluginBridgeTest, HostileFilesAreAnsweredWithoutHarm)
{
    // The symlink below points at this file outside the bridge folder; it must still exist at the
    // end, so only the link was removed.
    const auto outside =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bridge-outside.json");
    ASSERT_TRUE (
        outside.replaceWithText (juce::JSON::toString (juce::var (bridge.builder().make ("link", "get_json").get()))));
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          bridge.requestFile ("link.json").getFullPathName().toRawUTF8()),
               0);
    // Opening a FIFO for reading blocks until something writes to it, so the plug-in must reject
    // it as a non-regular file.
    ASSERT_EQ (::mkfifo (bridge.requestFile ("fifo.json").getFullPathName().toRawUTF8(), 0600), 0);

    bridge.write ("malformed.json", "{\"format\": \"ambrel-mcp-request\", \"version\": ");
    // 50000 nested arrays are answered the same way as broken JSON.
    bridge.write ("nested.json", juce::String::repeatedString ("[", 50000) + juce::String::repeatedString ("]", 50000));
    // 4194305 spaces is one byte over 4 × 1048576.
    bridge.write ("oversized.json", juce::String::repeatedString (" ", 4194305));

    auto wrong = bridge.builder().make ("wrong", "get_json");
    wrong->setProperty ("instanceId", "00000000-0000-4000-8000-000000000000");
    bridge.write ("wrong.json", juce::JSON::toString (juce::var (wrong.get())));

    auto expired = bridge.builder().make ("expired", "get_json");
    // Both timestamps lie in the past, and expiry was 30 s ago.
    expired->setProperty ("createdAtMs", juce::Time::currentTimeMillis() - 60000);
    expired->setProperty ("expiresAtMs", juce::Time::currentTimeMillis() - 30000);
    bridge.write ("expired.json", juce::JSON::toString (juce::var (expired.get())));

    const std::tuple<const char*, const char*, const char*> expected[] = {
        { "link", "INVALID_REQUEST", "Request files cannot be symbolic links" },
        { "fifo", "INVALID_REQUEST", "Request file is not a regular file" },
        { "malformed", "INVALID_REQUEST", "Request is not a JSON object" },
        { "nested", "INVALID_REQUEST", "Request is not a JSON object" },
        { "oversized", "MESSAGE_TOO_LARGE", "Request exceeds the 4 MB limit" },
        { "wrong", "WRONG_INSTANCE", "Request targets a different plugin instance" },
        { "expired", "REQUEST_EXPIRED", "Request has expired" },
    };

    for (const auto& [id, code, message] : expected)
    {
        SCOPED_TRACE (id);
        // Each response is found by its request id, which is the file's stem.
        const auto answer = bridge.waitForResponse (id);
        ASSERT_TRUE (answer.isObject());
        EXPECT_EQ (answer["errorCode"].toString(), code);
        EXPECT_EQ (answer["errorMessage"].toString(), message);
        // Error answers still carry this instance's id, even for a request aimed at another
        // instance.
        EXPECT_EQ (answer["instanceId"].toString(), bridge.instanceId);
    }

    // Every request file, the link and the FIFO included, is removed once it has been answered.
    EXPECT_TRUE (HostedBridge::waitUntil (
        [this]
        {
            return bridge.instanceFolder.getChildFile ("requests")
                       .getNumberOfChildFiles (juce::File::findFilesAndDirectories)
                   == 0;
        }));
    EXPECT_TRUE (outside.existsAsFile());
    outside.deleteFile();

    // Still answering after all that.
    EXPECT_TRUE ((bool) bridge.send (bridge.make ("get_json"))["ok"]);
}

TEST_F (PluginBridgeTest, InstanceFolderGoesAtUnloadAndOthersStay)
{
    std::unique_ptr<Vst3PluginHost> second;
    juce::String error;
    // A second plug-in instance is loaded in the same process.
    second = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;

    HostedBridge secondBridge;
    // The second bridge is handed the first instance's folder, and the check that follows confirms
    // it attached to a different instance.
    ASSERT_TRUE (secondBridge.attach ({ bridge.instanceFolder }));
    EXPECT_NE (secondBridge.instanceId, bridge.instanceId);

    second.reset();
    // Unloading one instance removes only its own folder.
    EXPECT_FALSE (secondBridge.instanceFolder.exists());
    EXPECT_TRUE (bridge.instanceFolder.isDirectory());

    host.reset();
    EXPECT_FALSE (bridge.instanceFolder.exists());
    // The shared parent folder of all instances stays after the last instance is unloaded.
    EXPECT_TRUE (HostedBridge::getInstancesFolder().isDirectory());
}
} // namespace
