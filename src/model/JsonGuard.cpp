#include "model/JsonGuard.h"

namespace Pimbra
{
bool isWithinJsonLimits (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maxJsonTextBytes)
        return false;

    int depth = 0;
    juce::juce_wchar openQuote = 0; // 0 outside a string
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (openQuote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == openQuote)
                openQuote = 0;

            continue;
        }

        // The framework's parser also takes single-quoted string values, and a double quote inside
        // one must not hide the brackets that follow it from this count.
        if (c == '"' || c == '\'')
        {
            openQuote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNestingDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            if (depth > 0)
                --depth;
        }
    }

    return true;
}

juce::Result parseGuardedJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    // The framework's parser recurses once per level, so deep text must never reach it.
    if (! isWithinJsonLimits (text))
        return juce::Result::fail ("JSON text is too large or too deeply nested");

    juce::var parsed;
    const auto parseResult = juce::JSON::parse (text, parsed);

    if (parseResult.failed())
        return parseResult;

    if (parsed.isVoid())
        return juce::Result::fail ("JSON text holds no value");

    result = parsed;
    return juce::Result::ok();
}

juce::var parseGuardedJson (const juce::String& text)
{
    juce::var result;
    parseGuardedJson (text, result);
    return result;
}
} // namespace Pimbra
