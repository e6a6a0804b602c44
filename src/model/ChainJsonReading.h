#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace SongMode
{
struct SectionedProject;

/** Shared steps of the chain and project readers. */
namespace ChainJsonReading
{
    /** Parses outside text through the guarded parser and checks that its root is a property
        object; on failure returns false with "Invalid JSON syntax.", "Root JSON must be an
        object." or "Failed to parse object.". */
    bool parseRootObject (const juce::String& text, juce::var& root, juce::String& error);

    /** Reads the first 16 elements of an array as patterns; an element that is not an object
        fails with notObjectMessage. Later elements are neither read nor examined. */
    bool readPatternSequence (const juce::Array<juce::var>& array,
                              const juce::String& notObjectMessage,
                              std::vector<Pimbra::PatternData>& sequence,
                              juce::String& error);

    /** As SectionedProject::parseJson, from the root object of text already parsed by the guarded parser: a
        reader that holds the value skips writing it out and parsing it again. Defined beside parseJson. */
    bool readProject (const juce::var& root, SectionedProject& project, juce::String& error);

    /** As above, from values that no one else holds: each section's values are let go once it is read, so that
        a song of megabytes is not held both as values and as patterns. */
    bool readProject (juce::var&& root, SectionedProject& project, juce::String& error);

    /** Writes an array of pattern objects in order. */
    void writePatternSequence (Pimbra::JsonTextBuilder& json,
                               const std::vector<Pimbra::PatternData>& sequence,
                               bool includeNoteLayers);
} // namespace ChainJsonReading
} // namespace SongMode
