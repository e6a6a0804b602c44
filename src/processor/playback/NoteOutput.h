#pragma once

#include "processor/playback/HeldNoteList.h"
#include "processor/playback/MidiBlockWriter.h"
#include "processor/playback/NoteEvent.h"
#include "processor/playback/StepSequencer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

/** Turns a block's note events into MIDI and keeps track of the notes left sounding. Notes are never
    switched off after a fixed length: a note sounds until it is struck again, its row is muted or
    re-routed, or the transport stops. Audio thread; allocates nothing while the lists have room.
*/
namespace NoteOutput
{
/** The MIDI note an enabled note option sounds: its note shifted by the octave offset (limited to -4..4),
    then limited to 0..127. A profile file may hold options outside the MIDI range; they sound at the
    nearest end of it instead of being dropped (130 at octave -1 plays 118). */
constexpr int playedNote (int optionNote, int octaveOffset) noexcept
{
    // Limited first so that no option of a hostile file can overflow the sum.
    const auto note = optionNote < -1000 ? -1000 : (optionNote > 1000 ? 1000 : optionNote);
    const auto octave = octaveOffset < -4 ? -4 : (octaveOffset > 4 ? 4 : octaveOffset);
    const auto shifted = note + 12 * octave;
    return shifted < 0 ? 0 : (shifted > 127 ? 127 : shifted);
}

/** What the held notes are checked against: a compiled routing, known by its serial, which names what it sounds
    (0: none given, checked in full every time; see PlaybackCompiler), the mutes and the octave offset. A serial,
    unlike the routing's address, does not change when the same routing is compiled again. */
struct SoundCheck
{
    std::uint64_t routingSerial = 0;
    std::array<bool, 6> muted {};
    int octaveOffset = 0;

    bool operator== (const SoundCheck& other) const noexcept
    {
        return routingSerial == other.routingSerial && muted == other.muted && octaveOffset == other.octaveOffset;
    }
};

/** A note-off (velocity 0) at sample 0 for every held note, oldest first; then forgets them all. */
void sendNoteOffs (HeldNoteList& heldNotes, MidiBlockWriter& midi);

/** Switches off, at the given sample (0 for a whole block) and newest first, every held note that the
    engine that played the block no longer sounds: an unknown row, a muted row, a row the pattern lacks,
    another channel, or a note that none of the row's enabled notes (shifted by the octave) gives.
    lastCheck is what the notes were checked against before: under the same check only the notes added
    since are looked at, the others are known to sound. It is updated to check. */
void releaseStaleNotes (HeldNoteList& heldNotes,
                        const BlockRouting& routing,
                        const SoundCheck& check,
                        SoundCheck& lastCheck,
                        MidiBlockWriter& midi,
                        int samplePosition = 0);

/** Room for sortAndMerge to work in. Reserve it for the most events a block holds before the audio thread
    uses it: sorting then allocates nothing. */
struct SortScratch
{
    std::vector<std::uint64_t> keys; // two per event: the sort keys and the place they are sorted into
    std::vector<NoteEvent> events; // the merged runs of hits, or lists the keys cannot describe

    void reserve (size_t numEvents)
    {
        keys.reserve (2 * numEvents);
        events.reserve (numEvents);
    }
};

/** Sorts the events with noteEventLess and folds events of the same sample, channel and note into one,
    which keeps the highest velocity and the row that gave it (of equally loud ones, the one given first).
    scratch grows when it has less room than the events need (see SortScratch). */
void sortAndMerge (std::vector<NoteEvent>& events, SortScratch& scratch);

/** For each event in order: retriggers (note-off at the event's sample) a held note of the same channel
    and note, adds the note-on and records the note as the newest held one. */
void writeNoteOns (const NoteEvent* first, const NoteEvent* last, HeldNoteList& heldNotes, MidiBlockWriter& midi);

} // namespace NoteOutput
