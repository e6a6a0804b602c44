/*
 * Writes a juce::var as multi-line JSON into a std::string, with the layout and escapes of the
 * framework's own formatter, then turns it into a juce::String. Writer recurses itself over
 * strings, arrays and plain juce::DynamicObject values. Every other value goes to the framework's
 * formatter through an AppendingStream that appends to the same std::string, so both paths add to
 * one text in call order. Strings are copied in runs of bytes that need no escape, and only the
 * bytes between runs are decoded and escaped one character at a time. Indentation is a count of
 * spaces, and each nesting level adds two.
 */
#include "model/JsonText.h"

#include <string>
#include <typeinfo>

namespace Pimbra
{
namespace
{
    /** Appends what the framework's formatter writes to the text being built. */
    class AppendingStream final : public juce::OutputStream
    {
    public:
        // Holds a reference, so the string must outlive the stream; every write succeeds and
        // appends at the end.
        explicit AppendingStream (std::string& target) : text (target) {}

        void flush() override {}
        // Seeking is refused; the stream only grows.
        bool setPosition (juce::int64) override { return false; }
        // The position is the string's size, so it counts what Writer appended directly as well.
        juce::int64 getPosition() override { return (juce::int64) text.size(); }

        bool write (const void* data, size_t numBytes) override
        {
            text.append (static_cast<const char*> (data), numBytes);
            return true;
        }

