#include "model/FactoryPatterns.h"

#include "PimbraBinaryData.h"

namespace Pimbra
{
juce::String getFactoryPatternsText()
{
    return juce::String::fromUTF8 (PimbraBinaryData::factory_patterns_json,
                                   PimbraBinaryData::factory_patterns_jsonSize);
}

std::vector<PatternData> loadFactoryPatterns()
{
    // The text ships inside the module, so it is trusted and parsed without the outside-input guard.
    const auto json = juce::JSON::parse (getFactoryPatternsText());
    std::vector<PatternData> patterns;

    if (const auto* elements = json.getArray())
    {
        patterns.reserve ((size_t) elements->size());

        for (const auto& element : *elements)
            patterns.push_back (PatternData::fromJson (element));
    }

    return patterns;
}

std::shared_ptr<const std::vector<PatternData>> getSharedFactoryPatterns()
{
    // A function-local static is made once, thread-safely; it lives until the module is unloaded.
    static const auto shared = std::make_shared<const std::vector<PatternData>> (loadFactoryPatterns());
    return shared;
}
} // namespace Pimbra
