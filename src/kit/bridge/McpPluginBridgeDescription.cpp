/*
 * Completes the processor's instance description and turns its writability and product-resource
 * results into MCP answers. describeInstance fills gaps left by the describe callback.
 * checkWritable relies on it for a read-only reason, and readOnlyErrorCode narrows that reason to
 * an error code. handleProductResource passes the operation to its callback and shapes the outcome
 * into a response.
 */
#include "kit/bridge/McpPluginBridge.h"

#include "kit/bridge/McpIdRule.h"
#include "model/JsonHelpers.h"

namespace ambrel
{

McpPluginBridge::Description McpPluginBridge::describeInstance()
{
    auto description = callbacks.describe ? callbacks.describe() : Description {};

    description.sectionCount = juce::jmax (0, description.sectionCount);

    // A blank name is built from the product, the active section and the first 8 characters of the
    // id: product "Synth", section "Verse" and id "3f2a9c1e-…" give "Synth - Verse - 3f2a9c1e".
    if (description.displayName.trim().isEmpty())
    {
        auto name = description.product.trim();

        if (name.isEmpty())
            name = "Plugin";

        if (const auto section = description.activeSectionName.trim(); section.isNotEmpty())
            name << " - " << section;

        name << " - " << instanceId.substring (0, 8);
        description.displayName = name;
    }

    // A writable instance never carries a reason, and a read-only one always carries one, so
    // checkWritable never hands back an empty reason.
    if (description.writable)
        description.readOnlyReason.clear();
    else if (description.readOnlyReason.isEmpty())
        description.readOnlyReason = "INSTANCE_READ_ONLY";

    return description;
}

bool McpPluginBridge::checkWritable (juce::String& reason)
{
    const auto description = describeInstance();

    if (description.writable)
        return true;

    reason = description.readOnlyReason;
    return false;
}

juce::String McpPluginBridge::readOnlyErrorCode (const juce::String& reason)
{
    auto word = reason;

    // Only the first word before any whitespace or colon counts: "INSTANCE_LOCKED: host busy"
    // yields "INSTANCE_LOCKED", while "locked by host" falls back to the default.
    if (const auto blank = word.indexOfAnyOf (" \t\r\n"); blank >= 0)
        word = word.substring (0, blank);

    if (const auto colon = word.indexOfChar (':'); colon >= 0)
        word = word.substring (0, colon);

    word = word.trim();

    if (word.isEmpty() || word.length() > 128 || ! word.startsWith ("INSTANCE_")
        || ! word.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
        return "INSTANCE_READ_ONLY";

    return word;
}

juce::var McpPluginBridge::handleProductResource (const Request& request)
{
    if (! callbacks.productResource)
        return makeErrorResponse (request,
                                  "UNSUPPORTED_OPERATION",
                                  "Product resource operations are not supported by this plugin");

    ProductResourceResponse response;
    const auto result = callbacks.productResource (request.operation, request.payload, response);

    // The payload is checked before the result, so a malformed payload overrides even a failure
    // the callback reported.
    if (! (response.payload.isVoid() || Pimbra::isJsonObject (response.payload)))
        return makeErrorResponse (request,
                                  "INVALID_PRODUCT_RESOURCE_RESPONSE",
                                  "Product resource response payload must be a JSON object");

    if (result.failed())
    {
        // A code the callback left empty or that fails isValidMcpId is replaced by a generic one.
        const auto code =
            isValidMcpId (response.errorCode) ? response.errorCode : juce::String ("PRODUCT_RESOURCE_FAILED");
        const auto message = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage()
                                                                   : juce::String ("Product resource operation failed");
        return makeResponse (request, false, false, {}, {}, code, message, response.payload);
    }

    return makeResponse (request, true, response.contentChanged, {}, {}, {}, {}, response.payload);
}

} // namespace ambrel
