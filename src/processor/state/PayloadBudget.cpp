#include "processor/state/PayloadBudget.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace HostStateDocument
{
namespace
{
    /** Written bytes of each ASCII character, as the framework's XML writer escapes it in an attribute. */
    constexpr std::array<unsigned char, 128> asciiWrittenBytes = []
    {
        std::array<unsigned char, 128> bytes {};

        for (int c = 0; c < 128; ++c)
        {
            const bool keptAsIs =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\").find ((char) c) != std::string_view::npos;

            if (keptAsIs)
                bytes[(size_t) c] = 1;
            else if (c == '&')
                bytes[(size_t) c] = 5; // &amp;
            else if (c == '"')
                bytes[(size_t) c] = 6; // &quot;
            else if (c == '<' || c == '>')
                bytes[(size_t) c] = 4; // &lt; &gt;
            else
                bytes[(size_t) c] = (unsigned char) (c < 10 ? 4 : (c < 100 ? 5 : 6)); // &#n;
        }

        return bytes;
    }();

    size_t numericEntityBytes (uint32_t codePoint)
    {
        size_t digits = 1;

        for (auto n = codePoint; n >= 10; n /= 10)
            ++digits;

        return digits + 3; // "&#" and ";"
    }
} // namespace

size_t writtenXmlAttributeBytes (const juce::String& text, size_t limit)
{
    // The text is valid UTF-8 (a juce::String holds nothing else), so each lead byte starts one character.
    const auto* utf8 = text.toRawUTF8();
    return writtenXmlAttributeBytes (utf8, std::strlen (utf8), limit);
}

size_t writtenXmlAttributeBytes (const char* utf8, size_t numBytes, size_t limit)
{
    const auto* p = reinterpret_cast<const unsigned char*> (utf8);
    const auto* const end = p + numBytes;
    size_t written = 0;

    for (; p < end && written <= limit; ++p)
    {
        // A payload is megabytes of mostly ASCII: eight such bytes are counted at once, each by its own
        // written size, before the limit is looked at again (eight bytes write at most 48).
        if (std::uint64_t word;
            end - p >= 8 && written + 48 <= limit && (std::memcpy (&word, p, 8), (word & 0x8080808080808080ull) == 0))
        {
            for (int i = 0; i < 8; ++i)
                written += asciiWrittenBytes[p[i]];

            p += 7;
            continue;
        }

        const auto byte = *p;

        if (byte < 0x80)
        {
            written += asciiWrittenBytes[byte];
        }
        else if (byte >= 0xc0)
        {
            const auto continuation = byte >= 0xf0 ? 3 : (byte >= 0xe0 ? 2 : 1);
            uint32_t codePoint = byte & (0x3fu >> continuation);

            for (int i = 1; i <= continuation && (p[i] & 0xc0) == 0x80; ++i)
                codePoint = (codePoint << 6) | (p[i] & 0x3fu);

            written += numericEntityBytes (codePoint);
        }
    }

    return written;
}

std::optional<Pimbra::JsonTextUsage> PayloadBudget::measure (const juce::String& payload)
{
    const auto* utf8 = payload.toRawUTF8();
    return measure (utf8, std::strlen (utf8));
}

std::optional<Pimbra::JsonTextUsage> PayloadBudget::measure (const char* utf8, size_t numBytes)
{
    auto usage = Pimbra::measureJsonText (utf8, numBytes);

    if (usage.has_value())
        usage->bytes = writtenXmlAttributeBytes (utf8, numBytes);

    return usage;
}

bool PayloadBudget::fits (const Pimbra::JsonTextUsage& usage) const
{
    return usage.bytes <= maxPayloadBytes - juce::jmin (used.bytes, maxPayloadBytes)
           && usage.values <= maxPayloadValues - juce::jmin (used.values, maxPayloadValues);
}

bool PayloadBudget::take (const juce::String& payload)
{
    if (! isWithinBudget())
        return false;

    // Each character is written as at least one byte, so the text's own size comes first and costs one pass
    // of strlen: a text too large is never walked.
    const auto bytesLeft = maxPayloadBytes - used.bytes;

    if (std::strlen (payload.toRawUTF8()) > bytesLeft)
        return false;

    const auto written = writtenXmlAttributeBytes (payload, bytesLeft);

    if (written > bytesLeft)
        return false;

    auto usage = Pimbra::measureJsonText (payload, maxPayloadValues - used.values);

    if (! usage.has_value())
        return false;

    usage->bytes = written;

    if (! fits (*usage))
        return false;

    add (*usage);
    return true;
}

void PayloadBudget::add (const Pimbra::JsonTextUsage& usage)
{
    used.bytes += usage.bytes;
    used.values += usage.values;
}

bool PayloadBudget::isWithinBudget() const noexcept
{
    return used.bytes <= maxPayloadBytes && used.values <= maxPayloadValues;
}
} // namespace HostStateDocument
