#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>

namespace Pimbra
{
/** Deepest nesting of arrays and objects accepted in outside JSON text. */
constexpr int maxJsonNestingDepth = 64;

/** Largest outside JSON text accepted, in UTF-8 bytes (4 MiB). */
constexpr size_t maxJsonTextBytes = 4 * 1024 * 1024;

/** Most members (duplicates included) one object may have. The framework's parser looks up each new
    member among the ones before it, so a huge object costs the square of its size. */
constexpr int maxJsonObjectMembers = 256;

/** Most distinct member names one text may use. The framework keeps every member name in one sorted
    process-wide pool, and adding a new name there costs the size of the pool. */
constexpr int maxJsonMemberNames = 4096;

/** Most values (numbers, strings, literals, arrays and objects; member names not counted) one text may
    hold. The framework's parser spends about 0.2 microseconds on each, so 4 MiB of small values would take
    it close to half a second; a project of 32 sections of 16 patterns with their routing holds about ten
    thousand. */
constexpr int maxJsonValues = 65536;

/** True when the text is valid UTF-8 of at most 4 MiB, whose strings escape no half of a surrogate pair
    without the other half right after it (a character beyond U+FFFF is escaped as a whole pair; a lone half
    is no character, as it is none in raw UTF-8), that nests arrays and objects at most 64 deep
    (brackets inside strings, double- or single-quoted as the framework's parser reads them, escapes
    honoured, are not counted), keeps within the member and value limits above, has nothing but white
    space after its first complete array or object (the parser stops there and would ignore the rest
    unseen), and holds only numbers the parser
    reads exactly: a minus sign is followed by a digit, an integer part stays within the signed 64-bit
    range (the parser would wrap it, or overflow while reading a fraction or exponent after it) and an
    exponent has at most six digits. Any thread. */
bool isWithinJsonLimits (const juce::String& text);

/** isWithinJsonLimits of UTF-8 bytes (without a terminating zero), for a writer that checks its text before it
    is ever a juce::String. */
bool isWithinJsonLimits (const char* utf8, size_t numBytes);

/** How much of the size and value limits a text uses. */
struct JsonTextUsage
{
    size_t bytes = 0;
    int values = 0;
};

/** The usage of a text that keeps every rule of isWithinJsonLimits except the size and value limits, or
    nothing. Lets a writer tell how much room the parts of a document will take before it joins them, and a
    reader whether a text fits the room left before it parses it: the walk stops as soon as the values pass
    stopAfterValues, and then reports more values than that (but not how many). Any thread. */
std::optional<JsonTextUsage> measureJsonText (const juce::String& text,
                                              int stopAfterValues = std::numeric_limits<int>::max());

/** measureJsonText of UTF-8 bytes (without a terminating zero, and holding none), for a writer that measures its
    text before it is ever a juce::String. */
std::optional<JsonTextUsage>
    measureJsonText (const char* utf8, size_t numBytes, int stopAfterValues = std::numeric_limits<int>::max());

/** Parses outside JSON text (root object or array) as the framework's parser would (see readJsonTree). Fails
    without parsing when the text breaks the limits above; also fails when the text does not parse or holds no
    value (empty text). On failure result is void. Every reader of outside JSON text goes through here. */
juce::Result parseGuardedJson (const juce::String& text, juce::var& result);

/** As parseGuardedJson, returning the parsed value or void on any failure. */
juce::var parseGuardedJson (const juce::String& text);
} // namespace Pimbra
