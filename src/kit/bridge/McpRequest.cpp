/*
 * Checks one parsed request body against the envelope's rules and fills an McpRequest as it goes,
 * stopping at the first rule that fails with an error code and message. The two operation tables
 * back both the known-name test and the product-resource test, and the property readers accept
 * only exact JSON types. Checks run in a fixed order: the envelope (format, version, ids,
 * instance, operation, timestamps), then the optional fields, then the fields each operation
 * needs, so one body always yields the same first error.
 */
#include "kit/bridge/McpRequest.h"

#include "kit/bridge/McpIdRule.h"
#include "model/JsonHelpers.h"

namespace ambrel
{

namespace
{
    // Ten operations on the project and its transactions; with the seven below they make up the
    // seventeen known names.
    const char* const projectOperations[] = {
        "get_json", "validate_json",          "set_json",         "undo", "prepare_set", "commit", "finalize",
        "rollback", "get_transaction_status", "abort_transaction"
    };

    const char* const productOperations[] = { "pimbra_list_output_profiles",     "pimbra_get_output_profile",
                                              "pimbra_validate_output_profile",  "pimbra_create_output_profile",
                                              "pimbra_update_output_profile",    "pimbra_delete_output_profile",
                                              "pimbra_set_active_output_profile" };

    // Taking the array by reference keeps its length n, so the loop needs no end marker; the
    // comparison is exact and case-sensitive.
    template <size_t n>
    bool contains (const char* const (&names)[n], const juce::String& operation)
    {
        for (const auto* name : names)
            if (operation == name)
                return true;

        return false;
    }

    bool isOneOf (const juce::String& operation, std::initializer_list<const char*> names)
    {
        for (const auto* name : names)
            if (operation == name)
                return true;

        return false;
    }

