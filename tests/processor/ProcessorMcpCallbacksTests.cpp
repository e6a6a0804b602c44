/*
 * Tests the processor's side of the file-based MCP bridge. A request is written as a JSON file
 * into the bridge's requests folder, a tick handles it, and the answer is read from the responses
 * folder under the same request id. send and sendTo make that round trip, while place only writes,
 * so several requests can be queued before a tick. The tests cover the processor's description,
 * the instance folder's lifetime, and profile operations. They also cover set and undo through the
 * processor's apply with the user's staged edits put back, refusal of invalid projects, and
 * bounded waits while another process holds the output profiles lock.
 */
#include "kit/bridge/McpBridgeTestSupport.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/LockHeldByAnotherProcess.h"
#include "support/ProfileRequests.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace
{
class ProcessorMcpCallbacks : public ::testing::Test
{
protected:
    /** Writes a request into the processor's own bridge folder, runs one tick and returns the answer. */
    juce::var send (const juce::DynamicObject::Ptr& request) { return sendTo (*processor.mcpBridge, request); }

    /** Writes a request into the bridge's folder, runs one tick and returns the answer. */
    static juce::var sendTo (ambrel::McpPluginBridge& bridge, const juce::DynamicObject::Ptr& request)
    {
        // The request id names both the request file and the answer file, so every request in a
        // test gets its own id.
        const auto id = request->getProperty ("requestId").toString();
        EXPECT_TRUE (bridge.getRequestsFolder()
                         .getChildFile (id + ".json")
                         .replaceWithText (juce::JSON::toString (juce::var (request.get()))));
        // One tick is expected to answer the request; the answer file is read right after it.
        bridge.tick();
        return readJsonFile (bridge.getResponsesFolder().getChildFile (id + ".json"));
    }

    /** Writes the request into the processor's bridge folder without running a tick. */
    void place (const juce::DynamicObject::Ptr& request)
    {
        const auto id = request->getProperty ("requestId").toString();
        EXPECT_TRUE (processor.mcpBridge->getRequestsFolder()
                         .getChildFile (id + ".json")
                         .replaceWithText (juce::JSON::toString (juce::var (request.get()))));
    }

    juce::File answerFile (const juce::String& id) const
    {
        return processor.mcpBridge->getResponsesFolder().getChildFile (id + ".json");
    }

    // Each request is stamped with this instance's id and the current time.
    McpRequestBuilder builder() const { return { processor.getMcpInstanceId(), juce::Time::currentTimeMillis() }; }

    PimbraAudioProcessor processor;
};

TEST_F (ProcessorMcpCallbacks, FreshProcessorDescribesItself)
{
    const auto description = processor.mcpDescribe();
    EXPECT_EQ (description.product, "Pimbra");
    EXPECT_EQ (description.pluginVersion, "1.1.0");
    // A fresh processor has no display name, one section named Section 1, and is writable with no
    // read-only reason.
    EXPECT_EQ (description.displayName, "");
    EXPECT_EQ (description.activeSectionName, "Section 1");
    EXPECT_EQ (description.sectionCount, 1);
    EXPECT_TRUE (description.writable);
    EXPECT_EQ (description.readOnlyReason, "");
}

TEST_F (ProcessorMcpCallbacks, ActiveSectionIndexIsLimitedToTheSections)
{
    auto project = TestPatterns::project (
        { { TestPatterns::make ("One", { { 0, "x..." } }) }, { TestPatterns::make ("Two", { { 0, "x..." } }) } });
    project.sections[0].name = "A";
    project.sections[1].name = "B";
    // Index 2 is one past the last of two sections; the description limits it to the last section,
    // B.
    project.activeSectionIndex = 2;
    processor.session.openProject (project);

    const auto description = processor.mcpDescribe();
    EXPECT_EQ (description.activeSectionName, "B");
    EXPECT_EQ (description.sectionCount, 2);
}

TEST_F (ProcessorMcpCallbacks, ChangeNoticeOnlyStampsTheTime)
{
    // Both a change id and an empty one only set the edit time, leaving both change counters at 0.
    for (const auto* changeId : { "c1", "" })
    {
        // Reset each round so the non-zero check proves this call stamped the time.
        processor.lastMcpEditMs = 0;
        processor.mcpNoteEdit (changeId);
        EXPECT_NE (processor.lastMcpEditMs.load(), 0u);
        EXPECT_EQ (processor.liveChangeCounter.load(), 0);
        EXPECT_EQ (processor.stateLoadCounter.load(), 0);
    }
}

TEST_F (ProcessorMcpCallbacks, InstanceIdNamesTheBridgeFolderWhichGoesWithTheProcessor)
{
    const auto id = processor.getMcpInstanceId();
    ASSERT_EQ (id.length(), 36);
    const auto folder = processor.mcpBridge->getInstanceFolder();
    EXPECT_EQ (folder.getFileName(), id);
    EXPECT_TRUE (folder.getChildFile ("presence.json").existsAsFile());

    {
        PimbraAudioProcessor other;
        // A second processor gets an id of its own.
        EXPECT_NE (other.getMcpInstanceId(), id);
    }

    // Resetting the bridge removes its instance folder, and the id the processor reports becomes
    // empty with it.
    processor.mcpBridge.reset();
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (processor.getMcpInstanceId(), "");
}

TEST_F (ProcessorMcpCallbacks, ProfileOperationsReachTheProcessorWithoutAnExport)
{
    auto request = builder().make ("profiles", "pimbra_list_output_profiles");
    request->setProperty ("payload", makeJsonObject ({}));
    const auto response = send (request);
    EXPECT_TRUE ((bool) response["ok"]) << response["errorMessage"].toString();
    // Profile operations answer in payload and carry no project export.
    EXPECT_TRUE (response["project"].isVoid());
    EXPECT_TRUE (response["payload"].isObject());

    auto unknown = builder().make ("unknown-profile", "pimbra_get_output_profile");
    unknown->setProperty ("payload", makeJsonObject ({ { "id", "no_such_profile" } }));
    const auto refused = send (unknown);
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_TRUE (refused["errorCode"].toString().isNotEmpty());
    // An unknown profile fails with an error code, but not UNSUPPORTED_OPERATION, so the operation
    // itself was reached.
    EXPECT_NE (refused["errorCode"].toString(), "UNSUPPORTED_OPERATION");
}

TEST_F (ProcessorMcpCallbacks, DescribeNoticesProfilesWrittenByOtherInstances)
{
    // The first description sets a baseline. A second one with nothing changed on disk must not
    // count a live change.
    processor.mcpDescribe();
    const auto changesBefore = processor.liveChangeCounter.load();
    processor.mcpDescribe();
    EXPECT_EQ (processor.liveChangeCounter.load(), changesBefore); // nothing changed on disk

    // Another instance writes a profile: this one learns of it at its next description.
    {
        // Writes through its own bridge and is destroyed before this processor's next description.
        PimbraAudioProcessor other;
        auto& otherBridge = *other.mcpBridge;
        McpRequestBuilder otherBuilder { other.getMcpInstanceId(), juce::Time::currentTimeMillis() };
        auto request = otherBuilder.make ("other-create", "pimbra_create_output_profile");
        request->setProperty ("payload",
                              ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Other Kit") } }));
        ASSERT_TRUE (otherBridge.getRequestsFolder()
                         .getChildFile ("other-create.json")
                         .replaceWithText (juce::JSON::toString (juce::var (request.get()))));
        otherBridge.tick();
        const auto created = readJsonFile (otherBridge.getResponsesFolder().getChildFile ("other-create.json"));
        ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
    }

    const auto changes = processor.liveChangeCounter.load();
    processor.mcpDescribe();
    // The next description notices the new profile, counts exactly one live change and stamps the
    // edit time.
    EXPECT_EQ (processor.liveChangeCounter.load(), changes + 1);
    EXPECT_NE (processor.lastMcpEditMs.load(), 0u);
}

TEST_F (ProcessorMcpCallbacks, SetAndUndoGoThroughTheProcessorsApply)
{
    const auto before = send (builder().make ("get", "get_json"));
    ASSERT_TRUE ((bool) before["ok"]);
    const auto loadsBefore = processor.stateLoadCounter.load();

    // The exported project, changed as a tool would change it.
    auto project = juce::JSON::parse (juce::JSON::toString (before["project"]));
    // project is a deep copy made by a text round trip. var objects are shared by reference, so
    // editing before["project"] in place would alter the value compared against later.
    auto section = project["sections"][0];
    section.getDynamicObject()->setProperty ("name", "Verse");
    auto pattern = section["sequence"][0];
    pattern.getDynamicObject()->setProperty ("name", "From MCP");
    pattern["instruments"].getDynamicObject()->setProperty ("BD", "x.x.x.x.x.x.x.x.");
    auto set = builder().make ("set", "set_json");
    set->setProperty ("project", project);
    set->setProperty ("expectedRevision", before["revision"]);
    set->setProperty ("changeId", "verse");
    const auto response = send (set);

    ASSERT_TRUE ((bool) response["ok"]) << response["errorMessage"].toString();
    EXPECT_TRUE ((bool) response["contentChanged"]);
    // A set loads state once, clears the playing slot to -1 and stamps the edit time.
    EXPECT_EQ (processor.stateLoadCounter.load(), loadsBefore + 1);
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_NE (processor.lastMcpEditMs.load(), 0u);
    EXPECT_EQ (processor.mcpDescribe().activeSectionName, "Verse");
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[0].sequence[0].name, "From MCP");

    auto undo = builder().make ("undo", "undo");
    // Undo names the revision the set returned.
    undo->setProperty ("expectedRevision", response["revision"]);
    undo->setProperty ("changeId", "undo-verse");
    ASSERT_TRUE ((bool) send (undo)["ok"]);
    EXPECT_EQ (processor.mcpDescribe().activeSectionName, "Section 1");

    const auto after = send (builder().make ("get-again", "get_json"));
    EXPECT_EQ (after["contentRevision"], before["contentRevision"]);
    // The content is back to the original, but the revision counts both the set and the undo, so
    // it rises by 2.
    EXPECT_EQ ((int) after["revision"], (int) before["revision"] + 2);
}
TEST_F (ProcessorMcpCallbacks, TheBridgesUndoPutsTheUsersUnwrittenEditBackStagedAgainstItsRevertTarget)
{
    struct Case
    {
        const char* name;
        bool restoredByTheHost; // the staged click comes from the host's restore of a saved state
    };
    // The same staged click twice: once straight from the grid, and once after the state has
    // passed through getStateInformation and setStateInformation as a host restore would.
    const Case cases[] = { { "a staged grid click", false }, { "a restored staged grid click", true } };
    auto& session = processor.session;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String id = c.restoredByTheHost ? "restored" : "clicked";
        // Reopening the one-pattern project at the start of each case keeps the cases independent.
        session.openProject (TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x...x...x..." } }) } }));
        const auto song = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());

        ASSERT_TRUE (session.setStep (3, 0, 110));
        session.finishPatternEdit();

        if (c.restoredByTheHost)
        {
            juce::MemoryBlock chunk;
            processor.getStateInformation (chunk);
            processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        }

        ASSERT_TRUE (session.isStaged());
        const auto clicked = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());

        // The bridge sets another song, then undoes it.
        const auto before = send (builder().make ("get-" + id, "get_json"));
        auto project = juce::JSON::parse (juce::JSON::toString (before["project"]));
        // A changed BD row makes the bridge's set a real change of content.
        project["sections"][0]["sequence"][0]["instruments"].getDynamicObject()->setProperty ("BD", "x.x.x.x.x.x.x.x.");
        auto set = builder().make ("set-" + id, "set_json");
        set->setProperty ("project", project);
        set->setProperty ("expectedRevision", before["revision"]);
        set->setProperty ("changeId", "set-" + id);
        const auto setResponse = send (set);
        ASSERT_TRUE ((bool) setResponse["ok"]) << setResponse["errorMessage"].toString();
        EXPECT_FALSE (session.isStaged()) << "the bridge's song is nobody's unwritten edit";

        auto undo = builder().make ("undo-" + id, "undo");
        undo->setProperty ("expectedRevision", setResponse["revision"]);
        undo->setProperty ("changeId", "undo-" + id);
        const auto undone = send (undo);
        ASSERT_TRUE ((bool) undone["ok"]) << undone["errorMessage"].toString();
        EXPECT_EQ (undone["contentRevision"], before["contentRevision"]);

        // The click is back, still unwritten: Ctrl+Z (where the history held it) and Revert take it out.
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), clicked);
        EXPECT_TRUE (session.isStaged());

        // Undo and redo are checked only for the click made in this session; for the restored
        // case, only revert is checked.
        if (! c.restoredByTheHost)
        {
            ASSERT_TRUE (session.undo());
            EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), song);
            ASSERT_TRUE (session.redo());
            EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), clicked);
        }

        // Revert lands on song, the state just before the click, so the staged baseline survived
        // the bridge's set and undo.
        session.revertStagedEdits();
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), song);
        EXPECT_FALSE (session.isStaged());
    }
}

