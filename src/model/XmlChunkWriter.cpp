#include "model/XmlChunkWriter.h"

#include <array>
#include <cstring>
#include <string_view>

namespace Pimbra
{
namespace
{
    /** The characters the framework's writer copies as they are; every other one becomes an entity. */
    constexpr auto plainCharacters = []
    {
        std::array<bool, 256> plain {};

        for (int c = 0; c < 128; ++c)
            plain[(size_t) c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        for (const auto c : std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\"))
            plain[(unsigned char) c] = true;

        return plain;
    }();

    /** The UTF-8 bytes of a text, found as a C string's are: the framework's count walks it character by
        character, which for a payload of megabytes takes longer than writing it. */
    size_t bytesOf (const juce::String& text) { return std::strlen (text.toRawUTF8()); }

    /** As the framework escapes a value: line ends as entities in attributes only, every character outside the
        plain set as its number. Hands the pieces to out.add (text, length) and out.addNumericEntity (code), so
        that one walk both sizes the chunk and writes it. */
    template <typename Out>
    void escapeInto (Out& out, const juce::String& text, bool inAttribute)
    {
        const auto* start = text.toRawUTF8();
        const auto* end = start + bytesOf (text);
        auto* p = start;

        while (p < end)
        {
            const auto* run = p;

            while (p < end && plainCharacters[(unsigned char) *p])
                ++p;

            out.add (run, (size_t) (p - run));

            if (p == end)
                break;

            juce::CharPointer_UTF8 character (p);
            const auto code = (juce::uint32) character.getAndAdvance();
            p = character.getAddress();

            switch (code)
            {
                case '&':
                    out.add ("&amp;", 5);
                    break;
                case '"':
                    out.add ("&quot;", 6);
                    break;
                case '>':
                    out.add ("&gt;", 4);
                    break;
                case '<':
                    out.add ("&lt;", 4);
                    break;
                case '\n':
                case '\r':
                    if (! inAttribute)
                    {
                        const auto lineEnd = (char) code;
                        out.add (&lineEnd, 1);
                        break;
                    }
                    [[fallthrough]];
                default:
                    out.addNumericEntity (code);
                    break;
            }
        }
    }

    /** Counts what escapeInto writes. */
    struct ByteCount
    {
        void add (const char*, size_t length) { bytes += length; }

        void addNumericEntity (juce::uint32 code)
        {
            bytes += 3; // "&#" and ";"

            do
                ++bytes;
            while ((code /= 10) != 0);
        }

        size_t bytes = 0;
    };

    /** The chunk's bytes, written straight into the block that is handed back. */
    class ChunkText
    {
    public:
        explicit ChunkText (size_t expectedBytes) : bytes (expectedBytes) {}

        void add (const char* text, size_t length)
        {
            if (used + length > bytes.getSize())
                bytes.setSize (juce::jmax (used + length, bytes.getSize() * 2));

            std::memcpy (static_cast<char*> (bytes.getData()) + used, text, length);
            used += length;
        }

        void add (const char* text) { add (text, std::strlen (text)); }
        void add (char c) { add (&c, 1); }
        void add (const juce::String& text) { add (text.toRawUTF8(), bytesOf (text)); }
        void addEscaped (const juce::String& text, bool inAttribute) { escapeInto (*this, text, inAttribute); }

        void addNumericEntity (juce::uint32 code)
        {
            add ("&#", 2);
            add (std::to_string ((int) code).c_str());
            add (';');
        }

        juce::MemoryBlock bytes;
        size_t used = 0;
    };

    size_t escapedBytesOf (const juce::String& text, bool inAttribute)
    {
        ByteCount count;
        escapeInto (count, text, inAttribute);
        return count.bytes;
    }

    /** The bytes the element takes as written, exactly: a song's payloads are megabytes whose line ends and
        quotes grow several times when escaped, and a block that grew as it was written would be copied and
        touched anew each time it doubled. */
    size_t expectedBytesOf (const juce::XmlElement& element)
    {
        if (element.isTextElement())
            return escapedBytesOf (element.getText(), false);

        auto bytes = bytesOf (element.getTagName()) * 2 + 5; // "<" and "/>", or ">" and "</" ">"

        for (int i = 0; i < element.getNumAttributes(); ++i)
            bytes += bytesOf (element.getAttributeName (i)) + escapedBytesOf (element.getAttributeValue (i), true) + 4;

        for (const auto* child : element.getChildIterator())
            bytes += expectedBytesOf (*child);

        return bytes;
    }

    void writeElement (ChunkText& out, const juce::XmlElement& element)
    {
        if (element.isTextElement())
        {
            out.addEscaped (element.getText(), false);
            return;
        }

        out.add ('<');
        out.add (element.getTagName());

        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            out.add (' ');
            out.add (element.getAttributeName (i));
            out.add ("=\"", 2);
            out.addEscaped (element.getAttributeValue (i), true);
            out.add ('"');
        }

        if (element.getFirstChildElement() == nullptr)
        {
            out.add ("/>", 2);
            return;
        }

        out.add ('>');

        for (const auto* child : element.getChildIterator())
            writeElement (out, *child);

        out.add ("</", 2);
        out.add (element.getTagName());
        out.add ('>');
    }
} // namespace

juce::MemoryBlock xmlChunkOf (const juce::XmlElement& document)
{
    static constexpr char header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    constexpr juce::uint32 magicXmlNumber = 0x21324356; // the framework's mark of an XML chunk

    ChunkText text (expectedBytesOf (document) + sizeof (header) + 9);
    text.add ("\0\0\0\0\0\0\0\0", 8); // room for the mark and the length
    text.add (header, sizeof (header) - 1);
    writeElement (text, document);
    text.add ('\0');

    const auto mark = juce::ByteOrder::swapIfBigEndian (magicXmlNumber);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (text.used - 9));
    std::memcpy (text.bytes.getData(), &mark, 4);
    std::memcpy (static_cast<char*> (text.bytes.getData()) + 4, &length, 4);
    text.bytes.setSize (text.used);
    return std::move (text.bytes);
}
} // namespace Pimbra