    // False for a value that is not an object, so callers can ask before reading without checking
    // the type first.
    bool hasProperty (const juce::var& object, const juce::Identifier& name)
    {
        auto* dynamicObject = object.getDynamicObject();
        return dynamicObject != nullptr && dynamicObject->hasProperty (name);
    }
} // namespace

bool McpOperations::isKnown (const juce::String& operation)
{
    return contains (projectOperations, operation) || contains (productOperations, operation);
}

bool McpOperations::isProductResource (const juce::String& operation)
{
    return contains (productOperations, operation);
}

// Only an int or int64 var passes; a number parsed as a double, such as 1.5 or 1.0, is refused,
// and out is left untouched on failure.
bool readMcpIntegerProperty (const juce::var& object, const juce::Identifier& name, juce::int64& out)
{
    const auto value = Pimbra::getMember (object, name);

    if (! (value.isInt() || value.isInt64()))
        return false;

    out = (juce::int64) value;
    return true;
}

bool readMcpStringProperty (const juce::var& object, const juce::Identifier& name, juce::String& out)
{
    const auto value = Pimbra::getMember (object, name);

    if (! value.isString())
        return false;

    out = value.toString();
    return true;
}

bool parseMcpRequest (const juce::var& value,
                      const juce::String& fileId,
                      const juce::String& instanceId,
                      juce::int64 nowMs,
                      McpRequest& request,
                      juce::String& errorCode,
                      juce::String& errorMessage)
{
    // Stores the code and message and returns false, so that each check below ends with a single
    // return statement.
    const auto fail = [&errorCode, &errorMessage] (const char* code, const char* message)
    {
        errorCode = code;
        errorMessage = message;
        return false;
    };

    if (! Pimbra::isJsonObject (value))
        return fail ("INVALID_REQUEST", "Request is not a JSON object");

    juce::String text;

    if (! readMcpStringProperty (value, "format", text) || text != "ambrel-mcp-request")
        return fail ("UNSUPPORTED_FORMAT", "Unsupported MCP request format");

    juce::int64 number = 0;

    if (! readMcpIntegerProperty (value, "version", number) || number != 1)
        return fail ("UNSUPPORTED_VERSION", "Unsupported MCP request version");

    juce::String requestId;

    // When the body's id is unusable, the response still needs a valid id to name: the file id if
    // it is valid, else a random one.
    if (! readMcpStringProperty (value, "requestId", requestId) || ! isValidMcpId (requestId))
    {
        request.requestId = isValidMcpId (fileId) ? fileId : makeRandomMcpId();
        return fail ("INVALID_REQUEST", "Request ID is invalid");
    }

    request.requestId = requestId;

    // Reached only with a valid body id, which is already stored, so the mismatch error reports
    // the id the body gave.
    if (requestId != fileId)
        return fail ("INVALID_REQUEST", "Request filename must match requestId");

    if (! readMcpStringProperty (value, "instanceId", request.instanceId) || request.instanceId != instanceId)
        return fail ("WRONG_INSTANCE", "Request targets a different plugin instance");

    if (! readMcpStringProperty (value, "operation", request.operation) || ! McpOperations::isKnown (request.operation))
        return fail ("UNSUPPORTED_OPERATION", "Unsupported MCP operation");

    if (! readMcpIntegerProperty (value, "createdAtMs", request.createdAtMs)
        || ! readMcpIntegerProperty (value, "expiresAtMs", request.expiresAtMs) || request.createdAtMs < 1
        || request.createdAtMs >= request.expiresAtMs)
        return fail ("INVALID_REQUEST", "Request timestamps are invalid");

    // Compared as "created - 5000 > now" so that a creation time near the largest value cannot overflow.
    if (request.createdAtMs - 5000 > nowMs)
        return fail ("INVALID_REQUEST", "Request creation time is in the future");

    // Expiry is inclusive: with expiresAtMs 9000, a request read at nowMs 9000 has expired. Above,
    // created 20000 against now 14000 fails, since 15000 > 14000.
    if (nowMs >= request.expiresAtMs)
        return fail ("REQUEST_EXPIRED", "Request has expired");

    // Presence alone sets the flag; a present value that is not an integer, or is below 1, fails
    // instead of being ignored.
    if (hasProperty (value, "expectedRevision"))
    {
        request.hasExpectedRevision = true;

        if (! readMcpIntegerProperty (value, "expectedRevision", request.expectedRevision)
            || request.expectedRevision < 1)
            return fail ("INVALID_REQUEST", "expectedRevision is invalid");
    }

    // Taken as any value here; only the operations checked below require it to be an object.
    if (hasProperty (value, "project"))
        request.project = Pimbra::getMember (value, "project");

    // Unlike project, a payload must be an object whenever it is present, whatever the operation.
    if (hasProperty (value, "payload"))
    {
        request.payload = Pimbra::getMember (value, "payload");

        if (! Pimbra::isJsonObject (request.payload))
            return fail ("INVALID_REQUEST", "payload must be a JSON object");
    }

    // A present id must be a valid string id; an absent one stays empty, which the per-operation
    // checks below rely on.
    if (hasProperty (value, "transactionId"))
        if (! readMcpStringProperty (value, "transactionId", request.transactionId)
            || ! isValidMcpId (request.transactionId))
            return fail ("INVALID_REQUEST", "transactionId is invalid");

    if (hasProperty (value, "changeId"))
        if (! readMcpStringProperty (value, "changeId", request.changeId) || ! isValidMcpId (request.changeId))
            return fail ("INVALID_REQUEST", "changeId is invalid");

    // Each operation's required fields are checked in this order, so set_json lacking both
    // expectedRevision and changeId reports expectedRevision.
    const auto& operation = request.operation;

    if (isOneOf (operation, { "validate_json", "set_json", "prepare_set" }) && ! Pimbra::isJsonObject (request.project))
        return fail ("INVALID_REQUEST", "This operation requires a project object");

    if (isOneOf (operation, { "set_json", "undo", "prepare_set" }) && ! request.hasExpectedRevision)
        return fail ("INVALID_REQUEST", "This operation requires expectedRevision");

    if (isOneOf (operation, { "prepare_set", "commit", "finalize", "rollback", "abort_transaction" })
        && request.transactionId.isEmpty())
        return fail ("INVALID_REQUEST", "This operation requires transactionId");

    if (isOneOf (operation, { "set_json", "undo", "prepare_set" }) && request.changeId.isEmpty())
        return fail ("INVALID_REQUEST", "This operation requires changeId");

    // The seven output-profile operations carry their input in payload, never in project.
    if (McpOperations::isProductResource (operation) && ! Pimbra::isJsonObject (request.payload))
        return fail ("INVALID_REQUEST", "This operation requires a payload object");

    return true;
}

} // namespace ambrel
