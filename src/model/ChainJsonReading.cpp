/*
 * Holds steps shared by the chain and project JSON code: parseRootObject turns outside text into a
 * root property object through the guarded parser, readPatternSequence turns an array of objects
 * into patterns, and writePatternSequence writes patterns back as an array. The two readers report
 * failure by returning false with an error text, and they set their output only on success.
 */
#include "model/ChainJsonReading.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/SongChain.h"

namespace SongMode
{
namespace ChainJsonReading
{
    bool parseRootObject (const juce::String& text, juce::var& root, juce::String& error)
    {
        juce::var parsed;

        if (Pimbra::parseGuardedJson (text, parsed).failed())
        {
            error = "Invalid JSON syntax.";
            return false;
        }

        // An array root and any other root that is not an object both give this message.
        if (parsed.isArray() || ! parsed.isObject())
        {
            error = "Root JSON must be an object.";
            return false;
        }

        if (! Pimbra::isJsonObject (parsed))
        {
            error = "Failed to parse object.";
            return false;
        }

        root = parsed;
        return true;
    }

    bool readPatternSequence (const juce::Array<juce::var>& array,
                              const juce::String& notObjectMessage,
                              std::vector<Pimbra::PatternData>& sequence,
                              juce::String& error)
    {
        std::vector<Pimbra::PatternData> read;
        // Elements past maxPatternsPerChain are dropped unexamined: with a limit of 16 and 20
        // elements, only elements 0 to 15 are read.
        const int count = juce::jmin (array.size(), maxPatternsPerChain);

        for (int i = 0; i < count; ++i)
        {
            if (! Pimbra::isJsonObject (array.getReference (i)))
            {
                error = notObjectMessage;
                return false;
            }

            read.push_back (Pimbra::PatternData::fromJson (array.getReference (i)));
        }

        // Assigned only after every element is read, so a failure leaves the caller's sequence as
        // it was.
        sequence = std::move (read);
        return true;
    }

    void writePatternSequence (Pimbra::JsonTextBuilder& json,
                               const std::vector<Pimbra::PatternData>& sequence,
                               bool includeNoteLayers)
    {
        json.beginArray();

        // Each pattern writes itself with the same includeNoteLayers choice.
        for (const auto& pattern : sequence)
            pattern.writeJson (json, includeNoteLayers);

        json.endArray();
    }
} // namespace ChainJsonReading
} // namespace SongMode
