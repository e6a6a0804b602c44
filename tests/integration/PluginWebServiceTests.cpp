/*
 * Integration tests that load the built VST3 bundle through Vst3PluginHost and check the plug-in's
 * update check and daily playback heartbeat against a LocalHttpServer. An environment variable
 * points the plug-in's service base address at that server. Members are built in declaration
 * order: the temporary user folders and the server exist before serviceBase reads the server's
 * address, and all of them exist before any test calls loadPlugin. SetUp gives both paths a
 * default answer, and a test overrides it with setResponse before loading. Assertions read the
 * requests the server recorded and the settings sections the plug-in wrote.
 */
#include "Vst3PluginHost.h"
#include "kit/services/ServiceEndpoints.h"
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
const juce::String updatePath = "/api/updates/pimbra.json";
const juce::String heartbeatPath = "/api/telemetry/heartbeat";

/** The built Pimbra.vst3, hosted as a DAW hosts it, with its home folder in a temporary folder and the maker's
    web service played by a server on 127.0.0.1. The plug-in's timers run on its own message thread. */
class PluginWebServiceTest : public ::testing::Test
{
protected:
    // Besides preparing the plug-in, sampleRate and blockSize turn seconds of playback into a
    // block count in playSeconds.
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    // Upper bound for every wait on the server or on the settings store.
    static constexpr int waitMs = 15000;

    // Declared before host, so the plug-in is always destroyed before the temporary folders
    // holding its settings.
    TemporaryUserFolders userFolders;

    LocalHttpServer server;
    // Reads server's base URL in its initializer, so it must stay declared after server.
    ScopedEnvironmentVariable serviceBase { ambrel::ServiceEndpoints::environmentVariable,
                                            server.getBaseUrl().toStdString() };
    // Null until loadPlugin; tests reset it to unload mid-test, and TearDown resets it before any
    // member is destroyed.
    std::unique_ptr<Vst3PluginHost> host;
    HostTransport transport;

    void SetUp() override
    {
        // A fatal failure in SetUp stops googletest from running the test body.
        ASSERT_TRUE (server.isRunning());

        LocalHttpServer::Response document;
        // The advertised 1.2.0 is newer than the 1.1.0 the heartbeat reports, so the cached answer
        // is expected to set update_available.
        document.body = R"({"latest_version": "1.2.0", "download_url": "https://downloads.example/pimbra-1.2.0"})";
        server.setResponse (updatePath, document);

        LocalHttpServer::Response accepted;
        // The default heartbeat answer is a 204 with no body.
        accepted.status = 204;
        server.setResponse (heartbeatPath, accepted);
    }

    void TearDown() override { host.reset(); }

    void loadPlugin()
    {
        juce::String error;
        host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
        ASSERT_NE (host, nullptr) << error;
    }

    static ambrel::SettingsStore settings() { return ambrel::SettingsStore ("AMBREL/Pimbra"); }

    static void storeConsent (bool enabled)
    {
        // juce::var reference-counts a DynamicObject, so the var built from section owns this
        // allocation.
        auto* section = new juce::DynamicObject();
        section->setProperty ("telemetry_enabled", enabled);
        section->setProperty ("consent_version", "2026-07-10");
        ASSERT_TRUE (settings().replaceSection ("telemetry", juce::var (section)));
    }

    // Uses the same formatting call as the plug-in, so it compares directly with last_ping_date
    // and with the first ten characters of last_checked_utc.
    static juce::String today() { return ambrel::TelemetryClient::todayText (juce::Time::getCurrentTime()); }

    void playSeconds (double seconds)
    {
        transport.isPlaying = true;
        // Rounds up to whole blocks: 5.1 s gives 5.1 × 48000 / 512 = 478.125, so 479 blocks (about
        // 5.11 s).
        host->play (transport, (int) std::ceil (seconds * sampleRate / blockSize));
    }

    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        // Polls every 20 ms; waited counts only sleep time, so the real wait also includes the
        // time spent in condition.
        for (auto waited = 0; waited < timeoutMs; waited += 20)
        {
            if (condition())
                return true;

            juce::Thread::sleep (20);
        }

