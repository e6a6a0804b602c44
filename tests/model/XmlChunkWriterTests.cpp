#include "model/XmlChunkWriter.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::MemoryBlock frameworksChunkOf (const juce::XmlElement& document)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (document, chunk);
    return chunk;
}

juce::String everyAsciiCharacter()
{
    juce::String text;

    for (juce::juce_wchar c = 1; c < 128; ++c)
        text += juce::String::charToString (c);

    return text;
}
} // namespace

// Saved states are compared byte for byte (a host marks a song changed when they differ) and the payload budget
// counts the escapes the framework writes, so the chunk must be the framework's to the byte, whatever the text.
TEST (XmlChunkWriter, WritesTheFrameworksChunkByteForByte)
{
    const std::pair<const char*, juce::String> values[] = {
        { "empty", {} },
        { "every ASCII character", everyAsciiCharacter() },
        { "JSON with quotes and line ends", "{\r\n  \"name\": \"A & B <x>\",\r\n\t\"n\": 1\r\n}" },
        { "two-byte characters", juce::String::fromUTF8 ("caf\xc3\xa9 \xc3\xa9\xc3\xa9") },
        { "three-byte characters", juce::String::fromUTF8 ("\xe2\x82\xac \xef\xbf\xbd") },
        { "characters beyond U+FFFF", juce::String::fromUTF8 ("\xf0\x9f\xa5\x81 Drum \xf4\x8f\xbf\xbf") },
        { "a long payload", juce::String::repeatedString ("{\"instruments\": {\"BD\": \"x..9\"}}, ", 20000) },
    };

    for (const auto& [name, value] : values)
    {
        juce::XmlElement root ("PimbraState");
        root.setAttribute ("selectedSection", value);
        root.setAttribute ("octaveOffset", -2);
        root.createNewChildElement ("Empty");
        auto* child = root.createNewChildElement ("SectionedProject");
        child->setAttribute ("jsonPayload", value);
        child->createNewChildElement ("Nested")->setAttribute ("id", 3);
        child->addTextElement (value);
        auto* text = root.createNewChildElement ("Text");
        text->addTextElement (value);

        const auto expected = frameworksChunkOf (root);
        const auto written = Pimbra::xmlChunkOf (root);
        EXPECT_EQ (written.getSize(), expected.getSize()) << name;
        EXPECT_TRUE (written == expected) << name;
    }
}
