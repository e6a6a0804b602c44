/*
 * Tests the chaos variation of a drum pattern, a copy renamed with a " - Chaos" suffix whose rows
 * get fills near their ends. Each fill is driven by a hash of the section, the pattern name, the
 * row index, the row text and two numbers. A table of golden rows pins the exact output text.
 * Further tests check that rows are varied independently, that early steps and beats are kept,
 * that other fields are copied, and that the result is deterministic.
 */
#include "EngineTestSupport.h"

#include "processor/engine/ChaoticFill.h"

using namespace EngineTestSupport;

namespace
{
// Sets the section after building the pattern, because the section is one of the parts the fill
// hash takes.
Pimbra::PatternData
    makeSectionPattern (const std::string& section, const std::string& name, std::map<int, std::string> instruments)
{
    auto pattern = TestPatterns::make (name, std::move (instruments));
    pattern.section = section;
    return pattern;
}

// One row's text before and after variation, for a given section and pattern name; row is the
// instrument index the text sits under.
struct GoldenRow
{
    std::string section;
    std::string name;
    int row;
    std::string source;
    std::string expected;
};

// Worked out, step by step, from the fill rules with a separate implementation of them; they pin the
// hash streams, the thresholds, the roll shapes and the rescue and forced-change paths.
const GoldenRow goldenRows[] = {
    { "Basic Patterns", "Backbeat", 0, "a.......a.......", "a.......a.....g." },
    { "Basic Patterns", "Backbeat", 1, "....a.......a...", "....a.......ag.." },
    { "Basic Patterns", "Backbeat", 4, "x.x.x.x.x.x.x.x.", "x.x.x.x.x.x.x.[gxgx]." },
    { "Breakbeats", "Amen Study", 0, "x.x.......xx....", "x.x.......xx..g." },
    { "Breakbeats", "Amen Study", 1, "....x..x.x..x..x", "....x..x.x.gxggx" },
    { "Breakbeats", "Amen Study", 2, "...g....g.....x.", "...g....g....gxg" },
    { "Breakbeats", "Amen Study", 3, "3...[gax]......x", "3...[gax]......x..gg" },
    { "Breakbeats", "Amen Study", 4, "x.x.x.x.x.x.x.x.", "x.x.x.x.x.x.g.x." },
    { "Breakbeats", "Amen Study", 5, "..........x.....", "..........x..g.." },
    { "Tests", "Long Row", 1, "x...x...x...x...x...x...x...x...", "x...x...x...x...x...x...[ggxgx]....x.." },
    { "Tests", "Long Row", 4, "aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa...a" },
    { "Tests", "Lonely", 0, "..............x.", "..............[gxgx]." },
    { "Tests", "Lonely", 2, "............xg.x", "............[xgx][gx]g[ggx]" },
    { "Tests", "Rescue 22", 0, ".............x..", "..............x." }, // dropped, then rescued on 14
    { "Tests", "Fill 0", 2, "x..x..x....x....", "x..x..x....[ggxgx]...." }, // roll on the pre-fill step
    { "Tests", "Fill 35", 4, "a.a.a.a.a.a.a.a.", "a.a.a.a.a.a.[gaga]..a" }, // accent ghost of 127 on 15
    { "Tests", "Fill 3", 0, "x..x..x...x.....", "x..x..x...x...g." }, // kick ghost under G / 3
};
} // namespace

// The first call checks a known hash value for one set of parts. Each later call changes exactly
// one part of the base call: row, text, one of the two numbers, or the section. Every one of them
// must give a different result.
TEST (ChaoticFillRandom, IsFnv1aOfTheJoinedParts)
{
    const auto pattern = makeSectionPattern ("Basic Patterns", "Backbeat", {});

    // FNV-1a 32 of "Basic Patterns|Backbeat|1|12|115|....a.......a...".
    EXPECT_EQ (PatternEngine::chaosFillRandom (pattern, 1, "....a.......a...", 12, 115), 2347121282u);

    // Every part takes part in the hash.
    const auto base = PatternEngine::chaosFillRandom (pattern, 1, "x", 3, 81);
    EXPECT_NE (base, PatternEngine::chaosFillRandom (pattern, 2, "x", 3, 81));
    EXPECT_NE (base, PatternEngine::chaosFillRandom (pattern, 1, "x.", 3, 81));
    EXPECT_NE (base, PatternEngine::chaosFillRandom (pattern, 1, "x", 4, 81));
    EXPECT_NE (base, PatternEngine::chaosFillRandom (pattern, 1, "x", 3, 103));
    EXPECT_NE (base, PatternEngine::chaosFillRandom (makeSectionPattern ("Other", "Backbeat", {}), 1, "x", 3, 81));
}

// Each golden row is varied alone in a pattern of its own.
TEST (ChaoticFillVariation, GoldenRows)
{
    for (const auto& golden : goldenRows)
    {
        const auto pattern = makeSectionPattern (golden.section, golden.name, { { golden.row, golden.source } });
        const auto variation = PatternEngine::makeChaosVariation (pattern);

        EXPECT_EQ (variation.instruments.at (golden.row), golden.expected) << golden.name << " row " << golden.row;
    }
}