TEST_F (ProcessorMcpCallbacks, TheBridgePutsBackASongWhoseRowsThePortableFormRefusesWithTheUsersEditing)
{
    // A song made in the window: a pattern imported in the JSON panel with a 20-step row, then a click on its
    // 19th step, unwritten. The bridge exports that row as it is, which its own strict check refuses.
    struct Case
    {
        const char* name;
        std::vector<const char*> operations; // the first puts the bridge's song in, the rest put the user's back
        bool readBackDiffers = false; // the set's check reads another song back, so the set itself puts it back
    };
    const Case cases[] = {
        { "set_json, then undo", { "set_json", "undo" } },
        { "a committed transaction rolled back", { "prepare_set", "commit", "rollback" } },
        { "a finalized transaction rolled back", { "prepare_set", "commit", "finalize", "rollback" } },
        { "a set whose song reads back otherwise", { "set_json" }, true },
    };
    auto& session = processor.session;
    // A plain 16-step project in portable form, which the strict check accepts, unlike the user's
    // song with its 20-step row.
    const auto bridgeSong = PortableProjectExport::makePortableProject (
        TestPatterns::project ({ { TestPatterns::make ("From MCP", { { 0, "x.x.x.x.x.x.x.x." } }) } }));

    // One case's run: a failed step ends that case only.
    const auto putBack = [&] (const Case& c, const juce::String& id)
    {
        session.openProject (TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x...x...x..." } }) } }));
        const auto song = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());
        // Imports a pattern whose BD row has 20 steps. The click on step index 18 then leaves a
        // staged edit in a row the portable form refuses.
        session.applyPatternJson (
            Pimbra::PatternData::fromJsonText (R"({"name":"Long","instruments":{"BD":"x...x...x...x...x..."}})"),
            {});
        const auto imported = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());
        ASSERT_TRUE (session.setStep (0, 18, 110));
        session.finishPatternEdit();
        const auto clicked = TestPatterns::stepsOf (processor.liveEngine.getSectionedProject());
        ASSERT_NE (clicked, imported);
        ASSERT_TRUE (session.isStaged());

        // The set through the processor's own bridge, or through one whose export after an apply is another song.
        auto callbacks = processor.makeMcpCallbacks();
        // Both wrappers share this flag through the shared_ptr, because each lambda is copied into
        // the bridge. After a successful apply, the next export renames section 0 to Elsewhere, so
        // the bridge's read-back after its set differs from what it sent.
        auto readBackOtherwise = std::make_shared<bool> (false);
        callbacks.applyJson = [apply = callbacks.applyJson, readBackOtherwise] (const juce::var& project)
        {
            auto outcome = apply (project);
            *readBackOtherwise = outcome.result.wasOk();
            return outcome;
        };
        callbacks.exportJson = [exportJson = callbacks.exportJson, readBackOtherwise]
        {
            auto project = exportJson();

            // std::exchange clears the flag, so only the first export after an apply is altered
            // and later gets read the real song.
            if (std::exchange (*readBackOtherwise, false))
                project["sections"][0].getDynamicObject()->setProperty ("name", "Elsewhere");

            return project;
        };
        // Only the mismatch case builds a second bridge on the wrapped callbacks. The other cases
        // use the processor's own bridge, which never calls the wrappers.
        std::optional<ambrel::McpPluginBridge> tampering;

        if (c.readBackDiffers)
            tampering.emplace (callbacks);

        auto& bridge = tampering.has_value() ? *tampering : *processor.mcpBridge;
        const McpRequestBuilder requests { bridge.getInstanceId(), juce::Time::currentTimeMillis() };
        const auto before = sendTo (bridge, requests.make ("get-" + id, "get_json"));
        ASSERT_TRUE ((bool) before["ok"]) << before["errorMessage"].toString();
        // Precondition: the user's song fails the strict check, so putting it back cannot go
        // through the portable apply.
        ASSERT_TRUE (PortableProject::validatePortableProject (before["project"]).failed())
            << "the user's song is one the portable form refuses";
        // Carried from answer to answer, so each operation names the revision the previous one
        // produced.
        auto revision = before["revision"];

        for (const auto* operation : c.operations)
        {
            const juce::String step (operation);
            auto request = requests.make (step + "-" + id, step);
            // Undo gets its own change id; every other step in a case shares one.
            request->setProperty ("changeId", step == "undo" ? "undo-" + id : "change-" + id);

            if (step == "set_json" || step == "prepare_set")
                request->setProperty ("project", bridgeSong);

            if (step == "set_json" || step == "prepare_set" || step == "undo")
                request->setProperty ("expectedRevision", revision);

            // prepare_set, commit, finalize and rollback all name the same transaction.
            if (step != "set_json" && step != "undo")
                request->setProperty ("transactionId", "transaction-" + id);

            const auto response = sendTo (bridge, request);
            // In the mismatch case, the single set_json answers APPLY_MISMATCH. Every step in the
            // other cases must answer with no error code.
            const juce::String expectedCode = c.readBackDiffers ? "APPLY_MISMATCH" : "";
            ASSERT_EQ (response["errorCode"].toString(), expectedCode)
                << step << ": " << response["errorMessage"].toString();
            revision = response["revision"];

            if (step == "set_json" && ! c.readBackDiffers)
            {
                EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[0].sequence[0].name, "From MCP");
                EXPECT_FALSE (session.isStaged());
            }
        }

        // The user's song is back as it was: the long row with its unwritten click, the history around it.
        EXPECT_EQ (sendTo (bridge, requests.make ("get-again-" + id, "get_json"))["contentRevision"],
                   before["contentRevision"]);
        // The user's song is back with its click, still staged, and with its history intact. Two
        // undos walk back to the import and then to the opened song, and two redos return to the
        // click.
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), clicked);
        EXPECT_TRUE (session.isStaged());
        ASSERT_TRUE (session.undo());
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), imported);
        ASSERT_TRUE (session.undo());
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), song);
        ASSERT_TRUE (session.redo());
        ASSERT_TRUE (session.redo());
        // Revert lands on imported, not song, because the staged baseline is the state just before
        // the click.
        session.revertStagedEdits();
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), imported);
    };

    // Numbers make the request ids distinct across cases.
    int number = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        putBack (c, juce::String (++number));
    }
}

