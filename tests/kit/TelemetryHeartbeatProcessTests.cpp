/*
 * Runs copies of this test binary as hosts that share one temporary user folder. Environment
 * variables tell each host where that folder is, which endpoint to use and what fixed time its
 * clock returns. The parent seeds the telemetry settings section and points either the local
 * server or a closed port at the heartbeat path. It then starts the hosts singly or together, and
 * checks how many heartbeats reached the server and what the hosts left in the shared settings.
 * Two further tests drive a client in-process through stored retry state, to check how unreached
 * sends are counted and spaced.
 */
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

// Host processes that share one user folder each play for a minute with consent given, against a service that
// answers, fails, stalls or cannot be reached. These tests start copies of this test binary as those hosts.

namespace
{
using ambrel::TelemetryClient;

// These are set only in a child's environment by startHost; their absence is how the worker test
// knows it is part of an ordinary test run.
constexpr const char* workerHomeVariable = "PIMBRA_HEARTBEAT_WORKER_HOME";
constexpr const char* workerEndpointVariable = "PIMBRA_HEARTBEAT_WORKER_ENDPOINT";
constexpr const char* workerNowVariable = "PIMBRA_HEARTBEAT_WORKER_NOW_MS";

const juce::String heartbeatPath = "/api/telemetry/heartbeat";
const juce::String today = "2031-11-20";
// juce::Time months count from zero, so month 10 puts this noon on the day named by today; the
// final true selects local time.
const juce::Time noon (2031, 10, 20, 12, 0, 0, 0, true);
// Passed to every client as its timeoutMs, which is the limit the stall answer exercises.
constexpr int stallTimeoutMs = 1000;
constexpr int playbackMinute = 12; // five seconds of playback, twelve times

// Every client gets a zero start delay and a clock frozen at now, so the caller, not the machine,
// decides which day the client sees.
TelemetryClient::Config makeConfig (const juce::String& endpointUrl, juce::Time now)
{
    TelemetryClient::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.version = "1.1.0";
    config.endpointUrl = endpointUrl;
    config.settingsFolder = "AMBREL/Pimbra";
    config.format = "vst3";
    config.consentVersion = "2026-07-10";
    config.startDelayMs = 0;
    config.timeoutMs = stallTimeoutMs;
    config.clock = [now] { return now; };
    return config;
}

// Dispatches messages until neither a send nor the client's thread is running, and fails after 15
// seconds. An ASSERT inside a helper returns only from the helper, so after a time-out the caller
// carries on.
void waitForSendToEnd (TelemetryClient& client)
{
    ASSERT_TRUE (dispatchMessagesUntil ([&] { return ! client.isSendRunning() && ! client.isThreadRunning(); }, 15000));
}

/** What a host does in a minute: the window opens once, and playback goes on. */
void playForAMinute (TelemetryClient& client)
{
    client.requestHeartbeat();
    waitForSendToEnd (client);

    // Each round fakes five seconds of playback at 48 kHz and then runs the timer's work by hand,
    // twelve rounds in all.
    for (int round = 0; round < playbackMinute; ++round)
    {
        client.prepareToPlay (48000.0);
        client.stopTimer(); // the test plays the timer's part itself

        // 48000 * 5 / 512 is 468 in integer arithmetic; the + 1 makes 469 blocks of 512, or 240128
        // samples, so each round covers at least the 240000 samples of five seconds.
        for (int block = 0; block < 48000 * 5 / 512 + 1; ++block)
            client.countPlaybackSamples (512, true);

        // Runs what the timer would do, then waits for any send it started, so one round's send
        // never overlaps the next.
        client.timerCallback();
        waitForSendToEnd (client);
    }
}

/** Runs only as a worker started by the test below. */
TEST (TelemetryHeartbeatWorker, PlaysForAMinute)
{
    const auto* home = std::getenv (workerHomeVariable);
    const auto* endpoint = std::getenv (workerEndpointVariable);
    const auto* nowMs = std::getenv (workerNowVariable);

    // A normal test run sets none of these, so the worker skips; only startHost sets all three.
    if (home == nullptr || endpoint == nullptr || nowMs == nullptr)
        GTEST_SKIP() << "runs only as a worker process of TelemetryHeartbeatProcesses";

    // Points the worker's home and configuration folders at the parent's temporary root, so every
    // host and the parent's checks share one settings file.
    const ScopedEnvironmentVariable homeVariable ("HOME", home);
    const ScopedEnvironmentVariable configVariable ("XDG_CONFIG_HOME", std::string (home) + "/.config");
    // The clock value arrives as milliseconds in text; atoll turns it back into the parent's fixed
    // noon.
    TelemetryClient client (makeConfig (endpoint, juce::Time (std::atoll (nowMs))));
    playForAMinute (client);
}

class TelemetryHeartbeatProcesses : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    LocalHttpServer server;
    // The refused answer aims its endpoint at this port.
    LocalHttpServer::ClosedPort closedPort;

    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        ASSERT_NE (closedPort.getPort(), 0);
    }

    // A new store is built on each call, so the section read after the hosts have ended is the one
    // they left behind.
    static juce::var telemetrySection() { return ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("telemetry"); }

    // Consent is given and the last heartbeat is dated the day before today, so a heartbeat is due
    // when a host starts.
    static void storeYesterdaysHeartbeat()
    {
        ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra")
                         .replaceSection ("telemetry", juce::JSON::parse (R"({"telemetry_enabled": true,
                                              "consent_version": "2026-07-10", "last_ping_date": "2031-11-19"})")));
    }

    // The three worker variables are set in this process only while the child starts, so the child
    // inherits them. The child runs this binary filtered to the worker test alone, and null is
    // returned if it cannot be started.
    std::unique_ptr<juce::ChildProcess> startHost (const juce::String& endpointUrl) const
    {
        const ScopedEnvironmentVariable home (workerHomeVariable,
                                              userFolders.getRoot().getFullPathName().toStdString());
        const ScopedEnvironmentVariable endpoint (workerEndpointVariable, endpointUrl.toStdString());
        const ScopedEnvironmentVariable now (workerNowVariable, std::to_string (noon.toMilliseconds()));
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        auto host = std::make_unique<juce::ChildProcess>();

        if (! host->start (juce::StringArray { self.getFullPathName(),
                                               "--gtest_filter=TelemetryHeartbeatWorker.PlaysForAMinute" }))
            return nullptr;

        return host;
    }

    static void expectEnded (juce::ChildProcess& host)
    {
        // Two minutes covers a minute of play plus any stalled sends; exit code 0 means the
        // worker's gtest passed, and otherwise its output is attached to the failure.
        ASSERT_TRUE (host.waitForProcessToFinish (120000));
        EXPECT_EQ (host.getExitCode(), 0u) << host.readAllProcessOutput();
    }
};