        // One last check after the time-out, so a condition that turned true during the final
        // sleep still passes.
        return condition();
    }

    /** Enough of the plug-in's 500 ms timer ticks to have acted on anything that was due. */
    static void letTheTimerRun() { juce::Thread::sleep (1600); }

    // Counts every recorded heartbeat request, whatever status the server answered.
    size_t heartbeats() const { return server.getRequests (heartbeatPath).size(); }

    /** The plug-in module stays loaded for the whole test process and claims the playback heartbeat's day once
        per process: a test that needs that day runs in a process of its own (as CTest runs every test). */
    static bool claimPlaybackDayOfThisProcess()
    {
        // Shared by every test in the process; exchange returns the old value, so only the first
        // call returns true.
        static bool claimed = false;
        return ! std::exchange (claimed, true);
    }
};

// GTEST_SKIP returns from the test body, so a test puts this macro before anything else it does.
#define PIMBRA_NEEDS_OWN_PROCESS()                                                                             \
    if (! claimPlaybackDayOfThisProcess())                                                                     \
    GTEST_SKIP() << "the playback heartbeat of this process was used by an earlier test; run this test alone " \
                    "(CTest does)"

TEST_F (PluginWebServiceTest, LoadingThePlugInChecksForUpdatesOnceAndCachesTheAnswer)
{
    loadPlugin();
    // The update request is sent on load alone, with no playback.
    ASSERT_TRUE (server.waitForRequests (updatePath, 1, waitMs));

    const auto request = server.getRequests (updatePath).front();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.headers.getValue ("Accept", {}), "application/json");
    EXPECT_TRUE (request.body.isEmpty());

    // The settings are written some time after the request arrives, so the test polls for them.
    ASSERT_TRUE (waitUntil ([] { return Pimbra::isJsonObject (settings().getSection ("updates")); }, waitMs));
    const auto cached = settings().getSection ("updates");
    EXPECT_EQ (cached["latest_version"].toString(), "1.2.0");
    EXPECT_EQ (cached["download_url"].toString(), "https://downloads.example/pimbra-1.2.0");
    // A field the served document lacks is stored as empty text.
    EXPECT_EQ (cached["release_notes_url"].toString(), "");
    EXPECT_TRUE ((bool) cached["update_available"]);
    EXPECT_EQ (cached["last_checked_utc"].toString().substring (0, 10), today());
    EXPECT_EQ ((int) settings().loadRoot()["schema"], 1);

    // Playback sends no second update check, and with no consent stored, no heartbeat.
    playSeconds (1.0);
    EXPECT_EQ (server.getRequests (updatePath).size(), 1u);
    EXPECT_EQ (heartbeats(), 0u) << "no consent was given";
}

TEST_F (PluginWebServiceTest, AnErrorStatusFromTheUpdateServiceIsNotCached)
{
    // Each status gets a new instance; before counts the requests of earlier rounds, which the
    // server keeps.
    for (const auto status : { 500, 503, 404 })
    {
        LocalHttpServer::Response failure;
        failure.status = status;
        failure.body = R"({"latest_version": "9.9.9", "download_url": "https://downloads.example/x"})";
        server.setResponse (updatePath, failure);

        const auto before = server.getRequests (updatePath).size();
        loadPlugin();
        ASSERT_TRUE (server.waitForRequests (updatePath, before + 1, waitMs));
        host.reset(); // waits for the check to end
        EXPECT_FALSE (Pimbra::isJsonObject (settings().getSection ("updates"))) << status;
    }
}

