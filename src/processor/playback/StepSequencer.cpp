#include "processor/playback/StepSequencer.h"

#include "processor/engine/GrooveRandom.h"
#include "processor/playback/CompiledPlayback.h"
#include "processor/playback/LoopPosition.h"
#include "processor/playback/NoteOutput.h"

#include <cmath>

namespace StepSequencer
{
namespace
{
    constexpr double stepLength = 0.25; // scaled beats per step
    constexpr float grooveThreshold = 0.001f;

    int limitVelocity (int velocity) noexcept { return velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity); }

    int integerPart (double value) noexcept
    {
        // Guards the conversion: shifts are a few thousand samples at most, but NaN or huge values
        // must not reach an int.
        if (! (value > -1.0e9 && value < 1.0e9))
            return value > 0.0 ? 1000000000 : -1000000000;
        return (int) value;
    }

    /** The loop window of one row in this block. */
    struct RowWindow
    {
        // Every field is set by makeWindow; none has a default, so a cache of windows costs nothing to set up.
        double loopLength;
        double startPos;
        double endPos;
        int startStep;
        int endStep;
        bool wraps;
        // The pass of the loop that holds the window's end; steps before a wrap belong to the pass before.
        // The groove hashes take the pass of each hit's own loop, so a hit sounds the same however the host
        // cuts its blocks. Negative passes (pre-roll) wrap to their 32-bit two's complement.
        std::int64_t passAtEnd;

        /** Which part of the window a step is walked in: the whole of a window that does not wrap, or
            the part before or after the loop's end. A hit belongs to the part it is walked in only, so
            that a window of nearly a whole loop never plays a hit twice. */
        enum class Part
        {
            whole,
            beforeWrap,
            afterWrap
        };

        bool contains (double time, Part part) const noexcept
        {
            switch (part)
            {
                case Part::beforeWrap:
                    return time >= startPos;
                case Part::afterWrap:
                    return time < endPos;
                case Part::whole:
                default:
                    return startPos <= time && time < endPos;
            }
        }

        double distanceFromStart (double time, Part part) const noexcept
        {
            return part == Part::afterWrap ? (loopLength - startPos) + time : time - startPos;
        }
    };

    /** The window tolerance in scaled beats. */
    double toleranceOf (const SequencerBlock& block) noexcept
    {
        return block.samplesPerBeat > 0.0 ? edgeToleranceSamples / block.samplesPerBeat : 0.0;
    }

    RowWindow makeWindow (int stepCount, const SequencerBlock& block, double tolerance) noexcept
    {
        // Dividing by the step length of a quarter beat is multiplying by 4, exactly.
        constexpr double stepsPerBeat = 1.0 / stepLength;

        RowWindow window;
        window.loopLength = stepCount * stepLength;
        window.startPos = LoopPosition::inLoop (block.startPosition - tolerance, stepCount);
        window.endPos = LoopPosition::inLoop (block.endPosition - tolerance, stepCount);
        window.startStep = juce::jmin (integerPart (window.startPos * stepsPerBeat), stepCount - 1);
        window.endStep = juce::jmin (integerPart (window.endPos * stepsPerBeat), stepCount - 1);
        window.wraps = block.endPosition > block.startPosition && window.startPos > window.endPos;

        // Loops of 16 and 32 steps (4 and 8 beats) divide exactly by multiplying.
        const auto endInLoops = (stepCount == 16 || stepCount == 32)
                                    ? (block.endPosition - tolerance) * (1.0 / window.loopLength)
                                    : (block.endPosition - tolerance) / window.loopLength;
        const auto passes = std::floor (endInLoops);
        window.passAtEnd = (passes > -1.0e15 && passes < 1.0e15) ? (std::int64_t) passes : 0;
        return window;
    }

    /** stepLength / count, the same division done once for every count a step can have. */
    double subHitLength (int count) noexcept
    {
        static constexpr auto lengths = []
        {
            std::array<double, Pimbra::StepRow::maxSubHitsPerStep + 1> table {};

            for (int n = 1; n < (int) table.size(); ++n)
                table[(size_t) n] = stepLength / n;

            return table;
        }();

        return count < (int) lengths.size() ? lengths[(size_t) count] : stepLength / count;
    }