// Varying these four Amen Study rows together must give each the same text as varying it alone, so
// no row's fill depends on another row.
TEST (ChaoticFillVariation, RowsAreVariedIndependently)
{
    // A row's fill depends only on the pattern's name, section and that row's own text.
    const auto whole = makeSectionPattern (
        "Breakbeats",
        "Amen Study",
        { { 0, "x.x.......xx...." }, { 1, "....x..x.x..x..x" }, { 3, "3...[gax]......x" }, { 5, "..........x....." } });
    const auto variation = PatternEngine::makeChaosVariation (whole);

    for (const auto& golden : goldenRows)
    {
        // whole holds rows 0, 1, 3 and 5, so the golden rows 2 and 4 for Amen Study are skipped.
        if (golden.name == "Amen Study" && whole.instruments.count (golden.row) > 0)
        {
            EXPECT_EQ (variation.instruments.at (golden.row), golden.expected) << golden.row;
        }
    }
}

// The variation is named from the source name with " - Chaos" added, and the section, tags, note
// layers, note mappings and clock divisions are copied. A name that already ends in the suffix,
// even in other letter case, is kept as it is. An empty name still gets the suffix.
TEST (ChaoticFillVariation, NameSuffixAndCopiedFields)
{
    auto pattern = makeSectionPattern ("Basic Patterns", "Backbeat", { { 0, "a.......a......." } });
    pattern.tags = { "Kick and Snare" };
    pattern.note_layers[0] = { 35 };
    pattern.note_mappings[0] = 35;
    pattern.clock_divisions[0] = 4;

    const auto variation = PatternEngine::makeChaosVariation (pattern);
    EXPECT_EQ (variation.name, "Backbeat - Chaos");
    EXPECT_EQ (variation.section, pattern.section);
    EXPECT_EQ (variation.tags, pattern.tags);
    EXPECT_EQ (variation.note_layers, pattern.note_layers);
    EXPECT_EQ (variation.note_mappings, pattern.note_mappings);
    EXPECT_EQ (variation.clock_divisions, pattern.clock_divisions);

    pattern.name = "Backbeat - CHAOS";
    EXPECT_EQ (PatternEngine::makeChaosVariation (pattern).name, "Backbeat - CHAOS");

    pattern.name = "";
    EXPECT_EQ (PatternEngine::makeChaosVariation (pattern).name, " - Chaos");
}

// Rows with no hits come back character for character, including an empty row, "-0-1 " and a
// bracketed group of rests.
TEST (ChaoticFillVariation, RowsWithoutHitsKeepTheirTextExactly)
{
    const auto pattern = makeSectionPattern ("S", "N", { { 0, "...." }, { 1, "" }, { 2, "-0-1 " }, { 3, "[..]" } });
    EXPECT_EQ (PatternEngine::makeChaosVariation (pattern).instruments, pattern.instruments);
}

// Covers 16-step rows over six row indices, four texts and eight names. Steps 0 to 10 never
// change, and step 11 changes only on rows 1 to 3. A rest on step 12 stays a rest, and on row 1 a
// hit on step 12 is kept with its ratchet.
TEST (ChaoticFillVariation, SixteenStepRowsChangeOnlyInTheirLastQuarter)
{
    const std::string texts[] = { "x.x.x.x.x.x.x.x.", "aaaaaaaaaaaaaaaa", "xxxxxxxxxxxxxxxx", "x...x...x...x..." };

    for (int row = 0; row < 6; ++row)
    {
        for (const auto& text : texts)
        {
            for (int nameIndex = 0; nameIndex < 8; ++nameIndex)
            {
                const auto pattern = makeSectionPattern ("S", "Name " + std::to_string (nameIndex), { { row, text } });
                const auto source = Pimbra::stepRowFromText (text);
                const auto varied =
                    Pimbra::stepRowFromText (PatternEngine::makeChaosVariation (pattern).instruments.at (row));
                const bool drumRow = row >= 1 && row <= 3;

                for (int step = 0; step <= 10; ++step)
                {
                    EXPECT_EQ (varied.velocities[step], source.velocities[step]) << row << " " << step;
                    EXPECT_EQ (varied.ratchets[step], source.ratchets[step]) << row << " " << step;
                }

                if (! drumRow)
                {
                    EXPECT_EQ (varied.velocities[11], source.velocities[11]) << row;
                }

                if (source.velocities[12] == 0)
                {
                    EXPECT_EQ (varied.velocities[12], 0) << row; // a rest on a beat stays a rest
                }

                if (row == 1 && source.velocities[12] > 0)
                {
                    EXPECT_EQ (varied.velocities[12], source.velocities[12]); // anchor
                    EXPECT_EQ (varied.ratchets[12], source.ratchets[12]);
                }
            }
        }
    }
}

// An all-x row of 32 steps keeps its length and its velocity of 110 on its first 24 steps, so only
// the last eight steps are filled.
TEST (ChaoticFillVariation, ThirtyTwoStepRowsFillTheirLastEightSteps)
{
    for (int nameIndex = 0; nameIndex < 10; ++nameIndex)
    {
        const std::string text (32, 'x');
        const auto pattern = makeSectionPattern ("S", "N" + std::to_string (nameIndex), { { 4, text } });
        const auto varied = Pimbra::stepRowFromText (PatternEngine::makeChaosVariation (pattern).instruments.at (4));

        EXPECT_EQ (varied.stepCount, 32);

        for (int step = 0; step < 24; ++step)
            EXPECT_EQ (varied.velocities[step], 110) << step;
    }
}

// Two variations of the same pattern must be equal, so the result depends only on the input.
TEST (ChaoticFillVariation, IsDeterministic)
{
    const auto pattern =
        makeSectionPattern ("Breakbeats",
                            "Amen Study",
                            { { 0, "x.x.......xx...." }, { 1, "....x..x.x..x..x" }, { 4, "x.x.x.x.x.x.x.x." } });

    EXPECT_EQ (PatternEngine::makeChaosVariation (pattern), PatternEngine::makeChaosVariation (pattern));
}
