/*
 * Tests a telemetry client that sends at most one daily heartbeat, and only when the stored
 * consent is the boolean true for the configured consent version. Each test builds a client from
 * makeConfig, which points the endpoint at a local HTTP server and reads the clock from the
 * fixture's `now`. The tests then check the POST bodies the server receives and the "telemetry"
 * settings section the client writes. Playback is simulated by counting samples until the
 * five-second threshold is crossed, then running the timer tick by hand. Because the playback day
 * is claimed once per process in a static, tests that play move `now` to a day no other test uses.
 */
#include "kit/services/BuildPlatform.h"
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "support/CapturedLog.h"
#include "support/HeldSettingsLock.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using ambrel::TelemetryClient;

// Used both as the server route and as the end of the client's endpoint URL, so requests to it can
// be counted.
const juce::String heartbeatPath = "/api/telemetry/heartbeat";

/** A client whose clock the test sets. Each test runs on a day of its own, because the playback heartbeat's
    day is claimed once per process. */
class TelemetryClientTest : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the server and destroyed after it.
    TemporaryUserFolders userFolders;
    LocalHttpServer server;
    // The value the client's clock returns. Tests that never call setDay keep the default
    // juce::Time, which is millisecond zero.
    juce::Time now;

    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test before its body runs.
        ASSERT_TRUE (server.isRunning());
        LocalHttpServer::Response accepted;
        accepted.status = 204;
        // By default every heartbeat is answered with 204 No Content; individual tests replace
        // this answer.
        server.setResponse (heartbeatPath, accepted);
    }

    // juce::Time counts months from zero, so month - 1 turns the calendar month into its index.
    // The time of day is fixed at 14:03:05.123 local time, so event_at can be compared exactly.
    void setDay (int year, int month, int day) { now = juce::Time (year, month - 1, day, 14, 3, 5, 123, true); }

    // Zero start delay lets a send go out at once. The clock lambda captures this, so the config
    // must not outlive the fixture.
    TelemetryClient::Config makeConfig() const
    {
        TelemetryClient::Config config;
        config.productId = "pimbra";
        config.productName = "Pimbra";
        config.version = "1.1.0";
        config.endpointUrl = server.getBaseUrl() + heartbeatPath;
        config.settingsFolder = "AMBREL/Pimbra";
        config.format = "vst3";
        config.consentVersion = "2026-07-10";
        config.welcomeVersion = "2026-07-10";
        config.startDelayMs = 0;
        config.timeoutMs = 10000;
        config.clock = [this] { return now; };
        return config;
    }

    // A new store is opened on every call, so the result shows what is on disk, not what a client
    // holds in memory.
    static juce::var telemetrySection() { return ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("telemetry"); }

    static void storeTelemetry (const juce::String& json)
    {
        // A failing ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra").replaceSection ("telemetry", juce::JSON::parse (json)));
    }

    /** Plays five seconds at 48 kHz and lets the timer handle the crossing. */
    static void crossPlaybackThreshold (TelemetryClient& client)
    {
        client.prepareToPlay (48000.0);

        // 48000 * 5 / 512 is 468 in integer maths, and plus one gives 469 blocks, or 240128
        // samples. That is the first count at or above the 240000 samples of five seconds.
        for (int i = 0; i < 48000 * 5 / 512 + 1; ++i)
            client.countPlaybackSamples (512, true);

        ASSERT_TRUE (client.isPlaybackThresholdCrossed());
        // The timer is stopped so its own tick cannot race the direct timerCallback that handles
        // the crossing.
        client.stopTimer(); // the test plays the timer's part itself
        client.timerCallback();
    }

    static void waitForSendToEnd (TelemetryClient& client)
    {
        // A send is over only when both the send flag and its thread have ended. Messages are
        // dispatched meanwhile so callbacks back to the message thread can run, with up to 15
        // seconds allowed.
        ASSERT_TRUE (
            dispatchMessagesUntil ([&] { return ! client.isSendRunning() && ! client.isThreadRunning(); }, 15000));
    }

    // Counts every request the server has received at the heartbeat path since the fixture
    // started.
    size_t heartbeatsReceived() const { return server.getRequests (heartbeatPath).size(); }
};

