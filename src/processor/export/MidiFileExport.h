#pragma once

#include "processor/export/MidiExportEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Turns exported notes into a Standard MIDI File (format 1, one track, 960 ticks per quarter note, note-on
    and note-off messages only, no tempo) and writes it for the editor's drag and drop.
*/
namespace MidiFileExport
{
/** Row value that exports all rows as "DrumPattern.mid". */
constexpr int allRowsPatternFile = -1;

/** Row value that exports all rows as "SongSequence.mid". */
constexpr int allRowsSongFile = -2;

/** The file name without extension for a row: "DrumPattern" (-1), "SongSequence" (-2), or the row's display
        name up to " (" ("Kick", "Snare", "Drum 1", "Drum 2", "Closed Hat", "Open Hat") for 0..5; empty for any
        other row, which has no file.
    */
juce::String getBaseFileNameForRow (int row);

/** The track of the export: held notes (each sounds until the same note is struck again or the chain ends
        at lengthTicks) or paired notes (each ends at its own endTick).
    */
juce::MidiMessageSequence makeSequence (std::vector<ExportNoteEvent> events, int lengthTicks, bool heldNotes);

/** The bytes of a format-1 file with the sequence as its only track at 960 ticks per quarter note. */
juce::MemoryBlock makeFileData (const juce::MidiMessageSequence& sequence);

/** Writes the export of a row into the current user's private folder inside folder (see ExportFileWriter),
        under the row's name or the first free numbered name ("Kick(2).mid", ...); an existing file is never
        replaced. Returns the written file, or an empty File when the row has no name or anything failed (no
        partial file is left then). Message thread; blocking file I/O, no locks.
    */
juce::File writeExport (const juce::File& folder,
                        int row,
                        bool heldNotes,
                        std::vector<ExportNoteEvent> events,
                        int lengthTicks);
} // namespace MidiFileExport
