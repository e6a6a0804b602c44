#include "model/OutsideText.h"

#include <cstdint>
#include <cstring>

namespace Pimbra
{
namespace
{
    bool isContinuation (unsigned char byte) { return (byte & 0xc0) == 0x80; }

    /** Appends one code point (already known to be a Unicode scalar value) as UTF-8. */
    void appendUtf8 (juce::MemoryOutputStream& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out.writeByte ((char) c);
        }
        else if (c < 0x800)
        {
            out.writeByte ((char) (0xc0 | (c >> 6)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            out.writeByte ((char) (0xe0 | (c >> 12)));
            out.writeByte ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
        else
        {
            out.writeByte ((char) (0xf0 | (c >> 18)));
            out.writeByte ((char) (0x80 | ((c >> 12) & 0x3f)));
            out.writeByte ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
    }

    /** UTF-16 in the given byte order after its mark; surrogates must pair up, and no unit may be zero. */
    bool decodeUtf16 (const unsigned char* bytes, size_t numBytes, bool bigEndian, juce::String& text)
    {
        if (numBytes % 2 != 0)
            return false;

        const auto unitAt = [&] (size_t i) {
            return bigEndian ? (uint32_t) ((bytes[i] << 8) | bytes[i + 1])
                             : (uint32_t) ((bytes[i + 1] << 8) | bytes[i]);
        };

        juce::MemoryOutputStream out (numBytes + numBytes / 2 + 1);

        for (size_t i = 0; i < numBytes; i += 2)
        {
            auto c = unitAt (i);

            if (c == 0 || (c >= 0xdc00 && c <= 0xdfff))
                return false;

            if (c >= 0xd800 && c <= 0xdbff)
            {
                if (i + 3 >= numBytes)
                    return false;

                const auto low = unitAt (i + 2);

                if (low < 0xdc00 || low > 0xdfff)
                    return false;

                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }

            appendUtf8 (out, c);
        }

        const auto* utf8 = static_cast<const char*> (out.getData());
        text = juce::String (juce::CharPointer_UTF8 (utf8), juce::CharPointer_UTF8 (utf8 + out.getDataSize()));
        return true;
    }

    /** True when the eight bytes at p are ASCII and none is zero. */
    bool isPlainAsciiWord (const unsigned char* p)
    {
        constexpr uint64_t highBits = 0x8080808080808080ull;
        constexpr uint64_t lowBits = 0x0101010101010101ull;
        uint64_t word;
        std::memcpy (&word, p, sizeof (word));
        return (word & highBits) == 0 && ((word - lowBits) & ~word & highBits) == 0;
    }
} // namespace

bool isValidUtf8 (const char* bytes, size_t numBytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + numBytes;

    while (p < end)
    {
        // Outside text is mostly ASCII, and every byte of a state chunk and of each of its JSON payloads passes
        // through here: eight plain bytes are taken at once.
        if (end - p >= 8 && isPlainAsciiWord (p))
        {
            p += 8;
            continue;
        }

        const auto lead = *p;

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++p;
            continue;
        }

        int extra = 0;
        uint32_t c = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            c = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            c = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            c = lead & 0x07u;
        }
        else
        {
            return false; // a continuation byte, an overlong two-byte lead (0xc0, 0xc1) or beyond U+10FFFF
        }

        if (end - p <= extra)
            return false;

        for (int i = 1; i <= extra; ++i)
        {
            if (! isContinuation (p[i]))
                return false;

            c = (c << 6) | (p[i] & 0x3fu);
        }

        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);

        if (overlong || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            return false;

        p += extra + 1;
    }

    return true;
}

bool isValidUtf8 (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return isValidUtf8 (raw, std::strlen (raw));
}

bool decodeOutsideText (const void* data, size_t numBytes, juce::String& text, ByteOrderMarks marks)
{
    text = {};

    if (data == nullptr || numBytes == 0)
        return true;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (marks == ByteOrderMarks::honour)
    {
        if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        {
            bytes += 3;
            numBytes -= 3;
        }
        else if (numBytes >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        {
            return decodeUtf16 (bytes + 2, numBytes - 2, bytes[0] == 0xfe, text);
        }
    }

    const auto* chars = reinterpret_cast<const char*> (bytes);

    if (! isValidUtf8 (chars, numBytes))
        return false;

    // Made from the two ends, not with fromUTF8: that checks the text again, a second pass over megabytes,
    // where the framework keeps its assertions in release builds.
    if (numBytes > 0)
        text = juce::String (juce::CharPointer_UTF8 (chars), juce::CharPointer_UTF8 (chars + numBytes));

    return true;
}

bool decodeOutsideText (const juce::MemoryBlock& bytes, juce::String& text, ByteOrderMarks marks)
{
    return decodeOutsideText (bytes.getData(), bytes.getSize(), text, marks);
}
} // namespace Pimbra
