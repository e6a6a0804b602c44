/*
 * These tests check a support-request client in three ways. First, the static buildRequestBody
 * turns a request into ordered JSON. Second, the static makeResponse maps an HTTP status and a
 * parsed answer to a response with ok, message and reference. Third, a fixture runs a local HTTP
 * server, sets the answer for the support path, starts one request, and pumps the message loop
 * until the completion callback fires. The later cases cover oversized answers, unreachable
 * addresses, a second start while busy, cancel, and destroying the client mid-request.
 */
#include "kit/dialogs/SupportRequestClient.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using ambrel::SupportRequest;
using ambrel::SupportRequestClient;
using ambrel::SupportResponse;

// The server keys its answers and recorded requests by this path, and endpoint() appends it to the
// base URL.
const juce::String supportPath = "/api/plugin-support";

SupportRequest makeRequest()
{
    // The fields carry surrounding blanks and mixed case so the body test can show trimming and
    // lowercasing.
    SupportRequest request;
    request.replyEmail = "  someone@example.com ";
    request.message = "  The grid stops playing after a tempo change.  ";
    request.product = " PIMBRA ";
    request.productName = " Pimbra ";
    request.version = " 1.1.0 ";
    request.platform = "Linux";
    request.format = "VST3";
    return request;
}

TEST (SupportRequestBody, KeysInOrderTrimmedAndLowerCasedWhereTheyIdentify)
{
    auto request = makeRequest();
    // Without project JSON the body has eight keys, with schema first.
    const auto withoutProject = SupportRequestClient::buildRequestBody (request);
    EXPECT_TRUE (withoutProject.containsChar ('\n')) << "multi-line JSON";

    // The body is parsed with the same guarded parser the client uses on answers.
    const auto body = Pimbra::parseGuardedJson (withoutProject);
    ASSERT_TRUE (Pimbra::isJsonObject (body));
    const juce::StringArray keys { "schema",       "reply_email", "message",  "product",
                                   "product_name", "version",     "platform", "format" };
    const auto& properties = body.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), keys.size());

    // The order of properties matters, not just their presence.
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);

    EXPECT_EQ ((int) body["schema"], 1);
    EXPECT_EQ (body["reply_email"].toString(), "someone@example.com");
    EXPECT_EQ (body["message"].toString(), "The grid stops playing after a tempo change.");
    // Product, platform and format are lowercased. The email, message, product name and version
    // are only trimmed.
    EXPECT_EQ (body["product"].toString(), "pimbra");
    EXPECT_EQ (body["product_name"].toString(), "Pimbra");
    EXPECT_EQ (body["version"].toString(), "1.1.0");
    EXPECT_EQ (body["platform"].toString(), "linux");
    EXPECT_EQ (body["format"].toString(), "vst3");

    // When project JSON is present, it appears as a ninth key whose string value equals the input
    // text.
    request.projectJson = R"({"format": "ambrel-plugin-project", "version": 2})";
    const auto withProject = Pimbra::parseGuardedJson (SupportRequestClient::buildRequestBody (request));
    EXPECT_EQ (withProject["project_json"].toString(), request.projectJson);
    EXPECT_EQ (withProject.getDynamicObject()->getProperties().getName (8).toString(), "project_json");
}

