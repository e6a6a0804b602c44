/*
 * Checks that characters beyond the Basic Multilingual Plane survive every path through the model.
 * An escaped surrogate pair reads as one character, while an unpaired half is refused by the guard
 * and the size measure alike. Accepted text is written by each of the plug-in's JSON writers as
 * the framework's writer would write it, and reads back byte for byte. Further tests carry
 * four-byte characters through pattern records at the 256-byte name limit, songs, the user pattern
 * file and XML character references.
 */
#include "model/JsonGuard.h"
#include "model/JsonTextWriter.h"
#include "model/JsonTreeReader.h"
#include "model/OutsideText.h"
#include "model/PatternData.h"
#include "model/PlainXml.h"
#include "model/SectionedProject.h"
#include "model/UserPatternFile.h"
#include "support/TemporaryUserFolders.h"
#include "support/UncheckedText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
const std::string drum = "\xf0\x9f\xa5\x81"; // U+1F941, four bytes of UTF-8
const std::string note = "\xf0\x9f\x8e\xb5"; // U+1F3B5

// Concatenates times copies; repeated (drum, 64) is 64 × 4 = 256 bytes, the name limit used below.
std::string repeated (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

std::string bytesOf (const juce::String& text) { return text.toStdString(); }

/** A JSON text as it comes from outside, and the one string it holds once read (nothing when it is refused). */
struct TextCase
{
    const char* name;
    std::string json;
    // Empty marks a case that must be refused; otherwise it holds the exact UTF-8 bytes the single
    // array element must read as.
    std::optional<std::string> read;
};

// Accepted cases include capital hex digits, single quotes, and the same characters escaped and
// raw side by side, all reading to identical bytes. The 64-emoji cases sit at 256 bytes in either
// form. Refused cases put a high half before anything but an escaped low half, or leave a low half
// alone or first.
std::vector<TextCase> textCases()
{
    const auto escapedDrum = std::string (R"(\ud83e\udd41)");

    return {
        { "escaped pair", R"(["\ud83e\udd41 Drum"])", drum + " Drum" },
        { "escaped pair in capitals", R"(["\uD83E\uDD41"])", drum },
        { "raw character", "[\"" + drum + " Drum\"]", drum + " Drum" },
        { "both forms side by side", "[\"a" + escapedDrum + drum + "b\"]", "a" + drum + drum + "b" },
        { "mixed with the multilingual plane",
          "[\"caf\\u00e9 \\u4e2d \\ud83c\\udfb5 \xc3\xa9 \xe4\xb8\xad " + note + "\"]",
          "caf\xc3\xa9 \xe4\xb8\xad " + note + " \xc3\xa9 \xe4\xb8\xad " + note },
        { "the 256-byte name limit in raw emoji", "[\"" + repeated (drum, 64) + "\"]", repeated (drum, 64) },
        { "the 256-byte name limit in escaped emoji", "[\"" + repeated (escapedDrum, 64) + "\"]", repeated (drum, 64) },
        { "single-quoted", R"(['\ud83e\udd41'])", drum },
        // Refused: half of a pair is no character, escaped or raw.
        { "pair split: escaped high half, raw character", "[\"\\ud83e" + drum + "\"]", std::nullopt },
        { "pair split: escaped high half, raw low half", "[\"\\ud83e\xed\xb6\x81\"]", std::nullopt },
        { "lone high half", R"(["\ud83e"])", std::nullopt },
        { "lone high half before an escaped line feed", R"(["\ud83e\n"])", std::nullopt },
        { "lone low half", R"(["x\udd41x"])", std::nullopt },
        { "reversed pair", R"(["\udd41\ud83e"])", std::nullopt },
        { "high half before a plain escape", R"(["\ud83e\u0041"])", std::nullopt },
        { "two high halves", R"(["\ud83e\ud83e\udd41"])", std::nullopt },
        { "lone half in a member name", R"([{"\ud800": 1}])", std::nullopt },
        { "lone half in single quotes", R"(['\udfff'])", std::nullopt },
    };
}
} // namespace

