/*
 * Tests UpdateChecker at three levels. Version strings are parsed and compared as dotted numbers.
 * With a fixture clock and a hand-written settings section, the cached result is judged fresh or
 * stale and its status is worked out without any fetch. Against a local HTTP server, a check runs
 * on the checker's thread and reports through change messages. These tests cover the request it
 * sends, the five fields it caches, how unusable versions and links are dropped, that failed or
 * oversized answers leave no cache, and that destroying the checker cancels an unanswered request.
 */
#include "kit/services/SettingsStore.h"
#include "kit/services/UpdateChecker.h"
#include "model/JsonHelpers.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
using ambrel::UpdateChecker;
using Status = UpdateChecker::Status;

TEST (UpdateCheckerVersions, ParseAndCompareAsVersionNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    const Case cases[] = {
        { "v1.2", "1.2", 0 },      { "1.2.0", "1.2", 0 }, { " 1.2 ", "1.2", 0 },    { "1.10", "1.9", 1 },
        { "2", "1.9.9", 1 },       { "1.9", "1.10", -1 }, { "V1.1.1", "1.1.0", 1 }, { "1.1.0", "1.1.0", 0 },
        { "1.2-beta", "1.1", 0 },  { "1..2", "1", 0 },    { "1.2.", "1", 0 },       { ".1", "0", 0 },
        { "1.x", "1", 0 },         { "v", "0", 0 },       { "", "0", 0 },           { "99999999999.0", "1", 1 },
        { "1.0.0.1", "1.0.0", 1 }, { "0.0.0", "0", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;

    std::vector<int> parts;
    // Spaces around the text and a leading v are dropped before the parts are read, and the parts
    // come back as plain integers.
    EXPECT_TRUE (UpdateChecker::parseVersion (" v1.20.3 ", parts));
    EXPECT_EQ (parts, (std::vector<int> { 1, 20, 3 }));

    // Empty parts, a leading or trailing dot, letters, an inner space and a sign all fail to
    // parse.
    for (const auto* bad : { "1..2", "1.2.", ".1", "1.x", "v", "", "1 .2", "+1" })
        EXPECT_FALSE (UpdateChecker::parseVersion (bad, parts)) << bad;
}

/** A checker whose clock the test sets. */
class UpdateCheckerTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    // The one time the injected clock returns; cache ages are measured back from it.
    juce::Time now = juce::Time (2026, 6, 10, 14, 3, 5, 123, true); // 10 July 2026, local time

    UpdateChecker::Config makeConfig (const juce::String& endpoint) const
    {
        UpdateChecker::Config config;
        config.productId = "pimbra";
        config.productName = "Pimbra";
        config.currentVersion = "1.1.0";
        config.endpointUrl = endpoint;
        config.settingsFolder = "AMBREL/Pimbra";
        // Captures this, so each call reads the fixture's now as it stands at that moment.
        config.clock = [this] { return now; };
        return config;
    }

    // Replaces the updates section with the five fields the checker caches, stamped age before now
    // in UTC. update_available is always written true, so the status a test reads comes from the
    // checker's own judgement of the version and link.
    void writeCache (juce::RelativeTime age, const juce::String& version, const juce::String& link) const
    {
        // The var takes ownership of the object through JUCE's reference counting.
        auto* section = new juce::DynamicObject();
        section->setProperty ("last_checked_utc", (now - age).toISO8601 (true));
        section->setProperty ("latest_version", version);
        section->setProperty ("download_url", link);
        section->setProperty ("release_notes_url", "");
        section->setProperty ("update_available", true);
        ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra").replaceSection ("updates", juce::var (section)));
    }

    static juce::var cachedSection() { return ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("updates"); }
};

/** Counts the change messages a checker delivers on the message thread. */
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

TEST_F (UpdateCheckerTest, AFreshCacheIsUsedWithoutAFetch)
{
    // A host that never resolves: the test fails rather than reaching anything if a fetch is started.
    UpdateChecker checker (makeConfig ("https://updates.invalid/api/updates/pimbra.json"));
    // Twenty-three hours old, which the freshness cases count as fresh, so no fetch is due.
    writeCache (juce::RelativeTime::hours (23), "1.2.0", "https://downloads.example/pimbra");

    ChangeCounter changes;
    checker.addChangeListener (&changes);
    checker.checkIfDue();
    // The change message arrives on the message thread, so messages are pumped before counting.
    dispatchMessagesFor (50);

    EXPECT_FALSE (checker.isThreadRunning());
    EXPECT_TRUE (checker.isUpdateAvailable());
    EXPECT_EQ (checker.getLatestVersion(), "1.2.0");
    EXPECT_EQ (checker.getDownloadUrl(), "https://downloads.example/pimbra");
    // The cached answer is announced exactly once.
    EXPECT_EQ (changes.count, 1);
    checker.removeChangeListener (&changes);
}

TEST_F (UpdateCheckerTest, CacheFreshnessFollowsTheClock)
{
    struct Case
    {
        juce::RelativeTime age;
        const char* version;
        const char* link;
        bool fresh;
        Status status;
    };

    // An age of 23 hours is fresh and 25 is stale, yet a stale cache still sets the status. A
    // stored version not above 1.1.0, or a link that is not https, gives none whatever
    // update_available says.
    const Case cases[] = {
        { juce::RelativeTime::hours (23), "1.2.0", "https://d.example/x", true, Status::updateAvailable },
        { juce::RelativeTime::hours (25), "1.2.0", "https://d.example/x", false, Status::updateAvailable },
        { juce::RelativeTime::hours (1), "1.0.0", "https://d.example/x", true, Status::none },
        { juce::RelativeTime::hours (-5), "1.1.0", "", true, Status::none }, // a time ahead counts as fresh
        { juce::RelativeTime::hours (1), "1.2.0", "http://d.example/x", true, Status::none }, // no https link
        { juce::RelativeTime::hours (1), "1.2.0", "", true, Status::none },
    };

    for (const auto& c : cases)
    {
        writeCache (c.age, c.version, c.link);
        UpdateChecker checker (makeConfig ("https://updates.invalid/api/updates/pimbra.json"));
        // loadCachedResult returns freshness, while getResult reflects what was loaded.
        EXPECT_EQ (checker.loadCachedResult(), c.fresh) << c.age.inHours();
        EXPECT_EQ (checker.getResult().status, c.status) << c.age.inHours();
    }

    // An unreadable time is never fresh.
    ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("updates", "last_checked_utc", "yesterday");
    // Only the time field was overwritten; the rest of the last case's section is still in place.
    UpdateChecker checker (makeConfig ("https://updates.invalid/api/updates/pimbra.json"));
    EXPECT_FALSE (checker.loadCachedResult());
}

TEST_F (UpdateCheckerTest, NoEndpointOrVersionMeansNoCheckAndNoCacheAccess)
{
    writeCache (juce::RelativeTime::hours (1), "1.2.0", "https://d.example/x");

    // An empty endpoint, and then an empty current version, each leave the status at none even
    // though a fresh cache names a newer version; no thread is started.
    auto config = makeConfig ({});
    UpdateChecker noEndpoint (config);
    noEndpoint.checkIfDue();
    EXPECT_EQ (noEndpoint.getResult().status, Status::none);

    config = makeConfig ("https://updates.invalid/api/updates/pimbra.json");
    config.currentVersion = {};
    UpdateChecker noVersion (config);
    noVersion.checkIfDue();
    EXPECT_EQ (noVersion.getResult().status, Status::none);
    EXPECT_FALSE (noVersion.isThreadRunning());
}

/** A checker against a real server on 127.0.0.1 (a loopback endpoint is fetched whatever the cache says). */
class UpdateCheckerServerTest : public UpdateCheckerTest
{
protected:
    LocalHttpServer server;
    // The path the server answers on; endpoint() joins it to the server's base address.
    const juce::String path = "/api/updates/pimbra.json";

    void SetUp() override { ASSERT_TRUE (server.isRunning()); }

    juce::String endpoint() const { return server.getBaseUrl() + path; }

    /** Runs one check to its end, delivering its change messages. */
    void runCheck (UpdateChecker& checker, ChangeCounter& changes)
    {
        checker.addChangeListener (&changes);
        checker.checkIfDue();
        // Waits up to 15 seconds for the worker thread to end, then pumps 20 ms more so that
        // messages posted as it finished are delivered before the listener is removed.
        ASSERT_TRUE (dispatchMessagesUntil ([&] { return ! checker.isThreadRunning(); }, 15000));
        dispatchMessagesFor (20);
        checker.removeChangeListener (&changes);
    }
};

TEST_F (UpdateCheckerServerTest, AnAnswerIsShownAndCachedAfterOneGetWithItsHeaders)
{
    LocalHttpServer::Response answer;
    answer.body = R"({"latest_version": "1.2.0", "download_url": "https://downloads.example/pimbra-1.2.0",
                      "release_notes_url": "https://example.com/notes", "extra": 5})";
    server.setResponse (path, answer);

    UpdateChecker checker (makeConfig (endpoint()));
    ChangeCounter changes;
    runCheck (checker, changes);

    // Exactly one GET to the path, asking for JSON.
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, path);
    EXPECT_EQ (requests[0].headers.getValue ("Accept", {}), "application/json");

    EXPECT_TRUE (checker.isUpdateAvailable());
    EXPECT_EQ (checker.getLatestVersion(), "1.2.0");
    EXPECT_EQ (checker.getDownloadUrl(), "https://downloads.example/pimbra-1.2.0");
    EXPECT_GE (changes.count, 1);

    const auto cached = cachedSection();
    ASSERT_TRUE (Pimbra::isJsonObject (cached));
    const auto& names = cached.getDynamicObject()->getProperties();
    // Five fields in this order; the answer's unknown extra field is not stored.
    ASSERT_EQ (names.size(), 5);
    EXPECT_EQ (names.getName (0).toString(), "last_checked_utc");
    EXPECT_EQ (names.getName (1).toString(), "latest_version");
    EXPECT_EQ (names.getName (2).toString(), "download_url");
    EXPECT_EQ (names.getName (3).toString(), "release_notes_url");
    EXPECT_EQ (names.getName (4).toString(), "update_available");
    // Stamped with the injected clock, not the machine's.
    EXPECT_EQ (cached["last_checked_utc"].toString(), now.toISO8601 (true));
    EXPECT_EQ (cached["release_notes_url"].toString(), "https://example.com/notes");
    EXPECT_TRUE ((bool) cached["update_available"]);

    // Only the first call acts.
    checker.checkIfDue();
    // A second call on the same checker starts no thread and sends no request, even though the
    // loopback endpoint skips the cache.
    EXPECT_FALSE (checker.isThreadRunning());
    EXPECT_EQ (server.getRequests().size(), 1u);
}

