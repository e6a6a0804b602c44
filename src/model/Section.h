#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace SongMode
{
/** A named chain with its own groove settings. Plain value. */
struct Section
{
    juce::String name { "Section 1" };
    int speed = 2; // 0..4, index into Pimbra::speedDivisions; 2 is the normal rate
    float humanize = 0.0f; // 0..1
    float drift = 0.0f; // 0..1
    float chaos = 0.0f; // 0..1
    std::vector<Pimbra::PatternData> sequence; // play order; may be empty; at most 16 when read

    bool operator== (const Section& other) const
    {
        return name == other.name && speed == other.speed && humanize == other.humanize && drift == other.drift
               && chaos == other.chaos && sequence == other.sequence;
    }
    bool operator!= (const Section& other) const { return ! operator== (other); }
};
} // namespace SongMode
