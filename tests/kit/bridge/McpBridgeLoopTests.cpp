/*
 * Runs the bridge's file loop end to end: each test writes request files into the instance's
 * requests folder, moves the fixture's clock, calls tick() and reads the answers from the
 * responses folder. The tests cover the folder layout and permissions, the presence file and its
 * renewal, the order and per-tick limits for taking requests, and how malformed, linked, oversized
 * and unpublishable requests are handled. They also cover tear-down, and they call
 * answerRequestBytes directly to check filing by file id and strict UTF-8 reading. The bridge
 * reads options such as maxWorkPerTickMs and productResource only when makeBridge() builds it, so
 * tests that change them rebuild it.
 */
#include "kit/bridge/McpBridgeFixture.h"

#include "kit/bridge/McpBridgeFolders.h"
#include "kit/bridge/McpIdRule.h"
#include "support/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using McpBridgeLoop = McpBridgeFixture;

// Returns the path's permission bits, including the set-id and sticky bits kept by the 07777 mask,
// or -1 when lstat fails. It uses lstat so that a symbolic link is reported as itself, not as
// whatever it points to.
int modeOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

TEST_F (McpBridgeLoop, InstanceFolderIsPrivateAndAnnouncesTheInstance)
{
    const auto id = bridge->getInstanceId();
    EXPECT_EQ (id.length(), 36);
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_EQ (bridge->getRootFolder(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile ("AMBREL/MCP/bridge/v1/instances"));

    // Three parents above the instances folder is the MCP folder. Every level from there down to
    // the requests and responses folders must be private to the user.
    for (const auto& folder : { bridge->getRootFolder().getParentDirectory().getParentDirectory().getParentDirectory(),
                                bridge->getRootFolder(),
                                bridge->getInstanceFolder(),
                                bridge->getRequestsFolder(),
                                bridge->getResponsesFolder() })
        EXPECT_EQ (modeOf (folder), 0700) << folder.getFullPathName();

    EXPECT_EQ (modeOf (bridge->getPresenceFile()), 0600);

    const auto presence = readJsonFile (bridge->getPresenceFile());
    // EXPECT_EQ on two StringArrays compares them in order, so the order of the presence file's
    // members is checked as well as which members it has.
    const juce::StringArray keys { "format",      "version",           "instanceId",   "product",     "pluginVersion",
                                   "displayName", "activeSectionName", "sectionCount", "writable",    "readOnlyReason",
                                   "revision",    "contentRevision",   "updatedAtMs",  "leaseUntilMs" };
    juce::StringArray written;

    for (const auto& property : presence.getDynamicObject()->getProperties())
        written.add (property.name.toString());

    EXPECT_EQ (written, keys);
    EXPECT_EQ (presence["format"].toString(), "ambrel-mcp-instance");
    EXPECT_EQ (presence["instanceId"].toString(), id);
    // The display name joins the product name, the description's section name and the first 8
    // characters of the id with " - ".
    EXPECT_EQ (presence["displayName"].toString(), "Pimbra - Intro - " + id.substring (0, 8));
    EXPECT_EQ ((int) presence["revision"], 1);
    EXPECT_EQ (presence["contentRevision"].toString(), bridge->getCurrentSnapshot().contentRevision);
    EXPECT_EQ ((juce::int64) presence["updatedAtMs"], clockMs);
    // The lease runs 15000 ms past the write, which is three times the 5000 ms renewal interval
    // checked in the next test.
    EXPECT_EQ ((juce::int64) presence["leaseUntilMs"], clockMs + 15000);
    // The presence file is written with CRLF line endings.
    EXPECT_TRUE (bridge->getPresenceFile().loadFileAsString().contains ("\r\n"));
}

TEST_F (McpBridgeLoop, PresenceIsRenewedEveryFiveSecondsAndShowsNewRevisions)
{
    const auto firstWrite = clockMs;
    project = makeProject ("Chorus", "xxxx");

    // At 4999 ms after the first write the presence file is not rewritten, even though the project
    // has changed.
    clockMs += 4999;
    bridge->tick();
    EXPECT_EQ ((juce::int64) readJsonFile (bridge->getPresenceFile())["updatedAtMs"], firstWrite);

    // At exactly 5000 ms it is rewritten with the current time, and revision 2 shows the project
    // change.
    clockMs += 1;
    bridge->tick();
    const auto presence = readJsonFile (bridge->getPresenceFile());
    EXPECT_EQ ((juce::int64) presence["updatedAtMs"], clockMs);
    EXPECT_EQ ((int) presence["revision"], 2);
    EXPECT_EQ (presence["activeSectionName"].toString(), "Intro"); // the description's, not the project's
}

TEST_F (McpBridgeLoop, FilesAreTakenInNameOrderAtMost32PerTick)
{
    // Each request expects the revision the one before it leaves: only B, a, c in that order all succeed.
    const std::pair<const char*, int> files[] = { { "c", 3 }, { "B", 1 }, { "a", 2 } };

    // The sort is by raw name, so uppercase "B" comes before "a". With a case-insensitive order,
    // "a" would run first, expecting revision 2 while the revision is still 1, and it would fail.
    for (const auto& [id, revision] : files)
    {
        auto request = builder().make (id, "set_json");
        request->setProperty ("project", makeProject (id, "x..."));
        request->setProperty ("expectedRevision", revision);
        request->setProperty ("changeId", juce::String ("change-") + id);
        writeRequest (juce::String (id) + ".json", juce::var (request.get()));
    }

    bridge->tick();

    for (const auto& [id, revision] : files)
        EXPECT_TRUE ((bool) readJsonFile (responseFile (id))["ok"]) << id;

    // There are 40 get_json requests: the first tick takes 32 and leaves 8, and the second tick
    // takes the rest. The fixture's 60000 ms work budget makes the count limit, not time, the one
    // that stops the first tick.
    for (int i = 0; i < 40; ++i)
    {
        const auto id = "bulk-" + juce::String (i).paddedLeft ('0', 2);
        writeRequest (id + ".json", juce::var (builder().make (id, "get_json").get()));
    }

    bridge->tick();
    EXPECT_EQ (bridge->getRequestsFolder().getNumberOfChildFiles (juce::File::findFiles), 8);
    bridge->tick();
    EXPECT_EQ (bridge->getRequestsFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_TRUE (responseFile ("bulk-39").existsAsFile());
}

TEST_F (McpBridgeLoop, ATickStopsTakingFilesOnceItsTimeIsUsed)
{
    // With a zero time budget, a tick still takes one file and then stops, so three files drain as
    // 2, 1, 0. The bridge is rebuilt because the option is read only at construction.
    maxWorkPerTickMs = 0;
    bridge = makeBridge();

    for (int i = 0; i < 3; ++i)
    {
        const auto id = "timed-" + juce::String (i);
        writeRequest (id + ".json", juce::var (builder().make (id, "get_json").get()));
    }

    for (int remaining = 2; remaining >= 0; --remaining)
    {
        bridge->tick();
        EXPECT_EQ (bridge->getRequestsFolder().getNumberOfChildFiles (juce::File::findFiles), remaining);
    }
}

TEST_F (McpBridgeLoop, AnsweredRequestsAreNotRunTwice)
{
    // The first set_json moves the revision from 1 to 2.
    ASSERT_TRUE ((bool) setJson (makeProject ("Verse", "x.x."))["ok"]);
    const auto id = "req-" + juce::String (requestNumber);
    const auto firstAnswer = responseFile (id).loadFileAsString();
    const auto applies = applyCount;

    // The same file again while its answer exists: removed, not run.
    auto request = builder().make (id, "set_json");
    request->setProperty ("project", makeProject ("Other", "...."));
    // Revision 2 is the current revision, so this request would apply if it ran; applyCount
    // staying the same shows that it did not run.
    request->setProperty ("expectedRevision", 2);
    request->setProperty ("changeId", "fresh");
    writeRequest (id + ".json", juce::var (request.get()));
    bridge->tick();
    EXPECT_FALSE (requestFile (id + ".json").exists());
    EXPECT_EQ (applyCount, applies);

    // With the answer taken away, the cached answer is published again.
    ASSERT_TRUE (responseFile (id).deleteFile());
    writeRequest (id + ".json", juce::var (request.get()));
    bridge->tick();
    EXPECT_EQ (responseFile (id).loadFileAsString(), firstAnswer);
    EXPECT_EQ (applyCount, applies);
}

TEST_F (McpBridgeLoop, BodyNamingAnotherRequestCannotOverwriteItsAnswer)
{
    auto genuine = builder().make ("victim", "get_json");
    ASSERT_TRUE ((bool) send (genuine)["ok"]);
    const auto victimAnswer = responseFile ("victim").loadFileAsString();

    // Names an answered request, then one that has not arrived yet.
    for (const auto* named : { "victim", "later" })
    {
        // The file is named "intruder" but the body claims another requestId. The error is filed
        // under the file's name, so the named request's answer is never touched.
        writeRequest ("intruder.json", juce::var (builder().make (named, "get_json").get()));
        // For "later", which has not arrived yet, the refused file must not mark that id as
        // answered. The send near the end shows that "later" is still served normally.
        bridge->tick();

        const auto answer = readJsonFile (responseFile ("intruder"));
        EXPECT_EQ (codeOf (answer), "INVALID_REQUEST");
        EXPECT_EQ (messageOf (answer), "Request filename must match requestId");
        ASSERT_TRUE (responseFile ("intruder").deleteFile());
    }

    // A link or a pipe named after the answered request is removed without an answer of its own.
    ASSERT_EQ (::symlink ("/dev/null", requestFile ("victim.json").getFullPathName().toRawUTF8()), 0);
    bridge->tick();
    EXPECT_FALSE (requestFile ("victim.json").exists());
    ASSERT_EQ (::mkfifo (requestFile ("victim.json").getFullPathName().toRawUTF8(), 0600), 0);
    bridge->tick();
    EXPECT_FALSE (requestFile ("victim.json").exists());

    EXPECT_EQ (responseFile ("victim").loadFileAsString(), victimAnswer);
    EXPECT_FALSE (responseFile ("later").exists());

    auto later = send (builder().make ("later", "get_json"));
    EXPECT_TRUE ((bool) later["ok"]);
}

TEST_F (McpBridgeLoop, HostileRequestFilesAreAnsweredAndRemoved)
{
    TemporaryFolder outside;
    const auto secret = outside.getFile().getChildFile ("secret.json");
    ASSERT_TRUE (secret.replaceWithText (juce::JSON::toString (juce::var (builder().make ("link", "get_json").get()))));
    ASSERT_EQ (
        ::symlink (secret.getFullPathName().toRawUTF8(), requestFile ("link.json").getFullPathName().toRawUTF8()),
        0);
    ASSERT_EQ (::mkfifo (requestFile ("fifo.json").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (requestFile ("empty.json").create().wasOk());

    juce::String nested = "{\"format\":\"ambrel-mcp-request\",\"deep\":";
    // 100000 levels of array nesting must come back as an ordinary INVALID_REQUEST answer like the
    // other unreadable bodies.
    nested << juce::String::repeatedString ("[", 100000) << juce::String::repeatedString ("]", 100000) << "}";
    ASSERT_TRUE (requestFile ("nested.json").replaceWithText (nested));
    ASSERT_TRUE (requestFile ("broken.json").replaceWithText ("{\"format\": \"ambrel-mcp-request\", "));
    // The byte 0xff is never valid in UTF-8, so the body cannot be read as text.
    const char notUtf8[] = { '{', '"', 'a', '"', ':', '"', (char) 0xff, '"', '}' };
    ASSERT_TRUE (requestFile ("binary.json").replaceWithData (notUtf8, sizeof (notUtf8)));

    // 4194305 bytes is one more than 4 * 1024 * 1024, one byte over the limit.
    juce::MemoryBlock tooLarge (4194305, true);
    tooLarge.fillWith ((juce::uint8) ' ');
    ASSERT_TRUE (requestFile ("large.json").replaceWithData (tooLarge.getData(), tooLarge.getSize()));

    // Exactly at the limit: a valid request padded with blanks is read and answered.
    auto atLimitText = juce::JSON::toString (juce::var (builder().make ("limit", "get_json").get()), true);
    // Padding the one-line request with blanks brings it to exactly 4194304 bytes. Blanks after
    // the object are allowed, so this file is answered normally.
    atLimitText << juce::String::repeatedString (" ", 4194304 - (int) atLimitText.getNumBytesAsUTF8());
    ASSERT_TRUE (requestFile ("limit.json").replaceWithText (atLimitText));

    auto otherInstance = builder().make ("wrong", "get_json");
    // A well-formed request for any other instance id is refused with WRONG_INSTANCE.
    otherInstance->setProperty ("instanceId", "00000000-0000-4000-8000-000000000000");
    writeRequest ("wrong.json", juce::var (otherInstance.get()));

    auto expired = builder().make ("expired", "get_json");
    // Its expiry is one millisecond before the bridge's clock, so it has just expired.
    expired->setProperty ("createdAtMs", clockMs - 20000);
    expired->setProperty ("expiresAtMs", clockMs - 1);
    writeRequest ("expired.json", juce::var (expired.get()));

    bridge->tick();
    bridge->tick();

    struct Expected
    {
        const char* id;
        const char* code;
        const char* message;
    };

    // An empty code and message mark the one request that must succeed, the one at the size limit.
    const Expected answers[] = {
        { "link", "INVALID_REQUEST", "Request files cannot be symbolic links" },
        { "fifo", "INVALID_REQUEST", "Request file is not a regular file" },
        { "empty", "INVALID_REQUEST", "Request file is empty" },
        { "nested", "INVALID_REQUEST", "Request is not a JSON object" },
        { "broken", "INVALID_REQUEST", "Request is not a JSON object" },
        { "binary", "INVALID_REQUEST", "Request is not a JSON object" },
        { "large", "MESSAGE_TOO_LARGE", "Request exceeds the 4 MB limit" },
        { "limit", "", "" },
        { "wrong", "WRONG_INSTANCE", "Request targets a different plugin instance" },
        { "expired", "REQUEST_EXPIRED", "Request has expired" },
    };

    for (const auto& expected : answers)
    {
        SCOPED_TRACE (expected.id);
        const auto answer = readJsonFile (responseFile (expected.id));
        ASSERT_TRUE (answer.isObject());
        EXPECT_EQ (codeOf (answer), expected.code);
        EXPECT_EQ (messageOf (answer), expected.message);
        // Every answer, error or success, carries this instance's id and is written with mode
        // 0600.
        EXPECT_EQ (answer["instanceId"].toString(), bridge->getInstanceId());
        EXPECT_EQ (modeOf (responseFile (expected.id)), 0600);

        // Error answers carry no project and an empty payload object.
        if (juce::String (expected.code).isNotEmpty())
        {
            EXPECT_TRUE (answer["project"].isVoid());
            EXPECT_EQ (answer["payload"].getDynamicObject()->getProperties().size(), 0);
        }
    }

    // Every request file is removed, whether it was answered or refused.
    EXPECT_EQ (listFolderEntries (bridge->getRequestsFolder()), juce::StringArray());
    EXPECT_TRUE (secret.existsAsFile()); // the link went, not what it pointed at
    // None of these files reached the processor's apply.
    EXPECT_EQ (applyCount, 0);
}

TEST_F (McpBridgeLoop, RequestsWhoseAnswerCannotBePublishedAreDroppedAndHoldUpNoOther)
{
    // More blocked requests than one tick takes, all sorting before the request that can be answered: behind
    // each answer's path a dangling link or a folder.
    TemporaryFolder outside;
    const auto gone = outside.getFile().getChildFile ("gone.json");
    juce::StringArray blocked;

    // Even indices get a dangling link at the answer's path and odd ones a folder. There are more
    // blocked requests than one tick takes, and all of them sort before "open".
    for (int i = 0; i < ambrel::McpPluginBridge::maxRequestFilesPerTick + 8; ++i)
    {
        const auto id = "blocked-" + juce::String (i).paddedLeft ('0', 2);
        const auto answerPath = responseFile (id);

        if (i % 2 == 0)
            ASSERT_EQ (::symlink (gone.getFullPathName().toRawUTF8(), answerPath.getFullPathName().toRawUTF8()), 0);
        else
            ASSERT_TRUE (answerPath.createDirectory().wasOk());

        writeRequest (id + ".json", juce::var (builder().make (id, "get_json").get()));
        blocked.add (id);
    }

    writeRequest ("open.json", juce::var (builder().make ("open", "get_json").get()));

    // The tick count allows each blocked request to use up its publish attempts and be dropped, so
    // that "open" is reached.
    for (int tick = 0; tick < ambrel::McpRequestQueue::maxPublishAttempts * 3; ++tick)
        bridge->tick();

    EXPECT_TRUE ((bool) readJsonFile (responseFile ("open"))["ok"]);
    EXPECT_EQ (listFolderEntries (bridge->getRequestsFolder()), juce::StringArray()) << "every blocked one dropped";
    EXPECT_TRUE (bridge->getLastError().isNotEmpty()) << "the failure is reported";

    // The bridge leaves the link or folder that blocked the answer in place and only drops the
    // request.
    for (const auto& id : blocked)
        EXPECT_TRUE (responseFile (id).isSymbolicLink() || responseFile (id).isDirectory())
            << id << ": what blocked the answer is not the bridge's to remove";

    // Once the path is free again, the same request id is answered from the cache.
    ASSERT_TRUE (responseFile (blocked[1]).deleteRecursively());
    // The dropped request's answer was kept in the cache, so the resent id is answered without
    // running again.
    writeRequest (blocked[1] + ".json", juce::var (builder().make (blocked[1], "get_json").get()));
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (responseFile (blocked[1]))["ok"]);
}

TEST_F (McpBridgeLoop, ARequestThatFailsToPublishIsRetriedBeforeItIsDropped)
{
    const auto answerPath = responseFile ("late");
    ASSERT_TRUE (answerPath.createDirectory().wasOk());
    writeRequest ("late.json", juce::var (builder().make ("late", "get_json").get()));

    // Every tick before the last attempt fails to publish, and the request file stays for a retry.
    for (int tick = 1; tick < ambrel::McpRequestQueue::maxPublishAttempts; ++tick)
    {
        bridge->tick();
        EXPECT_TRUE (requestFile ("late.json").existsAsFile()) << "tick " << tick;
    }

    // The obstacle goes before the last try: the answer is published and the request removed as usual.
    ASSERT_TRUE (answerPath.deleteRecursively());
    // The last attempt finds the path free, so the answer is written and the request removed.
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (answerPath)["ok"]);
    EXPECT_FALSE (requestFile ("late.json").exists());
}

TEST_F (McpBridgeLoop, ALinkToAFolderAmongTheRequestsIsAnsweredAndRemoved)
{
    TemporaryFolder outside;
    const auto target = outside.getFile().getChildFile ("target");
    ASSERT_TRUE (target.createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), requestFile ("x.json").getFullPathName().toRawUTF8()),
               0);
    ASSERT_TRUE (requestFile ("folder.json").createDirectory().wasOk());

    // A link is refused by what it is, not by what it points to. A real folder named like a
    // request is neither answered nor removed.
    bridge->tick();

    const auto answer = readJsonFile (responseFile ("x"));
    EXPECT_EQ (codeOf (answer), "INVALID_REQUEST");
    EXPECT_EQ (messageOf (answer), "Request files cannot be symbolic links");
    EXPECT_FALSE (requestFile ("x.json").isSymbolicLink());
    EXPECT_TRUE (target.isDirectory()) << "the link went, not what it pointed at";
    EXPECT_TRUE (requestFile ("folder.json").isDirectory()) << "a real folder is no request";
    EXPECT_FALSE (responseFile ("folder").exists());
}

