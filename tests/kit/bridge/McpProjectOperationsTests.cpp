/*
 * Tests how McpPluginBridge carries out get_json, set_json, undo, validate_json and product
 * resource requests through McpBridgeFixture, and how it fills in the plugin's description. The
 * fixture holds a project value that the tests edit directly to stand for edits in the editor. It
 * also supplies callbacks that export, validate and apply that value, counters such as applyCount
 * and changeNotices, switches such as failApply, failExport and storeEverythingDifferently, and
 * helpers that send requests and read the code and message of a reply. Tests that wrap callbacks
 * build the bridge again from them, setting the clocks on fresh options as the fixture does. The
 * expectations follow the revision numbers, error codes and messages, and whether the project was
 * left as it was.
 */
#include "kit/bridge/McpBridgeFixture.h"

#include "kit/bridge/McpCanonicalJson.h"

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace
{
using McpProjectOperations = McpBridgeFixture;

// Canonicalises so that two projects compare equal whatever their key order. The result of
// canoniseJson is ignored, so a failure gives the text of a void value.
juce::String canonicalText (const juce::var& value)
{
    juce::var canonical;
    ambrel::canonicaliseJson (value, canonical);
    return juce::JSON::toString (canonical, true);
}

TEST_F (McpProjectOperations, RevisionStartsAtOneAndRisesByOneForEachChangeWhoeverMadeIt)
{
    // The first read gives revision 1. A request that is not a product operation answers with an
    // empty payload object.
    auto response = send (makeRequest ("get_json"));
    EXPECT_TRUE ((bool) response["ok"]);
    EXPECT_EQ ((int) response["revision"], 1);
    EXPECT_EQ (canonicalText (response["project"]), canonicalText (project));
    EXPECT_EQ (response["contentRevision"].toString(), bridge->getCurrentSnapshot().contentRevision);
    EXPECT_EQ (response["payload"].getDynamicObject()->getProperties().size(), 0);

    EXPECT_EQ ((int) send (makeRequest ("get_json"))["revision"], 1);

    // Editing the fixture's project stands for a change made in the editor; the next read sees it
    // and moves to revision 2, and later reads with no change stay at 2.
    project = makeProject ("Edited in the editor", "x.x.");
    EXPECT_EQ ((int) send (makeRequest ("get_json"))["revision"], 2);
    EXPECT_EQ ((int) send (makeRequest ("get_json"))["revision"], 2);
}

TEST_F (McpProjectOperations, SetThenUndoRestoresTheEarlierContentWithTwoNewRevisions)
{
    const auto original = canonicalText (project);
    const auto wanted = makeProject ("Verse", "x.x.x.x.");

    // The set moves to revision 2, writes the project through the apply callback and sends one
    // change notice carrying its changeId.
    auto set = setJson (wanted);
    ASSERT_TRUE ((bool) set["ok"]) << messageOf (set);
    EXPECT_TRUE ((bool) set["contentChanged"]);
    EXPECT_EQ ((int) set["revision"], 2);
    EXPECT_EQ (canonicalText (set["project"]), canonicalText (wanted));
    EXPECT_EQ (canonicalText (project), canonicalText (wanted));
    EXPECT_EQ (changeNotices, juce::StringArray (set["changeId"].toString()));

    auto undone = undo();
    ASSERT_TRUE ((bool) undone["ok"]) << messageOf (undone);
    EXPECT_TRUE ((bool) undone["contentChanged"]);
    // An undo is itself a new change, so the revision goes up to 3 rather than back to 1, and a
    // second notice is sent.
    EXPECT_EQ ((int) undone["revision"], 3);
    EXPECT_EQ (canonicalText (project), original);
    EXPECT_EQ (changeNotices.size(), 2);

    // The one undo record has been used, so a second undo has nothing to restore and the reply
    // carries no project.
    auto again = undo();
    EXPECT_EQ (codeOf (again), "NO_UNDO");
    EXPECT_EQ (messageOf (again), "No MCP change is available to undo");
    EXPECT_TRUE (again["project"].isVoid());
}

TEST_F (McpProjectOperations, ConflictsAndDuplicatesAreRefusedAndChangeNothing)
{
    const auto wanted = makeProject ("Verse", "x.x.x.x.");

    // An expected revision of 7 against the current 1 is refused before anything is applied.
    auto stale = setJson (wanted, 7);
    EXPECT_EQ (codeOf (stale), "REVISION_CONFLICT");
    EXPECT_EQ (messageOf (stale), "Project revision has changed");

    auto set = makeRequest ("set_json");
    set->setProperty ("project", wanted);
    set->setProperty ("expectedRevision", 1);
    set->setProperty ("changeId", "only-once");
    ASSERT_TRUE ((bool) send (set)["ok"]);

    // A reused changeId is refused even with new content and the right expected revision 2, and
    // the reply repeats the id.
    auto repeat = makeRequest ("set_json");
    repeat->setProperty ("project", makeProject ("Chorus", "xxxx"));
    repeat->setProperty ("expectedRevision", 2);
    repeat->setProperty ("changeId", "only-once");
    auto duplicate = send (repeat);
    EXPECT_EQ (codeOf (duplicate), "DUPLICATE_CHANGE");
    EXPECT_EQ (duplicate["changeId"].toString(), "only-once");

    // An edit in the editor after the MCP change: undo must not throw it away.
    project = makeProject ("Edited by hand", "a...");
    // Undo compares the live project with the content its own change left. The hand edit differs,
    // so undo refuses and the edit stays.
    auto conflict = undo();
    EXPECT_EQ (codeOf (conflict), "UNDO_CONFLICT");
    EXPECT_EQ (messageOf (conflict), "Project changed after the MCP update");
    EXPECT_EQ (canonicalText (project), canonicalText (makeProject ("Edited by hand", "a...")));
}

TEST_F (McpProjectOperations, SettingTheSameContentRemembersTheChangeButAppliesNothing)
{
    const auto wanted = makeProject ("Verse", "x.x.x.x.");
    ASSERT_TRUE ((bool) setJson (wanted)["ok"]);
    const auto appliesBefore = applyCount;

    // This content equals the current project, so the set succeeds without an apply. Its changeId
    // is still remembered, as the duplicate answer to the next request shows.
    auto request = makeRequest ("set_json");
    request->setProperty ("project", copyOf (wanted));
    request->setProperty ("expectedRevision", 2);
    request->setProperty ("changeId", "same");
    auto same = send (request);
    EXPECT_TRUE ((bool) same["ok"]);
    EXPECT_FALSE ((bool) same["contentChanged"]);
    EXPECT_EQ (applyCount, appliesBefore);

    request = makeRequest ("set_json");
    request->setProperty ("project", copyOf (wanted));
    request->setProperty ("expectedRevision", 2);
    request->setProperty ("changeId", "same");
    EXPECT_EQ (codeOf (send (request)), "DUPLICATE_CHANGE");

    // The undo record of the real change is still there.
    EXPECT_TRUE ((bool) undo()["ok"]);
}

TEST_F (McpProjectOperations, ApplyFaultsPutThePreviousProjectBack)
{
    const auto original = canonicalText (project);

    // The fixture's apply stores a project carrying "quirk" differently from the candidate. The
    // check after the apply catches this and rolls back to the original.
    auto quirky = makeProject ("Verse", "x.x.");
    quirky.getDynamicObject()->setProperty ("quirk", true);
    auto mismatch = setJson (quirky);
    EXPECT_EQ (codeOf (mismatch), "APPLY_MISMATCH");
    EXPECT_EQ (messageOf (mismatch), "Applied project differs from the validated candidate");
    EXPECT_EQ (canonicalText (project), original);

    // When every store differs, the rollback's own check fails as well, which gives the separate
    // rollback code.
    storeEverythingDifferently = true;
    auto unrecoverable = setJson (makeProject ("Verse", "x.x."));
    EXPECT_EQ (codeOf (unrecoverable), "ROLLBACK_FAILED");
    EXPECT_EQ (messageOf (unrecoverable), "Applied project differed from the candidate and rollback failed");
    storeEverythingDifferently = false;

    // Brings the project back to content that the last check expects to equal the original, and
    // reads it so the bridge treats it as current before the failing apply.
    project = makeProject ("Intro", "x...");
    send (makeRequest ("get_json"));
    failApply = true;
    auto failed = setJson (makeProject ("Verse", "x.x."));
    EXPECT_EQ (codeOf (failed), "APPLY_FAILED");
    EXPECT_EQ (messageOf (failed), "The project could not be applied");
    EXPECT_EQ (canonicalText (project), original);
    // None of the three failed sets sent a change notice.
    EXPECT_TRUE (changeNotices.isEmpty());
}

TEST_F (McpProjectOperations, AnApplyItsCheckAndItsRollbackRunInsideOneHoldOfTheProject)
{
    // Each call of the processor's side notes the hold it ran in (0: outside any), so that a change from
    // elsewhere could not have landed between an apply, its check and its rollback.
    int depth = 0, holds = 0;
    std::vector<std::pair<const char*, int>> calls;

    auto callbacks = makeCallbacks();
    // depth counts nested holds, so only the outermost entry raises holds. Each request therefore
    // gets its own hold number, and that number keeps rising from one case to the next.
    callbacks.holdProject = [&] (const std::function<void()>& step)
    {
        if (depth++ == 0)
            ++holds;

        step();
        --depth;
    };
    callbacks.applyJson = [&, apply = callbacks.applyJson] (const juce::var& candidate)
    {
        // Each apply and export records the number of the hold it ran in, or 0 when it ran outside
        // any hold.
        calls.emplace_back ("apply", depth > 0 ? holds : 0);
        return apply (candidate);
    };
    callbacks.exportJson = [&, exportProject = callbacks.exportJson]
    {
        calls.emplace_back ("export", depth > 0 ? holds : 0);
        return exportProject();
    };

    // The bridge is built again so that it calls the wrapped callbacks.
    bridge.reset();
    ambrel::McpPluginBridge::Options options;
    setClocks (options);
    bridge = std::make_unique<ambrel::McpPluginBridge> (callbacks, options);
    ASSERT_TRUE (bridge->isInitialised()) << bridge->getLastError();

    auto quirky = makeProject ("Verse", "x.x.");
    quirky.getDynamicObject()->setProperty ("quirk", true);

    struct Case
    {
        const char* what;
        std::function<juce::var()> request;
        const char* errorCode;
        int applies;
    };

    // The mismatch case applies twice, once for the candidate and once for the rollback, and both
    // must fall inside the same hold.
    const Case cases[] = {
        { "a set", [&] { return setJson (makeProject ("Chorus", "x.x.")); }, "", 1 },
        { "an undo", [&] { return undo(); }, "", 1 },
        { "a set that is stored otherwise and rolled back", [&] { return setJson (quirky); }, "APPLY_MISMATCH", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        calls.clear();
        const auto response = c.request();
        EXPECT_EQ (codeOf (response), c.errorCode) << messageOf (response);

        // The request's reads, applies and checks all run in one hold; presence may read outside it.
        std::set<int> requestHolds;
        int applies = 0;

        for (const auto& [call, hold] : calls)
        {
            if (juce::String (call) == "apply")
            {
                ++applies;
                EXPECT_NE (hold, 0) << "an apply outside the hold";
            }

            if (hold != 0)
                requestHolds.insert (hold);
        }

        EXPECT_EQ (applies, c.applies);
        // Exactly one hold number may appear. Exports outside any hold are left out, but at least
        // one call must have run inside a hold.
        EXPECT_EQ (requestHolds.size(), 1u);
    }
}

TEST_F (McpProjectOperations, ValidationFailuresAnswerTheProcessorsMessageAndMayBeRepeated)
{
    auto invalid = makeProject ("Verse", "x.x.");
    invalid.getDynamicObject()->setProperty ("invalid", true);

    // A failed validation does not use up the changeId, so the second attempt with "retry-me" gets
    // VALIDATION_FAILED again instead of DUPLICATE_CHANGE.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        auto request = makeRequest ("set_json");
        request->setProperty ("project", invalid);
        request->setProperty ("expectedRevision", 1);
        request->setProperty ("changeId", "retry-me");
        auto response = send (request);
        EXPECT_EQ (codeOf (response), "VALIDATION_FAILED");
        EXPECT_EQ (messageOf (response), "The project is not valid");
    }

    auto validate = makeRequest ("validate_json");
    validate->setProperty ("project", invalid);
    EXPECT_EQ (codeOf (send (validate)), "VALIDATION_FAILED");

    auto fine = makeRequest ("validate_json");
    fine->setProperty ("project", makeJsonObject ({ { "b", 1 }, { "a", 2 } }));
    fine->setProperty ("expectedRevision", 99); // never checked here
    auto response = send (fine);
    EXPECT_TRUE ((bool) response["ok"]);
    // validate_json answers with the canonical project, keys sorted, and never applies it.
    EXPECT_EQ (juce::JSON::toString (response["project"], true), R"({"a": 2, "b": 1})");
    EXPECT_EQ (applyCount, 0);
}

TEST_F (McpProjectOperations, ASetIsCheckedByTheApplyThatStoresItAndOnlyTheCurrentContentByValidateJson)
{
    int validations = 0;
    auto callbacks = makeCallbacks();
    // Counts the calls to validateJson and passes each one on to the fixture's validator.
    callbacks.validateJson = [&validations, validate = callbacks.validateJson] (const juce::var& candidate)
    {
        ++validations;
        return validate (candidate);
    };

    bridge.reset();
    ambrel::McpPluginBridge::Options options;
    setClocks (options);
    bridge = std::make_unique<ambrel::McpPluginBridge> (callbacks, options);
    ASSERT_TRUE (bridge->isInitialised()) << bridge->getLastError();

    // A change: the apply is its only check.
    const auto wanted = makeProject ("Verse", "x.x.x.x.");
    ASSERT_TRUE ((bool) setJson (wanted)["ok"]);
    // A set that changes content is checked only by its apply; validateJson is not called.
    EXPECT_EQ (validations, 0);
    EXPECT_EQ (applyCount, 1);

    // A project the apply refuses: its message, and nothing changed.
    auto invalid = makeProject ("Chorus", "x.x.");
    invalid.getDynamicObject()->setProperty ("invalid", true);
    const auto refused = setJson (invalid);
    EXPECT_EQ (codeOf (refused), "VALIDATION_FAILED");
    EXPECT_EQ (messageOf (refused), "The project is not valid");
    EXPECT_EQ (validations, 0);
    EXPECT_EQ (canonicalText (project), canonicalText (wanted));
    // The refused set leaves both the project and the revision as they were.
    EXPECT_EQ (currentRevision(), 2);

    // The current content again: nothing is applied, so validateJson decides.
    ASSERT_TRUE ((bool) setJson (copyOf (wanted))["ok"]);
    // Content equal to the current project is not applied, so validateJson is called once to check
    // it.
    EXPECT_EQ (validations, 1);
    EXPECT_EQ (applyCount, 1);

    // Makes the invalid project current and reads it. Setting that same content then leaves
    // validateJson to decide, and it refuses.
    project = copyOf (invalid);
    send (makeRequest ("get_json"));
    EXPECT_EQ (codeOf (setJson (copyOf (invalid))), "VALIDATION_FAILED");
    EXPECT_EQ (validations, 2);
}

TEST_F (McpProjectOperations, AnUndoThatTheApplyRefusesIsAnApplyFailure)
{
    // A project made elsewhere that the processor's check would refuse, then changed by the tool: the way back
    // is refused by the apply, and undo answers as for any failed apply.
    project = makeProject ("Edited by hand", "x...");
    project.getDynamicObject()->setProperty ("invalid", true);
    send (makeRequest ("get_json"));
    ASSERT_TRUE ((bool) setJson (makeProject ("Verse", "x.x.x.x."))["ok"]);

    const auto undone = undo();
    EXPECT_EQ (codeOf (undone), "APPLY_FAILED");
    EXPECT_EQ (messageOf (undone), "The project is not valid");
    EXPECT_EQ (canonicalText (project), canonicalText (makeProject ("Verse", "x.x.x.x.")));
}

TEST_F (McpProjectOperations, FailedExportEndsTheOperationBeforeAnythingElse)
{
    failExport = true;
    // The export fails, so the request ends with EXPORT_FAILED and nothing is applied.
    auto response = setJson (makeProject ("Verse", "x.x."), 1);
    EXPECT_EQ (codeOf (response), "EXPORT_FAILED");
    EXPECT_EQ (messageOf (response), "exportJson must return a JSON object");
    EXPECT_EQ (applyCount, 0);
}

TEST_F (McpProjectOperations, CandidatesOverTheTextLimitAreTooLarge)
{
    // Dispatched in memory: as a file this request would exceed the request size limit first.
    ambrel::McpRequest request;
    request.requestId = "big";
    request.operation = "set_json";
    // The padding alone reaches the limit, so the framed text goes past it.
    request.project =
        makeJsonObject ({ { "a", juce::String::repeatedString ("x", (int) ambrel::maxMcpProjectTextBytes) } });
    request.hasExpectedRevision = true;
    request.expectedRevision = 1;
    request.changeId = "big";

    const auto response = bridge->dispatch (request);
    EXPECT_EQ (codeOf (response), "MESSAGE_TOO_LARGE");
    EXPECT_EQ (messageOf (response), "Project exceeds the 4 MB limit");
    EXPECT_EQ (applyCount, 0);
}

//==============================================================================
TEST_F (McpProjectOperations, DescriptionIsCompletedByTheBridge)
{
    // Generated display names end in the first 8 characters of the instance id.
    const auto idStart = bridge->getInstanceId().substring (0, 8);

    struct Case
    {
        ambrel::McpPluginBridge::Description given;
        juce::String displayName;
        int sectionCount;
        juce::String reason;
    };

    // Fields run product name, version, display name, section, section count, writable and
    // read-only reason. An empty or blank display name is built as "product - section - id": an
    // empty section is left out, the section is trimmed and an empty product becomes "Plugin". A
    // display name that is not blank is kept as given, spaces included. A negative section count
    // becomes 0. A reason is reported only when the instance is not writable, and an empty reason
    // becomes INSTANCE_READ_ONLY.
    const Case cases[] = {
        { { "Pimbra", "1.1.0", "", "Verse", 2, true, "ignored" }, "Pimbra - Verse - " + idStart, 2, "" },
        { { "Pimbra", "1.1.0", "   ", "", 1, true, "" }, "Pimbra - " + idStart, 1, "" },
        { { "", "1.1.0", "", " Intro ", 1, true, "" }, "Plugin - Intro - " + idStart, 1, "" },
        { { "Pimbra", "1.1.0", " Mine ", "Verse", -3, true, "" }, " Mine ", 0, "" },
        { { "Pimbra", "1.1.0", "", "Verse", 1, false, "" }, "Pimbra - Verse - " + idStart, 1, "INSTANCE_READ_ONLY" },
    };

    for (const auto& testCase : cases)
    {
        description = testCase.given;
        const auto completed = bridge->describeInstance();
        EXPECT_EQ (completed.displayName, testCase.displayName);
        EXPECT_EQ (completed.sectionCount, testCase.sectionCount);
        EXPECT_EQ (completed.readOnlyReason, testCase.reason);
    }
}

TEST_F (McpProjectOperations, ReadOnlyInstancesRefuseWritesWithACodeFromTheReason)
{
    // Only an uppercase INSTANCE_BUSY or INSTANCE_LOCKED at the very start of the reason gives its
    // own code. Lowercase, a later position or any other prefix gives INSTANCE_READ_ONLY.
    const std::pair<const char*, const char*> codes[] = {
        { "", "INSTANCE_READ_ONLY" },
        { "INSTANCE_BUSY: a dialog is open", "INSTANCE_BUSY" },
        { "INSTANCE_LOCKED by the host", "INSTANCE_LOCKED" },
        { "Instance_busy: small letters", "INSTANCE_READ_ONLY" },
        { "the host locked it", "INSTANCE_READ_ONLY" },
        { "OTHER_CODE: not an instance code", "INSTANCE_READ_ONLY" },
    };

    for (const auto& [reason, code] : codes)
        EXPECT_EQ (ambrel::McpPluginBridge::readOnlyErrorCode (reason), juce::String (code)) << reason;

    description.writable = false;
    description.readOnlyReason = "INSTANCE_BUSY: a dialog is open";
    auto response = setJson (makeProject ("Verse", "x.x."));
    EXPECT_EQ (codeOf (response), "INSTANCE_BUSY");
    // The reply's message is the read-only reason word for word.
    EXPECT_EQ (messageOf (response), "INSTANCE_BUSY: a dialog is open");

    // Reading and validating need no write access.
    EXPECT_TRUE ((bool) send (makeRequest ("get_json"))["ok"]);
}

//==============================================================================
TEST_F (McpProjectOperations, ProductOperationsAreHandedToTheProduct)
{
    const auto payload = makeJsonObject ({ { "id", "gm_standard" } });
    const auto productRequest = [this, &payload]
    {
        auto request = makeRequest ("pimbra_get_output_profile");
        request->setProperty ("payload", payload);
        return send (request);
    };

    auto unsupported = productRequest(); // the fixture's bridge has no product callback
    EXPECT_EQ (codeOf (unsupported), "UNSUPPORTED_OPERATION");
    EXPECT_EQ (messageOf (unsupported), "Product resource operations are not supported by this plugin");

    struct Case
    {
        const char* name;
        juce::Result result;
        juce::var payload;
        juce::String errorCode;
        juce::String expectedCode;
        juce::String expectedMessage;
        bool ok;
    };

    const auto array = juce::var (juce::Array<juce::var>());
    const Case cases[] = {
        { "success", juce::Result::ok(), makeJsonObject ({ { "profile", "gm" } }), "", "", "", true },
        { "own code",
          juce::Result::fail ("No such profile"),
          {},
          "OUTPUT_PROFILE_NOT_FOUND",
          "OUTPUT_PROFILE_NOT_FOUND",
          "No such profile",
          false },
        { "code with a dot first", juce::Result::fail ("x"), {}, ".BAD", "PRODUCT_RESOURCE_FAILED", "x", false },
        { "empty code", juce::Result::fail ("Nothing"), {}, "", "PRODUCT_RESOURCE_FAILED", "Nothing", false },
        { "array payload",
          juce::Result::ok(),
          array,
          "",
          "INVALID_PRODUCT_RESOURCE_RESPONSE",
          "Product resource response payload must be a JSON object",
          false },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        // Each case installs a new product callback, and makeBridge builds a bridge that calls it.
        // The callback checks that the operation name and payload reach it unchanged.
        productResource = [&testCase] (const juce::String& operation, const juce::var& given, auto& response)
        {
            EXPECT_EQ (operation, "pimbra_get_output_profile");
            EXPECT_EQ (given["id"].toString(), "gm_standard");
            response.payload = testCase.payload;
            response.errorCode = testCase.errorCode;
            return testCase.result;
        };
        bridge = makeBridge();

        auto response = productRequest();
        // A failure keeps the product's own code unless that code is empty or starts with a dot;
        // then the generic code is used. A successful result with an array payload is still
        // refused. Every reply carries an object payload and an empty changeId.
        EXPECT_EQ ((bool) response["ok"], testCase.ok);
        EXPECT_EQ (codeOf (response), testCase.expectedCode);
        EXPECT_EQ (messageOf (response), testCase.expectedMessage);
        EXPECT_TRUE (response["payload"].isObject());
        EXPECT_EQ (response["changeId"].toString(), "");
    }
}
} // namespace