TEST_F (ProcessorMcpCallbacks, ASetOfAProjectTheApplyRefusesAnswersTheValidationMessageAndChangesNothing)
{
    const auto before = send (builder().make ("get", "get_json"));
    ASSERT_TRUE ((bool) before["ok"]);
    const auto loadsBefore = processor.stateLoadCounter.load();

    auto project = juce::JSON::parse (juce::JSON::toString (before["project"]));
    // A four-step BD row, which the portable check refuses.
    project["sections"][0]["sequence"][0]["instruments"].getDynamicObject()->setProperty ("BD", "x...");
    const auto expected = PimbraAudioProcessor::validatePortableProject (project).getErrorMessage();
    ASSERT_TRUE (expected.isNotEmpty());

    auto set = builder().make ("set", "set_json");
    set->setProperty ("project", project);
    set->setProperty ("expectedRevision", before["revision"]);
    set->setProperty ("changeId", "short-row");
    const auto response = send (set);

    // The set must answer VALIDATION_FAILED with exactly the message validatePortableProject
    // gives, and it must load nothing.
    EXPECT_EQ (response["errorCode"].toString(), "VALIDATION_FAILED");
    EXPECT_EQ (response["errorMessage"].toString(), expected);
    EXPECT_EQ (processor.stateLoadCounter.load(), loadsBefore);
    // An unchanged content revision shows the refused set wrote nothing.
    EXPECT_EQ (send (builder().make ("get-again", "get_json"))["contentRevision"], before["contentRevision"]);
}
} // namespace

