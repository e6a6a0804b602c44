#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** What the processor reports about its instance, as presence and the writability checks use it. */
struct McpInstanceDescription
{
    juce::String product;
    juce::String pluginVersion;
    juce::String displayName; // may stay empty: the bridge then builds one
    juce::String activeSectionName;
    int sectionCount = 0;
    bool writable = true;
    juce::String readOnlyReason; // why not, when not writable
};

/** The completed description: a blank display name becomes "<product or Plugin>[ - <section>] - <first 8
    characters of the instance id>", the count is at least 0, a read-only instance has a reason
    ("INSTANCE_READ_ONLY" when it gave none) and a writable one none. */
McpInstanceDescription completeMcpDescription (McpInstanceDescription description, const juce::String& instanceId);

/** The error code for a read-only reason: its first word up to a ":" when it is "INSTANCE_" followed by
    capitals, digits and "_" (at most 128 characters), else "INSTANCE_READ_ONLY". */
juce::String mcpReadOnlyErrorCode (const juce::String& reason);

} // namespace ambrel