TEST_F (PluginWebServiceTest, FiveSecondsOfPlaybackWithConsentSendOneHeartbeat)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    storeConsent (true);
    loadPlugin();

    // 422 blocks, about 4.506 s, stays under five seconds of played audio.
    playSeconds (4.5);
    letTheTimerRun();
    EXPECT_EQ (heartbeats(), 0u) << "not yet five seconds";

    // 57 more blocks bring the total to 479, about 5.11 s.
    playSeconds (0.6);
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, waitMs));

    const auto request = server.getRequests (heartbeatPath).front();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.headers.getValue ("Content-Type", {}), "application/json");
    EXPECT_EQ (request.headers.getValue ("Accept", {}), "application/json");

    // Parsed as the plug-in would parse a guarded document; the object check comes before any
    // field is read.
    const auto event = Pimbra::parseGuardedJson (request.body);
    ASSERT_TRUE (Pimbra::isJsonObject (event)) << request.body;
    EXPECT_EQ (event["product"].toString(), "pimbra");
    EXPECT_EQ (event["version"].toString(), "1.1.0");
    EXPECT_EQ (event["format"].toString(), "vst3");
    EXPECT_EQ (event["platform"].toString(), "linux");
    EXPECT_EQ (event["event_type"].toString(), "daily_heartbeat");
    EXPECT_EQ (event["consent_version"].toString(), "2026-07-10");

    ASSERT_TRUE (
        waitUntil ([] { return settings().getSection ("telemetry")["last_ping_date"].toString() == today(); }, waitMs));
    const auto telemetry = settings().getSection ("telemetry");
    EXPECT_EQ (telemetry["install_id"].toString(), event["install_id"].toString());
    // The stored install_id is 36 characters long, and it is the same one the event carried.
    EXPECT_EQ (telemetry["install_id"].toString().length(), 36);
    EXPECT_TRUE ((bool) telemetry["telemetry_enabled"]);
}

TEST_F (PluginWebServiceTest, NoHeartbeatWithoutConsent)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    storeConsent (false);
    loadPlugin();
    // Two rounds of six seconds, each followed by the timer, both past the five-second mark.
    playSeconds (6.0);
    letTheTimerRun();
    playSeconds (6.0);
    letTheTimerRun();

    EXPECT_EQ (heartbeats(), 0u);
    EXPECT_FALSE ((bool) settings().getSection ("telemetry")["telemetry_enabled"]);
    // The day is never written when no heartbeat is sent.
    EXPECT_EQ (settings().getSection ("telemetry")["last_ping_date"].toString(), "");
}

TEST_F (PluginWebServiceTest, NoSecondHeartbeatOnTheSameDay)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    storeConsent (true);
    loadPlugin();
    playSeconds (5.1);
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, waitMs));

    // More playback after a new preparation, in the same instance...
    host->getPlugin().prepareToPlay (sampleRate, blockSize);
    playSeconds (5.1);
    letTheTimerRun();

    // ...and in a new instance.
    host.reset();
    // The new instance reads the stored last_ping_date, so it sends nothing either.
    loadPlugin();
    playSeconds (5.1);
    letTheTimerRun();

    EXPECT_EQ (heartbeats(), 1u);
}

TEST_F (PluginWebServiceTest, TwoInstancesInOneHostSendOneHeartbeat)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    storeConsent (true);
    loadPlugin();

    juce::String error;
    // A second instance from the same bundle, in the same process and the same module as the
    // first.
    auto second = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    HostTransport secondTransport;
    secondTransport.isPlaying = true;

    playSeconds (5.1);
    // Each instance plays its own 479 blocks, one after the other, on its own transport.
    second->play (secondTransport, (int) std::ceil (5.1 * sampleRate / blockSize));
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, waitMs));
    letTheTimerRun();
    // The second instance is unloaded here; the first is unloaded in TearDown.
    second.reset();

    EXPECT_EQ (heartbeats(), 1u);
}

TEST_F (PluginWebServiceTest, AnErrorAnswerIsTheDaysHeartbeat)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    storeConsent (true);

    // The service received the heartbeat whatever it answered; more playback that day sends no other, from this
    // instance or from a new one.
    LocalHttpServer::Response failure;
    // A 500 answer still counts as the day's heartbeat, so last_ping_date is written all the same.
    failure.status = 500;
    server.setResponse (heartbeatPath, failure);

    loadPlugin();
    playSeconds (5.1);
    ASSERT_TRUE (server.waitForRequests (heartbeatPath, 1, waitMs));
    ASSERT_TRUE (
        waitUntil ([] { return settings().getSection ("telemetry")["last_ping_date"].toString() == today(); }, waitMs));

    // Three re-preparations, each followed by more than five seconds of playback.
    for (int round = 0; round < 3; ++round)
    {
        host->getPlugin().prepareToPlay (sampleRate, blockSize);
        playSeconds (5.1);
        letTheTimerRun();
    }

    host.reset();
    loadPlugin();
    playSeconds (5.1);
    letTheTimerRun();

    EXPECT_EQ (heartbeats(), 1u);
    EXPECT_EQ (settings().getSection ("telemetry")["last_ping_date"].toString(), today());
    EXPECT_TRUE ((bool) settings().getSection ("telemetry")["telemetry_enabled"]);
}

