/*
 * Builds a fill variation of a pattern by rewriting each of its six known rows near the row's end.
 * random hashes the pattern's section and name, the row, the step, a stream number and the row
 * text. Every decision is therefore repeatable for the same input, and separate streams give
 * separate draws for dropping, rolling and ghosting. makeRowVariation reads its decisions from the
 * unchanged source row and writes to a copy, keeping anchor hits. It then makes sure the result
 * still has a hit and differs from the source.
 */
#include "processor/engine/ChaoticFill.h"

#include <algorithm>

namespace
{
/** How eagerly a row's fill drops hits (A), adds ghost notes (B) and rolls hits (D), in percent. */
struct RowFillConstants
{
    int dropBase;
    int ghostBase;
    int rollBase;
};

// Indexed by row number 0..5; makeRowVariation returns rows outside that range before indexing.
constexpr RowFillConstants rowFillConstants[6] = {
    { 4, 6, 0 }, // BD: never rolled
    { 6, 34, 28 }, // SN
    { 8, 38, 34 }, // D1
    { 8, 38, 34 }, // D2
    { 42, 10, 12 }, // CH
    { 30, 16, 14 }, // OH
};

constexpr int rowBD = 0, rowSN = 1, rowD1 = 2, rowD2 = 3, rowCH = 4, rowOH = 5;

bool isDrumRow (int row) { return row == rowSN || row == rowD1 || row == rowD2; }
bool isHatRow (int row) { return row == rowCH || row == rowOH; }

/** Kick on 1 and 3 and snare on 2 and 4 hold the groove together, so the fill never touches them. */
bool isAnchorPosition (int row, int step)
{
    return (row == rowBD && (step == 0 || step == 8)) || (row == rowSN && (step == 4 || step == 12));
}

int countHits (const Pimbra::StepRow& row)
{
    const int n = std::min (row.stepCount, Pimbra::StepRow::maxSteps);
    int hits = 0;

    for (int k = 0; k < n; ++k)
        if (row.velocities[k] > 0)
            ++hits;

    return hits;
}

bool hasHitNeighbour (const Pimbra::StepRow& row, int step)
{
    const int n = std::min (row.stepCount, Pimbra::StepRow::maxSteps);
    // A missing neighbour at either edge of the row counts as no hit.
    return (step >= 1 && row.velocities[step - 1] > 0) || (step + 1 < n && row.velocities[step + 1] > 0);
}

void setSingleHit (Pimbra::StepRow& row, int step, int velocity)
{
    if (! row.containsStep (step))
        return;

    row.velocities[step] = velocity;
    row.ratchets[step].clear();
}
} // namespace

std::uint32_t
    ChaoticFill::random (const Pimbra::PatternData& pattern, int row, const std::string& rowText, int step, int stream)
{
    std::string joined;
    joined.reserve (pattern.section.size() + pattern.name.size() + rowText.size() + 40);
    joined += pattern.section;
    joined += '|';
    joined += pattern.name;
    joined += '|';
    joined += std::to_string (row);
    joined += '|';
    joined += std::to_string (step);
    joined += '|';
    joined += std::to_string (stream);
    joined += '|';
    joined += rowText;

    // A 32-bit FNV-1a hash over the joined bytes; the '|' separators keep, for example, row 1 step
    // 12 apart from row 11 step 2.
    std::uint32_t hash = 2166136261u;

    for (const char c : joined)
    {
        hash ^= (std::uint32_t) (unsigned char) c;
        hash *= 16777619u;
    }

    return hash;
}