TEST_F (TelemetryClientTest, ConsentHoldsOnlyForTheCurrentConsentVersion)
{
    struct Case
    {
        const char* stored;
        const char* configuredVersion;
        bool enabled;
    };

    // The third case shows that an empty configured version accepts any stored consent version. A
    // numeric 1 or a numeric version is refused, just as false or a missing flag is.
    const Case cases[] = {
        { R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})", "2026-07-10", true },
        { R"({"telemetry_enabled": true, "consent_version": "2025-01-01"})", "2026-07-10", false },
        { R"({"telemetry_enabled": true, "consent_version": "2025-01-01"})", "", true },
        { R"({"telemetry_enabled": false, "consent_version": "2026-07-10"})", "2026-07-10", false },
        { R"({"telemetry_enabled": 1, "consent_version": "2026-07-10"})", "2026-07-10", false },
        { R"({"telemetry_enabled": true, "consent_version": 20260710})", "2026-07-10", false },
        { R"({"consent_version": "2026-07-10"})", "2026-07-10", false },
    };

    for (const auto& c : cases)
    {
        storeTelemetry (c.stored);
        auto config = makeConfig();
        config.consentVersion = c.configuredVersion;
        // Consent is read when the client is built, so each case stores first and then constructs.
        const TelemetryClient client (config);
        EXPECT_EQ (client.isTelemetryEnabled(), c.enabled) << c.stored << " / " << c.configuredVersion;
    }

    auto config = makeConfig();
    // With no settings folder there is nowhere to read consent from, so telemetry is off.
    config.settingsFolder = {};
    EXPECT_FALSE (TelemetryClient (config).isTelemetryEnabled());
}

TEST_F (TelemetryClientTest, OnlyTheBooleanTrueIsConsentAndNoOtherValueBecomesIt)
{
    // Hand-edited, synced or corrupted settings: whatever the framework would convert to true is no consent, and
    // neither a heartbeat (asked for or after playback) nor a later write of the section makes it one.
    struct Case
    {
        const char* name;
        const char* stored; // the JSON of "telemetry_enabled"; nullptr: missing
        bool sends;
        const char* storedAfter; // the JSON of "telemetry_enabled" afterwards
    };

    const Case cases[] = {
        { "true", "true", true, "true" },
        { "false", "false", false, "false" },
        { "missing", nullptr, false, "false" },
        { "null", "null", false, "false" },
        { "an object holding false", R"({"value": false})", false, R"({"value": false})" },
        { "an array holding false", "[false]", false, "[false]" },
        { "an empty object", "{}", false, "{}" },
        { "a fraction", "0.5", false, "0.5" },
        { "the number 1", "1", false, "1" },
        { "the text yes", R"("yes")", false, R"("yes")" },
        { "the text true", R"("true")", false, R"("true")" },
    };

    int day = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case plays on its own day, because a day claimed by one case's playback would block
        // the next case's playback heartbeat.
        setDay (2032, 1, day++);
        const juce::String member =
            c.stored == nullptr ? juce::String() : R"("telemetry_enabled": )" + juce::String (c.stored) + ", ";
        // A last ping long before the test day makes a heartbeat due in every case, so only the
        // consent value decides whether one is sent.
        storeTelemetry ("{" + member + R"("consent_version": "2026-07-10", "last_ping_date": "2031-01-01"})");
        const auto before = heartbeatsReceived();

        TelemetryClient client (makeConfig());
        client.requestHeartbeat();
        waitForSendToEnd (client);
        crossPlaybackThreshold (client);
        waitForSendToEnd (client);
        // Forces a write of the section. The expectations below then check that the write kept
        // non-boolean values as they were and stored false for missing or null.
        client.markWelcomeSeen();

        EXPECT_EQ (heartbeatsReceived(), before + (c.sends ? 1u : 0u));
        EXPECT_EQ (client.isTelemetryEnabled(), c.sends);

        const auto section = telemetrySection();
        EXPECT_EQ (juce::JSON::toString (section["telemetry_enabled"], true),
                   juce::JSON::toString (juce::JSON::fromString (c.storedAfter), true));
        EXPECT_EQ (section["welcome_version"].toString(), "2026-07-10") << "the section was written";
    }
}