TEST (UnicodeText, ThePairedEscapeIsOneCharacterAndAHalfIsRefused)
{
    for (const auto& c : textCases())
    {
        const auto text = uncheckedText (c.json);
        juce::var parsed;
        const auto result = Pimbra::parseGuardedJson (text, parsed);

        // A refused text must fail every check at once: outside the limits, unmeasurable, a failed
        // parse and no value left behind.
        if (! c.read.has_value())
        {
            EXPECT_FALSE (Pimbra::isWithinJsonLimits (text)) << c.name;
            EXPECT_TRUE (Pimbra::measureJsonText (text) == std::nullopt) << c.name;
            EXPECT_TRUE (result.failed()) << c.name;
            EXPECT_TRUE (parsed.isVoid()) << c.name;

            // Where the text is valid UTF-8, the reason names the half; the reader on its own refuses it too.
            if (Pimbra::isValidUtf8 (text))
            {
                EXPECT_TRUE (result.getErrorMessage().contains ("surrogate"))
                    << c.name << ": " << result.getErrorMessage();
                juce::var read;
                const auto readResult = Pimbra::readJsonTree (text, read);
                EXPECT_TRUE (readResult.getErrorMessage().endsWith ("Unpaired surrogate in unicode escape sequence"))
                    << c.name << ": " << readResult.getErrorMessage();
                EXPECT_TRUE (read.isVoid()) << c.name;
            }

            continue;
        }

        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        // Each accepted case is a one-element array whose string must match the expected bytes and
        // be valid UTF-8.
        ASSERT_TRUE (parsed.isArray() && parsed.size() == 1) << c.name;
        const auto value = parsed[0].toString();
        EXPECT_EQ (bytesOf (value), *c.read) << c.name;
        EXPECT_TRUE (Pimbra::isValidUtf8 (value)) << c.name;

        // Every writer writes the framework's own text for it, and that text reads back byte for byte.
        std::string built;
        // The bare string from appendJsonString is later wrapped in brackets. The one-line and
        // multi-line texts must equal juce::JSON::toString with all-on-one-line set or not and 15
        // decimal places.
        Pimbra::appendJsonString (built, value.toRawUTF8());
        std::string oneLine;
        Pimbra::appendJsonOnOneLine (oneLine, parsed);
        EXPECT_EQ (oneLine, bytesOf (juce::JSON::toString (parsed, true, 15))) << c.name;
        const auto multiLine = Pimbra::multiLineJsonText (parsed);
        EXPECT_EQ (bytesOf (multiLine), bytesOf (juce::JSON::toString (parsed, false, 15))) << c.name;

        // Each writing goes back through the guarded reader, so the escape form the writers choose
        // must itself pass the surrogate checks.
        for (const auto& written : { "[" + built + "]", oneLine, bytesOf (multiLine) })
        {
            juce::var reread;
            ASSERT_TRUE (Pimbra::parseGuardedJson (uncheckedText (written), reread).wasOk())
                << c.name << ": " << written;
            EXPECT_EQ (bytesOf (reread[0].toString()), *c.read) << c.name << ": " << written;
        }
    }
}