TEST_F (McpBridgeLoop, ThirtyThousandFoldersAmongTheRequestsAreNotWalkedOnEveryTick)
{
    const auto requests = bridge->getRequestsFolder();

    // 30000 folders named like request files fill the requests folder, beside one real request.
    for (int i = 0; i < 30000; ++i)
        ASSERT_TRUE (
            requestFile ("folder-" + juce::String (i).paddedLeft ('0', 5) + ".json").createDirectory().wasOk());

    writeRequest ("beside.json", juce::var (builder().make ("beside", "get_json").get()));
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (responseFile ("beside"))["ok"]);
    EXPECT_FALSE (requestFile ("beside.json").exists());

    // The folder's last change an hour ago: nothing new can hide behind its time.
    const auto before = bridge->getRequestListingWork();
    // Moving the folder's modification time back an hour puts it clearly in the past, so an
    // unchanged time can be trusted to mean unchanged contents.
    const auto anHourAgo = static_cast<time_t> (juce::Time::currentTimeMillis() / 1000 - 3600);
    const timespec past[] = { { anHourAgo, 0 }, { anHourAgo, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, requests.getFullPathName().toRawUTF8(), past, 0), 0);

    constexpr int ticks = 100;

    for (int tick = 0; tick < ticks; ++tick)
        bridge->tick();

    const auto work = bridge->getRequestListingWork();
    // While the folder's time stays the same, it is listed again at most once every
    // relistAfterUnchangedCalls ticks. Over 100 ticks that allows 1 plus 100 divided by that
    // constant.
    EXPECT_LE (work.listings - before.listings, 1 + ticks / ambrel::McpRequestQueue::relistAfterUnchangedCalls);
    // No entry is examined again, so the 30000 folders cost nothing per tick.
    EXPECT_EQ (work.entryStats, before.entryStats);
    EXPECT_EQ (requests.getNumberOfChildFiles (juce::File::findDirectories), 30000);

    // Writing a new file changes the folder's time, so the next tick lists it and answers.
    writeRequest ("later.json", juce::var (builder().make ("later", "get_json").get()));
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (responseFile ("later"))["ok"]);
}

