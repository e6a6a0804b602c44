#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/* One definition of white space for every text the plug-in keeps, compares or reads as JSON. The framework's
   trimming and its JSON parser ask the C library (iswspace), whose answer follows the process locale, which is the
   host's choice: in the C locale U+3000 is no white space, under C.UTF-8 it is, so a name trimmed by one host read
   back differently in another. These answer the same in every locale. Any thread; no allocation beyond the
   result. */

/** True for the characters names are trimmed of: U+0009-U+000D, U+0020, U+1680, U+2000-U+2006, U+2008-U+200A,
    U+2028, U+2029, U+205F and U+3000. The no-break spaces (U+00A0, U+2007, U+202F) and U+0085 are kept: no earlier
    version trimmed them in any locale, so a name of an older file may end in one and must still read. */
bool isWhiteSpace (juce::juce_wchar character) noexcept;

/** True for the four characters JSON allows between tokens (RFC 8259): space, tab, line feed, carriage return. */
constexpr bool isJsonWhiteSpace (char byte) noexcept
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

/** The text without white space at either end. */
juce::String trimWhiteSpace (const juce::String& text);

/** The text without white space at its start. */
juce::String trimWhiteSpaceStart (const juce::String& text);

/** True for every character of Unicode's White_Space property: the trimmed ones, the no-break spaces and U+0085.
    A reader sees each as a blank between words. */
bool isBlankAsSeen (juce::juce_wchar character) noexcept;

/** A name as a reader sees it: every run of blanks (any Unicode white space) one space (U+0020), none at the
    ends. */
juce::String nameAsSeen (const juce::String& name);

/** True when two names read alike: the same as seen, letter case of A-Z aside (the framework's case folding
    also follows the locale). */
bool namesReadAlike (const juce::String& first, const juce::String& second);
} // namespace Pimbra
