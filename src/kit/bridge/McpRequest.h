#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** A request file's envelope as parsed; fields are filled as they are read, also on the way to a failure,
    so that an error response reports the request as far as it was understood. */
struct McpRequest
{
    juce::String requestId; // the id the response names; always a valid id
    juce::String instanceId; // as read
    juce::String operation; // as read, also when it names no operation
    juce::int64 createdAtMs = 0;
    juce::int64 expiresAtMs = 0;
    bool hasExpectedRevision = false;
    juce::int64 expectedRevision = 0;
    juce::var project; // void when absent
    juce::var payload; // void when absent
    juce::String transactionId; // empty when absent
    juce::String changeId; // empty when absent
};

/** The seventeen operations. */
namespace McpOperations
{
    /** True for one of the seventeen names (exact, case included). */
    bool isKnown (const juce::String& operation);

    /** True for the seven output-profile operations that the product carries out. */
    bool isProductResource (const juce::String& operation);
} // namespace McpOperations

/** A JSON number written without fraction or exponent (an int or an int64 value). */
bool readMcpIntegerProperty (const juce::var& object, const juce::Identifier& name, juce::int64& out);

/** A string value. */
bool readMcpStringProperty (const juce::var& object, const juce::Identifier& name, juce::String& out);

/** Checks a request body in the fixed order of the envelope's rules and fills request. The record's
    requestId should hold the working id (the file id when valid, else a random one) on entry. Returns false
    with the first failing check's error code and message. nowMs is wall-clock milliseconds since 1970.
*/
bool parseMcpRequest (const juce::var& value,
                      const juce::String& fileId,
                      const juce::String& instanceId,
                      juce::int64 nowMs,
                      McpRequest& request,
                      juce::String& errorCode,
                      juce::String& errorMessage);

} // namespace ambrel
