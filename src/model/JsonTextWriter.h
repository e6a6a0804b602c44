#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Pimbra
{
/* Write a value's JSON text byte for byte as juce::JSON::toString (value, allOnOneLine, 15) writes it: the same
   layout and the same escapes (every character beyond printable ASCII as \u escapes). The framework's formatter
   takes every character through a virtual call on a growing memory stream, which made writing a song or a pattern
   library of megabytes take a large part of a second; these measure the text first, write it into room of its
   exact size and copy each run of characters that needs no escape at once. Numbers, other scalars and objects of
   other kinds than juce::DynamicObject itself are left to the framework's formatter. Any thread. */

/** The multi-line form: two spaces a level and the platform's line ends. */
juce::String multiLineJsonText (const juce::var& value);

/** Appends the one-line form: ", " between items and ": " after a name. */
void appendJsonOnOneLine (std::string& text, const juce::var& value);

/** Appends a string value's form, quoted and escaped, from its UTF-8 bytes up to the first zero byte: what the
    other two write for a juce::String holding those bytes. */
void appendJsonString (std::string& text, const char* utf8);
} // namespace Pimbra