TEST_F (TelemetryHeartbeatProcesses, OneHeartbeatADayWhateverTheServiceAnswers)
{
    // one starts a single host; twoAtOnce starts two that play at the same time against the same
    // settings; oneAfterAnother starts the second only after the first has ended.
    enum class Hosts
    {
        one,
        twoAtOnce,
        oneAfterAnother
    };

    struct Answer
    {
        const char* name;
        int status; // 0: the service is not reached
        bool stalls;
    };

    // Five answers times three host patterns gives fifteen runs.
    const Answer answers[] = {
        { "204", 204, false },  { "500", 500, false },   { "429", 429, false },
        { "stall", 200, true }, { "refused", 0, false },
    };

    for (const auto& answer : answers)
    {
        for (const auto hosts : { Hosts::one, Hosts::twoAtOnce, Hosts::oneAfterAnother })
        {
            SCOPED_TRACE (juce::String (answer.name) + ", hosts " + juce::String ((int) hosts));
            // Reseeded on every run, so a heartbeat sent in the previous run does not leave this
            // run's day already done.
            storeYesterdaysHeartbeat();

            LocalHttpServer::Response response;
            response.status = answer.status;
            response.neverAnswer = answer.stalls;
            server.setResponse (heartbeatPath, response);

            // A status of 0 selects the closed port, so the connection is refused and the local
            // server sees nothing.
            const auto endpoint = answer.status == 0
                                      ? "http://127.0.0.1:" + juce::String (closedPort.getPort()) + heartbeatPath
                                      : server.getBaseUrl() + heartbeatPath;
            // The server's request log spans every run, so only requests added after this count
            // are judged.
            const auto before = server.getRequests (heartbeatPath).size();

            if (hosts == Hosts::twoAtOnce)
            {
                auto first = startHost (endpoint);
                auto second = startHost (endpoint);
                ASSERT_TRUE (first != nullptr && second != nullptr);
                expectEnded (*first);
                expectEnded (*second);
            }
            else
            {
                for (int run = 0; run < (hosts == Hosts::one ? 1 : 2); ++run)
                {
                    auto host = startHost (endpoint);
                    ASSERT_TRUE (host != nullptr);
                    expectEnded (*host);
                }
            }

            const auto section = telemetrySection();
            const auto received = server.getRequests (heartbeatPath).size() - before;

            if (answer.status == 0)
            {
                // Nothing reached the service: one try was made, and the back-off held every later request.
                EXPECT_EQ (received, 0u);
                EXPECT_EQ (section["last_ping_date"].toString(), "2031-11-19");
                EXPECT_EQ (section["unreached_date"].toString(), today);
                EXPECT_EQ ((int) section["unreached_tries"], 1);
            }
            else
            {
                // Whether the service accepted, failed, rate-limited or stalled, and whether one
                // or two hosts played, exactly one heartbeat arrived and the day was recorded as
                // sent.
                EXPECT_EQ (received, 1u);
                EXPECT_EQ (section["last_ping_date"].toString(), today);
            }
        }
    }
}