TEST_F (McpBridgeLoop, AHiddenRequestFileIsAnsweredUnderARandomId)
{
    // A file whose name starts with a dot has no usable id, so the answer goes under a random id.
    writeRequest (".hidden.json", juce::var (builder().make ("named-in-body", "get_json").get()));
    bridge->tick();

    const auto answers = listFolderEntries (bridge->getResponsesFolder());
    ASSERT_EQ (answers.size(), 1);
    // The answer's name is a 36-character id followed by the 5 characters of ".json".
    EXPECT_EQ (answers[0].length(), 36 + 5);
    EXPECT_EQ (messageOf (readJsonFile (bridge->getResponsesFolder().getChildFile (answers[0]))),
               "Request filename must match requestId");
    EXPECT_EQ (listFolderEntries (bridge->getRequestsFolder()), juce::StringArray());
}

TEST_F (McpBridgeLoop, AnAnswerOverTheLimitIsReplacedByAnErrorAndTheRequestRemoved)
{
    // The payload is a 9 MiB string, above the 8 MB output limit. The bridge is rebuilt because
    // productResource is copied into the callbacks only by makeBridge().
    productResource = [] (const juce::String&, const juce::var&, auto& response)
    {
        response.payload = makeJsonObject ({ { "huge", juce::String::repeatedString ("x", 9 * 1024 * 1024) } });
        return juce::Result::ok();
    };
    bridge = makeBridge();

    auto request = makeRequest ("pimbra_list_output_profiles");
    request->setProperty ("payload", makeJsonObject ({}));
    const auto answer = send (request);

    EXPECT_EQ (codeOf (answer), "MESSAGE_TOO_LARGE");
    EXPECT_EQ (messageOf (answer), "MCP JSON output exceeds the 8 MB limit");
    EXPECT_EQ (listFolderEntries (bridge->getRequestsFolder()), juce::StringArray());
    // An oversized answer is replaced by an error for the client and is not reported as a bridge
    // failure.
    EXPECT_TRUE (bridge->getLastError().isEmpty());
}

