#pragma once

#include "model/StepRow.h"
#include "processor/playback/LoopPosition.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

/** A step row laid out for the audio thread: every hit of its loop in time order. A block plays the hits that
    lie in its window of the loop, so it finds the first of them and reads on while they lie in the window,
    without looking at the steps and sub-hits around them. Made on the message thread and only read afterwards.
    A hit takes one byte, so a row takes memory in proportion to its hits; copies share their hits, so rows of
    the same text in a song are laid out once.
*/
class CompiledSteps
{
public:
    /** A plain step (also a rest: chaos may sound it) or one sub-hit of a ratcheted step. Only its velocity is
        kept: every step has at least one hit and the row knows where each step's hits start, so a hit's step,
        its sub-hit and its step's count of them follow from its place in the list (a walk carries them in its
        Place as it reads on), and its time from those. */
    struct Hit
    {
        /** The sub-hit's (0: silent), or the plain step's (playback reads a plain step's own velocity), limited
            to 0..maxVelocity. */
        int velocity() const noexcept { return velocityValue; }

        // Velocities are 0..127 in any row a song holds, and 0 or less is silent; one outside 0..255 is
        // limited to it.
        static constexpr int maxVelocity = std::numeric_limits<std::uint8_t>::max();

        std::uint8_t velocityValue;
    };

    /** A row of rests. */
    CompiledSteps() : CompiledSteps (Pimbra::StepRow()) {}
    explicit CompiledSteps (const Pimbra::StepRow& steps);

    /** What CompiledSteps (Pimbra::stepRowFromText (text)) makes, laid out from the text itself: a song's compile
        builds no row of sub-hit lists on the way. */
    static CompiledSteps fromText (const std::string& text);

    /** The row's length, limited to 1..32 steps. */
    int getStepCount() const noexcept { return stepCount; }

    /** Step 0..stepCount - 1: 0 for a rest. It sounds the step's sub-hits, and chaos judges the step by it. */
    int velocity (int step) const noexcept { return stepVelocities[(size_t) step]; }

    const Hit* begin() const noexcept { return firstHit; }
    const Hit* end() const noexcept { return endHit; }

    /** Bytes of memory the row's hits take (shared by its copies). */
    size_t getHitBytes() const noexcept { return (size_t) (endHit - firstHit) * sizeof (Hit); }

    /** A place in the hit list and what follows from it: the hit's time, step, sub-hit and its step's count of
        hits. At the list's end, index is the number of hits, step the step count, count 0 and time infinity.
        Sixteen bytes, so that it is passed and returned in registers. */
    struct Place
    {
        double time; // scaled beats from the loop's start
        std::uint32_t index; // of the hit in the list
        std::uint8_t step;
        std::uint8_t subHit; // 0 for a plain step
        std::uint8_t count; // the step's hits: 1 for a plain step

        bool isPlain() const noexcept { return count == 1; }
    };

    /** The hit at a place that is not at the list's end. */
    const Hit& hitAt (Place place) const noexcept { return firstHit[place.index]; }

    /** The place of the first hit (time 0). */
    Place firstPlace() const noexcept { return placeOfStep (0); }

    /** The first hit at or after `time` among those of the step (0..stepCount - 1), else the first hit of the
        next step (whose start lies after any time within the step). */
    Place firstHitFrom (int step, double time) const noexcept;

    /** Moves a place that is not at the list's end on to the next hit. */
    void moveOn (Place& place) const noexcept;

    /** The length in scaled beats of each sub-hit of a step of `count` sub-hits. */
    static double subHitLength (int count) noexcept;

    /** The time of sub-hit k of a step of `count` (fewer than 2 for a plain step), as every hit's time is
        worked out. */
    static double timeOf (int step, int k, int count) noexcept;

private:
    struct Unlaid
    {
    };

    /** Nothing laid out yet: fromText fills it in. */
    explicit CompiledSteps (Unlaid) {}

    /** The place of a step's first hit; the list's end for stepCount. */
    Place placeOfStep (int step) const noexcept;