namespace
{
TEST_F (ProcessorMcpCallbacks, AProfilesLockHeldByAnotherProcessNeverHoldsTheMessageThreadOverASecond)
{
    using namespace ProfileRequests;

    auto seedRequest = builder().make ("seed", create);
    seedRequest->setProperty ("payload", object ({ { "profile", profileJson ("Seed") } }));
    const auto seed = send (seedRequest);
    ASSERT_TRUE ((bool) seed["ok"]) << seed["errorMessage"].toString();
    // The seed's id, revision and file text are kept to prove later that the busy writes changed
    // nothing.
    const auto seedId = seed["payload"]["profile"]["profileId"].toString();
    const auto seedRevision = seed["payload"]["profile"]["revision"].toString();
    const auto seedText = profileFile (seedId).loadFileAsString();
    // Counts the files in the profiles folder; an equal count afterwards means no file was added
    // or removed.
    const auto profileFiles = []
    { return DeviceProfileStore::getProfilesFolder().getNumberOfChildFiles (juce::File::findFiles); };
    const auto profileFilesBefore = profileFiles();

    // A peer stopped in a debugger, with the profiles lock held.
    LockHeldByAnotherProcess peer (DeviceProfileStore::lockName);
    // Asserted so that the rest of the test runs with the lock taken by the peer.
    ASSERT_TRUE (peer.isHeld());

    const juce::String busy (DeviceProfileStore::lockBusyReason);

    struct Case
    {
        const char* requestId;
        const char* operation;
        juce::var payload;
        const char* errorCode; // empty: answered ok
        juce::String message;
    };

    // The three writes expect their operation's failure code, with a message ending in the store's
    // busy reason. get_json expects ok with no error code.
    const Case cases[] = {
        { "a-create",
          create,
          object ({ { "profile", profileJson ("New") } }),
          "OUTPUT_PROFILE_WRITE_FAILED",
          "Could not save the output profile: " + busy },
        { "b-read", "get_json", {}, "", {} },
        { "c-update",
          update,
          object ({ { "profileId", seedId },
                    { "expectedRevision", seedRevision },
                    { "profile", profileJson ("Changed") } }),
          "OUTPUT_PROFILE_WRITE_FAILED",
          "Could not update the output profile: " + busy },
        { "d-delete",
          deleteProfile,
          object ({ { "profileId", seedId }, { "expectedRevision", seedRevision } }),
          "OUTPUT_PROFILE_DELETE_FAILED",
          "Could not delete the output profile: " + busy },
    };

    for (const auto& c : cases)
    {
        auto request = builder().make (c.requestId, c.operation);

        // A void payload means the request goes without a payload property.
        if (! c.payload.isVoid())
            request->setProperty ("payload", c.payload);

        // All four requests are placed before any tick, so the ticks meet them while the peer
        // holds the lock.
        place (request);
    }

    // Every tick hands the message thread back within the lock's bound (and the tick's own work, which takes far
    // longer in sanitized builds on a loaded machine than here, where it is a few milliseconds; the wait it
    // replaced was 10 s), and the read is answered while the peer still holds the lock.
    const auto tickBoundMs = DeviceProfileStore::lockTimeoutMs + 1000.0;
    double longestTickMs = 0;

    // Ticks at most ten times, stopping once the last request's answer exists, and keeps the
    // longest single tick.
    for (int tick = 0; tick < 10 && ! answerFile ("d-delete").existsAsFile(); ++tick)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.mcpBridge->tick();
        longestTickMs = juce::jmax (longestTickMs, juce::Time::getMillisecondCounterHiRes() - start);
    }

