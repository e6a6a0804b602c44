/*
 * Keeps two bounded, first-in first-out memories: a list of ids and a cache of responses by
 * request id. Each keeps only the first entry for a key and drops its oldest entries beyond
 * maxMcpRememberedEntries.
 */
#include "kit/bridge/McpRecentLists.h"

namespace ambrel
{

void McpIdList::remember (const juce::String& id)
{
    // Empty ids are never stored, so contains never finds one.
    if (id.isEmpty() || contains (id))
        return;

    ids.push_back (id);

    while (ids.size() > maxMcpRememberedEntries)
        ids.pop_front();
}

bool McpIdList::contains (const juce::String& id) const
{
    for (const auto& listed : ids)
        if (listed == id)
            return true;

    return false;
}

void McpResponseCache::add (const juce::String& requestId, const juce::var& response)
{
    if (find (requestId).has_value())
        return;

    entries.push_back ({ requestId, response });

    while (entries.size() > maxMcpRememberedEntries)
        entries.pop_front();
}

std::optional<juce::var> McpResponseCache::find (const juce::String& requestId) const
{
    for (const auto& entry : entries)
        if (entry.requestId == requestId)
            return entry.response;

    return std::nullopt;
}

} // namespace ambrel