TEST_F (UpdateCheckerServerTest, DocumentsThatNameNothingNewerAreUpToDate)
{
    struct Case
    {
        const char* body;
        Status status;
        const char* link;
    };

    // A successful answer counts as up to date, not none, when it names no newer version, has an
    // unparseable or non-string version, or has a link that is empty, plain http or not a web
    // address. The link is cleared when its form is refused and kept otherwise, and the cache is
    // written in every case.
    const Case cases[] = {
        { R"({"latest_version": "1.1.0", "download_url": "https://d.example/x"})",
          Status::upToDate,
          "https://d.example/x" },
        { R"({"latest_version": "1.2.0", "download_url": ""})", Status::upToDate, "" },
        { R"({"latest_version": "1.2.0", "download_url": "http://d.example/x"})", Status::upToDate, "" },
        { R"x({"latest_version": "1.2.0", "download_url": "javascript:alert(1)"})x", Status::upToDate, "" },
        { R"({"latest_version": "1.2-beta", "download_url": "https://d.example/x"})",
          Status::upToDate,
          "https://d.example/x" },
        { R"({"latest_version": 2, "download_url": "https://d.example/x"})", Status::upToDate, "https://d.example/x" },
        { R"({})", Status::upToDate, "" },
    };

    for (const auto& c : cases)
    {
        LocalHttpServer::Response answer;
        answer.body = c.body;
        server.setResponse (path, answer);

        UpdateChecker checker (makeConfig (endpoint()));
        ChangeCounter changes;
        runCheck (checker, changes);
        EXPECT_EQ (checker.getResult().status, c.status) << c.body;
        EXPECT_EQ (checker.getDownloadUrl(), c.link) << c.body;
        EXPECT_TRUE (Pimbra::isJsonObject (cachedSection())) << c.body;
    }
}

TEST_F (UpdateCheckerServerTest, OnlyWhatAVersionAndALinkNeedIsKeptAndOtherSettingsSurvive)
{
    ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", 1.25));
    // 180000 copies of a two-byte UTF-8 sequence, 360000 bytes of version text, which is under the
    // document limit.
    const auto hugeVersion = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 180000);
    const auto longLink = "https://d.example/" + juce::String::repeatedString ("x", UpdateChecker::maxLinkLength);

    struct Case
    {
        juce::String version;
        juce::String link;
        const char* keptVersion;
        const char* keptLink;
        Status status;
    };

    // A leading v or V and surrounding spaces are stripped before storing. The huge version, and
    // one with 22 parts, are dropped to empty, which makes the answer up to date. An over-long
    // link is dropped while its version is kept, and without a link the answer is up to date as
    // well.
    const Case cases[] = {
        { "V1.2.0", "https://d.example/x", "1.2.0", "https://d.example/x", Status::updateAvailable },
        { " v1.3 ", "https://d.example/x", "1.3", "https://d.example/x", Status::updateAvailable },
        { hugeVersion, "https://d.example/x", "", "https://d.example/x", Status::upToDate },
        { "1." + juce::String::repeatedString ("0.", 20) + "1",
          "https://d.example/x",
          "",
          "https://d.example/x",
          Status::upToDate },
        { "1.2.0", longLink, "1.2.0", "", Status::upToDate },
    };

    for (const auto& c : cases)
    {
        // Written by hand: the service sends its characters as they are, not escaped.
        LocalHttpServer::Response answer;
        answer.body = "{\"latest_version\": \"" + c.version + "\", \"download_url\": \"" + c.link + "\"}";
        // Every body stays under the document limit, so whatever is dropped here is dropped by the
        // field limits alone.
        ASSERT_LT (answer.body.getNumBytesAsUTF8(), UpdateChecker::maxDocumentBytes);
        server.setResponse (path, answer);

        UpdateChecker checker (makeConfig (endpoint()));
        ChangeCounter changes;
        runCheck (checker, changes);
        EXPECT_EQ (checker.getLatestVersion(), c.keptVersion) << c.version.substring (0, 40);
        EXPECT_EQ (checker.getDownloadUrl(), c.keptLink) << c.version.substring (0, 40);
        EXPECT_EQ (checker.getResult().status, c.status) << c.version.substring (0, 40);
        EXPECT_EQ (cachedSection()["latest_version"].toString(), c.keptVersion) << c.version.substring (0, 40);

        // Whatever the service sends, the file stays small and keeps the other sections.
        EXPECT_LT (userFolders.getRoot().getChildFile (".config/AMBREL/Pimbra/settings.json").getSize(), 8 * 1024);
        // The ui value written before the loop survives every cache write.
        EXPECT_DOUBLE_EQ (ambrel::SettingsStore ("AMBREL/Pimbra").getDouble ("ui", "scale", 0.0), 1.25);
    }
}

TEST_F (UpdateCheckerServerTest, FailedAnswersLeaveThePreviousStateAndWriteNoCache)
{
    struct Case
    {
        int status;
        const char* body;
        const char* extraHeaders;
    };

    // Error statuses with a valid document, an HTML page, a JSON array instead of an object, and a
    // redirect to another port.
    const Case cases[] = {
        { 500, R"({"latest_version": "9.0.0", "download_url": "https://d.example/x"})", "" },
        { 404, R"({"latest_version": "9.0.0", "download_url": "https://d.example/x"})", "" },
        { 200, "<html><body>Maintenance</body></html>", "" },
        { 200, "[1, 2]", "" },
        { 302, "", "Location: http://127.0.0.1:9/elsewhere\r\n" },
    };

    for (const auto& c : cases)
    {
        LocalHttpServer::Response answer;
        answer.status = c.status;
        answer.body = c.body;
        answer.extraHeaders = c.extraHeaders;
        server.setResponse (path, answer);

        UpdateChecker checker (makeConfig (endpoint()));
        ChangeCounter changes;
        runCheck (checker, changes);
        // Each failure leaves the status at none and writes no cache, but a change message is
        // still sent.
        EXPECT_EQ (checker.getResult().status, Status::none) << c.status << " " << c.body;
        EXPECT_FALSE (checker.isUpdateAvailable());
        EXPECT_FALSE (Pimbra::isJsonObject (cachedSection())) << c.status << " " << c.body;
        EXPECT_GE (changes.count, 1);
    }

    // The redirect was not followed: every request went to the one path.
    for (const auto& request : server.getRequests())
        EXPECT_EQ (request.path, path);
}

TEST_F (UpdateCheckerServerTest, ALoopbackEndpointIsFetchedWhateverTheCacheSaysAndAFailureKeepsTheCache)
{
    // An hour-old cache naming a newer version would be fresh, so only the loopback rule accounts
    // for the fetch below.
    writeCache (juce::RelativeTime::hours (1), "1.3.0", "https://d.example/1.3.0");
    LocalHttpServer::Response answer;
    answer.status = 503;
    server.setResponse (path, answer);

    UpdateChecker checker (makeConfig (endpoint()));
    ChangeCounter changes;
    runCheck (checker, changes);

    // A loopback endpoint skips the cache, so nothing was announced before the fetch.
    EXPECT_EQ (checker.getResult().status, Status::none);
    EXPECT_EQ (server.getRequests().size(), 1u);
    // The 503 answer leaves the earlier cache untouched.
    EXPECT_EQ (cachedSection()["latest_version"].toString(), "1.3.0");
}

TEST_F (UpdateCheckerServerTest, ADocumentLargerThanOneMebibyteIsRefused)
{
    LocalHttpServer::Response answer;
    // The padding alone is 1048576 characters, so the document is over one mebibyte and is refused
    // despite its valid version and link.
    answer.body = R"({"latest_version": "1.2.0", "download_url": "https://d.example/x", "padding": ")"
                  + juce::String::repeatedString ("x", 1024 * 1024) + "\"}";
    server.setResponse (path, answer);

    UpdateChecker checker (makeConfig (endpoint()));
    ChangeCounter changes;
    runCheck (checker, changes);
    EXPECT_EQ (checker.getResult().status, Status::none);
    EXPECT_FALSE (Pimbra::isJsonObject (cachedSection()));
}

TEST_F (UpdateCheckerServerTest, DestroyingTheCheckerCancelsARequestTheServerNeverAnswers)
{
    LocalHttpServer::Response answer;
    answer.neverAnswer = true;
    server.setResponse (path, answer);

    {
        // The inner scope ends while the request is in flight, so the destructor runs before the
        // checks below.
        UpdateChecker checker (makeConfig (endpoint()));
        checker.checkIfDue();
        // Waits until the request has reached the server, so the destructor meets a request in
        // progress.
        ASSERT_TRUE (server.waitForRequests (path, 1, 10000));
    }

    // The destructor returned with the request cancelled: the connection was closed by the client.
    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, 5000));
    // A cancelled check writes no cache.
    EXPECT_FALSE (Pimbra::isJsonObject (cachedSection()));
}
} // namespace