    /** The hits of step 0..stepCount: 0 for stepCount. */
    int hitsOf (int step) const noexcept
    {
        return (int) (firstHitOfStep[(size_t) step + 1] - firstHitOfStep[(size_t) step]);
    }

    // What a block reads first, together: it finds its first hit through them. The entries from stepCount on
    // give the list's end, so that the step after the last has no hits.
    const Hit* firstHit = nullptr;
    const Hit* endHit = nullptr;
    int stepCount = Pimbra::StepRow::minStepCount;
    std::array<std::uint32_t, Pimbra::StepRow::maxSteps + 2> firstHitOfStep {};
    std::array<int, Pimbra::StepRow::maxSteps> stepVelocities {};

    // Immutable once made; owns what firstHit and endHit point into.
    std::shared_ptr<const std::vector<Hit>> hits;
};

static_assert (sizeof (CompiledSteps::Hit) == 1);
static_assert (sizeof (CompiledSteps::Place) == 16);
static_assert (Pimbra::StepRow::maxSteps <= 255 && Pimbra::StepRow::maxSubHitsPerStep <= 255);

//==============================================================================
// Inline: every block finds the first hit of each of its rows and reads on from it.
inline double CompiledSteps::subHitLength (int count) noexcept
{
    // The same division for every count a step can hold, done once.
    static constexpr auto lengths = []
    {
        std::array<double, Pimbra::StepRow::maxSubHitsPerStep + 1> table {};

        for (int n = 1; n < (int) table.size(); ++n)
            table[(size_t) n] = LoopPosition::stepLength / n;

        return table;
    }();

    return count > 0 && count < (int) lengths.size() ? lengths[(size_t) count] : LoopPosition::stepLength / count;
}

[[gnu::always_inline]] inline double CompiledSteps::timeOf (int step, int k, int count) noexcept
{
    const double stepStart = step * LoopPosition::stepLength;
    return count > 1 ? stepStart + k * subHitLength (count) : stepStart;
}

[[gnu::always_inline]] inline CompiledSteps::Place CompiledSteps::placeOfStep (int step) const noexcept
{
    // A step's first hit lies at its start.
    return { step < stepCount ? step * LoopPosition::stepLength : std::numeric_limits<double>::infinity(),
             firstHitOfStep[(size_t) step],
             (std::uint8_t) step,
             0,
             (std::uint8_t) hitsOf (step) };
}

[[gnu::always_inline]] inline void CompiledSteps::moveOn (Place& place) const noexcept
{
    ++place.index;

    // Within a ratchet, the next sub-hit: timeOf's sum for a step of more than one.
    if (++place.subHit < place.count)
    {
        place.time = place.step * LoopPosition::stepLength + place.subHit * subHitLength (place.count);
        return;
    }

    // The next step starts where this one ends.
    const auto next = place.step + 1;
    place.step = (std::uint8_t) next;
    place.subHit = 0;
    place.count = (std::uint8_t) (firstHitOfStep[(size_t) next + 1] - place.index);
    place.time = next < stepCount ? next * LoopPosition::stepLength : std::numeric_limits<double>::infinity();
}

[[gnu::always_inline]] inline CompiledSteps::Place CompiledSteps::firstHitFrom (int step, double time) const noexcept
{
    // Finding the place reads only the step index: a block often finds no hit of a row in its window, and then
    // reads none.
    const auto start = firstHitOfStep[(size_t) step];
    const auto count = hitsOf (step);
    const double stepStart = step * LoopPosition::stepLength;
    const auto timeAt = [&] (int k) { return timeOf (step, k, count); };

    // The hits lie evenly over the step: the estimate of the place is within one of the true one, which the
    // times then settle.
    const auto estimate = (time - stepStart) * (double) count * (1.0 / LoopPosition::stepLength);
    auto k = estimate <= 0.0 ? 0 : (estimate >= (double) count ? count : (int) estimate);

    while (k > 0 && timeAt (k - 1) >= time)
        --k;

    while (k < count && timeAt (k) < time)
        ++k;

    if (k < count)
        return { timeAt (k), start + (std::uint32_t) k, (std::uint8_t) step, (std::uint8_t) k, (std::uint8_t) count };

    return placeOfStep (step + 1);
}
