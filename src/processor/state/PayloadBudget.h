#pragma once

#include "model/JsonGuard.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace HostStateDocument
{
/** Most UTF-8 bytes that the JSON payloads of one state hold together (4 MiB). A real song of 32 sections
    of 16 patterns with their routing, saved with its Revert target, takes well under one MiB. */
constexpr size_t maxPayloadBytes = Pimbra::maxJsonTextBytes;

/** Most JSON values that the payloads of one state hold together: the framework's parser and the model's
    readers spend a fixed time on each, so this bounds the time a restore spends on JSON however a chunk
    shares it out among its payloads. Such a song holds about twenty thousand. */
constexpr int maxPayloadValues = Pimbra::maxJsonValues;

/** The room that the JSON payloads of one state share. A reader takes each payload's share before it
    parses it, and a writer measures what it writes, with the same count. Plain value; any thread. */
class PayloadBudget
{
public:
    /** The usage of a payload's text as the guarded parser counts it, or nothing when the text breaks one of
        the parser's other rules (it would not parse anyway). */
    static std::optional<Pimbra::JsonTextUsage> measure (const juce::String& payload);

    /** True when a payload of this usage fits in what is left. */
    bool fits (const Pimbra::JsonTextUsage& usage) const;

    /** Takes the payload's share and returns true when it fits in what is left; otherwise takes nothing and
        returns false. Never walks further than the room left: a text with more bytes than are left is
        refused unread, and the count of its values stops where they pass what is left. */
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
