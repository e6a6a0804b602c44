#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace SongMode
{
/** A section identity never given before in this process (never 0). Any thread. */
inline std::uint64_t newSectionIdentity() noexcept
{
    static std::atomic<std::uint64_t> last { 0 };
    return ++last;
}

/** A named chain with its own groove settings. Plain value. */
struct Section
{
    juce::String name { "Section 1" };
    int speed = 2; // 0..4, index into Pimbra::speedDivisions; 2 is the normal rate
    float humanize = 0.0f; // 0..1
    float drift = 0.0f; // 0..1
    float chaos = 0.0f; // 0..1
    std::vector<Pimbra::PatternData> sequence; // play order; may be empty; at most 16 when read

    /** Who the section is, whatever its place, name or content: kept by copies, moves and renames, new for a section
        made (added, duplicated, or read from a stored song, whose formats hold no identity). Not part of the
        equality, which compares what a song stores: a song read again equals itself. */
    std::uint64_t identity = newSectionIdentity();

    /** A copy of this section that is another section (a duplicate): the same fields, an identity of its own. */
    Section asNewSection() const
    {
        auto copy = *this;
        copy.identity = newSectionIdentity();
        return copy;
    }

    bool operator== (const Section& other) const
    {
        return name == other.name && speed == other.speed && humanize == other.humanize && drift == other.drift
               && chaos == other.chaos && sequence == other.sequence;
    }
    bool operator!= (const Section& other) const { return ! operator== (other); }
};
} // namespace SongMode