TEST_F (TelemetryClientTest, StoringTheChoiceWritesTheSectionInItsOrderAndMakesTheIdentityOnce)
{
    setDay (2026, 7, 10);
    TelemetryClient client (makeConfig());

    EXPECT_FALSE (client.getStoredConsentChoice().has_value());
    client.setTelemetryEnabled (false);

    auto section = telemetrySection();
    ASSERT_TRUE (Pimbra::isJsonObject (section));
    // The expected order of keys: the section must be written in exactly this order.
    const juce::StringArray expectedKeys {
        "schema",          "install_id",     "first_seen_at_utc", "telemetry_enabled",
        "consent_version", "internal_build", "welcome_version",   "last_ping_date"
    };
    // The properties of a juce::DynamicObject keep insertion order, so the index comparison checks
    // the written order.
    const auto& properties = section.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), expectedKeys.size());

    for (int i = 0; i < expectedKeys.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), expectedKeys[i]);

    // Declining makes no identity; the install id stays empty until consent is given.
    EXPECT_EQ (section["install_id"].toString(), "");
    EXPECT_EQ (section["consent_version"].toString(), "2026-07-10");
    EXPECT_FALSE ((bool) section["telemetry_enabled"]);
    EXPECT_EQ (client.getStoredConsentChoice(), std::optional<bool> (false));

    client.setTelemetryEnabled (true);
    section = telemetrySection();
    const auto installId = section["install_id"].toString();
    EXPECT_EQ (installId.length(), 36);
    // 36 characters of lowercase hex and hyphens.
    EXPECT_TRUE (installId.containsOnly ("0123456789abcdef-"));
    EXPECT_EQ (section["first_seen_at_utc"].toString(), now.toISO8601 (true));
    EXPECT_TRUE (client.isTelemetryEnabled());

    now = now + juce::RelativeTime::days (3);
    client.setTelemetryEnabled (false);
    client.setTelemetryEnabled (true);
    EXPECT_EQ (telemetrySection()["install_id"].toString(), installId);
    // Three days later, a second enable keeps both the install id and the first-seen time of the
    // first consent.
    EXPECT_NE (telemetrySection()["first_seen_at_utc"].toString(), now.toISO8601 (true));
    // Setting the choice only writes the section; no heartbeat request follows it.
    EXPECT_EQ (heartbeatsReceived(), 0u) << "storing a choice sends nothing";
}

TEST_F (TelemetryClientTest, TheWelcomeMarkFollowsTheWelcomeVersion)
{
    TelemetryClient client (makeConfig());
    EXPECT_TRUE (client.isWelcomeNeeded());
    client.markWelcomeSeen();
    EXPECT_FALSE (client.isWelcomeNeeded());
    EXPECT_EQ (telemetrySection()["welcome_version"].toString(), "2026-07-10");

    auto config = makeConfig();
    config.welcomeVersion = "2027-01-01";
    EXPECT_TRUE (TelemetryClient (config).isWelcomeNeeded());

    config.welcomeVersion = {};
    TelemetryClient noVersion (config);
    // An empty welcome version asks for no welcome. Marking it seen leaves the version stored
    // earlier unchanged.
    EXPECT_FALSE (noVersion.isWelcomeNeeded());
    noVersion.markWelcomeSeen();
    EXPECT_EQ (telemetrySection()["welcome_version"].toString(), "2026-07-10");
}

TEST_F (TelemetryClientTest, SettingsThatCannotBeReadAreNotTakenForNothingStored)
{
    // A user who declined and has not seen this welcome version yet.
    storeTelemetry (R"({"telemetry_enabled": false, "consent_version": "2026-07-10", "welcome_version": "old"})");
    TelemetryClient client (makeConfig());

    {
        // Holding the store's lock stands in for another instance, so every read by the client
        // fails while this scope lasts.
        const HeldSettingsLock otherInstance (ambrel::SettingsStore ("AMBREL/Pimbra"));
        ASSERT_TRUE (otherInstance.isHeld());

        // A failed read returns no value rather than defaults, so a declined choice is not
        // mistaken for no choice.
        EXPECT_FALSE (client.readWelcomeState().has_value());
        EXPECT_FALSE (client.isWelcomeNeeded()) << "no welcome from a failed read";
        EXPECT_FALSE (client.readTelemetryEnabled().has_value());
        EXPECT_FALSE (client.getStoredConsentChoice().has_value());
    }

    // Once the lock is released, the same client reads the stored decline and the outdated welcome
    // version.
    const auto welcome = client.readWelcomeState();
    ASSERT_TRUE (welcome.has_value());
    EXPECT_TRUE (welcome->needed);
    EXPECT_EQ (welcome->storedChoice, std::optional<bool> (false));
    EXPECT_EQ (client.readTelemetryEnabled(), std::optional<bool> (false));
}

