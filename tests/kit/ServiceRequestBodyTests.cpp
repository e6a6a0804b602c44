#include "kit/services/ServiceRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST (ServiceRequestBody, AnAnswerBecomesTextOnlyWhenItIsWholeAndValid)
{
    struct Case
    {
        std::string bytes;
        bool complete;
        const char* text; // nullptr: no text
    };

    const Case cases[] = {
        { "{\"latest\":\"1.2.0\"}", true, "{\"latest\":\"1.2.0\"}" },
        { "\xef\xbb\xbf{}", true, "{}" }, // a UTF-8 byte-order mark is no part of the text
        { "{\"note\":\"caf\xc3\xa9\"}", true, "{\"note\":\"caf\xc3\xa9\"}" },
        { "{\"latest\":\"1.2.0\"}", false, nullptr }, // cut off at the size limit
        { std::string ("{}\0{\"latest\":\"9\"}", 17), true, nullptr }, // a zero byte would cut the text short
        { "{\"note\":\"\xc0\xaf\"}", true, nullptr }, // an overlong form
        { "{\"note\":\"\xed\xa0\x80\"}", true, nullptr }, // a UTF-16 surrogate
        { "{\"note\":\"\xc3", true, nullptr }, // a sequence cut short
    };

    for (const auto& [bytes, complete, text] : cases)
    {
        ambrel::ServiceRequest::Outcome outcome;
        outcome.body = juce::MemoryBlock (bytes.data(), bytes.size());
        outcome.bodyComplete = complete;

        EXPECT_EQ (outcome.getBodyText(), text != nullptr ? juce::String::fromUTF8 (text) : juce::String())
            << juce::String::toHexString (bytes.data(), (int) bytes.size());
    }
}
} // namespace
