#pragma once

#include "model/NoteOption.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

/** The constant vocabulary of the six instrument rows (0 BD, 1 SN, 2 D1, 3 D2, 4 CH, 5 OH).
    Built at module load and never changed afterwards, so any thread may read them without a lock.
    Rows outside 0..5 have no entry in any table; look keys up with find(). */
namespace Pimbra
{
/** Number of instrument rows; rows are numbered 0..5. */
constexpr int numInstrumentRows = 6;

/** Row code "BD", "SN", "D1", "D2", "CH" or "OH" for rows 0..5; empty for any other value.
    Every writer of row-keyed JSON names rows through this, so aliases are never written. */
std::string instrumentCode (int row);

/** Row to display name, e.g. 0 -> "Kick (BD)". */
extern const std::map<int, std::string> instrumentDisplayNames;

/** Instrument code (six row codes and eleven aliases, exact upper case) to row. */
extern const std::map<std::string, int> instrumentCodeToIndex;

/** Alias code to the General MIDI note it stands for (9 entries; "HT" and "AC" have none). */
extern const std::map<std::string, int> aliasCodeToNote;

/** Row to its General MIDI note (row 3 gives 47, unlike its first note option). */
extern const std::map<int, int> instrumentDefaultNotes;

/** Row to the notes it can be routed to, in menu order; the first option is the default. */
extern const std::map<int, std::vector<NoteOption>> instrumentNoteOptions;

/** Clock-division index 0..6 to name, in index order ("1/4" .. "1/16T"). */
extern const std::vector<std::pair<int, std::string>> clockDivisionNames;

/** Clock-division name (exact, case included) to index 0..6. */
extern const std::map<std::string, int> clockDivisionIndexByName;

/** Index of the plain sixteenth-note division "1/16". */
constexpr int defaultClockDivisionIndex = 2;
} // namespace Pimbra
