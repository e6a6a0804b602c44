/*
 * Trims and compares texts by a fixed set of white-space code points, so the answer does not
 * depend on the process locale. Two sets are used: isWhiteSpace, for what trimming removes, and
 * the wider isBlankAsSeen, for what a reader takes as a gap. The local helpers skip and endWithout
 * take either set: skip walks a CharPointer forward past a run, and endWithout walks back from the
 * terminating null. nameAsSeen trims blanks and turns each inner run into one space, and
 * namesReadAlike compares two such forms with only A-Z folded.
 */
#include "model/WhiteSpace.h"

namespace Pimbra
{
namespace
{
    juce::juce_wchar foldAsciiCase (juce::juce_wchar character) noexcept
    {
        // Only A-Z fold, so 'Ä' and 'ä' still differ.
        return character >= 'A' && character <= 'Z' ? character + ('a' - 'A') : character;
    }

    template <typename IsSpace>
    juce::String::CharPointerType skip (juce::String::CharPointerType p, IsSpace isSpace) noexcept
    {
        // Stops at the terminating null, so a text of nothing but spaces gives its end.
        while (! p.isEmpty() && isSpace (*p))
            ++p;

        return p;
    }

    juce::String::CharPointerType skipWhiteSpace (juce::String::CharPointerType p) noexcept
    {
        return skip (p, isWhiteSpace);
    }

    /** The end of the text once the spaces at its end are left off, never before start. */
    template <typename IsSpace>
    juce::String::CharPointerType endWithout (juce::String::CharPointerType start, IsSpace isSpace) noexcept
    {
        auto end = start.findTerminatingNull();

        // Comparing addresses keeps the walk from passing start. "ab  " ends after 'b', and a
        // start already at the null is returned as it is.
        while (end.getAddress() > start.getAddress())
        {
            auto previous = end;
            // Decrementing a UTF-8 pointer steps back one whole character, not one byte.
            --previous;

            if (! isSpace (*previous))
                break;

            end = previous;
        }

        return end;
    }

    juce::String::CharPointerType endWithoutWhiteSpace (juce::String::CharPointerType start) noexcept
    {
        return endWithout (start, isWhiteSpace);
    }

    /** The text without blanks at either end, as a reader sees its ends. */
    juce::String trimBlanks (const juce::String& text)
    {
        const auto start = skip (text.getCharPointer(), isBlankAsSeen);
        // An all-blank text gives an empty string, since start is then already at the null.
        return { start, endWithout (start, isBlankAsSeen) };
    }
} // namespace

bool isWhiteSpace (juce::juce_wchar character) noexcept
{
    // Tab, line feed, vertical tab, form feed, carriage return and space.
    if (character < 0x80)
        return character == ' ' || (character >= 0x09 && character <= 0x0d);

    switch (character)
    {
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x205f:
        case 0x3000:
            return true;

        default:
            // U+2007, the figure space, is a no-break space and is kept.
            return character >= 0x2000 && character <= 0x200a && character != 0x2007;
    }
}

bool isBlankAsSeen (juce::juce_wchar character) noexcept
{
    return isWhiteSpace (character) || character == 0x0085 || character == 0x00a0 || character == 0x2007
           || character == 0x202f;
}

juce::String trimWhiteSpace (const juce::String& text)
{
    const auto original = text.getCharPointer();
    const auto start = skipWhiteSpace (original);
    const auto end = endWithoutWhiteSpace (start);

    // Nothing was cut from either end (end is at the null), so the same string is returned instead
    // of a copy.
    if (start == original && end.isEmpty())
        return text;

    return { start, end };
}

juce::String trimWhiteSpaceStart (const juce::String& text)
{
    const auto original = text.getCharPointer();
    const auto start = skipWhiteSpace (original);
    return start == original ? text : juce::String (start);
}

juce::String nameAsSeen (const juce::String& name)
{
    const auto trimmed = trimBlanks (name);
    juce::String seen;
    // Collapsing runs only shrinks the text, so this one allocation is enough.
    seen.preallocateBytes (trimmed.getNumBytesAsUTF8());

    for (auto p = trimmed.getCharPointer(); ! p.isEmpty();)
    {
        // For example "a" U+00A0 U+2003 "b" becomes "a b".
        if (isBlankAsSeen (*p))
        {
            seen += ' ';
            p = skip (p, isBlankAsSeen);
        }
        else
        {
            seen += p.getAndAdvance();
        }
    }

    return seen;
}

bool namesReadAlike (const juce::String& first, const juce::String& second)
{
    const auto firstSeen = nameAsSeen (first);
    const auto secondSeen = nameAsSeen (second);

    for (auto a = firstSeen.getCharPointer(), b = secondSeen.getCharPointer();;)
    {
        // The terminating nulls are compared too, so a name that is a prefix of the other fails at
        // the shorter one's end.
        const auto fromFirst = a.getAndAdvance(), fromSecond = b.getAndAdvance();

        if (foldAsciiCase (fromFirst) != foldAsciiCase (fromSecond))
            return false;

        // Both texts ended on the same step with every character matching.
        if (fromFirst == 0)
            return true;
    }
}
} // namespace Pimbra