TEST_F (McpBridgeLoop, FoldersAreCheckedOnEveryTick)
{
    TemporaryFolder elsewhere;
    const auto responses = bridge->getResponsesFolder();
    ASSERT_TRUE (responses.deleteRecursively());
    // The responses folder is replaced by a link to a folder elsewhere. The bridge must not write
    // through that link.
    ASSERT_EQ (::symlink (elsewhere.getFile().getFullPathName().toRawUTF8(), responses.getFullPathName().toRawUTF8()),
               0);

    writeRequest ("waiting.json", juce::var (builder().make ("waiting", "get_json").get()));
    bridge->tick();

    // The request stays waiting and nothing lands in the linked folder.
    EXPECT_TRUE (requestFile ("waiting.json").existsAsFile());
    EXPECT_EQ (listFolderEntries (elsewhere.getFile()), juce::StringArray());
    EXPECT_EQ (bridge->getLastError(), "MCP bridge path is not a real directory: " + responses.getFullPathName());

    // Sound again: the folder is made anew and the waiting request answered.
    ASSERT_EQ (::unlink (responses.getFullPathName().toRawUTF8()), 0);
    // After the link is removed, the next tick creates the folder again and answers the waiting
    // request.
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (responseFile ("waiting"))["ok"]);

    // A folder opened to others is closed again.
    ASSERT_EQ (::chmod (bridge->getRequestsFolder().getFullPathName().toRawUTF8(), 0777), 0);
    // The checks run on every tick, so permissions opened to 0777 are back to 0700 after one tick.
    bridge->tick();
    EXPECT_EQ (modeOf (bridge->getRequestsFolder()), 0700);
}