TEST_F (TelemetryHeartbeatProcesses, ASendThatReachedNothingIsTriedAgainAfterItsBackOffAndADayEndsTheTries)
{
    // One process after another (a host started, closed and started again), the service down at first. Each row
    // is one host's minute of playback at a time after the first try, and what the settings say afterwards.
    struct Step
    {
        juce::RelativeTime sinceFirstTry;
        bool serviceUp;
        int triesAfter; // sends that reached nothing today
        size_t heartbeatsAfter;
    };

    // Read down the table: a try at 0 minutes, none at 4.9, the second at 5, none at 34 and the
    // third by 36. At 157 the service is up and the send gets through without raising the try
    // count. At 600 nothing more is sent.
    const Step steps[] = {
        { juce::RelativeTime::minutes (0), false, 1, 0 },  { juce::RelativeTime::minutes (4.9), false, 1, 0 },
        { juce::RelativeTime::minutes (5), false, 2, 0 },  { juce::RelativeTime::minutes (34), false, 2, 0 },
        { juce::RelativeTime::minutes (36), false, 3, 0 }, { juce::RelativeTime::minutes (157), true, 3, 1 },
        { juce::RelativeTime::minutes (600), true, 3, 1 },
    };

    storeYesterdaysHeartbeat();
    LocalHttpServer::Response accepted;
    accepted.status = 204;
    server.setResponse (heartbeatPath, accepted);
    const auto down = "http://127.0.0.1:" + juce::String (closedPort.getPort()) + heartbeatPath;
    // Starting an hour before noon keeps every step, up to ten hours later, on the same day as
    // today.
    const auto start = noon - juce::RelativeTime::hours (1);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.sinceFirstTry.getDescription());
        // A new client for each step, as a host restart would give; the try count carries over
        // only through the settings file.
        TelemetryClient client (
            makeConfig (step.serviceUp ? server.getBaseUrl() + heartbeatPath : down, start + step.sinceFirstTry));
        client.requestHeartbeat();
        waitForSendToEnd (client);

        const auto section = telemetrySection();
        EXPECT_EQ ((int) section["unreached_tries"], step.triesAfter);
        // The fixture's server is new for this test, so its total count is the number of
        // heartbeats so far.
        EXPECT_EQ (server.getRequests (heartbeatPath).size(), step.heartbeatsAfter);
    }

    EXPECT_EQ (telemetrySection()["last_ping_date"].toString(), today);
}

TEST_F (TelemetryHeartbeatProcesses, TheTriesOfADayAreBoundedAndAClockSetBackHoldsNoTryForLong)
{
    struct Case
    {
        const char* name;
        int storedTries;
        juce::RelativeTime nextTryFromNow;
        bool tries;
    };

    // Each case stores a try count and a next try time relative to noon: the day's maximum with
    // the next try an hour past, a try due in a minute, a try a minute overdue, and a try two
    // hours ahead.
    const Case cases[] = {
        { "the day's tries used up", TelemetryClient::maxTriesPerDay, juce::RelativeTime::hours (-1), false },
        { "back-off not over", 1, juce::RelativeTime::minutes (1), false },
        { "back-off over", 1, juce::RelativeTime::minutes (-1), true },
        { "a try further away than its back-off: the clock was set back", 1, juce::RelativeTime::hours (2), true },
    };

    const auto down = "http://127.0.0.1:" + juce::String (closedPort.getPort()) + heartbeatPath;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The next try time is written as UTC ISO 8601, built from noon plus the case's offset.
        const auto stored = juce::String (R"({"telemetry_enabled": true, "consent_version": "2026-07-10",
            "last_ping_date": "2031-11-19", "unreached_date": ")")
                            + today + R"(", "unreached_tries": )" + juce::String (c.storedTries)
                            + R"(, "next_try_at_utc": ")" + (noon + c.nextTryFromNow).toISO8601 (true) + "\"}";
        ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra").replaceSection ("telemetry", juce::JSON::parse (stored)));

        // The closed port makes any try fail, so the stored count alone shows whether a try was
        // made.
        TelemetryClient client (makeConfig (down, noon));
        client.requestHeartbeat();
        waitForSendToEnd (client);
        // A try raises the stored count by one; a held try leaves it as stored.
        EXPECT_EQ ((int) telemetrySection()["unreached_tries"], c.storedTries + (c.tries ? 1 : 0));
    }
}
} // namespace
