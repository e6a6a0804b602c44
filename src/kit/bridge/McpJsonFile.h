#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** Largest response file, in bytes of JSON text (8 MiB). */
constexpr juce::uint64 maxMcpResponseBytes = 8388608;

/** Largest presence file and request file, in bytes (4 MiB). */
constexpr juce::uint64 maxMcpPresenceBytes = 4194304;
constexpr juce::int64 maxMcpRequestBytes = 4194304;

/** Writes a value as the bridge's JSON text (multi-line, CR LF line ends, UTF-8 without byte-order mark)
    into target through a hidden temporary sibling whose name never ends in ".json", readable by the owner
    only, and not synced to disk (answers and presence are short-lived messages; a sync per file would
    throttle the exchange). Refuses a target that is a link and a parent that is a link or not a folder; creates nothing.
    A text over limit bytes is refused with "MCP JSON output exceeds the <limit in MB> MB limit".
*/
juce::Result publishMcpJsonFile (const juce::File& target, const juce::var& value, juce::uint64 limit);

/** What was found at a request file's path. */
enum class McpRequestFileKind
{
    missing, ///< gone since the folder was listed
    symbolicLink,
    notRegular, ///< a folder, pipe, socket or device
    regular
};

/** Looks at the path itself without following a link; size is the regular file's size. */
McpRequestFileKind inspectMcpRequestFile (const juce::File& file, juce::int64& size);

/** Reads a request file of at most maxMcpRequestBytes without following a link and without ever blocking
    (a pipe swapped in after inspection is refused). False when it cannot be read as a regular file. */
bool readMcpRequestFile (const juce::File& file, juce::MemoryBlock& bytes);

/** Removes the path itself (a link is removed as a link). */
void removeMcpRequestFile (const juce::File& file);

} // namespace ambrel
