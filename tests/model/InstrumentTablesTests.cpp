#include "model/InstrumentTables.h"

#include <gtest/gtest.h>

namespace
{
TEST (InstrumentTables, CodesResolveToRowsExactly)
{
    const std::vector<std::pair<std::string, int>> table {
        { "BD", 0 }, { "SN", 1 },  { "D1", 2 }, { "D2", 3 },   { "CH", 4 }, { "OH", 5 },   { "CL", 1 }, { "HC", 1 },
        { "LT", 2 }, { "MT", 2 },  { "LC", 2 }, { "HT", 3 },   { "CY", 3 }, { "RS", 3 },   { "CB", 3 }, { "AC", 3 },
        { "SH", 4 }, { "bd", -1 }, { "B", -1 }, { "BDX", -1 }, { "", -1 },  { " BD", -1 },
    };

    EXPECT_EQ (Pimbra::instrumentCodeToIndex.size(), 17u);

    for (const auto& [code, row] : table)
    {
        const auto found = Pimbra::instrumentCodeToIndex.find (code);
        EXPECT_EQ (found == Pimbra::instrumentCodeToIndex.end() ? -1 : found->second, row) << code;
    }
}

TEST (InstrumentTables, AliasNotesAndRowCodes)
{
    const std::vector<std::pair<std::string, int>> notes {
        { "CL", 39 }, { "HC", 39 }, { "LT", 41 }, { "MT", 47 }, { "CY", 49 },
        { "RS", 37 }, { "CB", 51 }, { "SH", 82 }, { "LC", 41 },
    };

    EXPECT_EQ (Pimbra::aliasCodeToNote.size(), notes.size());

    for (const auto& [alias, note] : notes)
        EXPECT_EQ (Pimbra::aliasCodeToNote.at (alias), note) << alias;

    for (const char* withoutNote : { "HT", "AC", "BD", "SN" })
        EXPECT_EQ (Pimbra::aliasCodeToNote.count (withoutNote), 0u) << withoutNote;

    const std::vector<std::pair<int, std::string>> codes {
        { -1, "" }, { 0, "BD" }, { 1, "SN" }, { 2, "D1" }, { 3, "D2" }, { 4, "CH" }, { 5, "OH" }, { 6, "" },
    };

    for (const auto& [row, code] : codes)
        EXPECT_EQ (Pimbra::instrumentCode (row), code) << row;
}

TEST (InstrumentTables, NoteTablesAsListed)
{
    EXPECT_EQ (Pimbra::instrumentDefaultNotes.at (3), 47);
    EXPECT_EQ (Pimbra::instrumentNoteOptions.at (3).front().note, 37);
    EXPECT_EQ (Pimbra::instrumentDisplayNames.at (4), "Closed Hat (CH)");
    EXPECT_EQ (Pimbra::instrumentDisplayNames.count (6), 0u);

    const std::map<int, std::vector<int>> notes {
        { 0, { 36, 35 } }, { 1, { 38, 40, 39 } }, { 2, { 43, 41, 45, 47, 48, 50 } }, { 3, { 37, 39, 51, 49, 69, 48 } },
        { 4, { 42, 82 } }, { 5, { 46, 44 } }
    };

    ASSERT_EQ (Pimbra::instrumentNoteOptions.size(), notes.size());

    for (const auto& [row, expected] : notes)
    {
        const auto& options = Pimbra::instrumentNoteOptions.at (row);
        ASSERT_EQ (options.size(), expected.size()) << row;

        for (size_t i = 0; i < options.size(); ++i)
        {
            EXPECT_EQ (options[i].note, expected[i]) << row;
            EXPECT_EQ (options[i].isDefault, i == 0) << row;
        }
    }

    // Every alias note is one of its row's choices.
    for (const auto& [alias, note] : Pimbra::aliasCodeToNote)
    {
        const auto& options = Pimbra::instrumentNoteOptions.at (Pimbra::instrumentCodeToIndex.at (alias));
        EXPECT_TRUE (
            std::any_of (options.begin(), options.end(), [n = note] (const NoteOption& o) { return o.note == n; }))
            << alias;
    }
}

TEST (InstrumentTables, ClockDivisionNamesBothWays)
{
    ASSERT_EQ (Pimbra::clockDivisionNames.size(), 7u);
    EXPECT_EQ (Pimbra::clockDivisionNames[2].second, "1/16");

    for (const auto& [index, name] : Pimbra::clockDivisionNames)
        EXPECT_EQ (Pimbra::clockDivisionIndexByName.at (name), index);

    EXPECT_EQ (Pimbra::clockDivisionIndexByName.at ("1/16T"), 6);
    EXPECT_EQ (Pimbra::clockDivisionIndexByName.count ("1/16t"), 0u);
    EXPECT_EQ (Pimbra::clockDivisionIndexByName.count (" 1/16"), 0u);
}
} // namespace