    EXPECT_LE (longestTickMs, tickBoundMs);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requestId);
        const auto answer = readJsonFile (answerFile (c.requestId));
        // An empty error code expects ok to be true; any other expects ok to be false along with
        // that exact code.
        EXPECT_EQ ((bool) answer["ok"], juce::String (c.errorCode).isEmpty());
        EXPECT_EQ (answer["errorCode"].toString(), juce::String (c.errorCode));

        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (answer["errorMessage"].toString(), c.message);
        }
    }

    // The window's profile editor saves and deletes through the same store, within the same bound.
    auto edited = processor.liveEngine.findOutputProfile (seedId);
    ASSERT_TRUE (edited.has_value());
    edited->name = "Edited";

    // The editor's save runs first, then its delete. Each is timed against the same bound and
    // fails with the bare busy reason.
    for (const auto deletes : { false, true })
    {
        SCOPED_TRACE (deletes ? "editor delete" : "editor save");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto written =
            deletes ? processor.session.deleteOutputProfile (seedId) : processor.session.saveOutputProfile (*edited);
        EXPECT_LE (juce::Time::getMillisecondCounterHiRes() - start, tickBoundMs);
        EXPECT_TRUE (written.failed());
        EXPECT_EQ (written.getErrorMessage(), busy);
    }

    // Nothing was changed or lost; once the peer lets go, writes go through again.
    EXPECT_EQ (profileFiles(), profileFilesBefore);
    EXPECT_EQ (profileFile (seedId).loadFileAsString(), seedText);
    EXPECT_EQ (processor.liveEngine.findOutputProfile (seedId)->name, "Seed");

    // Once released, the same create that failed as a-create succeeds.
    peer.release();
    auto again = builder().make ("e-create", create);
    again->setProperty ("payload", object ({ { "profile", profileJson ("New") } }));
    const auto created = send (again);
    EXPECT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
}
} // namespace

