#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** Reads JSON text that isWithinJsonLimits has passed into values, as the framework's parser reads it: the
    same values of the same types, member names as the same pooled identifiers, the same leniencies and the
    same failures with the same messages. It differs in two ways. A character beyond U+FFFF escaped as a
    surrogate pair ("\ud83e\udd41") reads as that one character, where the framework makes each half a
    character of its own (invalid text that no later writer or reader keeps), and an escaped half without its
    other half fails ("Unpaired surrogate in unicode escape sequence"), as the same half in raw UTF-8 does.
    And it costs less: a name some reader looks up
    (findKnownJsonName) is taken from a fixed table without touching the framework's process-wide pool, and
    the names of earlier texts that no value holds any more are dropped from that pool before a text adds
    its own. The framework keeps the pool as one sorted array and collects it at most every 30 seconds, so
    texts full of new names would otherwise make every later parse slower. Any thread. */
juce::Result readJsonTree (const juce::String& text, juce::var& result);
} // namespace Pimbra
