/*
 * Checks, case by case, how parseMcpRequest judges a request body against the id of its file, the
 * plugin instance and the current time. Each envelope case starts from the builder's accepted
 * get_json body, changes one thing, and expects the exact code and message of the first check that
 * fails, or empty ones on acceptance. Further tests cover bodies that are not objects and what the
 * output record holds after a failure. The last test pins down isValidMcpId directly.
 */
#include "kit/bridge/McpBridgeTestSupport.h"
#include "kit/bridge/McpIdRule.h"
#include "kit/bridge/McpRequest.h"

#include <gtest/gtest.h>

namespace
{
using ambrel::McpRequest;

// Fixed current time in milliseconds, given both to the builder and to the parser, so the
// timestamp cases are exact: 5000 ms ahead passes, 5001 fails, and an expiry equal to it is
// already expired.
constexpr juce::int64 now = 1700000000000;
// The instance the parser is told it runs as; a body whose instanceId differs from it, or is not
// text, gets WRONG_INSTANCE.
const juce::String instance = "0123abcd-0000-4000-8000-00000000beef";

struct EnvelopeCase
{
    const char* name;
    std::function<void (juce::DynamicObject&)> change;
    const char* expectedCode; // empty: accepted
    const char* expectedMessage;
    // Passed to the parser as the id taken from the file name. Cases that give the body a valid
    // requestId other than "req-1" set it to the same id, so the filename match does not fail in
    // place of the check under test.
    juce::String fileId = "req-1";
};

void set (juce::DynamicObject& o, const char* key, const juce::var& value) { o.setProperty (key, value); }

// Ids of all 'a' characters; 128 is the longest accepted, 129 is refused.
juce::String idOfLength (int length) { return juce::String::repeatedString ("a", length); }

std::vector<EnvelopeCase> envelopeCases()
{
    // An object with an empty sections array, which counts as a project object for the operations
    // that need one.
    const auto project = makeJsonObject ({ { "sections", juce::var (juce::Array<juce::var>()) } });
    // Any JSON object satisfies the payload rule of product operations; the content is not checked
    // here.
    const auto payload = makeJsonObject ({ { "id", "gm_standard" } });

    // The cases run in this order, but each is independent: the body is rebuilt for every case, so
    // only its own change applies.
    return {
        { "get_json needs nothing more", [] (juce::DynamicObject&) {}, "", "" },
        { "format missing",
          [] (auto& o) { o.removeProperty ("format"); },
          "UNSUPPORTED_FORMAT",
          "Unsupported MCP request format" },
        { "format other",
          [] (auto& o) { set (o, "format", "ambrel-mcp-response"); },
          "UNSUPPORTED_FORMAT",
          "Unsupported MCP request format" },
        { "version 1.0",
          [] (auto& o) { set (o, "version", 1.0); },
          "UNSUPPORTED_VERSION",
          "Unsupported MCP request version" },
        { "version text",
          [] (auto& o) { set (o, "version", "1"); },
          "UNSUPPORTED_VERSION",
          "Unsupported MCP request version" },
        { "version 2",
          [] (auto& o) { set (o, "version", 2); },
          "UNSUPPORTED_VERSION",
          "Unsupported MCP request version" },
        { "request id missing",
          [] (auto& o) { o.removeProperty ("requestId"); },
          "INVALID_REQUEST",
          "Request ID is invalid" },
        { "request id with slash",
          [] (auto& o) { set (o, "requestId", "../x"); },
          "INVALID_REQUEST",
          "Request ID is invalid" },
        { "request id with blank",
          [] (auto& o) { set (o, "requestId", "a b"); },
          "INVALID_REQUEST",
          "Request ID is invalid" },
        { "request id starting with a dot",
          [] (auto& o) { set (o, "requestId", ".x"); },
          "INVALID_REQUEST",
          "Request ID is invalid" },
        { "request id of 129",
          [] (auto& o) { set (o, "requestId", idOfLength (129)); },
          "INVALID_REQUEST",
          "Request ID is invalid",
          idOfLength (129) },
        { "request id of 128", [] (auto& o) { set (o, "requestId", idOfLength (128)); }, "", "", idOfLength (128) },
        { "request id with inner dot", [] (auto& o) { set (o, "requestId", "a.b"); }, "", "", "a.b" },
        { "request id differs from file",
          [] (auto& o) { set (o, "requestId", "other"); },
          "INVALID_REQUEST",
          "Request filename must match requestId" },
        { "other instance",
          [] (auto& o) { set (o, "instanceId", "someone-else"); },
          "WRONG_INSTANCE",
          "Request targets a different plugin instance" },
        { "instance id not text",
          [] (auto& o) { set (o, "instanceId", 5); },
          "WRONG_INSTANCE",
          "Request targets a different plugin instance" },
        { "unknown operation",
          [] (auto& o) { set (o, "operation", "delete_everything"); },
          "UNSUPPORTED_OPERATION",
          "Unsupported MCP operation" },
        { "operation in capitals",
          [] (auto& o) { set (o, "operation", "GET_JSON"); },
          "UNSUPPORTED_OPERATION",
          "Unsupported MCP operation" },
        { "created at 0",
          [] (auto& o) { set (o, "createdAtMs", 0); },
          "INVALID_REQUEST",
          "Request timestamps are invalid" },
        { "created equals expires",
          [] (auto& o)
          {
              // Both times lie 100 ms ahead, within the 5000 ms allowed, so only their equality
              // can cause the refusal: creation must come strictly before expiry.
              set (o, "createdAtMs", now + 100);
              set (o, "expiresAtMs", now + 100);
          },
          "INVALID_REQUEST",
          "Request timestamps are invalid" },
        { "created as fraction",
          [] (auto& o) { set (o, "createdAtMs", (double) now + 0.5); },
          "INVALID_REQUEST",
          "Request timestamps are invalid" },
        { "expires missing",
          [] (auto& o) { o.removeProperty ("expiresAtMs"); },
          "INVALID_REQUEST",
          "Request timestamps are invalid" },
        { "created 5000 ahead", [] (auto& o) { set (o, "createdAtMs", now + 5000); }, "", "" },
        { "created 5001 ahead",
          [] (auto& o) { set (o, "createdAtMs", now + 5001); },
          "INVALID_REQUEST",
          "Request creation time is in the future" },
        { "expires now", [] (auto& o) { set (o, "expiresAtMs", now); }, "REQUEST_EXPIRED", "Request has expired" },
        { "expected revision 0",
          [] (auto& o) { set (o, "expectedRevision", 0); },
          "INVALID_REQUEST",
          "expectedRevision is invalid" },
        { "expected revision null",
          [] (auto& o) { set (o, "expectedRevision", juce::var()); },
          "INVALID_REQUEST",
          "expectedRevision is invalid" },
        { "payload null",
          [] (auto& o) { set (o, "payload", juce::var()); },
          "INVALID_REQUEST",
          "payload must be a JSON object" },
        { "payload array",
          [] (auto& o) { set (o, "payload", juce::var (juce::Array<juce::var>())); },
          "INVALID_REQUEST",
          "payload must be a JSON object" },
        { "transaction id with slash",
          [] (auto& o) { set (o, "transactionId", "a/b"); },
          "INVALID_REQUEST",
          "transactionId is invalid" },
        { "change id empty", [] (auto& o) { set (o, "changeId", ""); }, "INVALID_REQUEST", "changeId is invalid" },
        { "validate_json without project",
          [] (auto& o) { set (o, "operation", "validate_json"); },
          "INVALID_REQUEST",
          "This operation requires a project object" },
        { "set_json with an array as project",
          [] (auto& o)
          {
              // An array is not a project object, even an empty one.
              set (o, "operation", "set_json");
              set (o, "project", juce::var (juce::Array<juce::var>()));
          },
          "INVALID_REQUEST",
          "This operation requires a project object" },
        { "set_json without revision",
          [project] (auto& o)
          {
              // With a valid project, set_json next asks for expectedRevision.
              set (o, "operation", "set_json");
              set (o, "project", project);
          },
          "INVALID_REQUEST",
          "This operation requires expectedRevision" },
        { "set_json without change id",
          [project] (auto& o)
          {
              // With project and revision present, the missing changeId is reported last.
              set (o, "operation", "set_json");
              set (o, "project", project);
              set (o, "expectedRevision", 1);
          },
          "INVALID_REQUEST",
          "This operation requires changeId" },
        { "set_json complete",
          [project] (auto& o)
          {
              // Project, revision and changeId together are all set_json needs.
              set (o, "operation", "set_json");
              set (o, "project", project);
              set (o, "expectedRevision", 1);
              set (o, "changeId", "c1");
          },
          "",
          "" },
        { "undo without change id",
          [] (auto& o)
          {
              // undo needs a revision and a changeId but no project.
              set (o, "operation", "undo");
              set (o, "expectedRevision", 1);
          },
          "INVALID_REQUEST",
          "This operation requires changeId" },
        { "prepare_set without transaction",
          [project] (auto& o)
          {
              // prepare_set needs the set_json fields plus a transactionId.
              set (o, "operation", "prepare_set");
              set (o, "project", project);
              set (o, "expectedRevision", 1);
          },
          "INVALID_REQUEST",
          "This operation requires transactionId" },
        { "commit without change id",
          [] (auto& o)
          {
              // commit needs only its transactionId; changeId may be left out.
              set (o, "operation", "commit");
              set (o, "transactionId", "t1");
          },
          "",
          "" },
        { "abort without transaction",
          [] (auto& o) { set (o, "operation", "abort_transaction"); },
          "INVALID_REQUEST",
          "This operation requires transactionId" },
        { "status needs nothing", [] (auto& o) { set (o, "operation", "get_transaction_status"); }, "", "" },
        { "product operation without payload",
          [] (auto& o) { set (o, "operation", "pimbra_list_output_profiles"); },
          "INVALID_REQUEST",
          "This operation requires a payload object" },
        { "product operation with payload",
          [payload] (auto& o)
          {
              // A product operation is accepted once it carries a payload object.
              set (o, "operation", "pimbra_get_output_profile");
              set (o, "payload", payload);
          },
          "",
          "" },
    };
}

TEST (McpRequestParsing, EnvelopesAreCheckedInOrder)
{
    for (const auto& testCase : envelopeCases())
    {
        SCOPED_TRACE (testCase.name);
        // A fresh builder per case, so no case sees another's body.
        McpRequestBuilder builder { instance, now };
        auto object = builder.make (testCase.fileId, "get_json");
        testCase.change (*object);

        McpRequest request;
        // The record starts with the file id, as a caller would have it before parsing.
        request.requestId = testCase.fileId;
        juce::String code, message;
        // Returns whether the body was accepted and writes the error code and message; on
        // acceptance both stay empty, as the comparisons with empty expectations require.
        const auto accepted =
            ambrel::parseMcpRequest (juce::var (object.get()), testCase.fileId, instance, now, request, code, message);

        // Accepted exactly when the case expects no code.
        EXPECT_EQ (accepted, juce::String (testCase.expectedCode).isEmpty());
        EXPECT_EQ (code, juce::String (testCase.expectedCode));
        EXPECT_EQ (message, juce::String (testCase.expectedMessage));
    }
}

TEST (McpRequestParsing, BodiesThatAreNotObjectsAreRefused)
{
    // Empty, array, text and number bodies all fail the first check, before any field is read.
    for (const auto& value : { juce::var(), juce::var (juce::Array<juce::var>()), juce::var ("text"), juce::var (3) })
    {
        McpRequest request;
        juce::String code, message;
        EXPECT_FALSE (ambrel::parseMcpRequest (value, "req-1", instance, now, request, code, message));
        EXPECT_EQ (code, "INVALID_REQUEST");
        EXPECT_EQ (message, "Request is not a JSON object");
    }
}

// Fields read before the failing check stay in the record, so an answer to the refused request can
// still name them.
TEST (McpRequestParsing, RecordKeepsWhatWasReadOnTheWayToAFailure)
{
    McpRequestBuilder builder { instance, now };

    {
        // The body's id is valid but differs from the file's, so the filename check fails after
        // the id was read.
        auto object = builder.make ("other-id", "get_json");
        McpRequest request;
        request.requestId = "req-1";
        juce::String code, message;
        ambrel::parseMcpRequest (juce::var (object.get()), "req-1", instance, now, request, code, message);
        EXPECT_EQ (request.requestId, "other-id"); // the body's id is kept in the record
    }
    {
        // The operation is stored before it is found unsupported.
        auto object = builder.make ("req-1", "no_such_operation");
        McpRequest request;
        juce::String code, message;
        ambrel::parseMcpRequest (juce::var (object.get()), "req-1", instance, now, request, code, message);
        EXPECT_EQ (request.operation, "no_such_operation");
    }
    {
        auto object = builder.make ("req-1", "set_json");
        // A blank makes the changeId invalid, yet the raw value is kept.
        object->setProperty ("changeId", "bad id");
        McpRequest request;
        juce::String code, message;
        ambrel::parseMcpRequest (juce::var (object.get()), "req-1", instance, now, request, code, message);
        EXPECT_EQ (request.changeId, "bad id");
    }
    {
        // An invalid body id falls back to the file id when that one is valid, else to a random id.
        auto object = builder.make ("bad/id", "get_json");
        McpRequest request;
        juce::String code, message;
        // Both ids are invalid: the body's has a slash and the file's starts with a dot, so the
        // record gets a random id.
        ambrel::parseMcpRequest (juce::var (object.get()), ".hidden", instance, now, request, code, message);
        EXPECT_TRUE (ambrel::isValidMcpId (request.requestId));
        // The random id has 36 characters, like any id from makeRandomMcpId.
        EXPECT_EQ (request.requestId.length(), 36);
    }
}

TEST (McpRequestParsing, IdRule)
{
    // Letters of either case, digits, hyphen, underscore and an inner dot are all allowed.
    EXPECT_TRUE (ambrel::isValidMcpId ("A-z_0.9"));
    EXPECT_TRUE (ambrel::isValidMcpId (idOfLength (128)));
    EXPECT_FALSE (ambrel::isValidMcpId (idOfLength (129)));
    // An empty id is refused, as is one starting with a dot.
    EXPECT_FALSE (ambrel::isValidMcpId (""));
    EXPECT_FALSE (ambrel::isValidMcpId (".a"));
    // Backslash and colon are refused like the slash.
    EXPECT_FALSE (ambrel::isValidMcpId ("a\\b"));
    EXPECT_FALSE (ambrel::isValidMcpId ("a:b"));
    // Characters outside ASCII are refused.
    EXPECT_FALSE (ambrel::isValidMcpId (juce::String::fromUTF8 ("caf\xc3\xa9")));
    // Random ids satisfy the same rule they stand in for.
    EXPECT_TRUE (ambrel::isValidMcpId (ambrel::makeRandomMcpId()));
}
} // namespace
