#include "model/JsonTextWriter.h"

#include <cstring>
#include <typeinfo>

namespace Pimbra
{
namespace
{
    /** Counts the bytes that would be written: the text is measured first and then written into room of its
        exact size, not copied again each time a growing buffer fills. */
    struct CountingSink
    {
        size_t size = 0;

        void append (const char*, size_t numBytes) { size += numBytes; }
        void push (char) { ++size; }
        void repeat (size_t count, char) { size += count; }
    };

    /** Writes into room that was measured for the text. */
    struct BufferSink
    {
        char* out;

        void append (const char* data, size_t numBytes)
        {
            std::memcpy (out, data, numBytes);
            out += numBytes;
        }

        void push (char byte) { *out++ = byte; }

        void repeat (size_t count, char byte)
        {
            std::memset (out, byte, count);
            out += count;
        }
    };

    /** Takes what the framework's formatter writes into the sink. */
    template <typename Sink>
    class SinkStream final : public juce::OutputStream
    {
    public:
        explicit SinkStream (Sink& target) : sink (target) {}

        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return 0; }

        bool write (const void* data, size_t numBytes) override
        {
            sink.append (static_cast<const char*> (data), numBytes);
            return true;
        }

        bool writeByte (char byte) override
        {
            sink.push (byte);
            return true;
        }

        bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override
        {
            sink.repeat (numTimesToRepeat, (char) byte);
            return true;
        }

    private:
        Sink& sink;
    };

    constexpr int indentSize = 2; // the framework formatter's step

    template <typename Sink>
    class Writer
    {
    public:
        Writer (Sink& target, bool writeAllOnOneLine) : sink (target), stream (target), allOnOneLine (writeAllOnOneLine)
        {
        }

        void write (const juce::var& value, int indentLevel)
        {
            if (value.isString())
            {
                sink.push ('"');
                writeString (value.toString().getCharPointer());
                sink.push ('"');
            }
            else if (const auto* array = value.getArray())
            {
                writeArray (*array, indentLevel);
            }
            else if (auto* object = value.getDynamicObject(); object != nullptr && value.isObject())
            {
                // A kind of object that writes itself its own way does so here too.
                if (typeid (*object) == typeid (juce::DynamicObject))
                    writeObject (*object, indentLevel);
                else
                    object->writeAsJSON (stream, indentLevel, allOnOneLine, maxDecimalPlaces);
            }
            else
            {
                // Numbers, literals and the rest are written the same at every depth.
                juce::JSON::writeToStream (stream, value, allOnOneLine, maxDecimalPlaces);
            }
        }

        void writeQuoted (juce::CharPointer_UTF8 characters)
        {
            sink.push ('"');
            writeString (characters);
            sink.push ('"');
        }

    private:
        static constexpr int maxDecimalPlaces = 15;

        Sink& sink;
        SinkStream<Sink> stream;
        const bool allOnOneLine;
        const juce::String newLine = juce::NewLine::getDefault();

        static bool needsNoEscape (unsigned char byte)
        {
            return byte >= 32 && byte < 127 && byte != '"' && byte != '\\';
        }

        void appendLiteral (const char* text) { sink.append (text, std::strlen (text)); }

        void writeNewLine() { appendLiteral (newLine.toRawUTF8()); }

        void writeSpaces (int count) { sink.repeat ((size_t) count, ' '); }

        void writeEscapedChar (unsigned short value)
        {
            static constexpr char hexDigits[] = "0123456789abcdef";
            appendLiteral ("\\u");

            for (int shift = 12; shift >= 0; shift -= 4)
                sink.push (hexDigits[(value >> shift) & 0xf]);
        }

