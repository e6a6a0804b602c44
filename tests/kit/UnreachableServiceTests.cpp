/*
 * Tests clients against a listener whose connection handshake never completes, so each request
 * stays in its connect phase. A ServiceRequest must wake when cancelled, stay cancelled
 * afterwards, and give up on its own connect time-out rather than its stall time-out. Each client
 * that runs a request on its own thread (update check, heartbeat and support message) must be
 * destroyed within unloadBound while still connecting, and must leave no stored result behind.
 */
#include "kit/dialogs/SupportRequestClient.h"
#include "kit/services/ServiceRequest.h"
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "kit/services/UpdateChecker.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

/** The bound on ending a client whose request is still connecting: a host unloads the plug-in within it. */
constexpr auto unloadBound = std::chrono::milliseconds (1000);

/** The maker's web service behind a firewall that drops packets: the TCP handshake never completes. */
class UnreachableServiceTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    LocalHttpServer::HandshakeNeverCompletes server;

    void SetUp() override
    {
        ASSERT_NE (server.getPort(), 0);
        // Only with the backlog full are connection attempts left hanging instead of being
        // accepted, and every test here depends on that.
        ASSERT_TRUE (server.dropsConnections()) << "the port's backlog must be full";
    }

    // Milliseconds elapsed on the steady clock since start.
    static std::chrono::milliseconds since (Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
    }
};

TEST_F (UnreachableServiceTest, ACancelWakesARequestThatIsStillConnecting)
{
    ambrel::ServiceRequest request;
    ambrel::ServiceRequest::Options options;
    options.url = server.getBaseUrl() + "/api/updates/pimbra.json";
    // A minute-long connect time-out, so only the cancel can end the request within the bound.
    options.connectTimeoutMs = 60000;

    ambrel::ServiceRequest::Outcome outcome;
    std::atomic<bool> done { false };
    std::thread worker (
        [&]
        {
            outcome = request.perform (options);
            done = true;
        });

    // After 400 ms the request must still be blocked; otherwise the cancel below would measure
    // nothing.
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    ASSERT_FALSE (done.load()) << "the request was not waiting for the handshake";

    // Timed from the cancel to the worker thread's exit.
    const auto start = Clock::now();
    request.cancel();
    worker.join();

    EXPECT_LT (since (start), unloadBound);
    EXPECT_TRUE (outcome.cancelled);
    EXPECT_FALSE (outcome.connected);
    EXPECT_EQ (outcome.statusCode, 0);

    // Cancelled stays cancelled until rearmed: a later request is refused without a connection attempt.
    const auto refusedStart = Clock::now();
    EXPECT_TRUE (request.perform (options).cancelled);
    EXPECT_LT (since (refusedStart), unloadBound);
}

TEST_F (UnreachableServiceTest, TheConnectGivesUpAtItsOwnTimeOut)
{
    ambrel::ServiceRequest request;
    ambrel::ServiceRequest::Options options;
    options.url = server.getBaseUrl() + "/api/updates/pimbra.json";
    // The connect gives up after 300 ms while the stall time-out is a minute, so finishing in
    // under five seconds shows the connect used its own limit.
    options.connectTimeoutMs = 300;
    options.stallTimeoutMs = 60000;

    const auto start = Clock::now();
    const auto outcome = request.perform (options);

    EXPECT_LT (since (start), std::chrono::milliseconds (5000)) << "the stall time-out is not the connect's";
    EXPECT_FALSE (outcome.connected);
    EXPECT_FALSE (outcome.cancelled);
    EXPECT_EQ (outcome.statusCode, 0);
}

TEST_F (UnreachableServiceTest, EveryClientEndsWithinTheBoundWhileItsRequestIsConnecting)
{
    const auto base = server.getBaseUrl();

    struct Case
    {
        const char* client;
        // Each client is returned as a juce::Thread, so the loop can check that it is still
        // working and then destroy it through reset.
        std::function<std::unique_ptr<juce::Thread>()> startRequest;
        std::function<void()> checkAfterwards;
    };

    const Case cases[] = {
        { "update check",
          [&]
          {
              ambrel::UpdateChecker::Config config;
              config.productId = "pimbra";
              config.currentVersion = "1.1.0";
              config.endpointUrl = base + "/api/updates/pimbra.json";
              config.settingsFolder = "AMBREL/Pimbra";
              auto checker = std::make_unique<ambrel::UpdateChecker> (config);
              checker->checkIfDue();
              return checker;
          },
          [] { EXPECT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("updates").isVoid()); } },
        { "heartbeat",
          [&]
          {
              ambrel::TelemetryClient::Config config;
              config.productId = "pimbra";
              config.version = "1.1.0";
              config.endpointUrl = base + "/api/telemetry/heartbeat";
              config.settingsFolder = "AMBREL/Pimbra";
              config.consentVersion = "2026-07-10";
              config.startDelayMs = 0;
              auto client = std::make_unique<ambrel::TelemetryClient> (config);
              client->setTelemetryEnabled (true);
              client->requestHeartbeat();
              return client;
          },
          []
          {
              // Not sent: the day stays open for a later try.
              const auto section = ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("telemetry");
              EXPECT_EQ (section["last_ping_date"].toString(), "");
              EXPECT_TRUE ((bool) section["telemetry_enabled"]);
          } },
        { "support message",
          [&]
          {
              auto client = std::make_unique<ambrel::SupportRequestClient> (
                  ambrel::SupportRequestClient::Config { base + "/api/plugin-support", 10000 });
              ambrel::SupportRequest request;
              request.replyEmail = "someone@example.com";
              request.message = "The grid stays empty.";
              // The completion callback fails the test if it is ever called, because destroying
              // the client must prevent any reply.
              EXPECT_TRUE (client->start (request, [] (const ambrel::SupportResponse&) { ADD_FAILURE(); }));
              return client;
          },
          [] { dispatchMessagesFor (100); } },
    };

    for (const auto& c : cases)
    {
        auto client = c.startRequest();
        // 600 ms leaves each request blocked in its connect before the client is destroyed.
        std::this_thread::sleep_for (std::chrono::milliseconds (600));
        ASSERT_TRUE (client->isThreadRunning()) << c.client << ": the request ended before the test could unload";

        const auto start = Clock::now();
        // Destroying the client must cancel its connecting request and end its thread within the
        // bound.
        client.reset();
        EXPECT_LT (since (start), unloadBound) << c.client;

        c.checkAfterwards();
    }
}
} // namespace
