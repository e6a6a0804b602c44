#include "processor/playback/StepSequencer.h"

#include "processor/engine/GrooveRandom.h"
#include "processor/playback/CompiledPlayback.h"
#include "processor/playback/LoopPosition.h"
#include "processor/playback/NoteOutput.h"

#include <cmath>
#include <optional>

namespace StepSequencer
{
namespace
{
    using LoopPosition::stepLength;
    constexpr float grooveThreshold = 0.001f;

    constexpr int limitVelocity (int velocity) noexcept { return velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity); }

    /** A hat velocity scaled to `scaled` (0 up to 2^23, where the fraction of a float is exact), nearest with
        ties to even and limited to 1..127, worked out inline: std::nearbyint is a library call. */
    constexpr int scaledHatVelocity (float scaled) noexcept
    {
        const auto whole = (int) scaled;
        const auto fraction = scaled - (float) whole;
        const auto up = fraction > 0.5f || (fraction == 0.5f && (whole & 1) != 0);
        return limitVelocity (up ? whole + 1 : whole);
    }

    /** What a hit's MIDI velocity 0..127 becomes in another row (itself) and in a hat row (scaleHatVelocity;
        0 stays 0, as only a sounding hit is scaled). */
    constexpr auto velocitiesOfRowKind = []
    {
        std::array<std::array<int, 128>, 2> tables {};

        for (int velocity = 0; velocity < 128; ++velocity)
        {
            tables[0][(size_t) velocity] = velocity;
            tables[1][(size_t) velocity] = velocity > 0 ? scaledHatVelocity ((float) velocity * 0.85f) : 0;
        }

        return tables;
    }();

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
        int startStep; // the step that holds startPos: the walk starts at its first hit
        bool wraps;
        // The pass of the loop that holds the window's end; steps before a wrap belong to the pass before.
        // The groove hashes take the pass of each hit's own loop, so a hit sounds the same however the host
        // cuts its blocks. Negative passes (pre-roll) wrap to their 32-bit two's complement.
        std::int64_t passAtEnd;

        /** Which part of the window a hit is walked in: the whole of a window that does not wrap, or the
            part before or after the loop's end (startPos up to the loop's end, then its start up to endPos).
            A hit belongs to the part it is walked in only, so that a window of nearly a whole loop never plays
            a hit twice. */
        enum class Part
        {
            whole,
            beforeWrap,
            afterWrap
        };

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

    /** The window of a row of stepCount steps in the block, which starts at startPos in the loop
        (LoopPosition::inLoop (block.startPosition - tolerance, stepCount)). */
    [[gnu::always_inline]] inline RowWindow
        makeWindow (int stepCount, const SequencerBlock& block, double tolerance, double startPos) noexcept
    {
        // Dividing by the step length of a quarter beat is multiplying by 4, exactly.
        constexpr double stepsPerBeat = 1.0 / stepLength;

        RowWindow window;
        window.loopLength = stepCount * stepLength;
        window.startPos = startPos;
        window.endPos = LoopPosition::inLoop (block.endPosition - tolerance, stepCount);
        window.startStep = juce::jmin (integerPart (window.startPos * stepsPerBeat), stepCount - 1);
        window.wraps = block.endPosition > block.startPosition && window.startPos > window.endPos;

        const auto passes = std::floor (LoopPosition::loopsIn (block.endPosition - tolerance, stepCount));
        window.passAtEnd = (passes > -1.0e15 && passes < 1.0e15) ? (std::int64_t) passes : 0;
        return window;
    }

    /** The window of a row of stepCount steps in the block, worked out from the block's start. */
    [[gnu::always_inline]] inline RowWindow
        windowFromStart (int stepCount, const SequencerBlock& block, double tolerance) noexcept
    {
        return makeWindow (stepCount,
                           block,
                           tolerance,
                           LoopPosition::inLoop (block.startPosition - tolerance, stepCount));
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
        [[gnu::always_inline]] explicit GrooveAmounts (const SequencerBlock& block) noexcept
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
        std::vector<NoteEvent>* laterEvents; // where hits at or after the block's carryFrom go
    };

