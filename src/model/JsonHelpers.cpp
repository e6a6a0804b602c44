/*
 * Reads and converts values held in juce::var for JSON input. It tests for property objects and
 * their member names. It turns doubles, vars and texts into ints that saturate instead of
 * overflowing, gives a var's text without object addresses, and cuts UTF-8 text to a byte limit.
 * Both int readers of text go through one digit scanner, leadingInt64OfText, and the int versions
 * clamp its 64-bit result. No function keeps state between calls.
 */
#include "model/JsonHelpers.h"

#include "model/WhiteSpace.h"

#include <cmath>
#include <limits>

namespace Pimbra
{
bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

bool hasOnlyAllowedKeys (const juce::var& value, const juce::StringArray& allowedNames)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return false;

    // The false argument makes the match case-sensitive, so a member "Name" is refused when only
    // "name" is allowed.
    for (const auto& property : object->getProperties())
        if (! allowedNames.contains (property.name.toString(), false))
            return false;

    return true;
}

int truncateToInt (double value)
{
    if (std::isnan (value))
        return 0;

    // The bounds are compared as doubles before any cast. For example, 3e9 gives the int maximum
    // and -3.9 truncates to -3.
    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();

    return (int) value;
}

int roundToIntClamped (double value, int lo, int hi)
{
    if (std::isnan (value))
        return lo;

    // Clamping first keeps the conversion defined for any magnitude; std::round rounds halves
    // away from zero.
    const double clamped = std::round (juce::jlimit ((double) lo, (double) hi, value));
    // The second clamp only guards the cast. For example, 2.5 with 0..10 rounds to 3, and 1e30 is
    // first limited to 10.
    return juce::jlimit (lo, hi, (int) clamped);
}

static int64_t leadingInt64OfText (const juce::String& text)
{
    auto p = text.getCharPointer();

    // White space is skipped as isWhiteSpace decides, so "  -12abc" reads as -12 and "abc" as 0.
    while (! p.isEmpty() && isWhiteSpace (*p))
        ++p;

    // Only a minus sign, as the framework's own text-to-int conversion reads it: "+5" is 0 there.
    const bool negative = (*p == '-');

    if (negative)
        ++p;

    // Saturates long digit runs instead of overflowing.
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 10 - 10;
    int64_t magnitude = 0;

    while (! p.isEmpty() && *p >= '0' && *p <= '9')
    {
        // Once the magnitude reaches the limit, later digits are still consumed but no longer
        // added, so the result stays inside the int64 range.
        if (magnitude < limit)
            magnitude = magnitude * 10 + (int64_t) (*p - '0');

        ++p;
    }

    return negative ? -magnitude : magnitude;
}

int leadingIntOfText (const juce::String& text)
{
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(),
                               (int64_t) std::numeric_limits<int>::max(),
                               leadingInt64OfText (text));
}

int64_t varToInt64Saturated (const juce::var& value)
{
    // These convert without loss; true gives 1.
    if (value.isInt() || value.isInt64() || value.isBool())
        return (int64_t) static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const double d = (double) value;

        if (std::isnan (d))
            return 0;

        // 2^63 is exactly representable; anything at or beyond it saturates.
        if (d >= 9223372036854775808.0)
            return std::numeric_limits<int64_t>::max();

        if (d <= -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();

        // Inside the range the cast truncates toward zero, so -7.8 gives -7.
        return (int64_t) d;
    }

    if (value.isString())
        return leadingInt64OfText (value.toString());

    return 0;
}

int varToIntSaturated (const juce::var& value)
{
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(),
                               (int64_t) std::numeric_limits<int>::max(),
                               varToInt64Saturated (value));
}

juce::String textOfValue (const juce::var& value)
{
    // The isArray test keeps arrays on the normal path, which gives their fixed text.
    if (value.isObject() && ! value.isArray())
        return {};

    return value.toString();
}

juce::var getMember (const juce::var& object, const juce::Identifier& name)
{
    if (auto* dynamicObject = object.getDynamicObject())
        return dynamicObject->getProperty (name);

    return {};
}
juce::String limitUtf8Bytes (const juce::String& text, int maxBytes)
{
    const auto* bytes = text.toRawUTF8();
    auto length = (int) text.getNumBytesAsUTF8();

    if (length <= maxBytes)
        return text;

    // A negative maxBytes is treated as 0 and gives empty text.
    length = juce::jmax (0, maxBytes);

    // Back off over continuation bytes to the start of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char> (bytes[length]) & 0xc0) == 0x80)
        --length;

    // For example, "aé" with maxBytes 2: byte 2 is the second byte of é, so length backs off to 1
    // and the result is "a".
    return juce::String::fromUTF8 (bytes, length);
}
} // namespace Pimbra
