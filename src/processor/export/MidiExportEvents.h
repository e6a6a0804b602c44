#pragma once

#include "model/StepRow.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Timing of an exported MIDI file: a step is a sixteenth note and a chain pattern is one bar. */
namespace MidiExportTiming
{
constexpr int ticksPerQuarterNote = 960;
constexpr int ticksPerStep = 240;
constexpr int stepsPerBar = 16;
constexpr int ticksPerBar = ticksPerStep * stepsPerBar; // 3840
} // namespace MidiExportTiming

/** One exported note, in ticks from the start of the file. */
struct ExportNoteEvent
{
    int startTick = 0; // tick of the note-on
    int endTick = 0; // last tick the note covers; paired notes end at max (startTick + 1, endTick)
    int channel = 1; // MIDI channel, normally 1..16
    int note = 0; // 0..127
    int velocity = 0; // 1..127

    bool operator== (const ExportNoteEvent& other) const
    {
        return startTick == other.startTick && endTick == other.endTick && channel == other.channel
               && note == other.note && velocity == other.velocity;
    }
};

/** One instrument row of one chain pattern, already routed: what it plays, on which notes and channel.
    The notes are the row's enabled note options in option order, before the octave offset.
*/
struct ExportRowSource
{
    int row = 0; // 0..5 (BD..OH); the hats (4, 5) are played softer
    Pimbra::StepRow steps;
    std::vector<int> notes;
    int channel = 1;
};

/** The channel a row exports on, from its profile mapping's stored channel (none when the profile does not map
    the row): the stored value when it is at most 16 (compared unsigned, so negative values do not pass), else 1.
*/
int exportChannelForMapping (const int* mappedChannel);

/** The velocity a hit of a row is exported with: the hats (rows 4 and 5) are scaled by 0.85 with ties to even
    and kept in 1..127, as the audio callback plays them; other rows keep the velocity.
*/
int exportVelocityForRow (int row, int velocity);

/** Appends the notes of one row that starts at barStartTick. Every step up to the row's own step count is
    written, so a row longer than 16 steps runs on into the next bar. Notes are shifted by 12 × octaveOffset
    (limited to -4..4 by the caller) and limited to 0..127.
*/
void appendRowExportEvents (const ExportRowSource& source,
                            int octaveOffset,
                            int barStartTick,
                            std::vector<ExportNoteEvent>& events);

/** Appends the notes of a whole chain, one bar per entry of bars (each entry the rows of that chain pattern),
    and returns the chain's length in ticks (bars × 3840).
*/
int appendChainExportEvents (const std::vector<std::vector<ExportRowSource>>& bars,
                             int octaveOffset,
                             std::vector<ExportNoteEvent>& events);

/** Orders by startTick, then channel, then note, each ascending. */
bool exportEventLess (const ExportNoteEvent& a, const ExportNoteEvent& b);

/** Sorts with exportEventLess and merges notes that start on the same tick with the same channel and note into
    one, which keeps the larger velocity and the larger endTick.
*/
void sortAndMergeExportEvents (std::vector<ExportNoteEvent>& events);

/** Adds the events as paired notes: each note-on is followed by its note-off at max (startTick + 1, endTick). */
void addPairedStyleExportNotes (juce::MidiMessageSequence& sequence, std::vector<ExportNoteEvent> events);

/** Adds the events as held notes: a note sounds until the next hit of the same note on the same channel
    (whose note-off comes first on the shared tick), or until the end of the chain (endTick, or just after the
    last note-on when that is later). The events' own endTick is not used.
*/
void addHeldStyleExportNotes (juce::MidiMessageSequence& sequence, std::vector<ExportNoteEvent> events, int endTick);