    /** The velocity a step sounds with in this pass: its own, or a ghost note's that chaos gives a rest; 0 when
        it is a rest or chaos drops it (with every sub-hit it has). */
    int soundingVelocity (const RowWalk& walk, int step, unsigned int loopIndex) noexcept
    {
        const auto velocity = walk.steps.velocity (step);

        if (! walk.groove.chaotic)
            return velocity;

        const auto h = (loopIndex * 0x501B167Cu - (std::uint32_t) step * 0x7A143589u) ^ walk.salt ^ 0xDA743B95u;
        const auto r = GrooveRandom::hashUnit (h);

        if (velocity > 0)
            return r < walk.groove.dropBelow ? 0 : velocity;

        return r > walk.groove.ghostAbove ? 40 + (int) (GrooveRandom::hashMix32 (h) % 30u) : velocity;
    }

    /** Plays the row's hits from `place` on while they lie before endTime, all in one part of the window.
        Returns the place it stopped at: the first hit at or after endTime, unless the block keeps hits only
        before some sample and the walk stopped early. */
    CompiledSteps::Place playHits (const RowWalk& walk,
                                   CompiledSteps::Place place,
                                   double endTime,
                                   unsigned int loopIndex,
                                   RowWindow::Part part)
    {
        const auto& block = walk.block;
        const auto& window = walk.window;
        const auto& groove = walk.groove;

        // The list's end lies at infinity, after any endTime.
        for (; place.time < endTime; walk.steps.moveOn (place))
        {
            // A silent sub-hit never sounds, nor does a rest without chaos (which may sound it as a ghost note).
            if ((! place.isPlain() && walk.steps.hitAt (place).velocity() <= 0)
                || (! groove.chaotic && walk.steps.velocity (place.step) <= 0))
                continue;

            // Sample offsets count from the block's first sample and are not limited to it: the timing shifts
            // may move a hit into another block, and the caller places it there.
            auto offset =
                integerPart ((window.distanceFromStart (place.time, part) + block.leadIn) * block.samplesPerBeat);

            // Humanize only delays, so a hit that even the earliest drift leaves past the kept samples is not
            // worked out further; every later hit lies later still.
            if (offset - groove.stepEarliest >= block.keepEnd)
                break;

            const auto s = (std::uint32_t) place.step;

            if (place.isPlain())
            {
                if (groove.humanizes && (place.step % 2) == 1)
                    offset += groove.oddStepDelay;

                if (groove.drifts)
                {
                    const auto h = (loopIndex * 0x113CC999u - s * 0x7A143589u) ^ walk.salt ^ 0xDA53D271u;
                    offset += driftShift (h, groove.stepDriftMs, block.sampleRate);
                }
            }
            else
            {
                if (offset - groove.subHitEarliest >= block.keepEnd)
                    continue;

                // Worked out for every sub-hit and then taken or not: odd and even sub-hits alternate, which a
                // branch would mispredict half the time.
                if (groove.humanizes)
                {
                    const auto delay =
                        humanizeDelay (block.humanize, CompiledSteps::subHitLength (place.count), block.samplesPerBeat);
                    offset += (place.subHit % 2) == 1 ? delay : 0;
                }

                if (groove.drifts)
                {
                    const auto h =
                        (s * 0x3B35E8A6u - (std::uint32_t) place.subHit * 0x7A143589u - loopIndex * 0x3A57806Fu)
                        ^ walk.salt ^ 0x5BCC6398u;
                    offset += driftShift (h, groove.subHitDriftMs, block.sampleRate);
                }
            }

            if (offset < block.keepFirst || offset >= block.keepEnd)
                continue;

            // Chaos judges a step the same way for each of its hits (its draw depends on the step and pass
            // only); only a hit that sounds in the kept samples asks (most of a look-ahead's hits do not).
            const auto stepVelocity = soundingVelocity (walk, place.step, loopIndex);

            // A rest sounds only as chaos's ghost note, and a step that chaos drops takes its sub-hits along.
            if (stepVelocity <= 0)
                continue;

            // Placed once for the whole hit, as all its notes share the sample.
            auto* events = &walk.events;

            if (offset >= block.carryFrom && walk.laterEvents != nullptr)
                events = walk.laterEvents;
            else if (offset < block.playFrom)
                offset = block.playFrom;

            const auto velocity = place.isPlain() ? stepVelocity : walk.steps.hitAt (place).velocity();
            emitHit (walk.row, place.step, loopIndex, walk.routing, block, velocity, offset, *events);
        }

        return place;
    }