std::string ChaoticFill::makeRowVariation (const Pimbra::PatternData& pattern, int row, const std::string& rowText)
{
    if (row < 0 || row > 5)
        return rowText;

    const Pimbra::StepRow source = Pimbra::stepRowFromText (rowText);
    Pimbra::StepRow work = source;

    const int n = std::min (source.stepCount, Pimbra::StepRow::maxSteps);
    const int hits = countHits (source);

    if (n <= 0 || hits == 0)
        return rowText;

    // The fill zone is the last quarter of the row, but at least four steps and at most the whole
    // row: 16 steps give 12..15, 32 give 24..31, and 3 give 0..2.
    const int fillLength = std::min (n, std::max (4, n / 4));
    const int fillStart = n - fillLength;
    const int preFillStep = fillStart - 1;

    const int highestVelocity = *std::max_element (std::begin (source.velocities), std::end (source.velocities));
    // Rolls and added accents use 127 when the row already reaches 120, and 110 otherwise.
    const int accent = highestVelocity >= 120 ? 127 : 110;

    const auto& constants = rowFillConstants[row];
    // A row more than half full gets fewer ghost notes: for the snare, 34 drops to 26, and it
    // never goes below 6.
    const bool dense = hits > n / 2;
    const int ghostBase = dense ? std::max (6, constants.ghostBase - 8) : constants.ghostBase;
    const int dropThreshold = std::min (constants.dropBase + 10, 55);

    auto randomPercent = [&] (int step, int stream)
    { return (int) (random (pattern, row, rowText, step, stream) % 100u); };

    bool changed = false;

    for (int k = 0; k < n; ++k)
    {
        // Steps before the one just ahead of the zone keep their hits unchanged.
        if (k < preFillStep)
            continue;

        const int v = source.velocities[k];
        const int r81 = randomPercent (k, dropStream);
        const int r103 = randomPercent (k, rollStream);
        const int r115 = randomPercent (k, ghostStream);

        const bool late = isDrumRow (row) && k >= n - 2;
        // For a snare row that is not dense, this gives 44, or 54 on the last two steps; rolls get
        // 42, or 48.
        const int ghostThreshold =
            late ? (ghostBase >= 45 ? 65 : ghostBase + 20) : (ghostBase >= 40 ? 50 : ghostBase + 10);
        const int rollThreshold =
            late ? std::min (constants.rollBase + 20, 65) : std::min (constants.rollBase + 14, 55);

        if (k == preFillStep)
        {
            // The step before the zone is touched only on SN, D1 and D2, and only when the zone
            // does not start the row.
            if (fillStart <= 0 || ! isDrumRow (row))
                continue;

            if (v > 0)
            {
                if (source.ratchets[k].empty() && r103 < 12)
                {
                    work.setShapedRatchet (k, accent, ghostVelocity, (std::uint32_t) r103);
                    changed = true;
                }
            }
            else if ((r115 < 24 && hasHitNeighbour (source, k)) || r115 < 12)
            {
                setSingleHit (work, k, ghostVelocity);
                changed = true;
            }

            continue;
        }

        // From here on k lies in the fill zone.
        if (v > 0)
        {
            if (isAnchorPosition (row, k))
                continue;

            // Dropping is tried first, then a roll (never on the kick), then softening a loud hat
            // to a ghost; at most one of these applies per step.
            if (r81 < dropThreshold)
            {
                work.clearStep (k);
                changed = true;
            }
            else if (row != rowBD && source.ratchets[k].empty() && r103 < rollThreshold)
            {
                work.setShapedRatchet (k, accent, ghostVelocity, (std::uint32_t) r103);
                changed = true;
            }
            else if (isHatRow (row) && v >= 100 && r115 < 20)
            {
                setSingleHit (work, k, ghostVelocity);
                changed = true;
            }

            continue;
        }

        // Empty steps at multiples of four stay empty.
        if (k % 4 == 0)
            continue;

        // Drum rows add a ghost next to an existing hit, or without one below half the threshold;
        // other rows only below a third of it. When r115 is a multiple of 9, the added note is an
        // accent instead.
        const bool addGhost =
            isDrumRow (row) ? (r115 < ghostThreshold && (hasHitNeighbour (source, k) || r115 < ghostThreshold / 2))
                            : r115 < ghostThreshold / 3;

        if (addGhost)
        {
            setSingleHit (work, k, r115 % 9 == 0 ? accent : ghostVelocity);
            changed = true;
        }
    }

    // Maps a hash onto a step of the fill zone; with fillStart 12 and length 4, hash 10 gives step
    // 14.
    auto zoneStep = [&] (std::uint32_t hash, int offset = 0)
    { return fillStart + (int) ((hash + (std::uint32_t) offset) % (std::uint32_t) fillLength); };

    if (countHits (work) == 0)
    {
        // Every hit dropped out: a fill must still be heard, so one accent comes back in the zone.
        setSingleHit (work, zoneStep (random (pattern, row, rowText, 0, rescueStream)), accent);
    }
    else if (! changed)
    {
        // A fill that changes nothing would not be heard as one: force a roll, or else a ghost note.
        const auto start = random (pattern, row, rowText, 0, forcedChangeStartStream) % (std::uint32_t) fillLength;
        bool forced = false;

        // Walks the zone once, starting at a hashed offset and wrapping around, and rolls the
        // first non-anchor hit it meets.
        for (int i = 0; i < fillLength && ! forced; ++i)
        {
            const int k = fillStart + (int) ((start + (std::uint32_t) i) % (std::uint32_t) fillLength);

            if (work.velocities[k] > 0 && ! isAnchorPosition (row, k))
            {
                work.setShapedRatchet (k,
                                       accent,
                                       ghostVelocity,
                                       random (pattern, row, rowText, k, forcedRollShapeStream));
                forced = true;
            }
        }

        // A ghost note goes in at a hashed zone step only when the zone holds no hit outside the
        // anchors.
        if (! forced)
            setSingleHit (work, zoneStep (random (pattern, row, rowText, 0, forcedGhostStream)), ghostVelocity);
    }

    return Pimbra::stepRowToText (work);
}

Pimbra::PatternData ChaoticFill::makeVariation (const Pimbra::PatternData& pattern)
{
    Pimbra::PatternData variation = pattern;

    // The suffix is added only when the name does not already end with it, ignoring case, so a
    // variation of a variation keeps a single suffix.
    if (! juce::String::fromUTF8 (pattern.name.c_str()).endsWithIgnoreCase (nameSuffix))
        variation.name += nameSuffix;

    for (auto& [row, text] : variation.instruments)
        text = makeRowVariation (pattern, row, pattern.instruments.at (row));

    return variation;
}
