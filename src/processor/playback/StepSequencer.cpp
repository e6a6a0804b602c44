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
        double loopLength = 4.0;
        double startPos = 0.0;
        double endPos = 0.0;
        int startStep = 0;
        int endStep = 0;
        bool wraps = false;
        // The pass of the loop that holds the window's end; steps before a wrap belong to the pass before.
        // The groove hashes take the pass of each hit's own loop, so a hit sounds the same however the host
        // cuts its blocks. Negative passes (pre-roll) wrap to their 32-bit two's complement.
        std::int64_t passAtEnd = 0;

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

    RowWindow makeWindow (int stepCount, const SequencerBlock& block) noexcept
    {
        const auto tolerance = block.samplesPerBeat > 0.0 ? edgeToleranceSamples / block.samplesPerBeat : 0.0;

        RowWindow window;
        window.loopLength = stepCount * stepLength;
        window.startPos = LoopPosition::inLoop (block.startPosition - tolerance, stepCount);
        window.endPos = LoopPosition::inLoop (block.endPosition - tolerance, stepCount);
        window.startStep = juce::jmin (integerPart (window.startPos / stepLength), stepCount - 1);
        window.endStep = juce::jmin (integerPart (window.endPos / stepLength), stepCount - 1);
        window.wraps = block.endPosition > block.startPosition && window.startPos > window.endPos;

        const auto passes = std::floor ((block.endPosition - tolerance) / window.loopLength);
        window.passAtEnd = (passes > -1.0e15 && passes < 1.0e15) ? (std::int64_t) passes : 0;
        return window;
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

    void playStep (int row,
                   int step,
                   unsigned int loopIndex,
                   RowWindow::Part part,
                   const Pimbra::StepRow& stepRow,
                   const RowWindow& window,
                   const RowRouting& routing,
                   const SequencerBlock& block,
                   std::vector<NoteEvent>& events)
    {
        using GrooveRandom::hashMix32;
        using GrooveRandom::hashUnit;
        using GrooveRandom::rowSalt;

        const auto s = (std::uint32_t) step;
        const double stepStart = step * stepLength;
        int velocity = stepRow.velocities[step];

        if (block.chaos > grooveThreshold)
        {
            const auto h = (loopIndex * 0x501B167Cu - s * 0x7A143589u) ^ rowSalt (row) ^ 0xDA743B95u;
            const auto r = hashUnit (h);

            if (velocity > 0)
            {
                if (r < block.chaos * 0.05f)
                    return; // dropped, with every sub-hit of the step
            }
            else if (r > 1.0f - block.chaos * 0.1f)
            {
                velocity = 40 + (int) (hashMix32 (h) % 30u);
            }
        }

        if (velocity <= 0)
            return;

        const auto& subHits = stepRow.ratchets[step];
        const auto humanizes = block.humanize > grooveThreshold;
        const auto drifts = block.drift > grooveThreshold;

        // Sample offsets count from the block's first sample and are not limited to it: the timing shifts
        // may move a hit into another block, and the caller places it there.
        const auto offsetOf = [&] (double time)
        { return integerPart ((window.distanceFromStart (time, part) + block.leadIn) * block.samplesPerBeat); };

        if (subHits.size() < 2)
        {
            if (! window.contains (stepStart, part))
                return;

            auto offset = offsetOf (stepStart);

            if (humanizes && (step % 2) == 1)
                offset += humanizeDelay (block.humanize, stepLength, block.samplesPerBeat);

            if (drifts)
            {
                const auto h = (loopIndex * 0x113CC999u - s * 0x7A143589u) ^ rowSalt (row) ^ 0xDA53D271u;
                offset += driftShift (h, block.drift * 30.0f, block.sampleRate);
            }

            if (offset < block.keepFirst || offset >= block.keepEnd)
                return;

            emitHit (row, step, loopIndex, routing, block, velocity, offset, events);
            return;
        }

        const auto count = (int) subHits.size();
        const auto subLength = stepLength / count;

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
            const auto subVelocity = subHits[(size_t) k];
            const auto time = stepStart + k * subLength;

            if (subVelocity <= 0 || ! window.contains (time, part))
                continue;

            auto offset = offsetOf (time);

            if (humanizes && (k % 2) == 1)
                offset += humanizeDelay (block.humanize, subLength, block.samplesPerBeat);

            if (drifts)
            {
                const auto h = (s * 0x3B35E8A6u - (std::uint32_t) k * 0x7A143589u - loopIndex * 0x3A57806Fu)
                               ^ rowSalt (row) ^ 0x5BCC6398u;
                offset += driftShift (h, block.drift * 20.0f, block.sampleRate);
            }

            if (offset < block.keepFirst || offset >= block.keepEnd)
                continue;

            emitHit (row, step, loopIndex, routing, block, subVelocity, offset, events);
        }
    }

    int stepCountOf (const Pimbra::StepRow& stepRow) noexcept
    {
        return juce::jlimit (1, Pimbra::StepRow::maxSteps, stepRow.stepCount);
    }

    bool rowIsSilent (int row, const RowRouting& routing, const SequencerBlock& block) noexcept
    {
        return block.numSamples <= 0 || block.lastSample < block.firstSample || row < 0
               || row >= (int) block.muted.size() || block.muted[(size_t) row] || routing.notes.count == 0;
    }

    /** The events of one row in the given window of its loop. */
    void playRow (int row,
                  const Pimbra::StepRow& stepRow,
                  const RowWindow& window,
                  const RowRouting& routing,
                  const SequencerBlock& block,
                  std::vector<NoteEvent>& events)
    {
        const auto stepCount = stepCountOf (stepRow);

        // The pass count of the hashes is the integer part, toward zero, of a position in the pass divided by
        // the loop's length: the loop iteration itself from 0 on, one more before 0 (so the last loop of the
        // pre-roll counts as 0 too).
        const auto passCount = [] (std::int64_t iteration)
        { return (unsigned int) (iteration < 0 ? iteration + 1 : iteration); };
        const auto passAtEnd = passCount (window.passAtEnd);

        if (window.wraps)
        {
            for (int step = window.startStep; step < stepCount; ++step)
                playStep (row,
                          step,
                          passCount (window.passAtEnd - 1),
                          RowWindow::Part::beforeWrap,
                          stepRow,
                          window,
                          routing,
                          block,
                          events);

            for (int step = 0; step <= window.endStep; ++step)
                playStep (row, step, passAtEnd, RowWindow::Part::afterWrap, stepRow, window, routing, block, events);
        }
        else
        {
            for (int step = window.startStep; step <= window.endStep; ++step)
                playStep (row, step, passAtEnd, RowWindow::Part::whole, stepRow, window, routing, block, events);
        }
    }
} // namespace

