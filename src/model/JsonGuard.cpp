#include "model/JsonGuard.h"

#include <cstring>

namespace Pimbra
{
namespace
{
    constexpr int maxExponentDigits = 6;

    /** Moves p to the last digit of the run that starts there; true when the run is an integer
        literal (no fraction or exponent follows) beyond the signed 64-bit range, which the
        framework's parser would wrap around (a speed of 2^64 + 2 would read as 2). */
    bool skipDigitRunAndCheckRange (juce::String::CharPointerType& p, int& significantDigits)
    {
        static constexpr const char* largestMagnitude = "9223372036854775807";
        constexpr int maxDigits = 19;

        char significant[maxDigits + 1] {};
        int count = 0;
        auto last = p;

        for (auto q = p; ! q.isEmpty() && *q >= '0' && *q <= '9'; ++q)
        {
            last = q;

            if (count == 0 && *q == '0')
                continue; // leading zeros add nothing to the value

            if (count < maxDigits)
                significant[count] = (char) *q;

            ++count;
        }

        p = last;
        significantDigits = count;
        auto next = last;
        ++next;
        const auto following = *next;

        const bool beyondRange =
            count > maxDigits || (count == maxDigits && std::strcmp (significant, largestMagnitude) > 0);
        return beyondRange && following != '.' && following != 'e' && following != 'E';
    }
} // namespace

bool isWithinJsonLimits (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maxJsonTextBytes)
        return false;

    int depth = 0;
    juce::juce_wchar openQuote = 0; // 0 outside a string
    bool escaped = false;

    // The two characters before the current one outside strings: they tell the integer part of a
    // number from its fraction or exponent digits.
    juce::juce_wchar previous = 0;
    juce::juce_wchar beforePrevious = 0;

    // Two forms the framework's parser reads wrongly instead of refusing: a minus sign without a digit
    // (it makes a number of whatever character follows) and an empty property name.
    bool minusWantsDigit = false;
    bool emptyStringClosed = false;
    int charactersInString = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto last = previous;
        const auto beforeLast = beforePrevious;
        beforePrevious = previous;
        previous = c;

        if (openQuote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == openQuote)
            {
                openQuote = 0;
                emptyStringClosed = charactersInString == 0;
                continue;
            }

            ++charactersInString;
            continue;
        }

        if (! juce::CharacterFunctions::isWhitespace (c))
        {
            if (minusWantsDigit && ! (c >= '0' && c <= '9'))
                return false;

            if (emptyStringClosed && c == ':')
                return false;

            minusWantsDigit = c == '-';
            emptyStringClosed = false;
        }

        // The framework's parser also takes single-quoted string values, and a double quote inside
        // one must not hide the brackets that follow it from this count.
        if (c == '"' || c == '\'')
        {
            openQuote = c;
            charactersInString = 0;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNestingDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            if (depth > 0)
                --depth;
        }
        else if (c >= '0' && c <= '9')
        {
            const bool isExponent = last == 'e' || last == 'E'
                                    || ((last == '+' || last == '-') && (beforeLast == 'e' || beforeLast == 'E'));
            const bool isFractionOrExponent = last == '.' || isExponent;

            int significantDigits = 0;

            if (skipDigitRunAndCheckRange (p, significantDigits) && ! isFractionOrExponent)
                return false;

            // The framework accumulates an exponent in an int without a bound: a long exponent
            // overflows it. No number this system reads needs more than a few exponent digits.
            if (isExponent && significantDigits > maxExponentDigits)
                return false;

            previous = *p; // the run's last digit
        }
    }

    return ! minusWantsDigit;
}

juce::Result parseGuardedJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    // The framework's parser recurses once per level, so deep text must never reach it.
    if (! isWithinJsonLimits (text))
        return juce::Result::fail ("JSON text is too large or too deeply nested");

    juce::var parsed;
    const auto parseResult = juce::JSON::parse (text, parsed);

    if (parseResult.failed())
        return parseResult;

    if (parsed.isVoid())
        return juce::Result::fail ("JSON text holds no value");

    result = parsed;
    return juce::Result::ok();
}

juce::var parseGuardedJson (const juce::String& text)
{
    juce::var result;
    parseGuardedJson (text, result);
    return result;
}
} // namespace Pimbra