        /** As the framework's formatter writes a string, character by character as its own UTF-8 pointer reads
            them (malformed bytes included), with runs of plain characters copied at once. */
        void writeString (juce::CharPointer_UTF8 characters)
        {
            auto* p = reinterpret_cast<const unsigned char*> (characters.getAddress());

            for (;;)
            {
                const auto* runStart = p;

                while (needsNoEscape (*p))
                    ++p;

                sink.append (reinterpret_cast<const char*> (runStart), (size_t) (p - runStart));

                juce::CharPointer_UTF8 next (reinterpret_cast<const char*> (p));
                const auto c = next.getAndAdvance();
                p = reinterpret_cast<const unsigned char*> (next.getAddress());

                switch (c)
                {
                    case 0:
                        return;
                    case '\"':
                        appendLiteral ("\\\"");
                        break;
                    case '\\':
                        appendLiteral ("\\\\");
                        break;
                    case '\a':
                        appendLiteral ("\\a");
                        break;
                    case '\b':
                        appendLiteral ("\\b");
                        break;
                    case '\f':
                        appendLiteral ("\\f");
                        break;
                    case '\t':
                        appendLiteral ("\\t");
                        break;
                    case '\r':
                        appendLiteral ("\\r");
                        break;
                    case '\n':
                        appendLiteral ("\\n");
                        break;

                    default:
                        if (c >= 32 && c < 127)
                        {
                            sink.push ((char) c);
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

        /** What the framework writes between two items: a comma and a new line, or ", " on one line. */
        void writeSeparator()
        {
            if (allOnOneLine)
            {
                appendLiteral (", ");
            }
            else
            {
                sink.push (',');
                writeNewLine();
            }
        }

        void startItems()
        {
            if (! allOnOneLine)
                writeNewLine();
        }

        void startItem (int indentLevel)
        {
            if (! allOnOneLine)
                writeSpaces (indentLevel + indentSize);
        }

        void endItem (bool isLast)
        {
            if (! isLast)
                writeSeparator();
            else if (! allOnOneLine)
                writeNewLine();
        }

        void endItems (int indentLevel)
        {
            if (! allOnOneLine)
                writeSpaces (indentLevel);
        }

        void writeArray (const juce::Array<juce::var>& array, int indentLevel)
        {
            sink.push ('[');

            if (! array.isEmpty())
            {
                startItems();

                for (int i = 0; i < array.size(); ++i)
                {
                    startItem (indentLevel);
                    write (array.getReference (i), indentLevel + indentSize);
                    endItem (i == array.size() - 1);
                }

                endItems (indentLevel);
            }

            sink.push (']');
        }

        void writeObject (juce::DynamicObject& object, int indentLevel)
        {
            const auto& properties = object.getProperties();
            sink.push ('{');
            startItems();

            for (int i = 0; i < properties.size(); ++i)
            {
                startItem (indentLevel);
                sink.push ('"');
                writeString (properties.getName (i).getCharPointer());
                appendLiteral ("\": ");
                write (properties.getValueAt (i), indentLevel + indentSize);
                endItem (i == properties.size() - 1);
            }

            endItems (indentLevel);
            sink.push ('}');
        }
    };
} // namespace

juce::String multiLineJsonText (const juce::var& value)
{
    CountingSink counted;
    Writer<CountingSink> (counted, false).write (value, 0);

    // Written straight into the string's own room (it ends at its terminating zero), so that a text of
    // megabytes is held once, not also in a buffer it is copied from. The formatter escapes every character
    // beyond ASCII, so the text is valid UTF-8 as it stands.
    juce::String text;
    text.preallocateBytes (counted.size);
    auto* start = const_cast<char*> (text.toRawUTF8());
    BufferSink sink { start };
    Writer<BufferSink> (sink, false).write (value, 0);
    jassert ((size_t) (sink.out - start) == counted.size);
    *sink.out = 0;
    return text;
}

void appendJsonString (std::string& text, const char* utf8)
{
    CountingSink counted;
    Writer<CountingSink> (counted, true).writeQuoted (juce::CharPointer_UTF8 (utf8));

    const auto start = text.size();
    text.resize (start + counted.size);
    BufferSink sink { text.data() + start };
    Writer<BufferSink> (sink, true).writeQuoted (juce::CharPointer_UTF8 (utf8));
}

void appendJsonOnOneLine (std::string& text, const juce::var& value)
{
    CountingSink counted;
    Writer<CountingSink> (counted, true).write (value, 0);

    const auto start = text.size();
    text.resize (start + counted.size);
    BufferSink sink { text.data() + start };
    Writer<BufferSink> (sink, true).write (value, 0);
    jassert ((size_t) (sink.out - (text.data() + start)) == counted.size);
}
} // namespace Pimbra
