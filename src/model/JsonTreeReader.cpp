#include "model/JsonTreeReader.h"

#include "model/KnownJsonNames.h"
#include "model/WhiteSpace.h"

#include <atomic>
#include <string>
#include <string_view>

namespace Pimbra
{
namespace
{
    /** Names no reader knows, pooled by parses since the pool was last collected. */
    std::atomic<int> unknownNamesPooled { 0 };

    constexpr const char* unpairedSurrogateMessage = "Unpaired surrogate in unicode escape sequence";

    bool isAsciiDigit (char c) { return c >= '0' && c <= '9'; }

    /** Mirrors the framework's JSON parser step by step on valid UTF-8 (the guard's precondition), reading
        bytes where the parser reads characters: in valid UTF-8 no byte of a longer character is ASCII. Only its
        white space is JSON's own, the same in every locale. */
    class TreeReader
    {
    public:
        explicit TreeReader (const juce::String& text) : start (text.toRawUTF8()), p (start) {}

        juce::Result read (juce::var& result)
        {
            result = parseObjectOrArray();

            if (failed)
            {
                result = juce::var();
                return juce::Result::fail (describeFailure());
            }

            return juce::Result::ok();
        }

    private:
        const char* const start;
        const char* p;
        bool failed = false;
        const char* failedAt = nullptr;
        const char* failure = nullptr;

        //==============================================================================
        juce::var fail (const char* message, const char* location)
        {
            if (! failed)
            {
                failed = true;
                failure = message;
                failedAt = location;
            }

            return {};
        }

        /** Line and column as the framework counts them: characters, from 1. */
        juce::String describeFailure() const
        {
            int line = 1, column = 1;

            for (auto i = juce::CharPointer_UTF8 (start); i.getAddress() < failedAt && ! i.isEmpty(); ++i)
            {
                ++column;

                if (*i == '\n')
                {
                    column = 1;
                    ++line;
                }
            }

            return juce::String (line) + ":" + juce::String (column) + ": error: " + failure;
        }

        bool isEnd() const { return *p == 0; }

        static const char* nextCharacter (const char* at)
        {
            auto pointer = juce::CharPointer_UTF8 (at);
            ++pointer;
            return pointer.getAddress();
        }

        /** JSON's own four (the framework's parser asks the C library, whose answer follows the host's locale);
            the plug-in never wrote any other between tokens. */
        void skipWhitespace()
        {
            while (isJsonWhiteSpace (*p))
                ++p;
        }

        bool matchIf (char c)
        {
            if (*p != c)
                return false;

            ++p;
            return true;
        }

        bool matchString (const char* text)
        {
            while (*text != 0)
                if (! matchIf (*text++))
                    return false;

            return true;
        }

        //==============================================================================
        juce::var parseObjectOrArray()
        {
            skipWhitespace();

            if (matchIf ('{'))
                return parseObject();

            if (matchIf ('['))
                return parseArray();

            if (! isEnd())
                return fail ("Expected '{' or '['", p);

            return {};
        }

        static bool isHighSurrogate (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdbff; }
        static bool isLowSurrogate (juce::juce_wchar c) { return c >= 0xdc00 && c <= 0xdfff; }

        /** The four hex digits at p as one UTF-16 unit; p moves past them. False at the first that is none. */
        bool readHexUnit (juce::juce_wchar& unit)
        {
            unit = 0;

            for (int i = 0; i < 4; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

                if (digit < 0)
                    return false;

                ++p;
                unit = (unit << 4) + (juce::juce_wchar) digit;
            }

            return true;
        }

        /** After the escape of a high surrogate: when a "\u" escape of a low one follows, p moves past it and c
            becomes the character the pair stands for; otherwise nothing moves. */
        bool readLowSurrogateAfter (juce::juce_wchar& c)
        {
            const auto* const escape = p;
            juce::juce_wchar low = 0;

            if (p[0] != '\\' || p[1] != 'u')
                return false;

            p += 2;

            if (! readHexUnit (low) || ! isLowSurrogate (low))
            {
                p = escape;
                return false;
            }

            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            return true;
        }

        /** The text of a string whose opening quote was just read; p ends past the closing quote. */
        juce::String parseString (char quote)
        {
            const auto* runStart = p;

            // Most strings hold no escape: their text is their bytes.
            while (*p != 0 && *p != quote && *p != '\\')
                ++p;

            if (*p == quote)
                return juce::String (juce::CharPointer_UTF8 (runStart), juce::CharPointer_UTF8 (p++));

            std::string buffer (runStart, (size_t) (p - runStart));

            for (;;)
            {
                if (*p == 0)
                {
                    fail ("Unexpected EOF in string constant", p);
                    return {};
                }

                if (*p == quote)
                {
                    ++p;
                    break;
                }

                if (*p != '\\')
                {
                    buffer.push_back (*p++);
                    continue;
                }

                const auto* errorLocation = ++p;
                auto c = (juce::juce_wchar) (unsigned char) *p;

                if (c == 0)
                {
                    fail ("Unexpected EOF in string constant", p);
                    return {};
                }

                ++p;

                switch (c)
                {
                    case 'a':
                        c = '\a';
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;

                    case 'u':
                    {
                        if (! readHexUnit (c))
                        {
                            fail ("Syntax error in unicode escape sequence", errorLocation);
                            return {};
                        }

                        if (c == 0)
                        {
                            fail ("Unexpected EOF in string constant", p);
                            return {};
                        }

                        // A character beyond U+FFFF is escaped as a surrogate pair and is one character; a half
                        // without its other half is no character at all (as in raw UTF-8, which the guard refuses).
                        if (isLowSurrogate (c) || (isHighSurrogate (c) && ! readLowSurrogateAfter (c)))
                        {
                            fail (unpairedSurrogateMessage, errorLocation);
                            return {};
                        }

                        break;
                    }

                    default:
                        // Any other escaped character stands for itself; a longer one is copied whole below.
                        if (c >= 0x80)
                        {
                            const auto* next = nextCharacter (p - 1);
                            buffer.append (p - 1, next);
                            p = next;
                            continue;
                        }

                        break;
                }

                char encoded[4];
                const auto length = juce::CharPointer_UTF8::getBytesRequiredFor (c);
                juce::CharPointer_UTF8 (encoded).write (c);
                buffer.append (encoded, length);
            }

            return juce::String (juce::CharPointer_UTF8 (buffer.data()),
                                 juce::CharPointer_UTF8 (buffer.data() + buffer.size()));
        }

