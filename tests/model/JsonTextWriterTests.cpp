#include "model/JsonTextWriter.h"

#include <gtest/gtest.h>

namespace
{
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object.get());
}

TEST (JsonTextWriter, WritesTheFrameworksOwnOneLineText)
{
    const auto text = [] (const char* utf8) { return juce::var (juce::String::fromUTF8 (utf8)); };

    struct Case
    {
        const char* what;
        juce::var value;
    };

    const Case cases[] = {
        { "plain text", "Verse 1" },
        { "quotes, backslashes and named escapes", "a \"b\" \\ \t \r \n \a \b \f end" },
        { "other control characters and delete", text ("\x01\x1f\x7f") },
        { "two- and three-byte characters", text ("Caf\xc3\xa9 \xe3\x81\x82") },
        { "a four-byte character as a surrogate pair", text ("\xf0\x9f\xa5\x81") },
        { "an empty text", "" },
        { "numbers", juce::var (juce::Array<juce::var> { 0, -7, (juce::int64) 1 << 40, 0.5, -0.0, 1.0e300 }) },
        { "literals", juce::var (juce::Array<juce::var> { true, false, juce::var() }) },
        { "empty containers",
          juce::var (juce::Array<juce::var> { juce::var (juce::Array<juce::var>()), objectOf ({}) }) },
        { "nested members in their order",
          objectOf ({ { "z", 1 },
                      { "a", objectOf ({ { "rows", juce::var (juce::Array<juce::var> { "x...", "a..." }) } }) },
                      { "name", "v" } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string written = "prefix ";
        Pimbra::appendJsonOnOneLine (written, c.value);
        EXPECT_EQ (written, "prefix " + juce::JSON::toString (c.value, true, 15).toStdString());
    }
}
} // namespace