TEST_F (TelemetryClientTest, PlaybackIsCountedOnlyWhilePlayingUpToFiveSeconds)
{
    TelemetryClient client (makeConfig());
    client.prepareToPlay (44100.0);
    // Stopping the timer keeps any tick from acting on the crossing while the counting is checked.
    client.stopTimer();

    // 5 x 44100 samples in blocks of 512: the 431st playing block reaches the threshold.
    for (int block = 1; block <= 430; ++block)
    {
        client.countPlaybackSamples (512, true);
        client.countPlaybackSamples (512, false); // stopped blocks do not count
        // Zero-length playing blocks add nothing.
        client.countPlaybackSamples (0, true);
        ASSERT_FALSE (client.isPlaybackThresholdCrossed()) << block;
    }

    client.countPlaybackSamples (512, true);
    EXPECT_TRUE (client.isPlaybackThresholdCrossed());

    // A new preparation starts counting again; a rate of 0 counts nothing.
    client.prepareToPlay (0.0);
    // A sample rate of zero starts no timer, and the count reset by preparation never reaches a
    // threshold.
    EXPECT_FALSE (client.isTimerRunning());

    for (int block = 0; block < 1000; ++block)
        client.countPlaybackSamples (512, true);

    EXPECT_FALSE (client.isPlaybackThresholdCrossed());
}

TEST_F (TelemetryClientTest, PlaybackSendsOneHeartbeatWithConsentAndTheDocumentOfThisBuild)
{
    setDay (2031, 3, 1);
    // The last ping is the day before, so the playback crossing makes the heartbeat due.
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "install_id": "",
                        "first_seen_at_utc": "", "welcome_version": "2026-07-10", "last_ping_date": "2031-02-28"})");

    TelemetryClient client (makeConfig());
    crossPlaybackThreshold (client);
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, 15000));
    waitForSendToEnd (client);

    const auto request = server.getRequests (heartbeatPath).front();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.headers.getValue ("Accept", {}), "application/json");
    EXPECT_EQ (request.headers.getValue ("Content-Type", {}), "application/json");
    // A body with a newline shows the JSON is sent formatted on several lines rather than compact.
    EXPECT_TRUE (request.body.containsChar ('\n')) << "multi-line JSON";

    const auto event = Pimbra::parseGuardedJson (request.body);
    ASSERT_TRUE (Pimbra::isJsonObject (event));
    // The event's keys must arrive in exactly this order.
    const juce::StringArray keys { "schema",          "product",        "version",    "install_id",
                                   "first_seen_at",   "platform",       "arch",       "format",
                                   "consent_version", "internal_build", "event_type", "event_at" };
    const auto& properties = event.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), keys.size());

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);

    const auto section = telemetrySection();
    EXPECT_EQ (event["product"].toString(), "pimbra");
    EXPECT_EQ (event["version"].toString(), "1.1.0");
    // The expected platform is fixed, so this test holds only on the Linux build it is written
    // for.
    EXPECT_EQ (event["platform"].toString(), "linux");
    EXPECT_EQ (event["arch"].toString(), ambrel::getBuildArchitectureName());
    // The architecture name must be the build's own and must be a known one.
    EXPECT_NE (event["arch"].toString(), "unknown");
    EXPECT_EQ (event["format"].toString(), "vst3");
    EXPECT_EQ (event["event_type"].toString(), "daily_heartbeat");
    EXPECT_EQ (event["event_at"].toString(), now.toISO8601 (true));
    // The event carries the install id the send stored in the section; it was empty before the
    // send.
    EXPECT_EQ (event["install_id"].toString(), section["install_id"].toString());
    EXPECT_EQ (event["install_id"].toString().length(), 36);
    // After a sent heartbeat, last_ping_date becomes the day of `now`.
    EXPECT_EQ (section["last_ping_date"].toString(), "2031-03-01");
    EXPECT_TRUE ((bool) section["telemetry_enabled"]);

    // The editor's request later that day ends without a POST.
    client.requestHeartbeat();
    waitForSendToEnd (client);
    EXPECT_EQ (heartbeatsReceived(), 1u);
}

