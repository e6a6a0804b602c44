#include "model/SongChain.h"

#include "model/ChainJsonReading.h"
#include "model/JsonTextWriter.h"

namespace SongMode
{
juce::String SongChain::toJson() const
{
    auto* root = new juce::DynamicObject();
    juce::var rootVar (root);
    root->setProperty ("sequence", ChainJsonReading::writePatternSequence (sequence, true));
    return Pimbra::multiLineJsonText (rootVar);
}

bool SongChain::parseJson (const juce::String& text, juce::String& error)
{
    juce::var root;

    if (! ChainJsonReading::parseRootObject (text, root, error))
        return false;

    auto* array = root.getProperty ("sequence", {}).getArray();

    if (array == nullptr)
    {
        error = "Missing or invalid 'sequence' array.";
        return false;
    }

    std::vector<Pimbra::PatternData> read;

    if (! ChainJsonReading::readPatternSequence (*array,
                                                 "Sequence array must contain full pattern objects.",
                                                 read,
                                                 error))
        return false;

    sequence = std::move (read);
    return true;
}

void SongChain::clearRouting()
{
    for (auto& pattern : sequence)
        pattern.clearRouting();
}
} // namespace SongMode
