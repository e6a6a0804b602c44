#pragma once

#include "processor/export/MidiExportEvents.h"

#include <vector>

class PatternEngine;

/** The notes of the live engine's active chain, compiled exactly as playback compiles them, for the MIDI
    file export. Reads the live engine through its locked copies only; never changes it.
*/
namespace ChainMidiExport
{
/** Appends the events of the active chain (rows 0..5 when row is negative, else that row) and returns the
    chain's length in ticks (one bar per pattern). */
int makeChainExportEvents (const PatternEngine& liveEngine, int row, std::vector<ExportNoteEvent>& events);

/** Appends the events of one row of the pattern loaded in engine, starting at barStartTick. */
void makeRowExportEvents (PatternEngine& engine, int row, int barStartTick, std::vector<ExportNoteEvent>& events);
} // namespace ChainMidiExport