TEST (SupportRequestAnswers, StatusAndAnswerDecideTheOutcome)
{
    struct Case
    {
        int status;
        const char* answer;
        bool ok;
        const char* message;
        const char* requestId;
    };

    // Cases: a 2xx with ok true succeeds, trims the reference, and falls back to "Message sent." A
    // non-text reference or message is ignored. With ok false, the server's message is shown. An
    // empty or non-object answer gives the generic failure. A 429 uses its own text unless the
    // answer has a message. A 400 fails despite ok true. A 503 or 500 gives the unavailable text,
    // including when the message is blank.
    const Case cases[] = {
        { 201, R"({"ok": true, "requestId": " SR-1234 "})", true, "Message sent.", "SR-1234" },
        { 200, R"({"ok": true, "message": "Thanks!"})", true, "Thanks!", "" },
        // Only text is shown as a reference or a message; other values would show as the framework describes them.
        { 201, R"({"ok": true, "requestId": {"id": 7}})", true, "Message sent.", "" },
        { 201, R"({"ok": true, "requestId": 42, "message": ["Thanks"]})", true, "Message sent.", "" },
        { 200, R"({"ok": false, "message": "Your message was flagged."})", false, "Your message was flagged.", "" },
        { 200, "", false, "The support request could not be sent.", "" },
        { 200, "[true]", false, "The support request could not be sent.", "" },
        { 429, "", false, "Too many support requests. Please wait a minute and try again.", "" },
        { 429, R"({"message": "Slow down."})", false, "Slow down.", "" },
        { 400, R"({"ok": true})", false, "The support request could not be sent.", "" },
        { 503, "<html>busy</html>", false, "AMBREL support is temporarily unavailable. Please try again.", "" },
        { 500,
          R"({"ok": true, "message": "  "})",
          false,
          "AMBREL support is temporarily unavailable. Please try again.",
          "" },
    };

    for (const auto& c : cases)
    {
        // An empty or non-JSON answer reaches makeResponse as whatever the guarded parser returns
        // for it.
        const auto response = SupportRequestClient::makeResponse (c.status, Pimbra::parseGuardedJson (c.answer));
        EXPECT_EQ (response.ok, c.ok) << c.status << " " << c.answer;
        EXPECT_EQ (response.statusCode, c.status);
        EXPECT_EQ (response.message, c.message) << c.status << " " << c.answer;
        EXPECT_EQ (response.requestId, c.requestId) << c.status << " " << c.answer;
    }
}

// The expected name is lowercase, and this expectation holds for Linux builds.
TEST (SupportRequestClient, ThePlatformIsThisBuilds) { EXPECT_EQ (SupportRequestClient::getPlatformName(), "linux"); }

/** A client against a real server on 127.0.0.1; completions arrive on the message thread. */
class SupportRequestServerTest : public ::testing::Test
{
protected:
    LocalHttpServer server;

    // If the server did not start, the ASSERT in SetUp ends the test before any request is sent.
    void SetUp() override { ASSERT_TRUE (server.isRunning()); }

    void answer (int status, const juce::String& body)
    {
        LocalHttpServer::Response response;
        response.status = status;
        response.body = body;
        server.setResponse (supportPath, response);
    }

    /** Sends one request and waits for its completion. */
    std::optional<SupportResponse> send (const juce::String& endpoint, int timeoutMs = 10000)
    {
        // A new client is made for each send, with the given endpoint and timeout.
        SupportRequestClient client ({ endpoint, timeoutMs });
        std::optional<SupportResponse> result;
        EXPECT_TRUE (client.start (makeRequest(), [&] (const SupportResponse& r) { result = r; }));
        // If no completion arrives before the pumping limit, result stays empty, and callers check
        // this with ASSERT.
        dispatchMessagesUntil ([&] { return result.has_value(); }, 20000);
        return result;
    }

    juce::String endpoint() const { return server.getBaseUrl() + supportPath; }
};

TEST_F (SupportRequestServerTest, ASuccessfulRequestCarriesItsHeadersAndReference)
{
    answer (201, R"({"ok": true, "requestId": "SR-42"})");
    const auto response = send (endpoint());
    ASSERT_TRUE (response.has_value());
    EXPECT_TRUE (response->ok);
    EXPECT_EQ (response->statusCode, 201);
    EXPECT_EQ (response->requestId, "SR-42");

    // The server recorded exactly one POST, with JSON accept and content headers, the client
    // header, and the trimmed email in the body.
    const auto requests = server.getRequests (supportPath);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].headers.getValue ("Accept", {}), "application/json");
    EXPECT_EQ (requests[0].headers.getValue ("Content-Type", {}), "application/json");
    EXPECT_EQ (requests[0].headers.getValue ("X-Ambrel-Client", {}), "plugin-support/1");
    EXPECT_EQ (Pimbra::parseGuardedJson (requests[0].body)["reply_email"].toString(), "someone@example.com");
}

TEST_F (SupportRequestServerTest, RefusalsAndErrorStatusesGiveTheirTexts)
{
    struct Case
    {
        int status;
        const char* body;
        const char* message;
    };

    const Case cases[] = {
        { 200, R"({"ok": false, "message": "Mailbox full."})", "Mailbox full." },
        { 429, "", "Too many support requests. Please wait a minute and try again." },
        { 503, "Service Unavailable", "AMBREL support is temporarily unavailable. Please try again." },
    };

    for (const auto& c : cases)
    {
        answer (c.status, c.body);
        const auto response = send (endpoint());
        ASSERT_TRUE (response.has_value()) << c.status;
        EXPECT_FALSE (response->ok) << c.status;
        EXPECT_EQ (response->statusCode, c.status);
        EXPECT_EQ (response->message, c.message);
    }
}

