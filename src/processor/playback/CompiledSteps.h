#pragma once

#include "model/StepRow.h"
#include "processor/playback/LoopPosition.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

/** A step row laid out for the audio thread: every hit of its loop in time order. A block plays the hits that
    lie in its window of the loop, so it finds the first of them and reads on while they lie in the window,
    without looking at the steps and sub-hits around them. Made on the message thread and only read afterwards.
*/
class CompiledSteps
{
public:
    /** A plain step (also a rest: chaos may sound it) or one sub-hit of a ratcheted step. */
    struct Hit
    {
        double time; // scaled beats from the loop's start
        int velocity; // the sub-hit's (0 or less: silent), or the plain step's (0 for a rest)
        int stepVelocity; // the step's own: its sub-hits sound only when it does or when chaos sounds the step
        int step;
        int subHit; // 0 for a plain step
        int subHitCount; // fewer than 2 for a plain step

        bool isPlain() const noexcept { return subHitCount < 2; }
    };

    /** A row of rests. */
    CompiledSteps() : CompiledSteps (Pimbra::StepRow()) {}
    explicit CompiledSteps (const Pimbra::StepRow& steps);

    /** The row's length, limited to 1..32 steps. */
    int getStepCount() const noexcept { return stepCount; }

    /** Step 0..stepCount - 1: 0 for a rest. Every step has at least one hit, which carries it. */
    int velocity (int step) const noexcept { return hits[firstHitOfStep[(size_t) step]].stepVelocity; }

    const Hit* begin() const noexcept { return hits.data(); }
    const Hit* end() const noexcept { return hits.data() + hits.size(); }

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

private:
    // What a block reads first, together: it finds its first hit through them.
    std::vector<Hit> hits;
    int stepCount = Pimbra::StepRow::minStepCount;
    std::array<std::uint32_t, Pimbra::StepRow::maxSteps + 1> firstHitOfStep {};
};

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

[[gnu::always_inline]] inline CompiledSteps::Place CompiledSteps::firstHitFrom (int step, double time) const noexcept
{
    // Hit times are worked out here exactly as the list was made, so that finding the place reads only the
    // step index: a block often finds no hit of a row in its window, and then reads none.
    const auto start = firstHitOfStep[(size_t) step];
    const auto count = (int) (firstHitOfStep[(size_t) step + 1] - start);
    const double stepStart = step * LoopPosition::stepLength;
    const auto timeOf = [&] (int k) { return count > 1 ? stepStart + k * subHitLength (count) : stepStart; };

    // The hits lie evenly over the step: the estimate of the place is within one of the true one, which the
    // times then settle.
    const auto estimate = (time - stepStart) * (double) count * (1.0 / LoopPosition::stepLength);
    auto k = estimate <= 0.0 ? 0 : (estimate >= (double) count ? count : (int) estimate);

    while (k > 0 && timeOf (k - 1) >= time)
        --k;

    while (k < count && timeOf (k) < time)
        ++k;

    if (k < count)
        return { hits.data() + start + k, timeOf (k) };

    // The next step's first hit lies at its start.
    const auto next = step + 1;
    return { hits.data() + start + count,
             next < stepCount ? next * LoopPosition::stepLength : std::numeric_limits<double>::infinity() };
}