namespace
{
/** A peer process holds the profiles lock while the user saves a profile in the window and the bridge has a
    profile to write: whichever runs out first, the message thread waits out the lock's bound once, not twice in a
    row. */
class OneWaitInARow : public ProcessorMcpCallbacks
{
protected:
    // Seeds one profile while the lock is free and keeps an edited copy for the window's save. It
    // then takes the lock through a peer; an ASSERT failure in SetUp stops the test before either
    // timed call.
    void SetUp() override
    {
        auto seedRequest = builder().make ("seed", ProfileRequests::create);
        seedRequest->setProperty ("payload",
                                  ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Seed") } }));
        const auto seed = send (seedRequest);
        ASSERT_TRUE ((bool) seed["ok"]) << seed["errorMessage"].toString();
        edited = processor.liveEngine.findOutputProfile (seed["payload"]["profile"]["profileId"].toString());
        ASSERT_TRUE (edited.has_value());
        edited->name = "Edited";

        peer = std::make_unique<LockHeldByAnotherProcess> (DeviceProfileStore::lockName);
        ASSERT_TRUE (peer->isHeld());
    }

    /** How long the window's save held the message thread; it fails, saying the lock was busy. */
    double windowSaveMs()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto saved = processor.session.saveOutputProfile (*edited);
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
        // Only the message is checked here; the elapsed time goes back to the caller to compare
        // with the lock's bound.
        EXPECT_EQ (saved.getErrorMessage(), juce::String (DeviceProfileStore::lockBusyReason));
        return tookMs;
    }

