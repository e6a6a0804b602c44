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
    A hit takes four bytes, so a row takes memory in proportion to its hits; copies share their hits, so rows
    of the same text in a song are laid out once.
*/
class CompiledSteps
{
public:
    /** A plain step (also a rest: chaos may sound it) or one sub-hit of a ratcheted step. Its time follows from
        its step and sub-hit, worked out as the list was made, so it is not kept. */
    struct Hit
    {
        /** Scaled beats from the loop's start. */
        double time() const noexcept;

        /** The sub-hit's (0 or less: silent), or the plain step's (0 for a rest). */
        int velocity() const noexcept { return velocityValue; }
        int step() const noexcept { return (int) stepIndex; }
        int subHit() const noexcept { return (int) subHitIndex; } // 0 for a plain step
        int subHitCount() const noexcept { return (int) subHitsLessOne + 1; } // 1 for a plain step
        bool isPlain() const noexcept { return subHitsLessOne == 0; }

        // Velocities are 0..127 in any row a song holds; one outside this range is limited to it.
        static constexpr int maxVelocity = (1 << 14) - 1;

        std::int32_t velocityValue : 15;
        std::uint32_t stepIndex : 5; // 0..31
        std::uint32_t subHitIndex : 6; // 0..63
        std::uint32_t subHitsLessOne : 6; // 0 for a plain step, else the step's sub-hits less one (1..63)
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

    /** A place in the hit list and the time of the hit there (infinity at the list's end). */
    struct Place
    {
        const Hit* hit;
        double time;
    };

    /** The first hit at or after `time` among those of the step (0..stepCount - 1), else the first hit of the
        next step (whose start lies after any time within the step). */
    Place firstHitFrom (int step, double time) const noexcept;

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

    // What a block reads first, together: it finds its first hit through them.
    const Hit* firstHit = nullptr;
    const Hit* endHit = nullptr;
    int stepCount = Pimbra::StepRow::minStepCount;
    std::array<std::uint32_t, Pimbra::StepRow::maxSteps + 1> firstHitOfStep {};
    std::array<int, Pimbra::StepRow::maxSteps> stepVelocities {};

    // Immutable once made; owns what firstHit and endHit point into.
    std::shared_ptr<const std::vector<Hit>> hits;
};

static_assert (sizeof (CompiledSteps::Hit) == 4);

//==============================================================================
// Inline: every block finds the first hit of each of its rows.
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

[[gnu::always_inline]] inline double CompiledSteps::Hit::time() const noexcept
{
    return timeOf (step(), subHit(), subHitCount());
}

[[gnu::always_inline]] inline CompiledSteps::Place CompiledSteps::firstHitFrom (int step, double time) const noexcept
{
    // Finding the place reads only the step index: a block often finds no hit of a row in its window, and then
    // reads none.
    const auto start = firstHitOfStep[(size_t) step];
    const auto count = (int) (firstHitOfStep[(size_t) step + 1] - start);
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
        return { firstHit + start + k, timeAt (k) };

    // The next step's first hit lies at its start.
    const auto next = step + 1;
    return { firstHit + start + count,
             next < stepCount ? next * LoopPosition::stepLength : std::numeric_limits<double>::infinity() };
}