TEST_F (TelemetryClientTest, ThePlaybackDayIsClaimedOncePerProcessEvenWithoutConsent)
{
    setDay (2031, 4, 2);
    storeTelemetry (R"({"telemetry_enabled": false, "consent_version": "2026-07-10"})");

    TelemetryClient first (makeConfig());
    crossPlaybackThreshold (first);
    waitForSendToEnd (first);
    EXPECT_EQ (heartbeatsReceived(), 0u);
    // The static day is claimed by the crossing even though nothing was sent without consent. The
    // expected value packs the year, month and day of `now` into one integer.
    EXPECT_EQ (TelemetryClient::lastPlaybackHeartbeatDay.load(), 20310402);

    // Consent given later that day brings no playback heartbeat in this process, from any instance...
    first.setTelemetryEnabled (true);
    TelemetryClient second (makeConfig());
    crossPlaybackThreshold (second);
    // Neither the new instance nor the first one, now consenting, gets a playback heartbeat on a
    // day this process already claimed.
    crossPlaybackThreshold (first);
    waitForSendToEnd (second);
    EXPECT_EQ (heartbeatsReceived(), 0u);

    // ...but the editor's request still sends; the next day playback counts again.
    second.requestHeartbeat();
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, 15000));
    waitForSendToEnd (second);

    setDay (2031, 4, 3);
    // On the next day the static no longer matches, so playback from the same client sends the
    // second heartbeat.
    crossPlaybackThreshold (first);
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 2, 15000));
    waitForSendToEnd (first);
    EXPECT_EQ (heartbeatsReceived(), 2u);
}

TEST_F (TelemetryClientTest, AtMostOneHeartbeatADayAcrossInstances)
{
    setDay (2031, 5, 3);
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})");

    // Three clients share one settings folder, and the requests of all three on the same day
    // produce a single POST.
    TelemetryClient a (makeConfig()), b (makeConfig()), c (makeConfig());
    a.requestHeartbeat();
    b.requestHeartbeat();
    c.requestHeartbeat();
    waitForSendToEnd (a);
    waitForSendToEnd (b);
    waitForSendToEnd (c);
    EXPECT_EQ (heartbeatsReceived(), 1u);

    a.requestHeartbeat();
    waitForSendToEnd (a);
    EXPECT_EQ (heartbeatsReceived(), 1u);
}

TEST_F (TelemetryClientTest, NothingIsSentWithoutConsentOrWithAnIncompleteConfiguration)
{
    setDay (2031, 6, 4);
    // Consent stored for an older consent version is not consent for the configured version.
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2025-01-01"})");
    TelemetryClient oldConsent (makeConfig());
    oldConsent.requestHeartbeat();
    waitForSendToEnd (oldConsent);

    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})");

    using TextField = juce::String TelemetryClient::Config::*;
    // Pointers to members let one loop clear each required text field in turn.
    const TextField fields[] = { &TelemetryClient::Config::productId,
                                 &TelemetryClient::Config::version,
                                 &TelemetryClient::Config::endpointUrl,
                                 &TelemetryClient::Config::settingsFolder };

    for (const auto field : fields)
    {
        auto config = makeConfig();
        config.*field = {};
        TelemetryClient incomplete (config);
        incomplete.requestHeartbeat();
        // A client missing one of these fields does not start a send at all.
        EXPECT_FALSE (incomplete.isSendRunning());
    }

    // An endpoint that is not https nor on a loopback host is never contacted.
    auto config = makeConfig();
    // Plain http to a host that is not loopback is refused before any connection is made.
    config.endpointUrl = "http://example.com" + heartbeatPath;
    TelemetryClient plainHttp (config);
    plainHttp.requestHeartbeat();
    waitForSendToEnd (plainHttp);

    EXPECT_EQ (heartbeatsReceived(), 0u);
    // None of the refused attempts writes a last ping date.
    EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "");
}