        bool writeByte (char byte) override
        {
            text.push_back (byte);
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

    constexpr int indentSize = 2; // the framework formatter's step

    class Writer
    {
    public:
        // text and stream refer to the same string, so direct appends and the framework's writes
        // interleave in call order.
        explicit Writer (std::string& target) : text (target), stream (target) {}

        void write (const juce::var& value, int indentLevel)
        {
            // Strings are checked first and written between quotes with the escapes of
            // writeString.
            if (value.isString())
            {
                text.push_back ('"');
                writeString (value.toString().getCharPointer());
                text.push_back ('"');
            }
            else if (const auto* array = value.getArray())
            {
                // Arrays are laid out here so that their items, strings among them, go through
                // write again.
                writeArray (*array, indentLevel);
            }
            else if (auto* object = value.getDynamicObject(); object != nullptr && value.isObject())
            {
                // A kind of object that writes itself its own way does so here too.
                if (typeid (*object) == typeid (juce::DynamicObject))
                    writeObject (*object, indentLevel);
                else
                    object->writeAsJSON (stream, indentLevel, false, maxDecimalPlaces);
            }
            else
            {
                // Numbers, literals and the rest are written the same at every depth.
                juce::JSON::writeToStream (stream, value, false, maxDecimalPlaces);
            }
        }

    private:
        // Passed to each call of the framework's formatter, so its numbers get at most 15 decimal
        // places.
        static constexpr int maxDecimalPlaces = 15;

        std::string& text;
        AppendingStream stream;
        // The framework's default line end, written after each member and after an object's
        // opening brace.
        const juce::String newLine = juce::NewLine::getDefault();

        static bool needsNoEscape (unsigned char byte)
        {
            // Printable ASCII other than the quote and the backslash. The zero terminator is not
            // plain, so it always ends a run.
            return byte >= 32 && byte < 127 && byte != '"' && byte != '\\';
        }

        void writeNewLine() { text.append (newLine.toRawUTF8()); }

        void writeSpaces (int count) { text.append ((size_t) count, ' '); }

        void writeEscapedChar (unsigned short value)
        {
            static constexpr char hexDigits[] = "0123456789abcdef";
            text.append ("\\u");

            for (int shift = 12; shift >= 0; shift -= 4)
                text.push_back (hexDigits[(value >> shift) & 0xf]);
        }

        /** As the framework's formatter writes a string, character by character as its own UTF-8 pointer reads
            them (malformed bytes included), with runs of plain characters copied at once. */
        void writeString (juce::CharPointer_UTF8 characters)
        {
            // Runs stop at the terminating zero byte, because needsNoEscape refuses it, so the
            // text must be zero-terminated.
            auto* p = reinterpret_cast<const unsigned char*> (characters.getAddress());

            for (;;)
            {
                const auto* runStart = p;

                while (needsNoEscape (*p))
                    ++p;

                text.append (reinterpret_cast<const char*> (runStart), (size_t) (p - runStart));

                // The byte that ended the run is decoded as one character by the framework's UTF-8
                // reader, which also moves p past all of that character's bytes.
                juce::CharPointer_UTF8 next (reinterpret_cast<const char*> (p));
                const auto c = next.getAndAdvance();
                p = reinterpret_cast<const unsigned char*> (next.getAddress());

                switch (c)
                {
                    // The terminator ends the string.
                    case 0:
                        return;
                    case '\"':
                        text.append ("\\\"");
                        break;
                    case '\\':
                        text.append ("\\\\");
                        break;
                    // Written as "\a", as the framework writes it.
                    case '\a':
                        text.append ("\\a");
                        break;
                    case '\b':
                        text.append ("\\b");
                        break;
                    case '\f':
                        text.append ("\\f");
                        break;
                    case '\t':
                        text.append ("\\t");
                        break;
                    case '\r':
                        text.append ("\\r");
                        break;
                    case '\n':
                        text.append ("\\n");
                        break;

                    default:
                        if (c >= 32 && c < 127)
                        {
                            text.push_back ((char) c);
                        }
                        else if (juce::CharPointer_UTF16::getBytesRequiredFor (c) > 2)
                        {
                            juce::CharPointer_UTF16::CharType units[2];
                            juce::CharPointer_UTF16 utf16 (units);
                            utf16.write (c);

                            for (auto unit : units)
                                writeEscapedChar ((unsigned short) unit);
                        }
                        else
                        {
                            writeEscapedChar ((unsigned short) c);
                        }

                        break;
                }
            }
        }

        // An empty array is "[]" with no line end. Otherwise each item goes on its own line two
        // spaces deeper, with a comma after all but the last, and the closing bracket sits at the
        // array's own indent.
        void writeArray (const juce::Array<juce::var>& array, int indentLevel)
        {
            text.push_back ('[');

            if (! array.isEmpty())
            {
                writeNewLine();

                for (int i = 0; i < array.size(); ++i)
                {
                    writeSpaces (indentLevel + indentSize);
                    // The item's indent is passed on, so any container inside it indents its own
                    // members one step further.
                    write (array.getReference (i), indentLevel + indentSize);

                    if (i < array.size() - 1)
                        text.push_back (',');

                    writeNewLine();
                }

                writeSpaces (indentLevel);
            }

            text.push_back (']');
        }

        // Unlike an array, an object always opens a new line, so an empty one is '{', a line end,
        // the indent and '}'. For example, {"a": 1} at depth 0 becomes '{', a line end, '  "a":
        // 1', a line end, then '}'.
        void writeObject (juce::DynamicObject& object, int indentLevel)
        {
            const auto& properties = object.getProperties();
            text.push_back ('{');
            writeNewLine();

            for (int i = 0; i < properties.size(); ++i)
            {
                writeSpaces (indentLevel + indentSize);
                text.push_back ('"');
                // Member names get the same escaping as string values.
                writeString (properties.getName (i).getCharPointer());
                text.append ("\": ");
                write (properties.getValueAt (i), indentLevel + indentSize);

                if (i < properties.size() - 1)
                    text.push_back (',');

                writeNewLine();
            }

            writeSpaces (indentLevel);
            text.push_back ('}');
        }
    };
} // namespace

juce::String multiLineJsonText (const juce::var& value)
{
    std::string text;
    Writer (text).write (value, 0);
    // The finished bytes are converted in one step over an explicit range, so no terminator is
    // needed.
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}
} // namespace Pimbra
