#include "model/JsonGuard.h"

namespace Pimbra
{
bool isWithinJsonLimits (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maxJsonTextBytes)
        return false;

    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c == '"')
        {
            inString = true;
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
