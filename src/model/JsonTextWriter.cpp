#include "model/JsonTextWriter.h"

#include <typeinfo>

namespace Pimbra
{
namespace
{
    void appendEscapedUnit (std::string& text, unsigned short unit)
    {
        const char* const digits = "0123456789abcdef";
        const char escaped[] = {
            '\\', 'u', digits[(unit >> 12) & 15], digits[(unit >> 8) & 15], digits[(unit >> 4) & 15], digits[unit & 15]
        };
        text.append (escaped, sizeof (escaped));
    }

    bool isPlain (unsigned char byte) noexcept { return byte >= 32 && byte < 127 && byte != '"' && byte != '\\'; }

    /** The framework's escaping of a string's characters (JSONFormatter::writeString), with runs of plain
        bytes copied at once. */
    void appendStringContent (std::string& text, const juce::String& string)
    {
        auto characters = string.getCharPointer();

        for (;;)
        {
            const auto* start = characters.getAddress();
            auto* end = start;

            while (isPlain ((unsigned char) *end))
                ++end;

            text.append (start, (size_t) (end - start));
            characters = juce::CharPointer_UTF8 (end);

            const auto c = characters.getAndAdvance();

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
                case '\a':
                    text += "\\a";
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
                    if (juce::CharPointer_UTF16::getBytesRequiredFor (c) > 2)
                    {
                        juce::CharPointer_UTF16::CharType units[2];
                        juce::CharPointer_UTF16 utf16 (units);
                        utf16.write (c);
                        appendEscapedUnit (text, (unsigned short) units[0]);
                        appendEscapedUnit (text, (unsigned short) units[1]);
                    }
                    else
                    {
                        appendEscapedUnit (text, (unsigned short) c);
                    }

                    break;
            }
        }
    }

    void appendQuoted (std::string& text, const juce::String& string)
    {
        text += '"';
        appendStringContent (text, string);
        text += '"';
    }
} // namespace

void appendJsonOnOneLine (std::string& text, const juce::var& value)
{
    if (value.isString())
    {
        appendQuoted (text, value.toString());
    }
    else if (value.isInt() || value.isInt64())
    {
        text += std::to_string ((juce::int64) value);
    }
    else if (value.isBool())
    {
        text += (bool) value ? "true" : "false";
    }
    else if (value.isVoid())
    {
        text += "null";
    }
    else if (const auto* array = value.getArray())
    {
        text += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                text += ", ";

            appendJsonOnOneLine (text, array->getReference (i));
        }

        text += ']';
    }
    else if (auto* object = value.getDynamicObject();
             object != nullptr && typeid (*object) == typeid (juce::DynamicObject))
    {
        const auto& members = object->getProperties();
        text += '{';

        for (int i = 0; i < members.size(); ++i)
        {
            if (i > 0)
                text += ", ";

            appendQuoted (text, members.getName (i).toString());
            text += ": ";
            appendJsonOnOneLine (text, *members.getVarPointerAt (i));
        }

        text += '}';
    }
    else
    {
        // Doubles, undefined and anything unusual keep the framework's own form.
        text += juce::JSON::toString (value, true, 15).toStdString();
    }
}
} // namespace Pimbra