TEST_F (PluginWebServiceTest, AServiceThatNeverAnswersDoesNotHoldUpUnloading)
{
    LocalHttpServer::Response never;
    // The server takes the request but never responds.
    never.neverAnswer = true;
    server.setResponse (updatePath, never);

    loadPlugin();
    ASSERT_TRUE (server.waitForRequests (updatePath, 1, waitMs));

    // The plug-in's own time-out is 10 s; unloading cancels the request instead of waiting for it. The host
    // unloads on its own thread (as a DAW's UI thread does) while a watchdog notes a missed deadline.
    std::mutex mutex;
    std::condition_variable unloadedSignal;
    bool unloaded = false, late = false;
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> lock (mutex);
            // With a predicate, wait_for returns false only when 8 s pass with unloaded still
            // false, which sets late.
            late = ! unloadedSignal.wait_for (lock, std::chrono::milliseconds (8000), [&] { return unloaded; });
        });

    // Unloads on the test thread while the watchdog waits.
    host.reset();

    {
        // The flag is set under the mutex so that the watchdog's predicate reads it safely; notify
        // comes after the lock is released.
        const std::lock_guard<std::mutex> guard (mutex);
        unloaded = true;
    }

    unloadedSignal.notify_all();
    watchdog.join();
    EXPECT_FALSE (late) << "unloading waited for the unanswered request";

    // The client closing the connection shows that the request was cancelled rather than left
    // open.
    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, waitMs));
    EXPECT_FALSE (Pimbra::isJsonObject (settings().getSection ("updates")));
}

TEST_F (PluginWebServiceTest, AServiceWhoseHandshakeNeverCompletesUnloadsWithinASecond)
{
    PIMBRA_NEEDS_OWN_PROCESS();
    const LocalHttpServer::HandshakeNeverCompletes unreachable;
    ASSERT_NE (unreachable.getPort(), 0);
    ASSERT_TRUE (unreachable.dropsConnections());
    // Overrides the fixture's serviceBase for this test; it is destroyed first, so the fixture's
    // value comes back.
    const ScopedEnvironmentVariable service (ambrel::ServiceEndpoints::environmentVariable,
                                             unreachable.getBaseUrl().toStdString());
    storeConsent (true);

    // The update check starts connecting at load; five seconds of playback start a heartbeat that connects too.
    loadPlugin();
    playSeconds (5.1);
    letTheTimerRun();
    // Extra time so that the heartbeat's connection attempt is under way before unloading.
    juce::Thread::sleep (500);

    const auto start = std::chrono::steady_clock::now();
    host.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1000));

    // No heartbeat completed, unlike the 500 case, where any answer sets the day.
    EXPECT_EQ (settings().getSection ("telemetry")["last_ping_date"].toString(), "") << "nothing was sent";
    EXPECT_FALSE (Pimbra::isJsonObject (settings().getSection ("updates")));
}

TEST_F (PluginWebServiceTest, AnUnsafeServiceAddressTurnsTheServiceOff)
{
    const ScopedEnvironmentVariable unsafe (
        ambrel::ServiceEndpoints::environmentVariable,
        ("http://user@" + server.getBaseUrl().fromFirstOccurrenceOf ("//", false, false)).toStdString());
    storeConsent (true);
    loadPlugin();
    playSeconds (5.1);
    letTheTimerRun();

    // With no path given, getRequests covers every path, so neither the update check nor the
    // heartbeat went out.
    EXPECT_TRUE (server.getRequests().empty());
}
} // namespace
