#include "kit/bridge/McpCanonicalJson.h"

#include "model/JsonHelpers.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>

namespace ambrel
{

namespace
{
    // The framework's parser nests no deeper than the guard allows, but a project handed over by a callback
    // is not parsed text: a bound keeps a pathological value from exhausting the stack.
    constexpr int maxCanonicalDepth = 256;

    juce::Result canonicalise (const juce::var& value, juce::var& canonical, int depth)
    {
        if (depth > maxCanonicalDepth)
            return juce::Result::fail ("Project is nested too deeply");

        if (value.isUndefined() || value.isMethod() || value.isBinaryData())
            return juce::Result::fail ("Project contains a non-JSON value");

        if (value.isDouble() && ! std::isfinite ((double) value))
            return juce::Result::fail ("Project contains a non-finite number");

        if (const auto* array = value.getArray())
        {
            juce::Array<juce::var> copy;
            copy.ensureStorageAllocated (array->size());

            for (const auto& element : *array)
            {
                juce::var canonicalElement;

                if (auto result = canonicalise (element, canonicalElement, depth + 1); result.failed())
                    return result;

                copy.add (canonicalElement);
            }

            canonical = juce::var (copy);
            return juce::Result::ok();
        }

        if (! value.isObject())
        {
            canonical = value;
            return juce::Result::ok();
        }

        auto* source = value.getDynamicObject();

        if (source == nullptr)
            return juce::Result::fail ("Project contains an unsupported object");

        const auto& properties = source->getProperties();
        std::vector<juce::Identifier> names;
        names.reserve ((size_t) properties.size());

        for (const auto& property : properties)
            names.push_back (property.name);

        std::sort (names.begin(),
                   names.end(),
                   [] (const juce::Identifier& a, const juce::Identifier& b)
                   { return a.toString().compare (b.toString()) < 0; });

        juce::DynamicObject::Ptr copy (new juce::DynamicObject());

        for (const auto& name : names)
        {
            juce::var canonicalValue;

            if (auto result = canonicalise (properties[name], canonicalValue, depth + 1); result.failed())
                return result;

            copy->setProperty (name, canonicalValue);
        }

        canonical = juce::var (copy.get());
        return juce::Result::ok();
    }
} // namespace

juce::Result canonicaliseJson (const juce::var& value, juce::var& canonical)
{
    canonical = juce::var();
    juce::var result;

    if (auto outcome = canonicalise (value, result, 0); outcome.failed())
        return outcome;

    canonical = result;
    return juce::Result::ok();
}

juce::String makeMcpJsonText (const juce::var& value) { return juce::JSON::toString (value, false, 15); }

juce::String makeContentRevision (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return juce::SHA256 (utf8.getAddress(), text.getNumBytesAsUTF8()).toHexString().toLowerCase();
}

juce::Result makeMcpSnapshot (const juce::var& project,
                              const juce::String& notObjectMessage,
                              const juce::String& tooLargeMessage,
                              McpSnapshot& snapshot)
{
    if (! Pimbra::isJsonObject (project))
        return juce::Result::fail (notObjectMessage);

    McpSnapshot made;

    if (auto result = canonicaliseJson (project, made.project); result.failed())
        return result;

    made.json = makeMcpJsonText (made.project);

    if (made.json.getNumBytesAsUTF8() > maxMcpProjectTextBytes)
        return juce::Result::fail (tooLargeMessage);

    made.contentRevision = makeContentRevision (made.json);
    snapshot = made;
    return juce::Result::ok();
}

} // namespace ambrel
