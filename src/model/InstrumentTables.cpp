/*
 * Defines the constant lookup tables for the six instrument rows and the clock divisions, built
 * once at module load. Row codes map to rows, and aliases fold further drum codes onto one of the
 * six rows. Each alias also maps to a note of its own, and each row has a default note and a menu
 * of note options. The clock-division names are held twice, as an ordered list and as a
 * name-to-index map, so the two must be edited together.
 */
#include "model/InstrumentTables.h"

namespace Pimbra
{
std::string instrumentCode (int row)
{
    // The array is indexed by row, so its order must match the row numbering of every other table;
    // the bounds check below keeps any other value from reading past it.
    static const char* const codes[numInstrumentRows] = { "BD", "SN", "D1", "D2", "CH", "OH" };

    if (row < 0 || row >= numInstrumentRows)
        return {};

    // Builds a new std::string on each call: row 4 gives "CH", and row 6 or -1 gives an empty
    // string.
    return codes[row];
}

const std::map<int, std::string> instrumentDisplayNames {
    { 0, "Kick (BD)" },   { 1, "Snare (SN)" },      { 2, "Drum 1 (D1)" },
    { 3, "Drum 2 (D2)" }, { 4, "Closed Hat (CH)" }, { 5, "Open Hat (OH)" },
};

// Several aliases share a row: "CL" and "HC" both give row 1, while "LT", "MT" and "LC" give row
// 2. Look-up is exact, so "bd" finds nothing.
const std::map<std::string, int> instrumentCodeToIndex {
    { "BD", 0 }, { "SN", 1 }, { "D1", 2 }, { "D2", 3 }, { "CH", 4 }, { "OH", 5 }, { "CL", 1 }, { "HC", 1 }, { "LT", 2 },
    { "MT", 2 }, { "LC", 2 }, { "HT", 3 }, { "CY", 3 }, { "RS", 3 }, { "CB", 3 }, { "AC", 3 }, { "SH", 4 },
};

// An alias's note may differ from its row's default: "LT" maps to row 2 but to note 41, while row
// 2 defaults to 43.
const std::map<std::string, int> aliasCodeToNote {
    { "CL", 39 }, { "HC", 39 }, { "LT", 41 }, { "MT", 47 }, { "CY", 49 },
    { "RS", 37 }, { "CB", 51 }, { "SH", 82 }, { "LC", 41 },
};

const std::map<int, int> instrumentDefaultNotes {
    { 0, 36 }, { 1, 38 }, { 2, 43 }, { 3, 47 }, { 4, 42 }, { 5, 46 },
};

// Note 39 is offered on rows 1 and 3, and note 48 on rows 2 and 3, so a note alone does not
// identify a row.
const std::map<int, std::vector<NoteOption>> instrumentNoteOptions {
    { 0, { { 36, "Elec Bass", true }, { 35, "Acou Bass", false } } },
    { 1, { { 38, "Acou Snare", true }, { 40, "Elec Snare", false }, { 39, "Clap", false } } },
    { 2,
      { { 43, "Hi Floor", true },
        { 41, "Lo Floor", false },
        { 45, "Low Tom", false },
        { 47, "Lo-Mid", false },
        { 48, "Hi-Mid", false },
        { 50, "High Tom", false } } },
    { 3,
      { { 37, "Rimshot", true },
        { 39, "Clap", false },
        { 51, "Cowbell", false },
        { 49, "Crash", false },
        { 69, "Cabasa", false },
        { 48, "Hi-Mid", false } } },
    { 4, { { 42, "Closed HH", true }, { 82, "Shaker", false } } },
    { 5, { { 46, "Open HH", true }, { 44, "Pedal HH", false } } },
};

// Must hold the same seven name and index pairs as clockDivisionIndexByName below, which maps them
// the other way.
const std::vector<std::pair<int, std::string>> clockDivisionNames {
    { 0, "1/4" }, { 1, "1/8" }, { 2, "1/16" }, { 3, "1/32" }, { 4, "1/4T" }, { 5, "1/8T" }, { 6, "1/16T" },
};

const std::map<std::string, int> clockDivisionIndexByName {
    { "1/4", 0 }, { "1/8", 1 }, { "1/16", 2 }, { "1/32", 3 }, { "1/4T", 4 }, { "1/8T", 5 }, { "1/16T", 6 },
};
} // namespace Pimbra
