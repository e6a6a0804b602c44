/*
 * Decides whether bytes form one JSON text without building any values. A Reader moves a pointer
 * over the bytes and reads scalars (strings, numbers, true, false, null); each read steps past
 * what it took and fails on the first byte it cannot accept. isJsonText drives it with a stack of
 * open levels instead of recursion. One loop reads a value or opens a container, and an inner loop
 * closes finished levels and reads the comma and, in objects, the next member name. The text
 * passes only when every level is closed and nothing but blanks follows the root value.
 */
#include "model/JsonSyntax.h"

#include <vector>

namespace Pimbra
{
namespace
{
    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    bool isHexDigit (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // These are the only four white space bytes JSON allows; a form feed between tokens makes the
    // text invalid.
    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    /** A walk over the text that reads one token at a time; each read moves p past what it took. */
    struct Reader
    {
        const char* p;
        const char* end;

        void skipBlanks()
        {
            while (p < end && isBlank (*p))
                ++p;
        }

        // Consumes c only when it is the next byte and returns false at end, so optional parts can
        // be tried one after another.
        bool take (char c)
        {
            if (p < end && *p == c)
            {
                ++p;
                return true;
            }

            return false;
        }

        bool readDigits()
        {
            const auto* start = p;

            while (p < end && isDigit (*p))
                ++p;

            return p > start;
        }

        // Follows the JSON number grammar: an optional minus, then 0 alone or digits not starting
        // with 0, an optional fraction and an optional exponent. "-0.5e+3" passes, while "01",
        // "1.", ".5", "+1" and "1e" fail.
        bool readNumber()
        {
            take ('-');

            if (take ('0'))
            {
                // A leading zero may not be followed by more digits.
                if (p < end && isDigit (*p))
                    return false;
            }
            else if (! readDigits())
            {
                return false;
            }

            // A decimal point needs at least one digit after it.
            if (take ('.') && ! readDigits())
                return false;

            if (take ('e') || take ('E'))
            {
                if (! take ('+'))
                    take ('-');

                return readDigits();
            }

            return true;
        }

        // Bytes 0x80 and above pass unchecked, so UTF-8 validity is not tested here.
        bool readString()
        {
            if (! take ('"'))
                return false;

            while (p < end)
            {
                const auto c = *p++;

                if (c == '"')
                    return true;

                // Raw control bytes must be escaped in JSON, so a literal tab or line end inside a
                // string fails.
                if ((unsigned char) c < 0x20)
                    return false;

                if (c != '\\')
                    continue;

                if (p >= end)
                    return false;

                const auto escaped = *p++;

                if (escaped == 'u')
                {
                    for (int i = 0; i < 4; ++i)
                        if (p >= end || ! isHexDigit (*p++))
                            return false;
                }
                else if (escaped != '"' && escaped != '\\' && escaped != '/' && escaped != 'b' && escaped != 'f'
                         && escaped != 'n' && escaped != 'r' && escaped != 't')
                {
                    return false;
                }
            }

            // The bytes ended before the closing quote.
            return false;
        }

        // Only the word itself is matched, so "truex" passes here and fails later on the byte
        // after it.
        bool readWord (const char* word)
        {
            for (; *word != 0; ++word)
                if (! take (*word))
                    return false;

            return true;
        }

        /** A value that holds no other value. */
        bool readScalar()
        {
            if (p >= end)
                return false;

            switch (*p)
            {
                case '"':
                    return readString();
                case 't':
                    return readWord ("true");
                case 'f':
                    return readWord ("false");
                case 'n':
                    return readWord ("null");
                default:
                    // Anything else, letters included, is tried as a number and fails there if it
                    // is none.
                    return readNumber();
            }
        }
    };
} // namespace

bool isJsonText (const char* bytes, size_t numBytes)
{
    Reader reader { bytes, bytes + numBytes };
    std::vector<bool> openObjects; // one entry per open level: true for an object, false for an array

    // Each turn reads one value; an array or object opens a level whose members the following turns read.
    for (;;)
    {
        reader.skipBlanks();

        if (reader.take ('[') || reader.take ('{'))
        {
            // The byte just taken tells which of the two brackets opened the level.
            const bool isObject = reader.p[-1] == '{';
            reader.skipBlanks();

            // An empty container is already a complete value and goes straight to the closing loop
            // below.
            if (! reader.take (isObject ? '}' : ']'))
            {
                openObjects.push_back (isObject);

                // The first member name and its colon are read here, so the next turn reads that
                // member's value.
                if (isObject && ! (reader.readString() && (reader.skipBlanks(), reader.take (':'))))
                    return false;

                continue;
            }
        }
        else if (! reader.readScalar())
        {
            return false;
        }

        // The value is complete: close every level it completes, and go on to the next member of the first
        // level it does not.
        for (;;)
        {
            // For example, in "[[1]]" this loop closes both levels after the 1, then finds the
            // stack empty and the end reached.
            reader.skipBlanks();

            // With no level open, the root value is done and only blanks may follow it, so "1 2"
            // fails here.
            if (openObjects.empty())
                return reader.p == reader.end;

            const bool isObject = openObjects.back();

            if (reader.take (isObject ? '}' : ']'))
            {
                openObjects.pop_back();
                continue;
            }

            // After a member, only a comma or the level's closing bracket may follow. A trailing
            // comma as in "[1,]" fails on the next turn, because ']' is no value.
            if (! reader.take (','))
                return false;

            if (isObject)
            {
                reader.skipBlanks();

                if (! (reader.readString() && (reader.skipBlanks(), reader.take (':'))))
                    return false;
            }

            // The outer loop now reads the next member's value.
            break;
        }
    }
}
} // namespace Pimbra
