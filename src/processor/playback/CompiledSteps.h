#pragma once

#include "model/StepRow.h"

#include <array>
#include <cstdint>
#include <vector>

/** A step row laid out for the audio thread. A block reads a few neighbouring steps of each row: with each
    step's velocity beside where its sub-hits start, and the sub-hits of every step in one list, that is a
    few neighbouring cache lines instead of a separate list per step. Made on the message thread and only
    read afterwards. */
class CompiledSteps
{
public:
    CompiledSteps() = default;
    explicit CompiledSteps (const Pimbra::StepRow& steps);

    /** The sub-hit velocities of one step in play order; fewer than two make a plain step. */
    struct SubHits
    {
        const int* first = nullptr;
        int count = 0;
    };

    /** The row's length, limited to 1..32 steps. */
    int getStepCount() const noexcept { return stepCount; }

    /** Step 0..31: 0 for a rest. */
    int velocity (int step) const noexcept { return steps[(size_t) step].velocity; }

    SubHits subHitsOf (int step) const noexcept
    {
        const auto start = steps[(size_t) step].firstSubHit;
        return { subHits.data() + start, (int) (steps[(size_t) step + 1].firstSubHit - start) };
    }

private:
    struct Step
    {
        int velocity = 0;
        std::uint32_t firstSubHit = 0; // the next step's entry tells where this one's sub-hits end
    };

    int stepCount = Pimbra::StepRow::minStepCount;
    std::array<Step, Pimbra::StepRow::maxSteps + 1> steps {};
    std::vector<int> subHits;
};
