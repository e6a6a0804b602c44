#include "model/JsonGuard.h"

#include "model/JsonTreeReader.h"
#include "model/OutsideText.h"
#include "model/WhiteSpace.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace Pimbra
{
namespace
{
    constexpr int maxExponentDigits = 6;

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    /** Bytes of the UTF-8 sequence that starts with this (valid) lead byte. */
    int sequenceLength (unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4; }

    /** Digits of the run at p, not counting leading zeros; p moves past the run. The most significant ones
        (up to 19) are copied into significant. */
    int readDigitRun (const char*& p, const char* end, char (&significant)[20])
    {
        int count = 0;

        for (; p < end && isDigit (*p); ++p)
        {
            if (count == 0 && *p == '0')
                continue; // leading zeros add nothing to the value

            if (count < 19)
                significant[count] = *p;

            ++count;
        }

        return count;
    }

    /** Reads the number token at p (a minus sign or a digit) as the framework's parser would, moving p past
        it; false when the parser would misread it. The parser reads a lone "-" as a number, and accumulates
        the integer part in a signed 64-bit value even when a fraction or exponent follows, so a longer run
        wraps or overflows. It also keeps the exponent in an int without a bound; no number this system
        reads needs more than a few exponent digits. */
    bool readNumberToken (const char*& p, const char* end)
    {
        static constexpr const char* largestMagnitude = "9223372036854775807";

        if (*p == '-')
            ++p;

        if (p >= end || ! isDigit (*p))
            return false;

        char significant[20] {};
        const auto integerDigits = readDigitRun (p, end, significant);

        if (integerDigits > 19 || (integerDigits == 19 && std::strcmp (significant, largestMagnitude) > 0))
            return false;

        if (p < end && *p == '.')
        {
            ++p;

            while (p < end && isDigit (*p))
                ++p;
        }

        if (p < end && (*p == 'e' || *p == 'E'))
        {
            ++p;

            if (p < end && (*p == '+' || *p == '-'))
                ++p;

            char exponent[20] {};

            if (readDigitRun (p, end, exponent) > maxExponentDigits)
                return false;
        }

        return true;
    }

    int hexValue (char c)
    {
        return isDigit (c)              ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
    }

    /** The UTF-16 unit of the "\\u" escape at p (before end), or -1 when four hex digits do not follow. */
    int escapedUnitAt (const char* p, const char* end)
    {
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
            return -1;

        int unit = 0;

        for (int i = 2; i < 6; ++i)
        {
            const auto digit = hexValue (p[i]);

            if (digit < 0)
                return -1;

            unit = unit * 16 + digit;
        }

        return unit;
    }

    bool isHighSurrogate (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
    bool isLowSurrogate (int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

    /** False when the text of a string (between its quotes) escapes half of a surrogate pair without the other
        half right after it: that is no character, as the same half in raw UTF-8 is none. Only the backslashes
        are visited, found many bytes at a step; an escape the parser cannot read is left to it. */
    bool escapesOnlyWholeCharacters (const char* p, const char* end)
    {
        while ((p = static_cast<const char*> (std::memchr (p, '\\', (size_t) (end - p)))) != nullptr)
        {
            const auto unit = escapedUnitAt (p, end);

            if (unit < 0)
            {
                p += p + 1 < end ? 2 : 1; // the backslash and the character it escapes
                continue;
            }

            p += 6;

            if (isLowSurrogate (unit))
                return false;

            if (isHighSurrogate (unit))
            {
                if (! isLowSurrogate (escapedUnitAt (p, end)))
                    return false;

                p += 6;
            }
        }

        return true;
    }

    struct Container
    {
        bool isObject = false;
        int members = 0;
    };
} // namespace

namespace
{
    bool isLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    /** Walks valid UTF-8 text as the framework's parser reads it, checking every rule but the size and
        value limits; stops early once the values pass stopAfterValues. */
    std::optional<JsonTextUsage> walkJson (const char* p, size_t numBytes, int stopAfterValues)
    {
        const char* const end = p + numBytes;
        Container containers[maxJsonNestingDepth + 1];
        int depth = 0;
        bool expectingName = false;
        bool documentEnded = false;
        std::unordered_set<std::string_view> memberNames;
        JsonTextUsage usage { numBytes, 0 };

        while (p < end)
        {
            const auto c = *p;

            // The parser stops after the first complete array or object; anything but JSON's white space after
            // it would be dropped unseen, so a text with more is not one document.
            if (documentEnded)
            {
                if (! isJsonWhiteSpace (c))
                    return std::nullopt;

                ++p;
                continue;
            }

            if (usage.values > stopAfterValues)
                return usage;

            // The parser also takes single-quoted string values, and a double quote inside one must not
            // hide the brackets that follow it from this count.
            if (c == '"' || c == '\'')
            {
                const bool isName = expectingName && c == '"';
                const auto* start = ++p;

                // The text is valid UTF-8, where no quote or backslash byte is part of a longer character:
                // the closing quote is the first one after an even run of backslashes, found many bytes at a
                // step (each run is looked back over once, by the quote that ends it).
                for (;;)
                {
                    const auto* quote = static_cast<const char*> (std::memchr (p, c, (size_t) (end - p)));

                    if (quote == nullptr)
                    {
                        p = end;
                        break;
                    }

                    auto* run = quote;

                    while (run > start && run[-1] == '\\')
                        --run;

                    p = quote;

                    if ((quote - run) % 2 == 0)
                        break;

                    ++p;
                }

                if (! escapesOnlyWholeCharacters (start, p))
                    return std::nullopt;

                if (isName)
                {
                    // An empty property name is no property: the framework's parser would make an invalid
                    // identifier of it.
                    if (p == start)
                        return std::nullopt;

                    memberNames.emplace (start, (size_t) (p - start));

                    if ((int) memberNames.size() > maxJsonMemberNames)
                        return std::nullopt;
                }
                else
                {
                    ++usage.values;
                }

                expectingName = false;

                if (p < end)
                    ++p; // the closing quote

                continue;
            }

            if (c == '-' || isDigit (c))
            {
                if (! readNumberToken (p, end))
                    return std::nullopt;

                ++usage.values;
                continue;
            }

            if (isLetter (c))
            {
                // true, false or null (anything else fails in the parser): one value per word.
                while (p < end && isLetter (*p))
                    ++p;

                ++usage.values;
                continue;
            }

            if (c == '[' || c == '{')
            {
                if (++depth > maxJsonNestingDepth)
                    return std::nullopt;

                containers[depth] = { c == '{', 0 };
                expectingName = c == '{';
                ++usage.values;
            }
            else if (c == ']' || c == '}')
            {
                if (depth > 0 && --depth == 0)
                    documentEnded = true;

                expectingName = false;
            }
            else if (c == ':' && depth > 0 && containers[depth].isObject)
            {
                if (++containers[depth].members > maxJsonObjectMembers)
                    return std::nullopt;
            }
            else if (c == ',')
            {
                expectingName = depth > 0 && containers[depth].isObject;
            }

            p += sequenceLength ((unsigned char) c);
        }

        return usage;
    }
} // namespace

bool isWithinJsonLimits (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    return isWithinJsonLimits (p, std::strlen (p));
}

bool isWithinJsonLimits (const char* p, size_t numBytes)
{
    // The parser and this walk must see the same characters: the framework steps over a malformed sequence
    // by its own rules (past a closing quote or bracket, or past the end), so only valid text is walked.
    if (numBytes > maxJsonTextBytes || ! isValidUtf8 (p, numBytes))
        return false;

    const auto usage = walkJson (p, numBytes, maxJsonValues);
    return usage.has_value() && usage->values <= maxJsonValues;
}

std::optional<JsonTextUsage> measureJsonText (const juce::String& text, int stopAfterValues)
{
    const char* p = text.toRawUTF8();
    return measureJsonText (p, std::strlen (p), stopAfterValues);
}

std::optional<JsonTextUsage> measureJsonText (const char* utf8, size_t numBytes, int stopAfterValues)
{
    if (! isValidUtf8 (utf8, numBytes))
        return std::nullopt;

    return walkJson (utf8, numBytes, stopAfterValues);
}

juce::Result parseGuardedJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    // The framework's parser recurses once per level, so deep text must never reach it.
    if (! isWithinJsonLimits (text))
    {
        // Outside strings a backslash is no JSON at all, so the whole text is searched for the escapes.
        const auto* utf8 = text.toRawUTF8();
        const auto numBytes = std::strlen (utf8);

        if (numBytes <= maxJsonTextBytes && isValidUtf8 (utf8, numBytes)
            && ! escapesOnlyWholeCharacters (utf8, utf8 + numBytes))
            return juce::Result::fail ("JSON text escapes half of a surrogate pair without the other half: "
                                       "not valid text");

        return juce::Result::fail ("JSON text is too large or too deeply nested, or not valid text");
    }

    juce::var parsed;
    const auto parseResult = readJsonTree (text, parsed);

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
