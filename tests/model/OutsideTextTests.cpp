/*
 * Tests decoding of raw outside bytes into text. Valid UTF-8 passes through, and byte order marks
 * are removed or followed when honoured. Any malformed sequence fails and leaves an empty string.
 * A second test checks that the UTF-8 check also catches strings built from bytes without any
 * check.
 */
#include "model/OutsideText.h"
#include "support/UncheckedText.h"

#include <gtest/gtest.h>

namespace
{
using Pimbra::ByteOrderMarks;

// One row of the decode table: the input bytes, how marks are treated, and whether decoding must
// succeed.
struct DecodeCase
{
    const char* name;
    std::string bytes;
    ByteOrderMarks marks;
    bool valid;
    const char* text; // UTF-8 of the expected text when valid
};

TEST (OutsideText, DecodesOnlyValidTextAndHonoursByteOrderMarks)
{
    // Cases holding zero bytes give an explicit length, since a plain literal would stop at the
    // first zero. With keep, a mark is just bytes that must themselves be valid UTF-8, so a UTF-16
    // mark fails. With honour, a UTF-16 mark switches decoding, and there an odd length, an
    // unpaired surrogate or a zero unit fails.
    const std::vector<DecodeCase> table {
        { "empty", "", ByteOrderMarks::honour, true, "" },
        { "ascii", "{\"a\": 1}", ByteOrderMarks::honour, true, "{\"a\": 1}" },
        { "two, three and four bytes",
          "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5",
          ByteOrderMarks::honour,
          true,
          "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
        { "only a UTF-8 mark", "\xef\xbb\xbf", ByteOrderMarks::honour, true, "" },
        { "UTF-8 mark removed", "\xef\xbb\xbf[1]", ByteOrderMarks::honour, true, "[1]" },
        { "UTF-8 mark kept", "\xef\xbb\xbf[1]", ByteOrderMarks::keep, true, "\xef\xbb\xbf[1]" },
        { "only a UTF-16 mark", "\xff\xfe", ByteOrderMarks::honour, true, "" },
        { "UTF-16 little-endian", std::string ("\xff\xfe[\0\xe9\0]\0", 8), ByteOrderMarks::honour, true, "[\xc3\xa9]" },
        { "UTF-16 big-endian pair",
          std::string ("\xfe\xff\xd8\x3c\xdf\xb5", 6),
          ByteOrderMarks::honour,
          true,
          "\xf0\x9f\x8e\xb5" },
        { "UTF-16 odd length", std::string ("\xff\xfe[\0]", 5), ByteOrderMarks::honour, false, "" },
        { "UTF-16 lone high surrogate", std::string ("\xff\xfe\x3c\xd8[\0", 6), ByteOrderMarks::honour, false, "" },
        { "UTF-16 lone low surrogate", std::string ("\xff\xfe\xb5\xdf", 4), ByteOrderMarks::honour, false, "" },
        { "UTF-16 zero", std::string ("\xff\xfe\0\0", 4), ByteOrderMarks::honour, false, "" },
        { "UTF-16 mark kept is invalid UTF-8", "\xff\xfe[\0", ByteOrderMarks::keep, false, "" },
        { "0xFF", "<a>\xff</a>", ByteOrderMarks::honour, false, "" },
        { "lone lead at the end", "[\"a\"]\xc0", ByteOrderMarks::honour, false, "" },
        { "truncated three-byte", "\xe2\x82", ByteOrderMarks::honour, false, "" },
        { "stray continuation", "a\x80", ByteOrderMarks::honour, false, "" },
        { "overlong slash", "\xc0\xaf", ByteOrderMarks::honour, false, "" },
        { "overlong three-byte", "\xe0\x80\xaf", ByteOrderMarks::honour, false, "" },
        { "overlong four-byte", "\xf0\x80\x80\xaf", ByteOrderMarks::honour, false, "" },
        { "surrogate", "\xed\xa0\x80", ByteOrderMarks::honour, false, "" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", ByteOrderMarks::honour, false, "" },
        { "five-byte lead", "\xf8\x88\x80\x80\x80", ByteOrderMarks::honour, false, "" },
        { "zero byte", std::string ("[1]\0[2]", 7), ByteOrderMarks::honour, false, "" },
        { "largest code point", "\xf4\x8f\xbf\xbf", ByteOrderMarks::honour, true, "\xf4\x8f\xbf\xbf" },
    };

    for (const auto& c : table)
    {
        // Seeded with other text so a failed decode is seen to clear the output rather than leave
        // it as it was.
        juce::String text = "untouched";
        EXPECT_EQ (Pimbra::decodeOutsideText (c.bytes.data(), c.bytes.size(), text, c.marks), c.valid) << c.name;
        // Valid cases compare against the expected bytes read as UTF-8; invalid ones must leave an
        // empty string.
        EXPECT_EQ (text, c.valid ? juce::String::fromUTF8 (c.text) : juce::String()) << c.name;
    }
}

TEST (OutsideText, StringsBuiltFromUncheckedBytesAreCaught)
{
    // The framework copies bytes into a string without checking them; the guards check the string itself.
    const auto unchecked = uncheckedText ("[\"\xff\"]", 5);
    // The explicit length keeps all five bytes, including the one that is not valid UTF-8.
    EXPECT_FALSE (Pimbra::isValidUtf8 (unchecked));
    EXPECT_TRUE (Pimbra::isValidUtf8 (juce::String::fromUTF8 ("caf\xc3\xa9")));
}
} // namespace