TEST_F (McpBridgeLoop, AFolderOfAnotherUserStopsTheWork)
{
    const auto requests = bridge->getRequestsFolder();

    // Giving the folder to another user needs privileges, so the test is skipped where chown
    // fails.
    if (::chown (requests.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
        GTEST_SKIP() << "only a privileged user can give a folder away";

    writeRequest ("waiting.json", juce::var (builder().make ("waiting", "get_json").get()));
    bridge->tick();

    EXPECT_EQ (bridge->getLastError(),
               "MCP bridge folder is not owned by the current user: " + requests.getFullPathName());
    EXPECT_FALSE (responseFile ("waiting").exists());

    // With ownership restored, the next tick resumes and answers the request.
    ASSERT_EQ (::chown (requests.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid()), 0);
    bridge->tick();
    EXPECT_TRUE ((bool) readJsonFile (responseFile ("waiting"))["ok"]);
}

TEST_F (McpBridgeLoop, NoTemporaryFileIsLeftAndNoneEndsInJson)
{
    for (int i = 0; i < 5; ++i)
        send (makeRequest ("get_json"));

    // Only finished answers named after their requests remain, so any temporary file must be gone.
    for (const auto& name : listFolderEntries (bridge->getResponsesFolder()))
        EXPECT_TRUE (name.startsWith ("req-") && name.endsWith (".json")) << name;

    // The instance folder holds nothing beyond the presence file and its two folders.
    for (const auto& name : listFolderEntries (bridge->getInstanceFolder()))
        EXPECT_TRUE (name == "presence.json" || name == "requests" || name == "responses") << name;
}

TEST_F (McpBridgeLoop, DestructionRemovesOnlyThisInstancesFolder)
{
    TemporaryFolder outside;
    const auto kept = outside.getFile().getChildFile ("kept.txt");
    ASSERT_TRUE (kept.replaceWithText ("keep me"));
    const auto instanceFolder = bridge->getInstanceFolder();
    // The link inside the instance folder points outside it. Tear-down must remove the link
    // without following it.
    ASSERT_EQ (::symlink (outside.getFile().getFullPathName().toRawUTF8(),
                          instanceFolder.getChildFile ("link").getFullPathName().toRawUTF8()),
               0);

    // The second bridge is made before the first is destroyed. It shares the root folder, which
    // must outlive the first instance.
    auto other = makeBridge();
    bridge.reset();

    EXPECT_FALSE (instanceFolder.exists());
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (other->getInstanceFolder().isDirectory());
    EXPECT_TRUE (other->getRootFolder().isDirectory());
}

TEST_F (McpBridgeLoop, DestructionOnAnotherThreadWhileTheMessageThreadWaitsEnds)
{
    const auto instanceFolder = bridge->getInstanceFolder();

    // The message thread (this one) dispatches nothing while it waits for the destroying thread.
    std::thread destroyer ([this] { bridge.reset(); });
    // The join returns only if the destructor finishes without needing this thread to dispatch
    // anything.
    destroyer.join();

    EXPECT_FALSE (instanceFolder.exists());
}

TEST_F (McpBridgeLoop, MissingCallbacksKeepTheBridgeUninitialisedAndRetryEverySecond)
{
    auto callbacks = makeCallbacks();
    // Without the describe callback the bridge stays uninitialised and creates no folder.
    callbacks.describe = nullptr;
    ambrel::McpPluginBridge::Options options;
    setClocks (options);
    ambrel::McpPluginBridge incomplete (callbacks, options);

    EXPECT_FALSE (incomplete.isInitialised());
    EXPECT_EQ (incomplete.getLastError(), "Missing MCP describe callback");
    EXPECT_FALSE (incomplete.getInstanceFolder().exists());

    // After 999 ms, and again at a full second, the callback is still missing, so every retry ends
    // with the same error and still no folder.
    clockMs += 999;
    incomplete.tick();
    EXPECT_FALSE (incomplete.getInstanceFolder().exists());
    clockMs += 1;
    incomplete.tick();
    EXPECT_EQ (incomplete.getLastError(), "Missing MCP describe callback");
}

TEST_F (McpBridgeLoop, AFixedInstanceIdIsTakenOnlyInTheFormOfANewOne)
{
    const std::pair<const char*, bool> ids[] = { { "0123abcd-0000-4000-8000-00000000beef", true },
                                                 { "0123ABCD-0000-4000-8000-00000000BEEF", false },
                                                 { "../../escape", false },
                                                 { "", false } };

    for (const auto& [id, taken] : ids)
    {
        ambrel::McpPluginBridge::Options options;
        // Only the lowercase, canonical id form is taken. The uppercase, path-like and empty ids
        // are replaced by a new id.
        options.instanceId = id;
        ambrel::McpPluginBridge fixed (makeCallbacks(), options);
        EXPECT_EQ (fixed.getInstanceId() == juce::String (id), taken) << id;
        // Whatever id was given, the instance folder is a direct child of the root.
        EXPECT_EQ (fixed.getInstanceFolder().getParentDirectory(), fixed.getRootFolder());
    }
}

TEST_F (McpBridgeLoop, AnswerRequestBytesFilesUnderTheFileIdOnly)
{
    juce::String responseId;
    const juce::String body = juce::JSON::toString (juce::var (builder().make ("named", "get_json").get()));
    // "../escape" is not a valid file id, so the answer is filed under a fresh valid id and never
    // under the path.
    auto response = bridge->answerRequestBytes ("../escape",
                                                juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()),
                                                responseId);

    EXPECT_TRUE (ambrel::isValidMcpId (responseId));
    EXPECT_EQ (responseId.length(), 36);
    EXPECT_EQ (codeOf (response), "INVALID_REQUEST");
}

TEST_F (McpBridgeLoop, RequestBytesAreReadAsTextOnlyWhenTheyAreValidUtf8)
{
    const auto body = juce::JSON::toString (juce::var (builder().make ("text", "get_json").get()));
    const std::string envelope (body.toRawUTF8(), body.getNumBytesAsUTF8());
    auto withLabel = [&] (const std::string& labelBytes)
    {
        // The label is a member no operation reads, so only its bytes decide the answer.
        return envelope.substr (0, envelope.size() - 1) + ",\"label\":\"" + labelBytes + "\"}";
    };

    const std::pair<std::string, bool> cases[] = {
        { envelope, true },
        { "\xef\xbb\xbf" + envelope, true }, // a UTF-8 byte-order mark is no part of the text
        { withLabel ("caf\xc3\xa9"), true },
        { envelope + std::string (1, '\0') + "junk", false }, // a zero byte would cut the text short
        { envelope + " \r\n\t", true }, // blanks after the object
        { envelope + "garbage", false }, // a request file is one object and nothing after it
        { envelope + envelope, false },
        { withLabel ("\xc0\xaf"), false }, // an overlong form
        { withLabel ("\xed\xa0\x80"), false }, // a UTF-16 surrogate
        { withLabel ("\xf4\x90\x80\x80"), false }, // beyond U+10FFFF
        { withLabel ("\xc3"), false }, // a sequence cut short
    };

    for (const auto& [bytes, answered] : cases)
    {
        juce::String responseId;
        const auto response =
            bridge->answerRequestBytes ("text", juce::MemoryBlock (bytes.data(), bytes.size()), responseId);

        // A valid file id is used as the response id whether or not the body can be read.
        EXPECT_EQ (responseId, "text");
        // On failure, the hex dump of the bytes shows which case broke.
        EXPECT_EQ ((bool) response["ok"], answered) << juce::String::toHexString (bytes.data(), (int) bytes.size());

        if (! answered)
        {
            EXPECT_EQ (codeOf (response), "INVALID_REQUEST");
            EXPECT_EQ (messageOf (response), "Request is not a JSON object");
        }
    }
}
} // namespace
