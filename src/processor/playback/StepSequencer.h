#pragma once

#include "model/StepRow.h"
#include "processor/playback/CompiledSteps.h"
#include "processor/playback/NoteEvent.h"
#include "processor/playback/NoteLayerMasks.h"

#include <array>
#include <limits>
#include <vector>

struct CompiledPattern;

/** The timing and groove of one audio block, or of the part of it that lies in one host bar, in scaled
    beats (host quarter notes times the speed multiplier; a step is always a quarter of a scaled beat). */
struct SequencerBlock
{
    double startPosition = 0.0; // scaled beats where this part starts
    double endPosition = 0.0; // scaled beats where this part ends (just after the block's last sample)
    double leadIn = 0.0; // scaled beats from the block's first sample to startPosition
    double samplesPerBeat = 0.0; // samples per scaled beat
    double sampleRate = 0.0;
    int numSamples = 0; // samples in the whole block, at least 1
    // The samples of the block this part covers. Its hits are timed from the block's first sample and are
    // not limited to them: humanize and drift may move a hit into another part or another block.
    int firstSample = 0;
    int lastSample = 0;
    float humanize = 0.0f; // 0..1; acts above 0.001
    float drift = 0.0f; // 0..1; acts above 0.001
    float chaos = 0.0f; // 0..1; acts above 0.001
    std::array<bool, 6> muted {}; // per instrument row
    int octaveOffset = 0; // -4..4, applied to every note
    // Only hits whose sample offset, shifts included, lies in [keepFirst, keepEnd) are given: a look-ahead
    // past a piece wants just the hits drift moves into the piece.
    int keepFirst = std::numeric_limits<int>::min();
    int keepEnd = std::numeric_limits<int>::max();
    // Where a piece's own hits are placed: one whose sample lies before playFrom sounds at playFrom, and one
    // at or after carryFrom is given in the later events (it waits for the block that holds its sample).
    int playFrom = std::numeric_limits<int>::min();
    int carryFrom = std::numeric_limits<int>::max();
};

/** Where one instrument row sounds in the engine that plays a block. */
struct RowRouting
{
    bool present = false; // the current pattern has the row
    int channel = 1; // the active profile's channel for the row
    NoteLayerNoteList notes; // enabled note options in pitch order, before the octave offset
};

using BlockRouting = std::array<RowRouting, 6>;

/** Turns an engine's step rows into the note events of one block: per-row loops, chaos, humanize,
    drift, ratchets, hat scaling, note layers and channels. Audio thread; allocates nothing while the
    event list has room.
*/
namespace StepSequencer
{
/** Windows are read this many samples early. A step that lies exactly on a block boundary arrives with
    rounding error from the host's and our position arithmetic in either direction; without this it
    could play on the last sample of the block before the boundary and again at the start of the next
    one, and a hit meant for sample n could land on n - 1. */
inline constexpr double edgeToleranceSamples = 0.001;

/** Appends the events of every unmuted row of the compiled pattern, in ascending row order; those of hits at or
    after the block's carryFrom go to laterEvents (a block that sets carryFrom gives it; without it they stay in
    events). */
void collectEvents (const CompiledPattern& pattern,
                    const SequencerBlock& block,
                    std::vector<NoteEvent>& events,
                    std::vector<NoteEvent>* laterEvents = nullptr);

/** collectEvents for a block into events (and laterEvents) and for the look-ahead just past it into
    aheadEvents: the same events as two calls. The look-ahead starts where the block ends and plays the same
    pattern, so each row's walk goes on into it from where it stopped instead of looking for its first hit
    again. */
void collectEventsAndAhead (const CompiledPattern& pattern,
                            const SequencerBlock& block,
                            const SequencerBlock& ahead,
                            std::vector<NoteEvent>& events,
                            std::vector<NoteEvent>& aheadEvents,
                            std::vector<NoteEvent>* laterEvents = nullptr);

/** Appends the events of one row whose notes and channel are given (nothing when it has no note). */
void collectRowEvents (int row,
                       const CompiledSteps& steps,
                       const RowRouting& routing,
                       const SequencerBlock& block,
                       std::vector<NoteEvent>& events);

/** The same for a row not yet compiled; compiling it allocates, so this is not for the audio thread. */
void collectRowEvents (int row,
                       const Pimbra::StepRow& stepRow,
                       const RowRouting& routing,
                       const SequencerBlock& block,
                       std::vector<NoteEvent>& events);

/** One hit of step `step` in pass `loopIndex` of its row's loop, at sample offset `offset` (timing shifts
    included): velocity spread by humanize and drift, hats scaled by 0.85, then one event per enabled note. */
void emitHit (int row,
              int step,
              unsigned int loopIndex,
              const RowRouting& routing,
              const SequencerBlock& block,
              int velocity,
              int offset,
              std::vector<NoteEvent>& events);

/** A hat velocity (rows 4 and 5) times 0.85 in single precision, nearest integer with ties to even,
    limited to 1..127. */
int scaleHatVelocity (int velocity) noexcept;
} // namespace StepSequencer