TEST_F (SupportRequestServerTest, AnAnswerLargerThan64KiBIsNotBelieved)
{
    answer (200,
            R"({"ok": true, "requestId": "SR-1", "padding": ")" + juce::String::repeatedString ("x", 70000) + "\"}");
    const auto response = send (endpoint());
    ASSERT_TRUE (response.has_value());
    EXPECT_FALSE (response->ok);
    EXPECT_EQ (response->message, "The support request could not be sent.");
}

TEST_F (SupportRequestServerTest, AClosedPortOrARefusedAddressCannotBeReached)
{
    // ClosedPort provides a local port with nothing listening on it.
    const LocalHttpServer::ClosedPort closedPort;
    ASSERT_NE (closedPort.getPort(), 0);

    // The three addresses are a closed local port, a host under the reserved .example domain, and
    // an empty endpoint.
    for (const auto& address : { "http://127.0.0.1:" + juce::String (closedPort.getPort()) + supportPath,
                                 juce::String ("http://support.example") + supportPath,
                                 juce::String() })
    {
        const auto response = send (address);
        ASSERT_TRUE (response.has_value()) << address;
        EXPECT_FALSE (response->ok);
        // Status 0 marks a request that got no HTTP answer.
        EXPECT_EQ (response->statusCode, 0);
        EXPECT_EQ (response->message, "Could not reach AMBREL support. Check your connection and try again.");
    }

    // None of these attempts reached the test server.
    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (SupportRequestServerTest, ACancelledRequestEndsWithoutAnAnswer)
{
    LocalHttpServer::Response never;
    // The server keeps the connection open without answering, so the request stays under way.
    never.neverAnswer = true;
    server.setResponse (supportPath, never);

    SupportRequestClient client ({ endpoint(), 10000 });
    int completions = 0;
    ASSERT_TRUE (client.start (makeRequest(), [&] (const SupportResponse&) { ++completions; }));
    // The test waits until the server has the request, so the cancel below lands mid-request.
    ASSERT_TRUE (server.waitForRequests (supportPath, 1, 10000));

    // A second request is refused while one is under way.
    EXPECT_FALSE (client.start (makeRequest(), [&] (const SupportResponse&) { ++completions; }));

    // Cancelling closes the connection from the client side, and the worker thread ends.
    client.cancel();
    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, 5000));
    ASSERT_TRUE (dispatchMessagesUntil ([&] { return ! client.isThreadRunning(); }, 5000));
    // Extra pumping lets any late posted completion run before the count is checked.
    dispatchMessagesFor (100);
    EXPECT_EQ (completions, 0);

    // Once it has ended, the client sends again.
    answer (201, R"({"ok": true})");
    std::optional<SupportResponse> result;
    ASSERT_TRUE (client.start (makeRequest(), [&] (const SupportResponse& r) { result = r; }));
    ASSERT_TRUE (dispatchMessagesUntil ([&] { return result.has_value(); }, 20000));
    EXPECT_TRUE (result->ok);
    // A start without a callback is refused.
    EXPECT_FALSE (client.start (makeRequest(), {})) << "no callback, no request";
}

TEST_F (SupportRequestServerTest, DestroyingTheClientDuringARequestPostsNothing)
{
    LocalHttpServer::Response never;
    never.neverAnswer = true;
    server.setResponse (supportPath, never);
    int completions = 0;

    {
        // Destroying the client while the request is under way must close the connection and post
        // no completion.
        SupportRequestClient client ({ endpoint(), 10000 });
        ASSERT_TRUE (client.start (makeRequest(), [&] (const SupportResponse&) { ++completions; }));
        ASSERT_TRUE (server.waitForRequests (supportPath, 1, 10000));
    }

    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, 5000));
    dispatchMessagesFor (100);
    // A completion here would touch completions after the client is gone, so the count must stay
    // zero.
    EXPECT_EQ (completions, 0);
}
} // namespace