    bool rowIsSilent (int row, const RowRouting& routing, const SequencerBlock& block) noexcept
    {
        return block.numSamples <= 0 || block.lastSample < block.firstSample || row < 0
               || row >= (int) block.muted.size() || block.muted[(size_t) row] || routing.notes.count == 0;
    }

    /** The place where the walk of a row through its window starts: its first hit at or after the window's
        start. */
    [[gnu::always_inline]] inline CompiledSteps::Place firstPlaceOf (const RowWalk& walk)
    {
        return walk.steps.firstHitFrom (walk.window.startStep, walk.window.startPos);
    }

    /** The events of one row in the given window of its loop, from `first` (firstPlaceOf). Returns the place
        after the window: the row's first hit at or after the window's end, which firstPlaceOf gives for a
        window that starts there (unless the block keeps hits only before some sample). */
    [[gnu::always_inline]] inline CompiledSteps::Place playRow (const RowWalk& walk, CompiledSteps::Place first)
    {
        const auto& window = walk.window;

        // The pass count of the hashes is the integer part, toward zero, of a position in the pass divided by
        // the loop's length: the loop iteration itself from 0 on, one more before 0 (so the last loop of the
        // pre-roll counts as 0 too).
        const auto passCount = [] (std::int64_t iteration)
        { return (unsigned int) (iteration < 0 ? iteration + 1 : iteration); };

        if (window.wraps)
        {
            // The window runs to the loop's end, then on from its start, whose first hit lies at 0.
            playHits (walk,
                      first,
                      std::numeric_limits<double>::infinity(),
                      passCount (window.passAtEnd - 1),
                      RowWindow::Part::beforeWrap);

            if (window.endPos > 0.0)
                return playHits (walk,
                                 walk.steps.firstPlace(),
                                 window.endPos,
                                 passCount (window.passAtEnd),
                                 RowWindow::Part::afterWrap);

            return walk.steps.firstPlace();
        }

        // The place of the window's first hit is known without reading the hits: a row with no hit in the
        // window reads none.
        if (first.time < window.endPos)
            return playHits (walk, first, window.endPos, passCount (window.passAtEnd), RowWindow::Part::whole);

        return first;
    }

    /** The windows of a pattern's loop lengths in a block, each worked out once: rows of one length share
        their window, which takes divisions to work out. A row finds its own by the place of its length in the
        pattern, without a search (one through a pattern's lengths ends at a different place for every row,
        which a branch cannot learn). */
    class PatternWindows
    {
    public:
        /** before: the same pattern's windows in a block that ends where this one starts, at the same tempo;
            each window then starts where the one of its length there ends, which is not worked out again. */
        PatternWindows (const CompiledPattern& pattern,
                        const SequencerBlock& block,
                        const PatternWindows* before = nullptr) noexcept
        {
            const auto tolerance = toleranceOf (block);

            for (size_t loop = 0; loop < pattern.rows.getNumLoopLengths(); ++loop)
            {
                const auto length = pattern.rows.getLoopLength (loop);
                windows[loop] = before != nullptr ? makeWindow (length, block, tolerance, before->windows[loop].endPos)
                                                  : windowFromStart (length, block, tolerance);
            }
        }

        const RowWindow& of (const CompiledRows::Row& row) const noexcept { return windows[row.loop]; }

    private:
        // Left unset: only the windows of the pattern's lengths are read.
        RowWindow windows[CompiledRows::maxLoopLengths];
    };

    /** The routing of a compiled row, or nullptr when the row is out of range or silent in the block. */
    const RowRouting* soundingRouting (const CompiledPattern& pattern, int row, const SequencerBlock& block)
    {
        if (row < 0 || row >= (int) pattern.routing->size())
            return nullptr;

        const auto& routing = (*pattern.routing)[(size_t) row];
        return rowIsSilent (row, routing, block) ? nullptr : &routing;
    }
} // namespace

