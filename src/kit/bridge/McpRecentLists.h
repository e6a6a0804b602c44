#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <optional>

namespace ambrel
{

/** How many ids and responses the bridge remembers. */
constexpr size_t maxMcpRememberedEntries = 256;

/** Ids remembered oldest first, at most 256, no duplicates, never an empty text (used change ids, completed
    and rolled-back transactions). */
class McpIdList
{
public:
    /** Appends the id unless it is empty or already listed, then drops the oldest beyond 256. */
    void remember (const juce::String& id);

    /** True for an exactly equal id. */
    bool contains (const juce::String& id) const;

    size_t size() const noexcept { return ids.size(); }

private:
    std::deque<juce::String> ids;
};

/** The last 256 responses by request id, oldest first; an entry is never changed once added. */
class McpResponseCache
{
public:
    /** Adds the response unless the id is already cached, then drops the oldest beyond 256. */
    void add (const juce::String& requestId, const juce::var& response);

    /** The response cached for an exactly equal id, or none. */
    std::optional<juce::var> find (const juce::String& requestId) const;

    size_t size() const noexcept { return entries.size(); }

private:
    struct CachedResponse
    {
        juce::String requestId;
        juce::var response;
    };

    std::deque<CachedResponse> entries;
};

} // namespace ambrel
