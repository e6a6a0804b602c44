/*
 * Converts a chain to and from JSON, handing the pattern list to ChainJsonReading's writer and
 * reader, and clears routing across the chain. parseJson fills a local list and assigns it to
 * sequence only after every check passes.
 */
#include "model/SongChain.h"

#include "model/ChainJsonReading.h"
#include "model/JsonTextWriter.h"

namespace SongMode
{
juce::String SongChain::toJson() const
{
    std::string text;
    Pimbra::JsonTextBuilder json (text, false);
    json.beginObject();
    json.name ("sequence");
    // True writes each pattern with its note layers.
    ChainJsonReading::writePatternSequence (json, sequence, true);
    json.endObject();
    return Pimbra::toJuceText (text);
}

bool SongChain::parseJson (const juce::String& text, juce::String& error)
{
    juce::var root;

    if (! ChainJsonReading::parseRootObject (text, root, error))
        return false;

    // A missing property gives a void var, whose getArray is null, so one test covers both an
    // absent and a non-array "sequence".
    auto* array = root.getProperty ("sequence", {}).getArray();

    if (array == nullptr)
    {
        error = "Missing or invalid 'sequence' array.";
        return false;
    }

    // Read into a local list so that a failure midway leaves sequence as it was; the move below
    // commits only on success.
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