TEST (UnicodeText, RecordsKeepNamesBeyondTheMultilingualPlane)
{
    const auto longest = repeated (drum, 64); // exactly the 256-byte limit
    const auto name = drum + " Drum " + note;

    Pimbra::PatternData pattern;
    pattern.name = longest;
    pattern.section = name;
    pattern.tags = { name };
    pattern.instruments[0] = "x...x...x...x...";

    // The pattern is written through a JsonTextBuilder into a std::string and converted to
    // framework text before fromJsonText reads it back. The result is compared field by field,
    // then as a whole record.
    const auto text = Pimbra::toJuceText (
        [&]
        {
            std::string written;
            Pimbra::JsonTextBuilder builder (written, true);
            pattern.writeJson (builder, true);
            return written;
        }());
    const auto reread = Pimbra::PatternData::fromJsonText (text);
    EXPECT_EQ (reread.name, longest);
    EXPECT_EQ (reread.section, name);
    EXPECT_EQ (reread.tags, pattern.tags);
    EXPECT_EQ (reread, pattern);

    // One more emoji is cut at the limit between whole characters.
    pattern.name = repeated (drum, 65);
    // 65 emoji make 260 bytes; the reader cuts back to 256, which falls right after the 64th
    // four-byte character.
    EXPECT_EQ (Pimbra::PatternData::fromJsonText (Pimbra::multiLineJsonText (pattern.toJson (true))).name, longest);

    // A song names its sections and patterns so too.
    SongMode::SectionedProject project;
    project.sections.resize (1);
    project.sections[0].name = juce::String::fromUTF8 (name.c_str());
    pattern.name = longest;
    project.sections[0].sequence = { pattern };
    const auto songText = project.toJson (true);
    SongMode::SectionedProject song;
    juce::String error;
    ASSERT_TRUE (song.parseJson (songText, error)) << error;
    EXPECT_EQ (bytesOf (song.sections[0].name), name);
    ASSERT_EQ (song.sections[0].sequence.size(), 1u);
    EXPECT_EQ (song.sections[0].sequence[0].name, longest);
    // Writing the reread song gives the same text, so a song with such names is a fixed point of
    // write and read.
    EXPECT_EQ (song.toJson (true), songText);
}

TEST (UnicodeText, TheUserPatternFileKeepsEveryCharacter)
{
    TemporaryUserFolders userFolders;
    std::vector<Pimbra::PatternData> patterns (2);
    patterns[0].name = repeated (drum, 64);
    patterns[0].section = "User";
    patterns[1].name = drum + " Drum \xc3\xa9";
    patterns[1].section = note;

    // Saving, reading and saving again must leave the file byte-for-byte unchanged, which also
    // shows the 256-byte name was read whole.
    ASSERT_TRUE (Pimbra::UserPatternFile::save (patterns));
    const auto firstBytes = Pimbra::UserPatternFile::getFile().loadFileAsString();
    std::vector<Pimbra::PatternData> read;
    ASSERT_TRUE (Pimbra::UserPatternFile::read (read).wasOk());
    ASSERT_EQ (read.size(), 2u);
    EXPECT_EQ (read[0].name, patterns[0].name);
    EXPECT_EQ (read[1].name, patterns[1].name);
    EXPECT_EQ (read[1].section, patterns[1].section);

    ASSERT_TRUE (Pimbra::UserPatternFile::save (read));
    EXPECT_EQ (Pimbra::UserPatternFile::getFile().loadFileAsString(), firstBytes);
}

TEST (UnicodeText, XmlCharacterReferencesBeyondTheMultilingualPlaneReadAsOneCharacter)
{
    // &#129345; and &#x1F941; are the decimal and hex references to U+1F941, and each must read as
    // the one four-byte character.
    const auto read = Pimbra::readPlainXml (R"(<a v="&#129345; &#x1F941;" w="x"/>)");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (bytesOf (read->getStringAttribute ("v")), drum + " " + drum);

    // What the framework's writer makes of such text reads back the same.
    juce::XmlElement element ("a");
    // 64 emoji plus a two-byte and a four-byte character are set as an attribute and written by
    // the framework's XmlElement. readPlainXml must read them back to the same bytes.
    const auto text = juce::String::fromUTF8 ((repeated (drum, 64) + " \xc3\xa9 " + note).c_str());
    element.setAttribute ("v", text);
    const auto written = element.toString();
    EXPECT_FALSE (written.contains ("&#55358;"));
    const auto reread = Pimbra::readPlainXml (written);
    ASSERT_TRUE (reread.has_value());
    EXPECT_EQ (bytesOf (reread->getStringAttribute ("v")), bytesOf (text));
}