TEST_F (TelemetryClientTest, AnyAnswerIsTheDaysHeartbeat)
{
    // The service received the heartbeat whatever it answered: no second one that day.
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "last_ping_date": "2031-07-01"})");
    TelemetryClient client (makeConfig());
    int day = 5;

    // Server errors, a not-found, a rate-limit answer and a success each count as the day's
    // heartbeat.
    for (const auto status : { 500, 404, 429, 201 })
    {
        setDay (2031, 7, day);
        LocalHttpServer::Response answer;
        answer.status = status;
        server.setResponse (heartbeatPath, answer);
        const auto before = heartbeatsReceived();

        client.requestHeartbeat();
        waitForSendToEnd (client);
        // The second request on the same day must not send again, whatever the first answer was.
        client.requestHeartbeat();
        waitForSendToEnd (client);

        EXPECT_EQ (heartbeatsReceived(), before + 1) << status;
        // The expected date is built by appending a single digit, so it holds only for the
        // single-digit days 5 to 8.
        EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-07-0" + juce::String (day)) << status;
        ++day;
    }
}

TEST_F (TelemetryClientTest, APlaybackHeartbeatThatCouldNotBeDecidedOrSentGivesTheDayBack)
{
    // The first try meets another instance holding the settings lock, or a service that fails; the day of this
    // process is not used up by it, and the heartbeat goes out at the next try.
    struct Case
    {
        const char* name;
        int day;
        bool settingsBusy;
        int status;
        // If set, the retry is made with new playback; otherwise the next timer tick makes it.
        bool nextTryNeedsPlayback; // else the timer's next tick tries again
    };

    const Case cases[] = {
        { "settings lock busy when due", 8, true, 204, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setDay (2031, 10, c.day);
        storeTelemetry (
            R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "last_ping_date": "2031-01-01"})");
        const auto heartbeatsBefore = heartbeatsReceived();

        LocalHttpServer::Response firstAnswer;
        firstAnswer.status = c.status;
        server.setResponse (heartbeatPath, firstAnswer);

        TelemetryClient client (makeConfig());

        {
            // The lock is held only within this block, so the retry below can take it.
            std::unique_ptr<HeldSettingsLock> otherInstance;

            if (c.settingsBusy)
            {
                otherInstance = std::make_unique<HeldSettingsLock> (ambrel::SettingsStore ("AMBREL/Pimbra"));
                ASSERT_TRUE (otherInstance->isHeld());
            }

            crossPlaybackThreshold (client);
            waitForSendToEnd (client);
        }

        EXPECT_EQ (heartbeatsReceived() - heartbeatsBefore, c.settingsBusy ? 0u : 1u);
        // A heartbeat that could not be decided releases the claimed playback day, so the static
        // no longer holds this day's number.
        EXPECT_NE (TelemetryClient::lastPlaybackHeartbeatDay.load(),
                   TelemetryClient::dayNumber ("2031-10-0" + juce::String (c.day)))
            << "the day of this process is given back";
        // Nothing was sent, so the old last ping date remains.
        EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-01-01");

        LocalHttpServer::Response accepted;
        accepted.status = 204;
        server.setResponse (heartbeatPath, accepted);

        if (c.nextTryNeedsPlayback)
            crossPlaybackThreshold (client);
        else
            client.timerCallback();

        // With a busy lock the first try sent nothing, so one request from the retry is expected.
        // Otherwise the first, failed request makes two.
        ASSERT_TRUE (server.waitForRequests (heartbeatPath, heartbeatsBefore + (c.settingsBusy ? 1 : 2), 15000));
        waitForSendToEnd (client);
        EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-10-0" + juce::String (c.day));

        // Sent: no second one that day from this process.
        crossPlaybackThreshold (client);
        waitForSendToEnd (client);
        EXPECT_EQ (heartbeatsReceived(), heartbeatsBefore + (c.settingsBusy ? 1u : 2u));
    }
}

