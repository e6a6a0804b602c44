/*
 * Pins the fixed instrument tables: code-to-row lookup with its aliases, the notes of the aliases,
 * row codes, display names, note choices and clock division names. Every name lookup is exact, so
 * case changes, added spaces and partial codes resolve to nothing.
 */
#include "model/InstrumentTables.h"

#include <gtest/gtest.h>

namespace
{
TEST (InstrumentTables, CodesResolveToRowsExactly)
{
    // The six main codes map to rows 0 to 5, and eleven aliases fold onto rows 1 to 4, which makes
    // 17 entries. The last five entries must not resolve, showing that lookup is case- and
    // space-sensitive.
    const std::vector<std::pair<std::string, int>> table {
        { "BD", 0 }, { "SN", 1 },  { "D1", 2 }, { "D2", 3 },   { "CH", 4 }, { "OH", 5 },   { "CL", 1 }, { "HC", 1 },
        { "LT", 2 }, { "MT", 2 },  { "LC", 2 }, { "HT", 3 },   { "CY", 3 }, { "RS", 3 },   { "CB", 3 }, { "AC", 3 },
        { "SH", 4 }, { "bd", -1 }, { "B", -1 }, { "BDX", -1 }, { "", -1 },  { " BD", -1 },
    };

    EXPECT_EQ (Pimbra::instrumentCodeToIndex.size(), 17u);

    for (const auto& [code, row] : table)
    {
        const auto found = Pimbra::instrumentCodeToIndex.find (code);
        // -1 stands for a code that is not in the map.
        EXPECT_EQ (found == Pimbra::instrumentCodeToIndex.end() ? -1 : found->second, row) << code;
    }
}

TEST (InstrumentTables, AliasNotesAndRowCodes)
{
    // Nine of the eleven aliases carry a note; HT and AC have none, and neither do the main codes.
    const std::vector<std::pair<std::string, int>> notes {
        { "CL", 39 }, { "HC", 39 }, { "LT", 41 }, { "MT", 47 }, { "CY", 49 },
        { "RS", 37 }, { "CB", 51 }, { "SH", 82 }, { "LC", 41 },
    };

    EXPECT_EQ (Pimbra::aliasCodeToNote.size(), notes.size());

    for (const auto& [alias, note] : notes)
        EXPECT_EQ (Pimbra::aliasCodeToNote.at (alias), note) << alias;

    for (const char* withoutNote : { "HT", "AC", "BD", "SN" })
        EXPECT_EQ (Pimbra::aliasCodeToNote.count (withoutNote), 0u) << withoutNote;

    // instrumentCode gives an empty string for any row outside 0 to 5.
    const std::vector<std::pair<int, std::string>> codes {
        { -1, "" }, { 0, "BD" }, { 1, "SN" }, { 2, "D1" }, { 3, "D2" }, { 4, "CH" }, { 5, "OH" }, { 6, "" },
    };

    for (const auto& [row, code] : codes)
        EXPECT_EQ (Pimbra::instrumentCode (row), code) << row;
}

TEST (InstrumentTables, DisplayNamesPerRow)
{
    const std::map<int, std::string> expected {
        { 0, "Kick (BD)" },   { 1, "Snare (SN)" },      { 2, "Drum 1 (D1)" },
        { 3, "Drum 2 (D2)" }, { 4, "Closed Hat (CH)" }, { 5, "Open Hat (OH)" },
    };

    EXPECT_EQ (Pimbra::instrumentDisplayNames, expected);
}

TEST (InstrumentTables, NoteTablesAsListed)
{
    // Row 3 defaults to note 47, while its first note choice is 37, so the default note need not
    // be the first option.
    const std::map<int, int> defaultNotes { { 0, 36 }, { 1, 38 }, { 2, 43 }, { 3, 47 }, { 4, 42 }, { 5, 46 } };
    EXPECT_EQ (Pimbra::instrumentDefaultNotes, defaultNotes);
    EXPECT_EQ (Pimbra::instrumentNoteOptions.at (3).front().note, 37);

    const std::map<int, std::vector<std::pair<int, std::string>>> options {
        { 0, { { 36, "Elec Bass" }, { 35, "Acou Bass" } } },
        { 1, { { 38, "Acou Snare" }, { 40, "Elec Snare" }, { 39, "Clap" } } },
        { 2,
          { { 43, "Hi Floor" },
            { 41, "Lo Floor" },
            { 45, "Low Tom" },
            { 47, "Lo-Mid" },
            { 48, "Hi-Mid" },
            { 50, "High Tom" } } },
        { 3,
          { { 37, "Rimshot" },
            { 39, "Clap" },
            { 51, "Cowbell" },
            { 49, "Crash" },
            { 69, "Cabasa" },
            { 48, "Hi-Mid" } } },
        { 4, { { 42, "Closed HH" }, { 82, "Shaker" } } },
        { 5, { { 46, "Open HH" }, { 44, "Pedal HH" } } },
    };

    ASSERT_EQ (Pimbra::instrumentNoteOptions.size(), options.size());

    for (const auto& [row, expected] : options)
    {
        const auto& actual = Pimbra::instrumentNoteOptions.at (row);
        ASSERT_EQ (actual.size(), expected.size()) << row;

        for (size_t i = 0; i < actual.size(); ++i)
        {
            EXPECT_EQ (actual[i].note, expected[i].first) << row;
            EXPECT_EQ (actual[i].label, expected[i].second) << row;
            // Only the first choice of each row is marked as the default.
            EXPECT_EQ (actual[i].isDefault, i == 0) << row;
        }
    }

    // Every alias note is one of its row's choices.
    for (const auto& [alias, note] : Pimbra::aliasCodeToNote)
    {
        // Finds the alias's row and requires the alias note among that row's choices; for example,
        // SH maps to row 4, whose choices include 82.
        const auto& choices = Pimbra::instrumentNoteOptions.at (Pimbra::instrumentCodeToIndex.at (alias));
        EXPECT_TRUE (
            std::any_of (choices.begin(), choices.end(), [n = note] (const NoteOption& o) { return o.note == n; }))
            << alias;
    }
}

TEST (InstrumentTables, ClockDivisionNamesBothWays)
{
    // Indices 0 to 6: four straight divisions, then three triplets.
    const std::vector<std::pair<int, std::string>> expected {
        { 0, "1/4" }, { 1, "1/8" }, { 2, "1/16" }, { 3, "1/32" }, { 4, "1/4T" }, { 5, "1/8T" }, { 6, "1/16T" },
    };
    EXPECT_EQ (Pimbra::clockDivisionNames, expected);

    ASSERT_EQ (Pimbra::clockDivisionIndexByName.size(), expected.size());

    // Every name maps back to its index, so the two tables agree in both directions.
    for (const auto& [index, name] : expected)
        EXPECT_EQ (Pimbra::clockDivisionIndexByName.at (name), index) << name;

    // Lookup by name is exact: a lower-case t or a leading space finds nothing.
    EXPECT_EQ (Pimbra::clockDivisionIndexByName.at ("1/16T"), 6);
    EXPECT_EQ (Pimbra::clockDivisionIndexByName.count ("1/16t"), 0u);
    EXPECT_EQ (Pimbra::clockDivisionIndexByName.count (" 1/16"), 0u);
}
} // namespace