    /** How long the bridge's tick that writes a profile held the message thread; the write fails as busy. */
    double bridgeWriteMs (const char* requestId)
    {
        auto request = builder().make (requestId, ProfileRequests::create);
        request->setProperty ("payload",
                              ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("New") } }));
        // Placed before the clock starts, so only the tick is timed and not the file write.
        place (request);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.mcpBridge->tick();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_EQ (readJsonFile (answerFile (requestId))["errorCode"].toString(), "OUTPUT_PROFILE_WRITE_FAILED");
        return tookMs;
    }

    std::optional<DeviceProfile> edited;
    // Held for the whole test, so both timed calls meet the lock taken.
    std::unique_ptr<LockHeldByAnotherProcess> peer;
};

// The first wait runs its bound out; the second tries the lock once (a tick's own work, far below the bound even in
// sanitized builds on a loaded machine, is all it takes).
TEST_F (OneWaitInARow, TheWindowsSaveRanOutSoTheBridgesNextWriteTriesOnce)
{
    // The 0.9 factor allows timer slack for a wait that runs to its timeout. Staying under 0.5
    // shows the next writer made one try instead of waiting again.
    EXPECT_GE (windowSaveMs(), DeviceProfileStore::lockTimeoutMs * 0.9);
    EXPECT_LT (bridgeWriteMs ("after-window"), DeviceProfileStore::lockTimeoutMs * 0.5);
}

TEST_F (OneWaitInARow, TheBridgesWriteRanOutSoTheWindowsNextSaveTriesOnce)
{
    // The reverse order: the bridge's write waits out the bound, and the window's save right after
    // it tries once.
    EXPECT_GE (bridgeWriteMs ("first"), DeviceProfileStore::lockTimeoutMs * 0.9);
    EXPECT_LT (windowSaveMs(), DeviceProfileStore::lockTimeoutMs * 0.5);
}
} // namespace