    int humanizeDelay (float humanize, double length, double samplesPerBeat) noexcept
    {
        const auto amount = humanize * 0.75f;
        return integerPart ((double) amount * length * samplesPerBeat);
    }

    int driftShift (std::uint32_t hash, float spreadMs, double sampleRate) noexcept
    {
        const float milliseconds = (GrooveRandom::hashUnit (hash) - 0.5f) * spreadMs;
        return integerPart ((double) milliseconds * sampleRate / 1000.0);
    }

    /** What the groove settings of a block do to its hits, worked out once per call. */
    struct GrooveAmounts
    {
        explicit GrooveAmounts (const SequencerBlock& block) noexcept
            : chaotic (block.chaos > grooveThreshold)
            , humanizes (block.humanize > grooveThreshold)
            , drifts (block.drift > grooveThreshold)
            , dropBelow (block.chaos * 0.05f)
            , ghostAbove (1.0f - block.chaos * 0.1f)
            , stepDriftMs (block.drift * 30.0f)
            , subHitDriftMs (block.drift * 20.0f)
            , oddStepDelay (humanizeDelay (block.humanize, stepLength, block.samplesPerBeat))
            , stepEarliest (earliestWithin (block, stepDriftMs))
            , subHitEarliest (earliestWithin (block, subHitDriftMs))
        {
        }

        /** At least the most samples drift of this spread can move a hit early (it moves hits either way by
            up to half the spread); worked out only for a block that keeps hits before some sample. */
        static int earliestWithin (const SequencerBlock& block, float spreadMs) noexcept
        {
            if (block.drift <= grooveThreshold || block.keepEnd == std::numeric_limits<int>::max())
                return 0;

            return integerPart (std::ceil (0.5 * (double) spreadMs * block.sampleRate / 1000.0)) + 1;
        }

        bool chaotic, humanizes, drifts;
        float dropBelow; // a hit whose chaos draw lies below this is dropped
        float ghostAbove; // a rest whose chaos draw lies above this plays a ghost note
        float stepDriftMs, subHitDriftMs; // drift's spread for a plain step and a sub-hit
        int oddStepDelay; // humanize's delay of an odd plain step, in samples
        int stepEarliest, subHitEarliest; // see earliestWithin
    };

    /** One row's walk through its window: what every step of it shares. */
    struct RowWalk
    {
        int row;
        std::uint32_t salt; // the row's share of every hash
        const CompiledSteps& steps;
        const RowWindow& window;
        const RowRouting& routing;
        const SequencerBlock& block;
        const GrooveAmounts& groove;
        std::vector<NoteEvent>& events;
    };

