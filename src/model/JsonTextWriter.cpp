#include "model/JsonTextWriter.h"

#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace Pimbra
{
namespace
{
    constexpr int indentSize = 2; // the framework formatter's step
    constexpr int maxDecimalPlaces = 15;

    /** Takes what the framework's formatter writes for the values it is left. */
    class AppendingStream final : public juce::OutputStream
    {
    public:
        explicit AppendingStream (std::string& target) : text (target) {}

        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return (juce::int64) text.size(); }

        bool write (const void* data, size_t numBytes) override
        {
            text.append (static_cast<const char*> (data), numBytes);
            return true;
        }

        bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override
        {
            text.append (numTimesToRepeat, (char) byte);
            return true;
        }

    private:
        std::string& text;
    };

    bool needsNoEscape (unsigned char byte) { return byte >= 32 && byte < 127 && byte != '"' && byte != '\\'; }

    /** True when none of eight bytes needs an escape: each is printable ASCII other than the quote and the
        backslash. Songs and libraries are megabytes of such text, so it is taken a word at a time. */
    bool wordNeedsNoEscape (const unsigned char* p)
    {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highBits = 0x8080808080808080ull;
        std::uint64_t word;
        std::memcpy (&word, p, sizeof (word));

        const auto hasZeroByte = [] (std::uint64_t w) { return ((w - ones) & ~w & highBits) != 0; };
        const auto below32 = ((word - ones * 32) & ~word & highBits) != 0;
        const auto above126 = (((word + ones) | word) & highBits) != 0;
        return ! (below32 || above126 || hasZeroByte (word ^ (ones * '"')) || hasZeroByte (word ^ (ones * '\\')));
    }

    /** The end of the run of bytes from p that need no escape, before end. */
    const unsigned char* endOfPlainRun (const unsigned char* p, const unsigned char* end)
    {
        while (end - p >= 8 && wordNeedsNoEscape (p))
            p += 8;

        while (p < end && needsNoEscape (*p))
            ++p;

        return p;
    }

    void appendEscapedUnit (std::string& text, unsigned short value)
    {
        static constexpr char hexDigits[] = "0123456789abcdef";
        text += "\\u";

        for (int shift = 12; shift >= 0; shift -= 4)
            text += hexDigits[(value >> shift) & 0xf];
    }

    /** As the framework's formatter writes a string, character by character as its own UTF-8 pointer reads them
        (malformed bytes included), with runs of plain characters copied at once. Only U+0007 differs: the
        framework writes it "\a", which JSON has not (a standard reader refuses the whole text), so it is written
        as every other control character without a short escape is, "\u0007". */
    void appendEscaped (std::string& text, const char* utf8)
    {
        auto* p = reinterpret_cast<const unsigned char*> (utf8);
        const auto* const end = p + std::strlen (utf8);

        for (;;)
        {
            const auto* runStart = p;
            p = endOfPlainRun (p, end);

            text.append (reinterpret_cast<const char*> (runStart), (size_t) (p - runStart));

            juce::CharPointer_UTF8 next (reinterpret_cast<const char*> (p));
            const auto c = next.getAndAdvance();
            p = reinterpret_cast<const unsigned char*> (next.getAddress());

            switch (c)
            {
                case 0:
                    return;
                case '\"':
                    text += "\\\"";
                    break;
                case '\\':
                    text += "\\\\";
                    break;
                case '\b':
                    text += "\\b";
                    break;
                case '\f':
                    text += "\\f";
                    break;
                case '\t':
                    text += "\\t";
                    break;
                case '\r':
                    text += "\\r";
                    break;
                case '\n':
                    text += "\\n";
                    break;

                default:
                    if (c >= 32 && c < 127)
                    {
                        text += (char) c;
                    }
                    else if (juce::CharPointer_UTF16::getBytesRequiredFor (c) > 2)
                    {
                        juce::CharPointer_UTF16::CharType units[2];
                        juce::CharPointer_UTF16 utf16 (units);
                        utf16.write (c);

                        for (auto unit : units)
                            appendEscapedUnit (text, (unsigned short) unit);
                    }
                    else
                    {
                        appendEscapedUnit (text, (unsigned short) c);
                    }

                    break;
            }
        }
    }
} // namespace

//==============================================================================
// The framework writes an object as "{", a line end, its members each on a line of their own, indented one level
// deeper and ended by "," but the last, then the closing "}" on a line indented as the object's own; an empty
// object keeps that line end. An array is the same, but an empty one is "[]". On one line the items are only
// separated by ", ".

