#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Small JSON reading helpers shared by the model's readers. */
namespace Pimbra
{
/** True when the value holds a property object (arrays are not objects). */
bool isJsonObject (const juce::var& value);

/** True when the value is a property object whose every member name equals one of the allowed
    names (exact, case-sensitive); an object without members gives true; arrays, strings,
    numbers and void give false. */
bool hasOnlyAllowedKeys (const juce::var& value, const juce::StringArray& allowedNames);

/** A double truncated toward zero and saturated to the int range; NaN gives 0. */
int truncateToInt (double value);

/** A double rounded to the nearest integer (halves away from zero) and clamped to lo..hi;
    NaN gives lo. */
int roundToIntClamped (double value, int lo, int hi);

/** The leading integer of a text (optional white space as WhiteSpace.h defines it, an optional minus sign, then
    digits), saturated to the
    int range; 0 when there is none ("+5" is 0, as juce::String::getIntValue reads it). */
int leadingIntOfText (const juce::String& text);

/** The var's conversion to int as juce::var does it (numbers truncated toward zero, text by its
    leading integer, true 1, anything else 0), but saturated instead of overflowing. */
int varToIntSaturated (const juce::var& value);

/** The var's conversion to int64 as above, saturated; for readers that range-check large values. */
int64_t varToInt64Saturated (const juce::var& value);

/** The var's conversion to text, except that an object gives empty text: the framework names an
    object by its memory address, which would turn into random row hits or names. Arrays keep
    their fixed text "[Array]". */
juce::String textOfValue (const juce::var& value);

/** The text cut to its first maxBytes UTF-8 bytes, never inside a character. */
juce::String limitUtf8Bytes (const juce::String& text, int maxBytes);

/** The member's value of an object, or void when the value is not an object or lacks it. */
juce::var getMember (const juce::var& object, const juce::Identifier& name);
} // namespace Pimbra
