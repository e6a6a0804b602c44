#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** Deepest nesting of arrays and objects accepted in outside JSON text. */
constexpr int maxJsonNestingDepth = 64;

/** Largest outside JSON text accepted, in UTF-8 bytes (4 MiB). */
constexpr size_t maxJsonTextBytes = 4 * 1024 * 1024;

/** True when the text is at most 4 MiB and nests arrays and objects at most 64 deep (brackets
    inside strings, double- or single-quoted as the framework's parser reads them, escapes honoured,
    are not counted), and holds no integer literal beyond the signed 64-bit range (the parser would
    wrap it into a different number). Any thread; no allocation. */
bool isWithinJsonLimits (const juce::String& text);

/** Parses outside JSON text (root object or array). Fails without calling the parser when the
    text breaks the limits above; also fails when the text does not parse or holds no value
    (empty text). On failure result is void. Every reader of outside JSON text goes through here. */
juce::Result parseGuardedJson (const juce::String& text, juce::var& result);

/** As parseGuardedJson, returning the parsed value or void on any failure. */
juce::var parseGuardedJson (const juce::String& text);
} // namespace Pimbra