    void playStep (const RowWalk& walk, int step, unsigned int loopIndex, RowWindow::Part part)
    {
        using GrooveRandom::hashMix32;
        using GrooveRandom::hashUnit;

        const auto& block = walk.block;
        const auto& window = walk.window;
        const auto& groove = walk.groove;
        const auto s = (std::uint32_t) step;
        const double stepStart = step * stepLength;
        int velocity = walk.steps.velocity (step);

        if (groove.chaotic)
        {
            const auto h = (loopIndex * 0x501B167Cu - s * 0x7A143589u) ^ walk.salt ^ 0xDA743B95u;
            const auto r = hashUnit (h);

            if (velocity > 0)
            {
                if (r < groove.dropBelow)
                    return; // dropped, with every sub-hit of the step
            }
            else if (r > groove.ghostAbove)
            {
                velocity = 40 + (int) (hashMix32 (h) % 30u);
            }
        }

        if (velocity <= 0)
            return;

        const auto subHits = walk.steps.subHitsOf (step);

        // Sample offsets count from the block's first sample and are not limited to it: the timing shifts
        // may move a hit into another block, and the caller places it there.
        const auto offsetOf = [&] (double time)
        { return integerPart ((window.distanceFromStart (time, part) + block.leadIn) * block.samplesPerBeat); };

        if (subHits.count < 2)
        {
            if (! window.contains (stepStart, part))
                return;

            auto offset = offsetOf (stepStart);

            // Humanize only delays, so a hit that even the earliest drift leaves past the kept samples is
            // not worked out further.
            if (offset - groove.stepEarliest >= block.keepEnd)
                return;

            if (groove.humanizes && (step % 2) == 1)
                offset += groove.oddStepDelay;

            if (groove.drifts)
            {
                const auto h = (loopIndex * 0x113CC999u - s * 0x7A143589u) ^ walk.salt ^ 0xDA53D271u;
                offset += driftShift (h, groove.stepDriftMs, block.sampleRate);
            }

            if (offset < block.keepFirst || offset >= block.keepEnd)
                return;

            emitHit (walk.row, step, loopIndex, walk.routing, block, velocity, offset, walk.events);
            return;
        }

        const auto count = subHits.count;
        const auto subLength = subHitLength (count);

        // Sub-hit times rise with k, so the ones in the window form one run. Its ends are estimated with a
        // margin of one sub-hit each way, and every sub-hit of the estimate is still tested exactly, so
        // the result is the walk of every sub-hit without most of its steps.
        const auto subHitsPerBeat = count / stepLength;
        const auto estimate = [&] (double time)
        { return (int) juce::jlimit (-1.0, (double) count, std::floor ((time - stepStart) * subHitsPerBeat)); };
        const auto firstK = part == RowWindow::Part::afterWrap ? 0 : juce::jmax (0, estimate (window.startPos) - 1);
        const auto lastK =
            part == RowWindow::Part::beforeWrap ? count - 1 : juce::jmin (count - 1, estimate (window.endPos) + 1);

        for (int k = firstK; k <= lastK; ++k)
        {
            const auto subVelocity = subHits.first[k];
            const auto time = stepStart + k * subLength;

            if (subVelocity <= 0 || ! window.contains (time, part))
                continue;

            auto offset = offsetOf (time);

            // Later sub-hits lie later still.
            if (offset - groove.subHitEarliest >= block.keepEnd)
                break;

            if (groove.humanizes && (k % 2) == 1)
                offset += humanizeDelay (block.humanize, subLength, block.samplesPerBeat);

            if (groove.drifts)
            {
                const auto h = (s * 0x3B35E8A6u - (std::uint32_t) k * 0x7A143589u - loopIndex * 0x3A57806Fu) ^ walk.salt
                               ^ 0x5BCC6398u;
                offset += driftShift (h, groove.subHitDriftMs, block.sampleRate);
            }

            if (offset < block.keepFirst || offset >= block.keepEnd)
                continue;

            emitHit (walk.row, step, loopIndex, walk.routing, block, subVelocity, offset, walk.events);
        }
    }

    bool rowIsSilent (int row, const RowRouting& routing, const SequencerBlock& block) noexcept
    {
        return block.numSamples <= 0 || block.lastSample < block.firstSample || row < 0
               || row >= (int) block.muted.size() || block.muted[(size_t) row] || routing.notes.count == 0;
    }

    /** The events of one row in the given window of its loop. */
    void playRow (const RowWalk& walk)
    {
        const auto stepCount = walk.steps.getStepCount();
        const auto& window = walk.window;

        // The pass count of the hashes is the integer part, toward zero, of a position in the pass divided by
        // the loop's length: the loop iteration itself from 0 on, one more before 0 (so the last loop of the
        // pre-roll counts as 0 too).
        const auto passCount = [] (std::int64_t iteration)
        { return (unsigned int) (iteration < 0 ? iteration + 1 : iteration); };
        const auto passAtEnd = passCount (window.passAtEnd);

        if (window.wraps)
        {
            const auto passBeforeWrap = passCount (window.passAtEnd - 1);

            for (int step = window.startStep; step < stepCount; ++step)
                playStep (walk, step, passBeforeWrap, RowWindow::Part::beforeWrap);

            for (int step = 0; step <= window.endStep; ++step)
                playStep (walk, step, passAtEnd, RowWindow::Part::afterWrap);
        }
        else
        {
            for (int step = window.startStep; step <= window.endStep; ++step)
                playStep (walk, step, passAtEnd, RowWindow::Part::whole);
        }
    }
} // namespace