TEST_F (TelemetryClientTest, APlaybackHeartbeatThatReachedNothingIsTriedByLaterPlaybackOnceItsBackOffIsOver)
{
    setDay (2031, 10, 11);
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "last_ping_date": "2031-01-01"})");
    // A local port with nothing listening, so the connection fails and no request reaches any
    // service.
    const LocalHttpServer::ClosedPort closedPort;
    ASSERT_NE (closedPort.getPort(), 0);
    auto config = makeConfig();
    config.endpointUrl = "http://127.0.0.1:" + juce::String (closedPort.getPort()) + heartbeatPath;
    TelemetryClient client (config);

    const auto triesAfterPlayback = [&]
    {
        crossPlaybackThreshold (client);
        waitForSendToEnd (client);
        // unreached_tries counts the failed connections recorded in the section. It stays the same
        // while the back-off lasts.
        return (int) telemetrySection()["unreached_tries"];
    };

    EXPECT_EQ (triesAfterPlayback(), 1);
    // A try that reached nothing gives the process's playback day back, as a failed lock does.
    EXPECT_NE (TelemetryClient::lastPlaybackHeartbeatDay.load(), 20311011) << "the day of this process is given back";
    EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-01-01");

    // The next five seconds of playback ask again, and the back-off answers until it is over.
    EXPECT_EQ (triesAfterPlayback(), 1);
    // One second short of the first back-off, playback still makes no new try.
    now = now + TelemetryClient::backOffAfterTry (1) - juce::RelativeTime::seconds (1);
    EXPECT_EQ (triesAfterPlayback(), 1);
    // At the back-off's end, the next playback makes the second try.
    now = now + juce::RelativeTime::seconds (1);
    EXPECT_EQ (triesAfterPlayback(), 2);
    EXPECT_EQ (triesAfterPlayback(), 2);
}

TEST_F (TelemetryClientTest, AChoiceMadeDuringASendIsNeverWrittenOver)
{
    setDay (2031, 8, 6);
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})");

    LocalHttpServer::Response slow;
    slow.status = 500;
    // The 300 ms delay keeps the request in flight long enough for another client to write a
    // choice meanwhile.
    slow.delayMs = 300;
    server.setResponse (heartbeatPath, slow);

    TelemetryClient client (makeConfig());
    client.requestHeartbeat();
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, 15000));

    // The user declines while the heartbeat is in flight; the send's own write afterwards keeps that.
    TelemetryClient (makeConfig()).setTelemetryEnabled (false);
    waitForSendToEnd (client);

    EXPECT_FALSE ((bool) telemetrySection()["telemetry_enabled"]);
    // Although the answer was an error, the day is marked as pinged.
    EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-08-06") << "an error answer is the day's";
}

namespace
{
    // Atomic, so the test can read the count while a send's thread is running.
    std::atomic<int> settingsLockAttempts { 0 };

    void countSettingsLockAttempt (const ambrel::SettingsStore::LockAttempt&) { ++settingsLockAttempts; }
} // namespace

