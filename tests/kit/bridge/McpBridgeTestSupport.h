#pragma once

#include "kit/bridge/McpPluginBridge.h"

#include <juce_core/juce_core.h>

/** Builds request envelopes as the outside tool writes them. */
struct McpRequestBuilder
{
    juce::String instanceId;
    juce::int64 nowMs = 0;

    /** A valid envelope for the operation, created a moment ago and expiring in a minute. */
    juce::DynamicObject::Ptr make (const juce::String& requestId, const juce::String& operation) const
    {
        juce::DynamicObject::Ptr request (new juce::DynamicObject());
        request->setProperty ("format", "ambrel-mcp-request");
        request->setProperty ("version", 1);
        request->setProperty ("requestId", requestId);
        request->setProperty ("instanceId", instanceId);
        request->setProperty ("operation", operation);
        request->setProperty ("createdAtMs", nowMs - 10);
        request->setProperty ("expiresAtMs", nowMs + 60000);
        return request;
    }
};

/** A JSON object from name-value pairs, in the given order. */
inline juce::var makeJsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object.get());
}

/** Reads a bridge JSON file; void when it is missing or not JSON. */
inline juce::var readJsonFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    return juce::JSON::parse (file.loadFileAsString());
}