void JsonTextBuilder::newLineAndIndent (size_t depth)
{
    out += "\r\n"; // juce::NewLine's default on every platform
    out.append (depth * (size_t) indentSize, ' ');
}

void JsonTextBuilder::nextItem()
{
    auto& level = levels.back();

    if (level.hasItems)
        out += oneLine ? ", " : ",";

    const auto opensLine = ! oneLine && (level.hasItems || ! level.isObject);
    level.hasItems = true;

    if (opensLine)
        newLineAndIndent (levels.size());
    else if (! oneLine)
        out.append (levels.size() * (size_t) indentSize, ' ');
}

void JsonTextBuilder::beforeValue()
{
    if (valueNamed)
        valueNamed = false;
    else if (! levels.empty())
        nextItem();
}

void JsonTextBuilder::beginObject()
{
    beforeValue();
    out += '{';

    if (! oneLine)
        out += "\r\n";

    levels.push_back ({ true, false });
}

void JsonTextBuilder::beginArray()
{
    beforeValue();
    out += '[';
    levels.push_back ({ false, false });
}

void JsonTextBuilder::endContainer (char closing)
{
    jassert (! levels.empty() && ! valueNamed);
    const auto level = levels.back();
    levels.pop_back();

    if (! oneLine)
    {
        if (level.hasItems)
            newLineAndIndent (levels.size());
        else if (level.isObject)
            out.append (levels.size() * (size_t) indentSize, ' ');
    }

    out += closing;
}

void JsonTextBuilder::endObject()
{
    jassert (levels.back().isObject);
    endContainer ('}');
}

void JsonTextBuilder::endArray()
{
    jassert (! levels.back().isObject);
    endContainer (']');
}

void JsonTextBuilder::name (const char* utf8)
{
    jassert (! levels.empty() && levels.back().isObject && ! valueNamed);
    nextItem();
    quoted (utf8);
    out += ": ";
    valueNamed = true;
}

void JsonTextBuilder::quoted (const char* utf8)
{
    out += '"';
    appendEscaped (out, utf8);
    out += '"';
}

void JsonTextBuilder::string (const char* utf8)
{
    beforeValue();
    quoted (utf8);
}

void JsonTextBuilder::integer (juce::int64 number)
{
    beforeValue();
    out += std::to_string (number);
}

void JsonTextBuilder::value (const juce::var& value)
{
    if (value.isString())
    {
        string (value.toString());
    }
    else if (const auto* array = value.getArray())
    {
        beginArray();

        for (const auto& item : *array)
            this->value (item);

        endArray();
    }
    else if (auto* object = value.getDynamicObject();
             object != nullptr && value.isObject() && typeid (*object) == typeid (juce::DynamicObject))
    {
        beginObject();

        for (const auto& property : object->getProperties())
        {
            name (property.name.getCharPointer().getAddress());
            this->value (property.value);
        }

        endObject();
    }
    else
    {
        // Numbers and literals are written the same at every depth; a kind of object that writes itself its own
        // way does so here too, at this depth.
        beforeValue();
        AppendingStream stream (out);

        if (object != nullptr && value.isObject())
            object->writeAsJSON (stream, (int) levels.size() * indentSize, oneLine, maxDecimalPlaces);
        else
            juce::JSON::writeToStream (stream, value, oneLine, maxDecimalPlaces);
    }
}

//==============================================================================
juce::String toJuceText (const std::string& text)
{
    // Copied into the string's own room (it ends at its terminating zero): a text of megabytes is copied once,
    // not read character by character. The builder escapes every character beyond ASCII, so what it wrote is
    // valid UTF-8 as it stands.
    if (text.empty())
        return {};

    juce::String result;
    result.preallocateBytes (text.size());
    auto* start = const_cast<char*> (result.toRawUTF8());
    std::memcpy (start, text.data(), text.size());
    start[text.size()] = 0;
    return result;
}

juce::String multiLineJsonText (const juce::var& value)
{
    std::string text;
    JsonTextBuilder (text, false).value (value);
    return toJuceText (text);
}

juce::String oneLineJsonText (const juce::var& value)
{
    std::string text;
    JsonTextBuilder (text, true).value (value);
    return toJuceText (text);
}

void appendJsonOnOneLine (std::string& text, const juce::var& value) { JsonTextBuilder (text, true).value (value); }

void appendJsonString (std::string& text, const char* utf8) { JsonTextBuilder (text, true).string (utf8); }
} // namespace Pimbra