TEST_F (TelemetryClientTest, ASettingsLockThatCanNeverBeTakenIsTriedOncePerBackOffStep)
{
    setDay (2032, 2, 1);
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "last_ping_date": "2031-01-01"})");

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> breakLock;
    };

    const Case cases[] = {
        { "a dangling link",
          [] (const juce::File& lock)
          {
              // Replaces the lock file with a symbolic link to a sibling that does not exist. It
              // succeeds only if both the delete and symlink() succeed, the latter returning 0.
              return lock.deleteFile()
                     && ::symlink (lock.getSiblingFile ("gone").getFullPathName().toRawUTF8(),
                                   lock.getFullPathName().toRawUTF8())
                            == 0;
          } },
        { "a folder", [] (const juce::File& lock) { return lock.deleteFile() && lock.createDirectory().wasOk(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto lockFile = ambrel::SettingsStore ("AMBREL/Pimbra").getLockFile();
        ASSERT_TRUE (c.breakLock (lockFile));

        // The steady clock is driven apart from the wall clock `now`, so back-off time moves while
        // the day stays the same.
        std::atomic<juce::int64> steadyMs { 1000000 };
        auto config = makeConfig();
        config.steadyClockMs = [&steadyMs] { return steadyMs.load(); };
        TelemetryClient client (config);
        const CapturedLog log;
        const auto heartbeatsBefore = heartbeatsReceived();
        settingsLockAttempts = 0;
        // From here on, every attempt to take the settings lock is counted through the observer.
        ambrel::SettingsStore::setLockAttemptObserver (countSettingsLockAttempt);

        // The host plays for 15 hours: a tick every 500 ms for the first minute, then one a minute.
        std::vector<int> minutesOfAttempts;
        crossPlaybackThreshold (client);

        int attemptsSeen = 0;

        // Runs 900 simulated minutes of ticks and records the minute of each new lock attempt as
        // it shows up.
        for (juce::int64 elapsedMs = 0; elapsedMs <= 15 * 60 * 60 * 1000;)
        {
            waitForSendToEnd (client);

            for (; attemptsSeen < settingsLockAttempts.load(); ++attemptsSeen)
                minutesOfAttempts.push_back ((int) (elapsedMs / 60000));

            // Ticks are 500 ms apart during the first minute and one minute apart after it.
            const auto stepMs = elapsedMs < 60000 ? 500 : 60000;
            elapsedMs += stepMs;
            steadyMs += stepMs;
            client.timerCallback();
        }

        waitForSendToEnd (client);
        ambrel::SettingsStore::setLockAttemptObserver (nullptr);

        // As for a service that was not reached: 5 minutes, then 30, 2 hours and 6 hours between tries.
        EXPECT_EQ (minutesOfAttempts, (std::vector<int> { 0, 5, 35, 155, 515, 875 }));
        // Six failed attempts write the lock failure to the log only once.
        EXPECT_EQ (log.countLinesContaining ("could not take the settings lock"), 1);
        EXPECT_EQ (heartbeatsReceived(), heartbeatsBefore);

        // Once the lock file is mended, the next try sends the heartbeat it owed.
        ASSERT_TRUE (lockFile.deleteRecursively());
        // Six hours more covers the longest back-off step, so the next tick tries again.
        steadyMs += 6 * 60 * 60 * 1000;
        client.timerCallback();
        waitForSendToEnd (client);
        EXPECT_EQ (heartbeatsReceived(), heartbeatsBefore + 1);
        // The following case runs on a new day, since this day's heartbeat has now been sent.
        setDay (2032, 2, 2);
    }
}

TEST_F (TelemetryClientTest, DestroyingTheClientCancelsADelayedOrUnansweredSend)
{
    setDay (2031, 9, 7);
    storeTelemetry (R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})");

    {
        auto config = makeConfig();
        // The 15-second start delay outlasts the scope, so the client is destroyed while its send
        // is still waiting.
        config.startDelayMs = 15000;
        TelemetryClient delayed (config);
        delayed.requestHeartbeat();
        EXPECT_TRUE (delayed.isSendRunning());
    }

    EXPECT_EQ (heartbeatsReceived(), 0u);

    LocalHttpServer::Response never;
    // The server takes the request but never answers, so only the client can end the connection.
    never.neverAnswer = true;
    server.setResponse (heartbeatPath, never);

    {
        TelemetryClient unanswered (makeConfig());
        unanswered.requestHeartbeat();
        ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, 15000));
    }

    // Destroying the client closes its connection instead of waiting for an answer.
    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, 5000));
    EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), "2031-09-07")
        << "a request that left is the day's, answered or not";
    // A request that left counts as the day's heartbeat. It is not counted as an unreached try
    // either.
    EXPECT_EQ (telemetrySection()["unreached_tries"], juce::var()) << "nor is it a try that reached nothing";
}

TEST_F (TelemetryClientTest, TheConsentTextSaysWhatIsSentAndWhatNever)
{
    const juce::String text (TelemetryClient::getConsentText());

    // Each phrase must appear in the consent text exactly as written; the check is case-sensitive.
    for (const auto* phrase : { "anonymous",
                                "operating system",
                                "version",
                                "opened",
                                "playback",
                                "once daily",
                                "prioritise",
                                "MIDI data",
                                "presets",
                                "personal information",
                                "never" })
        EXPECT_TRUE (text.contains (phrase)) << phrase;
}
} // namespace
