#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace SongMode
{
/** Patterns read from a chain or section sequence; later elements are neither read nor examined. */
constexpr int maxPatternsPerChain = 16;

/** An ordered list of patterns played one bar each. Plain value. */
struct SongChain
{
    std::vector<Pimbra::PatternData> sequence; // play order; at most 16 when read from JSON

    /** {"sequence": [...]} with every pattern written with its note layers, multi-line JSON. */
    juce::String toJson() const;

    /** Replaces sequence from the chain text and returns true; on failure sets error to the first
        failing check's message, leaves the chain unchanged and returns false. */
    bool parseJson (const juce::String& text, juce::String& error);

    /** Clears the routing of every pattern in sequence. */
    void clearRouting();

    bool operator== (const SongChain& other) const { return sequence == other.sequence; }
    bool operator!= (const SongChain& other) const { return ! operator== (other); }
};
} // namespace SongMode