void collectEvents (const CompiledPattern& pattern,
                    const SequencerBlock& block,
                    std::vector<NoteEvent>& events,
                    std::vector<NoteEvent>* laterEvents)
{
    const PatternWindows windows (pattern, block);
    const GrooveAmounts groove (block);

    for (const auto& row : pattern.rows)
    {
        const auto* routing = soundingRouting (pattern, row.row, block);

        if (routing == nullptr)
            continue;

        const RowWalk walk {
            row.row,    GrooveRandom::rowSalt (row.row), row.steps, windows.of (row), *routing, block, groove, events,
            laterEvents
        };
        playRow (walk, firstPlaceOf (walk));
    }
}

void collectEventsAndAhead (const CompiledPattern& pattern,
                            const SequencerBlock& block,
                            const SequencerBlock& ahead,
                            std::vector<NoteEvent>& events,
                            std::vector<NoteEvent>& aheadEvents,
                            std::vector<NoteEvent>* laterEvents)
{
    // When the look-ahead starts where the block ends, at the same tempo, each of its windows starts where the
    // block's window of the same length ends. A row's walk through the block then ends at the look-ahead's
    // first hit, unless it may stop early (a block that keeps hits only before some sample).
    const auto startsAtEnd = ahead.startPosition == block.endPosition && ahead.samplesPerBeat == block.samplesPerBeat;
    const auto walksOn =
        startsAtEnd && block.keepEnd == std::numeric_limits<int>::max() && block.endPosition > block.startPosition;

    const PatternWindows windows (pattern, block);
    const PatternWindows aheadWindows (pattern, ahead, startsAtEnd ? &windows : nullptr);
    const GrooveAmounts groove (block), aheadGroove (ahead);

    for (const auto& row : pattern.rows)
    {
        const auto salt = GrooveRandom::rowSalt (row.row);
        const auto* routing = soundingRouting (pattern, row.row, block);
        // Where the block's walk of the row stopped, when it walked the row.
        std::optional<CompiledSteps::Place> end;

        if (routing != nullptr)
        {
            const RowWalk walk { row.row, salt,   row.steps, windows.of (row), *routing,
                                 block,   groove, events,    laterEvents };
            end = playRow (walk, firstPlaceOf (walk));
        }

        const auto* aheadRouting = soundingRouting (pattern, row.row, ahead);

        if (aheadRouting == nullptr)
            continue;

        const RowWalk aheadWalk { row.row,     salt,        row.steps, aheadWindows.of (row), *aheadRouting, ahead,
                                  aheadGroove, aheadEvents, nullptr };
        playRow (aheadWalk, end.has_value() && walksOn ? *end : firstPlaceOf (aheadWalk));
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

    const auto window = windowFromStart (steps.getStepCount(), block, toleranceOf (block));
    const GrooveAmounts groove (block);
    const RowWalk walk { row, GrooveRandom::rowSalt (row), steps, window, routing, block, groove, events, nullptr };
    playRow (walk, firstPlaceOf (walk));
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

    // Looked up in the table of the row's kind, without a branch on the row: rows take turns, which a branch
    // would mispredict.
    const auto isHat = row == 4 || row == 5;

    if (velocity >= 0 && velocity < 128)
        velocity = velocitiesOfRowKind[(size_t) isHat][(size_t) velocity];
    else if (isHat && velocity > 0)
        velocity = scaleHatVelocity (velocity);

    // Read once: every event stored could, for all the compiler knows, change them.
    const auto channel = routing.channel;
    const auto octaveOffset = block.octaveOffset;

    for (const auto note : routing.notes)
        events.push_back ({ row, NoteOutput::playedNote (note, octaveOffset), velocity, offset, channel });
}

int scaleHatVelocity (int velocity) noexcept
{
    const float scaled = (float) velocity * 0.85f;

    if (scaled >= 0.0f && scaled < 0x1p23f)
        return scaledHatVelocity (scaled);

    return limitVelocity ((int) std::nearbyint (scaled));
}
} // namespace StepSequencer
