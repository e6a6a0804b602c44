#pragma once

#include "model/PatternData.h"

#include <cstdint>
#include <string>

/** The chaotic fill's pattern generator: a deterministic variation of a pattern that ends each row with a
    fill in its last quarter (dropped hits, ghost notes, short rolls, softer hats). Pure functions of the
    pattern: they touch no engine, take no lock and may run on any thread.
*/
struct ChaoticFill
{
    /** Hash streams of the per-step pseudo-random values. */
    enum Stream
    {
        dropStream = 81,
        rollStream = 103,
        ghostStream = 115,
        forcedChangeStartStream = 145,
        forcedRollShapeStream = 167,
        forcedGhostStream = 195,
        rescueStream = 177
    };

    /** The suffix a variation's name carries (kept, not doubled, when the name already ends in it). */
    static constexpr const char* nameSuffix = " - Chaos";

    /** Ghost-note velocity of the fill. */
    static constexpr int ghostVelocity = 70;

    /** FNV-1a 32-bit hash (offset basis 2166136261, prime 16777619) of the UTF-8 bytes of
        "section|name|row|step|stream|rowText". */
    static std::uint32_t
        random (const Pimbra::PatternData& pattern, int row, const std::string& rowText, int step, int stream);

    /** A copy of the pattern with " - Chaos" on its name and every row of 0-5 varied; section, tags and
        routing unchanged. A row without hits in its first 32 steps keeps its text exactly. */
    static Pimbra::PatternData makeVariation (const Pimbra::PatternData& pattern);

    /** The variation of one row's text (row 0-5 = BD..OH); other rows come back unchanged. */
    static std::string makeRowVariation (const Pimbra::PatternData& pattern, int row, const std::string& rowText);
};
