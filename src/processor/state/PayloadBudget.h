#pragma once

#include "model/JsonGuard.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace HostStateDocument
{
/** Most bytes that the JSON payloads of one state hold together, counted as the state's XML writes them:
    escaped, so that the chunk's size follows from it (4 MiB, the guarded parser's own limit, which the
    payloads' unescaped text then keeps within too). A real song of 32 sections of 16 patterns with their
    routing, saved with its Revert target, takes well under one MiB of JSON and under two when escaped. */
constexpr size_t maxPayloadBytes = Pimbra::maxJsonTextBytes;

/** Most JSON values that the payloads of one state hold together: the framework's parser and the model's
    readers spend a fixed time on each, so this bounds the time a restore spends on JSON however a chunk
    shares it out among its payloads. Such a song holds about twenty thousand. */
constexpr int maxPayloadValues = Pimbra::maxJsonValues;

/** Bytes that the framework's XML writer makes of this text in an attribute value: letters, digits, the
    space and the punctuation it leaves as they are take one, "&", "\"", "<" and ">" their named entities,
    and every other character (line breaks, other controls, anything beyond ASCII) a decimal numeric
    entity. Counting stops once it passes limit, with a result above limit. Any thread. */
size_t writtenXmlAttributeBytes (const juce::String& text, size_t limit = std::numeric_limits<size_t>::max());

/** As above, of UTF-8 bytes (without a terminating zero, and holding none). */
size_t writtenXmlAttributeBytes (const char* utf8, size_t numBytes, size_t limit = std::numeric_limits<size_t>::max());

/** The room that the JSON payloads of one state share. A reader takes each payload's share before it
    parses it, and a writer measures what it writes, with the same count: bytes as the state's XML writes
    them (writtenXmlAttributeBytes), and values as the guarded parser counts them. Plain value; any
    thread. */
class PayloadBudget
{
public:
    /** The usage of a payload's text, or nothing when the text breaks one of the guarded parser's other
        rules (it would not parse anyway). */
    static std::optional<Pimbra::JsonTextUsage> measure (const juce::String& payload);

    /** As above, of a text's UTF-8 bytes (without a terminating zero, and holding none): a writer's text measured
        before it is ever a juce::String. */
    static std::optional<Pimbra::JsonTextUsage> measure (const char* utf8, size_t numBytes);

    /** True when a payload of this usage fits in what is left. */
    bool fits (const Pimbra::JsonTextUsage& usage) const;

    /** Takes the payload's share and returns true when it fits in what is left; otherwise takes nothing and
        returns false. Never walks further than the room left: a text with more bytes than are left is
        refused unread, and the counts of its written bytes and its values stop where they pass what is
        left. */
    bool take (const juce::String& payload);

    /** Takes a share that was measured elsewhere, whether it fits or not. */
    void add (const Pimbra::JsonTextUsage& usage);

    /** What has been taken so far. */
    const Pimbra::JsonTextUsage& getUsed() const noexcept { return used; }

    /** True when nothing taken so far passes the budget. */
    bool isWithinBudget() const noexcept;

private:
    Pimbra::JsonTextUsage used;
};
} // namespace HostStateDocument
