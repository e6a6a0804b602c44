#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace ambrel
{

/** Largest project JSON text the bridge accepts or exports, in UTF-8 bytes (4 MiB less 4096). */
constexpr size_t maxMcpProjectTextBytes = 4190208;

/** A project as the bridge sees it: the canonical value, its text, the text's hash and a revision. */
struct McpSnapshot
{
    juce::var project; // canonical project object; null in an empty snapshot
    juce::String json; // the canonical JSON text
    juce::String contentRevision; // SHA-256 of json's UTF-8 bytes, 64 lower-case hex digits; empty when empty
    juce::int64 revision = 0; // 0 in an empty snapshot and in a candidate

    /** True before the first successful export. */
    bool isEmpty() const noexcept { return contentRevision.isEmpty(); }
};

/** A deep copy in which every object lists its keys in ascending code-point order (capitals before small
    letters) and arrays keep their order. Fails for undefined values, methods, binary data, non-finite
    numbers and objects that are not plain property objects. On failure canonical is void.
*/
juce::Result canonicaliseJson (const juce::var& value, juce::var& canonical);

/** True when the two values write the same JSON text: the same kinds of value (an int is not an int64 here, nor
    a double), equal numbers, texts, array elements, and member names in the same order with equal values. False
    whenever that is not certain (methods, binary data, objects that are not plain property objects). */
bool writesSameJson (const juce::var& a, const juce::var& b);

/** The JSON text the bridge writes and hashes: the framework's multi-line form with at most 15 decimal
    places. */
juce::String makeMcpJsonText (const juce::var& value);

/** The SHA-256 of the text's UTF-8 bytes (no terminating zero) as 64 lower-case hexadecimal digits. */
juce::String makeContentRevision (const juce::String& text);

/** Canonicalises a project object into a snapshot with revision 0. notObjectMessage and tooLargeMessage
    are the failures for a value that is not a JSON object and a text over maxMcpProjectTextBytes. When the
    canonical project writes the same text as a known snapshot's project, that snapshot's text and content
    revision are taken instead of writing and hashing the same text again (a project is mostly exported
    unchanged, or exactly as it was just applied).
*/
juce::Result makeMcpSnapshot (const juce::var& project,
                              const juce::String& notObjectMessage,
                              const juce::String& tooLargeMessage,
                              McpSnapshot& snapshot,
                              std::initializer_list<const McpSnapshot*> known = {});

} // namespace ambrel
