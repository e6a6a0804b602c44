#include "model/PlainXml.h"

#include "model/OutsideText.h"

#include <cstring>
#include <string>
#include <string_view>

namespace Pimbra
{
namespace
{
    bool isNameCharacter (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    char toLowerAscii (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    /** Entity names are ASCII, so the framework's case-blind compare by locale is not needed; a payload may
        hold millions of entities. The text stops at its terminating zero, which no name holds. */
    bool startsWithIgnoringAsciiCase (const char* text, const char* lowerCaseName, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            if (toLowerAscii (text[i]) != lowerCaseName[i])
                return false;

        return true;
    }

    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c == 0 || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            c = 0xfffd;

        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    /** The reader proper. The text is checked UTF-8 before it starts, so every byte below 0x80 is a character
        of its own and the bytes of a multi-byte character never look like markup: the walk steps through
        bytes. Decoded values are written into their strings' room once, so reading stays linear in the size of
        the text (appending to a framework string one entity at a time does not). */
    class Reader
    {
    public:
        Reader (const char* text, size_t numBytes, const PlainXmlLimits& limitsToUse)
            : p (text), end (text + numBytes), limits (limitsToUse)
        {
        }

        std::optional<PlainXmlElement> readDocument()
        {
            for (;;)
            {
                while (isBlank (*p))
                    ++p;

                if (! startsWith ("<?"))
                    break;

                if (! skipPast ("?>"))
                    return std::nullopt;
            }

            if (*p != '<')
                return std::nullopt;

            ++p;
            PlainXmlElement root;

            if (! readElement (root, 1))
                return std::nullopt;

            return root;
        }

    private:
        bool startsWith (const char* literal) const { return std::strncmp (p, literal, std::strlen (literal)) == 0; }

        bool skipPast (std::string_view terminator)
        {
            const auto rest = std::string_view (p, (size_t) (end - p));
            const auto found = rest.find (terminator);

            if (found == std::string_view::npos)
                return false;

            p += found + terminator.size();
            return true;
        }

        bool readName (juce::String& name)
        {
            const auto* start = p;

            while (isNameCharacter (*p))
                ++p;

            // Names become identifiers that the framework pools for the life of the process.
            if (p == start || p - start > limits.maxNameBytes)
                return false;

            name = juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (p));
            return true;
        }

        /** After the "&": one of the forms the framework's parser reads to their ";" and no further. */
        bool readEntity (std::string* decoded)
        {
            static constexpr std::pair<const char*, char> named[] = { { "amp;", '&' },
                                                                      { "quot;", '"' },
                                                                      { "apos;", '\'' },
                                                                      { "lt;", '<' },
                                                                      { "gt;", '>' } };

            for (const auto& [name, character] : named)
            {
                const auto length = std::strlen (name);

                if (startsWithIgnoringAsciiCase (p, name, length))
                {
                    p += length;

                    if (decoded != nullptr)
                        *decoded += character;

                    return true;
                }
            }

            if (*p++ != '#')
                return false;

            const bool hex = (*p == 'x' || *p == 'X');
            const int maxDigits = hex ? 8 : 12;

            if (hex)
                ++p;

            uint64_t value = 0;
            int digits = 0;

            for (; *p != ';'; ++p)
            {
                const auto digit =
                    hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                        : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

                if (digit < 0 || ++digits > maxDigits)
                    return false;

                value = value * (hex ? 16u : 10u) + (uint64_t) digit;
            }

            ++p;

            if (decoded != nullptr)
                appendUtf8 (*decoded, value > 0x10ffff ? 0xfffdu : (uint32_t) value);

            return digits > 0;
        }

        bool readAttributeValue (juce::String& value)
        {
            const auto quote = *p++;

            if (quote != '"' && quote != '\'')
                return false;

            // The value cannot hold its own quote, so the first one ends it. A payload is megabytes of one
            // attribute: both searches are bounded and take many bytes at a step, and the text between entities
            // is searched once.
            const auto* closingQuote = static_cast<const char*> (std::memchr (p, quote, (size_t) (end - p)));

            if (closingQuote == nullptr)
                return false;

            // Decoding only shortens the text (no entity decodes to more bytes than it is written with), so the
            // value is decoded straight into a string of the text's size: a payload of megabytes is held once, not
            // also in a buffer that it is copied from. The string ends at the zero written after it; made so, it
            // is not checked as UTF-8 a second time either, as fromUTF8 does where the framework's assertions
            // are kept.
            value = {};
            const auto room = (size_t) (closingQuote - p);

            if (room == 0)
            {
                ++p;
                return true;
            }

            value.preallocateBytes (room);
            auto* const start = const_cast<char*> (value.toRawUTF8());
            auto* out = start;

            for (;;)
            {
                const auto* entity = static_cast<const char*> (std::memchr (p, '&', (size_t) (closingQuote - p)));
                const auto* stop = entity != nullptr ? entity : closingQuote;

                std::memcpy (out, p, (size_t) (stop - p));
                out += stop - p;
                p = stop + 1;

                if (entity == nullptr)
                    break;

                entityBytes.clear();

                if (! readEntity (&entityBytes) || p > closingQuote
                    || (size_t) (out - start) + entityBytes.size() > room)
                {
                    value = {};
                    return false;
                }

                std::memcpy (out, entityBytes.data(), entityBytes.size());
                out += entityBytes.size();
            }

            *out = 0;
            return true;
        }

        /** After the "<" of an element at this level: its name, attributes and content up to its end. */
        bool readElement (PlainXmlElement& element, int level)
        {
            if (level > limits.maxDepth || ++elementCount > limits.maxElements || ! readName (element.tagName))
                return false;

            for (;;)
            {
                while (isBlank (*p))
                    ++p;

                if (startsWith ("/>"))
                {
                    p += 2;
                    return true;
                }

                if (*p == '>')
                {
                    ++p;
                    break;
                }

                juce::String name, value;

                if (! readName (name))
                    return false;

                while (isBlank (*p))
                    ++p;

                if (*p++ != '=')
                    return false;

                while (isBlank (*p))
                    ++p;

                if (! readAttributeValue (value) || (int) element.attributes.size() >= limits.maxAttributes
                    || ++attributeCount > limits.maxDocumentAttributes)
                    return false;

                element.attributes.emplace_back (std::move (name), std::move (value));
            }

            return readContent (element, level);
        }

        bool readContent (PlainXmlElement& element, int level)
        {
            for (;;)
            {
                const auto c = *p++;

                if (c == 0)
                    return false;

                if (c == '&')
                {
                    if (! readEntity (nullptr))
                        return false;
                }
                else if (c == '<')
                {
                    if (*p == '/')
                    {
                        ++p;
                        juce::String closing;

                        if (! readName (closing) || closing != element.tagName)
                            return false;

                        while (isBlank (*p))
                            ++p;

                        return *p++ == '>';
                    }

                    // Declarations, comments and CDATA are never written; an instruction inside an element
                    // sends the framework's own parser into an endless loop, so none is taken here either.
                    if (*p == '!' || *p == '?' || (int) element.children.size() >= limits.maxChildren)
                        return false;

                    element.children.emplace_back();

                    if (! readElement (element.children.back(), level + 1))
                        return false;
                }
            }
        }

        const char* p;
        const char* const end;
        const PlainXmlLimits& limits;
        int elementCount = 0;
        int attributeCount = 0;
        std::string entityBytes; // one decoded entity
    };
} // namespace

bool PlainXmlElement::hasTagName (juce::StringRef name) const { return tagName.equalsIgnoreCase (name); }

const juce::String* PlainXmlElement::findAttribute (juce::StringRef name) const
{
    for (const auto& [attributeName, value] : attributes)
        if (attributeName == name)
            return &value;

    return nullptr;
}

juce::String PlainXmlElement::getStringAttribute (juce::StringRef name, const juce::String& defaultValue) const
{
    const auto* value = findAttribute (name);
    return value != nullptr ? *value : defaultValue;
}

bool PlainXmlElement::getBoolAttribute (juce::StringRef name, bool defaultValue) const
{
    const auto* value = findAttribute (name);

    if (value == nullptr)
        return defaultValue;

    const auto first = *value->getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

const PlainXmlElement* PlainXmlElement::getChildByName (juce::StringRef name) const
{
    for (const auto& child : children)
        if (child.hasTagName (name))
            return &child;

    return nullptr;
}

std::optional<PlainXmlElement> readPlainXml (const juce::String& text, const PlainXmlLimits& limits)
{
    if (! isValidUtf8 (text))
        return std::nullopt;

    const auto* utf8 = text.toRawUTF8();
    return Reader (utf8, std::strlen (utf8), limits).readDocument();
}

std::optional<PlainXmlElement> readPlainXml (const char* utf8, size_t numBytes, const PlainXmlLimits& limits)
{
    // The reader looks one byte past the text's end at most, where the caller's zero byte is.
    jassert (utf8 != nullptr && utf8[numBytes] == 0);

    if (! isValidUtf8 (utf8, numBytes))
        return std::nullopt;

    return Reader (utf8, numBytes, limits).readDocument();
}

bool isPlainXml (const juce::String& text, const PlainXmlLimits& limits)
{
    return readPlainXml (text, limits).has_value();
}
} // namespace Pimbra