void collectEvents (const CompiledPattern& pattern, const SequencerBlock& block, std::vector<NoteEvent>& events)
{
    // Rows of one length share their window, which takes several divisions to work out: each length's
    // window is made once per call.
    struct CachedWindow
    {
        int stepCount = 0;
        RowWindow window;
    };

    std::array<CachedWindow, 8> windows;
    size_t numWindows = 0;

    const auto windowFor = [&] (int stepCount) -> const RowWindow&
    {
        for (size_t i = 0; i < numWindows; ++i)
            if (windows[i].stepCount == stepCount)
                return windows[i].window;

        auto& slot = windows[numWindows < windows.size() ? numWindows++ : windows.size() - 1];
        slot = { stepCount, makeWindow (stepCount, block) };
        return slot.window;
    };

    for (const auto& row : pattern.rows)
    {
        if (row.row < 0 || row.row >= (int) pattern.routing->size())
            continue;

        const auto& routing = (*pattern.routing)[(size_t) row.row];

        if (rowIsSilent (row.row, routing, block))
            continue;

        playRow (row.row, row.steps, windowFor (stepCountOf (row.steps)), routing, block, events);
    }
}

void collectRowEvents (int row,
                       const Pimbra::StepRow& stepRow,
                       const RowRouting& routing,
                       const SequencerBlock& block,
                       std::vector<NoteEvent>& events)
{
    if (rowIsSilent (row, routing, block))
        return;

    const auto stepCount = stepCountOf (stepRow);
    playRow (row, stepRow, makeWindow (stepCount, block), routing, block, events);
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
    return limitVelocity ((int) std::nearbyint (scaled));
}
} // namespace StepSequencer