void collectEvents (const CompiledPattern& pattern, const SequencerBlock& block, std::vector<NoteEvent>& events)
{
    // Rows of one length share their window, which takes several divisions to work out: each length's
    // window is made once per call.
    struct CachedWindow
    {
        int stepCount;
        RowWindow window;
    };

    // Left unset: only the entries up to numWindows are read.
    CachedWindow windows[8];
    size_t numWindows = 0;
    const auto tolerance = toleranceOf (block);
    const GrooveAmounts groove (block);

    const auto windowFor = [&] (int stepCount) -> const RowWindow&
    {
        for (size_t i = 0; i < numWindows; ++i)
            if (windows[i].stepCount == stepCount)
                return windows[i].window;

        auto& slot = windows[numWindows < std::size (windows) ? numWindows++ : std::size (windows) - 1];
        slot = { stepCount, makeWindow (stepCount, block, tolerance) };
        return slot.window;
    };

    for (const auto& row : pattern.rows)
    {
        if (row.row < 0 || row.row >= (int) pattern.routing->size())
            continue;

        const auto& routing = (*pattern.routing)[(size_t) row.row];

        if (rowIsSilent (row.row, routing, block))
            continue;

        playRow ({ row.row,
                   GrooveRandom::rowSalt (row.row),
                   row.steps,
                   windowFor (row.steps.getStepCount()),
                   routing,
                   block,
                   groove,
                   events });
    }
}

void collectRowEvents (int row,
                       const CompiledSteps& steps,
                       const RowRouting& routing,
                       const SequencerBlock& block,
                       std::vector<NoteEvent>& events)
{
    if (rowIsSilent (row, routing, block))
        return;

    const auto window = makeWindow (steps.getStepCount(), block, toleranceOf (block));
    const GrooveAmounts groove (block);
    playRow ({ row, GrooveRandom::rowSalt (row), steps, window, routing, block, groove, events });
}

void collectRowEvents (int row,
                       const Pimbra::StepRow& stepRow,
                       const RowRouting& routing,
                       const SequencerBlock& block,
                       std::vector<NoteEvent>& events)
{
    collectRowEvents (row, CompiledSteps (stepRow), routing, block, events);
}

void emitHit (int row,
              int step,
              unsigned int loopIndex,
              const RowRouting& routing,
              const SequencerBlock& block,
              int velocity,
              int offset,
              std::vector<NoteEvent>& events)
{
    using GrooveRandom::hashUnit;
    using GrooveRandom::rowSalt;

    const auto s = (std::uint32_t) step;

    if (block.humanize > grooveThreshold)
    {
        const auto h = rowSalt (row) ^ (s * 0x85EBCA77u) ^ 0xF1509602u;
        const float spread = (block.humanize * 0.45f) * (hashUnit (h) - 0.5f) * (float) velocity;
        velocity = limitVelocity (velocity + (int) spread);
    }

    if (block.drift > grooveThreshold)
    {
        const auto h = (s * 0x85EBCA77u - loopIndex * 0x35D0B3FBu) ^ rowSalt (row) ^ 0xC745F00Bu;
        const float spread = block.drift * ((hashUnit (h) - 0.5f) * 30.0f);
        velocity = limitVelocity (velocity + (int) spread);
    }

    if ((row == 4 || row == 5) && velocity > 0)
        velocity = scaleHatVelocity (velocity);

    for (const auto note : routing.notes)
        events.push_back (
            { row, NoteOutput::playedNote (note, block.octaveOffset), velocity, offset, routing.channel });
}

int scaleHatVelocity (int velocity) noexcept
{
    const float scaled = (float) velocity * 0.85f;

    // Nearest with ties to even, worked out inline: std::nearbyint is a library call, and every hat hit
    // comes here. Below 2^23 the fraction of a positive float is exact.
    if (scaled >= 0.0f && scaled < 0x1p23f)
    {
        const auto whole = (int) scaled;
        const auto fraction = scaled - (float) whole;
        const auto up = fraction > 0.5f || (fraction == 0.5f && (whole & 1) != 0);
        return limitVelocity (up ? whole + 1 : whole);
    }

    return limitVelocity ((int) std::nearbyint (scaled));
}
} // namespace StepSequencer