        juce::var parseAny()
        {
            skipWhitespace();
            const auto* originalLocation = p;
            const auto c = *p;

            if (c != 0)
                p = nextCharacter (p);

            switch (c)
            {
                case '{':
                    return parseObject();
                case '[':
                    return parseArray();
                case '"':
                    return parseString ('"');
                case '\'':
                    return parseString ('\'');

                case '-':
                    skipWhitespace();
                    return parseNumber (true);

                case '0':
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7':
                case '8':
                case '9':
                    p = originalLocation;
                    return parseNumber (false);

                case 't':
                    if (matchString ("rue"))
                        return true;

                    break;

                case 'f':
                    if (matchString ("alse"))
                        return false;

                    break;

                case 'n':
                    if (matchString ("ull"))
                        return {};

                    break;

                default:
                    break;
            }

            return fail ("Syntax error", originalLocation);
        }

        juce::var parseNumber (bool isNegative)
        {
            const auto* originalPosition = p;

            // The guard lets a number through only where a digit follows its sign, and only with an integer
            // part that fits a signed 64-bit value.
            if (! isAsciiDigit (*p))
                return fail ("Syntax error in number", p);

            juce::int64 intValue = *p++ - '0';

            for (;;)
            {
                const auto* lastPosition = p;
                const auto c = *p;

                if (isAsciiDigit (c))
                {
                    intValue = intValue * 10 + (c - '0');
                    ++p;
                    continue;
                }

                if (c == 'e' || c == 'E' || c == '.')
                {
                    auto reader = juce::CharPointer_UTF8 (originalPosition);
                    const auto asDouble = juce::CharacterFunctions::readDoubleValue (reader);
                    p = reader.getAddress();
                    return isNegative ? -asDouble : asDouble;
                }

                if (c == ',' || c == '}' || c == ']' || c == 0 || isJsonWhiteSpace (c))
                {
                    p = lastPosition;
                    break;
                }

                return fail ("Syntax error in number", lastPosition);
            }

            const auto correctedValue = isNegative ? -intValue : intValue;
            return (intValue >> 31) != 0 ? juce::var (correctedValue) : juce::var ((int) correctedValue);
        }

        juce::Identifier memberName (const juce::String& text)
        {
            const auto bytes = text.getCharPointer();

            if (const auto* known = findKnownJsonName (std::string_view (bytes.getAddress(), bytes.sizeInBytes() - 1)))
                return *known;

            unknownNamesPooled.fetch_add (1, std::memory_order_relaxed);
            return juce::Identifier (text);
        }

        juce::var parseObject()
        {
            auto* object = new juce::DynamicObject();
            juce::var result (object);
            auto& properties = object->getProperties();
            const auto* startOfObject = p;

            for (;;)
            {
                skipWhitespace();
                auto* errorLocation = p;
                const auto c = *p;

                if (c != 0)
                    p = nextCharacter (p);

                if (c == '}')
                    break;

                if (c == 0)
                    return fail ("Unexpected EOF in object declaration", startOfObject);

                if (c != '"')
                    return fail ("Expected a property name in double-quotes", errorLocation);

                errorLocation = p;
                const auto name = parseString ('"');

                if (failed)
                    return {};

                if (name.isEmpty())
                    return fail ("Invalid property name", errorLocation);

                skipWhitespace();
                errorLocation = p;

                if (! matchIf (':'))
                    return fail ("Expected ':'", errorLocation);

                auto value = parseAny();

                if (failed)
                    return {};

                properties.set (memberName (name), std::move (value));
                skipWhitespace();

                if (matchIf (','))
                    continue;

                if (matchIf ('}'))
                    break;

                return fail ("Expected ',' or '}'", p);
            }

            return result;
        }

        juce::var parseArray()
        {
            juce::var result { juce::Array<juce::var>() };
            auto* elements = result.getArray();
            const auto* startOfArray = p;

            for (;;)
            {
                skipWhitespace();

                if (matchIf (']'))
                    break;

                if (isEnd())
                    return fail ("Unexpected EOF in array declaration", startOfArray);

                auto value = parseAny();

                if (failed)
                    return {};

                elements->add (std::move (value));
                skipWhitespace();

                if (matchIf (','))
                    continue;

                if (matchIf (']'))
                    break;

                return fail ("Expected ',' or ']'", p);
            }

            return result;
        }
    };
} // namespace

juce::Result readJsonTree (const juce::String& text, juce::var& result)
{
    // The framework collects its pool at most every 30 seconds, and a pool grown by the names of earlier
    // texts makes every new name cost more: those no value holds any more go before this text adds its own.
    if (unknownNamesPooled.exchange (0, std::memory_order_relaxed) > 0)
        juce::StringPool::getGlobalPool().garbageCollect();

    return TreeReader (text).read (result);
}
} // namespace Pimbra
