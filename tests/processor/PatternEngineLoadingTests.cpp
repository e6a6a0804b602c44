/*
 * Checks how the engine loads patterns: the Init state of a new engine, and the per-row note layer
 * masks compiled from a pattern's note_layers and note_mappings against the selected output
 * profile. It also checks the reference rows and added steps kept beside the current rows, and the
 * name and section fallbacks through the library. It covers how getCurrentPattern and
 * buildPatternData turn rows and masks back into pattern data, along with clearing clock divisions
 * and selecting output profiles by id. Fields such as rows and referenceRows are read under
 * engineLock.
 */
#include "EngineTestSupport.h"

using namespace EngineTestSupport;

namespace
{
class PatternEngineLoading : public EngineTest
{
protected:
    PatternEngine engine;
};
} // namespace

TEST_F (PatternEngineLoading, NewEngineStartsOnInitInOneSection)
{
    EXPECT_TRUE (lockIsFree (engine));

    const auto current = engine.getCurrentPattern();
    EXPECT_EQ (current.name, "Init");
    EXPECT_EQ (current.section, "Basic Patterns");
    EXPECT_TRUE (current.instruments.empty());
    // -1 means no library entry; gm_standard is the profile a new engine selects.
    EXPECT_EQ (engine.libraryIndex, -1);
    EXPECT_EQ (engine.getActiveOutputProfileId(), "gm_standard");

    // The snapshot is a pointer to a project of one section whose sequence holds only Init, at
    // speed 2 with no humanize.
    const auto project = engine.getProjectSnapshot();
    ASSERT_EQ (project->sections.size(), 1u);
    const auto& section = project->sections.front();
    EXPECT_EQ (section.name, "Section 1");
    EXPECT_EQ (section.speed, 2);
    EXPECT_EQ (section.humanize, 0.0f);
    ASSERT_EQ (section.sequence.size(), 1u);
    EXPECT_EQ (section.sequence.front().name, "Init");
    EXPECT_EQ (section.sequence.front().section, "Basic Patterns");
    EXPECT_TRUE (section.sequence.front().instruments.empty());
}

TEST_F (PatternEngineLoading, NewEngineHasDefaultMasksForEveryRow)
{
    // One entry per note option of the row in gm_standard, with the first option on by default:
    // two options for rows 0, 4 and 5, three for row 1, six for rows 2 and 3.
    const std::map<int, std::vector<bool>> expected {
        { 0, { true, false } },
        { 1, { true, false, false } },
        { 2, { true, false, false, false, false, false } },
        { 3, { true, false, false, false, false, false } },
        { 4, { true, false } },
        { 5, { true, false } },
    };

    EXPECT_EQ (engine.getNoteLayerMasks(), expected);
}

TEST_F (PatternEngineLoading, NoteLayersWinOverNoteMappings)
{
    struct Case
    {
        const char* what;
        std::map<int, std::vector<int>> layers;
        std::map<int, int> mappings;
        int row;
        std::vector<bool> expectedMask;
    };

    // Traced against gm_standard: row 0 lists 36 then 35, and row 1 lists 38, 40 and 39. So layer
    // 39 turns on index 2 and mapping 40 turns on index 1. A value matching no option, such as 99,
    // leaves the default index 0, and a layer on any row hides that row's mapping.
    const Case cases[] = {
        { "a layer that matches picks its option only", { { 0, { 36, 99 } } }, {}, 0, { true, false } },
        { "several matching layers", { { 2, { 41, 50 } } }, {}, 2, { false, true, false, false, false, true } },
        { "a mapping alone picks its option", {}, { { 1, 40 } }, 1, { false, true, false } },
        { "unmatched layers keep the default and hide the mapping",
          { { 1, { 99 } } },
          { { 1, 40 } },
          1,
          { true, false, false } },
        { "layers beat a mapping of the same row", { { 1, { 39 } } }, { { 1, 40 } }, 1, { false, false, true } },
        { "an unmatched mapping keeps the default", {}, { { 4, 99 } }, 4, { true, false } },
        { "a layer on another row leaves this mapping alone", { { 0, { 35 } } }, { { 5, 44 } }, 5, { false, true } },
    };

    for (const auto& c : cases)
    {
        // The pattern is rebuilt on each pass, so only the case's layers and mappings differ
        // between loads.
        auto pattern = TestPatterns::make ("Routed", { { 0, "x..." }, { 1, "....x" } });
        pattern.note_layers = c.layers;
        pattern.note_mappings = c.mappings;

        engine.loadPattern (pattern);
        EXPECT_EQ (maskOf (engine, c.row), c.expectedMask) << c.what;
    }
}

TEST_F (PatternEngineLoading, LoadedPatternIsItsOwnReference)
{
    // With no reference given, the current rows and masks become the reference, so no step counts
    // as added; the 'a' at step 4 of row 0 is stored as velocity 127.
    engine.loadPattern (TestPatterns::make ("Beat", { { 0, "a...a...a...a..." }, { 1, "....x.......x..." } }));

    const PatternEngine::ScopedLock lock (engine.engineLock);
    EXPECT_EQ (engine.rows, engine.referenceRows);
    EXPECT_EQ (engine.noteLayerMasks, engine.referenceNoteLayerMasks);
    EXPECT_TRUE (engine.addedSteps.empty());
    EXPECT_EQ (engine.rows.size(), 2u);
    EXPECT_EQ (engine.rows.at (0).velocities[4], 127);
}

TEST_F (PatternEngineLoading, ReferenceGivesAddedSteps)
{
    const auto reference = TestPatterns::make ("Ref", { { 0, "x..............." } });
    // Steps in the current rows but not in the reference are added: step 4 of row 0, and step 0 of
    // row 4, a row the reference lacks entirely.
    engine.loadPatternWithReference (TestPatterns::make ("Cur", { { 0, "x...x..........." }, { 4, "x" } }),
                                     reference,
                                     -1);

    const PatternEngine::ScopedLock lock (engine.engineLock);
    const PatternEngine::StepSetMap expected { { 0, { 4 } }, { 4, { 0 } } };
    EXPECT_EQ (engine.addedSteps, expected);
}

TEST_F (PatternEngineLoading, GivenReferenceIsCompiledFromItsOwnRowsAndRouting)
{
    auto current = TestPatterns::make ("Cur", { { 0, "x...x..........." } });
    current.note_layers[0] = { 35 };

    auto reference = TestPatterns::make ("Ref", { { 0, "x..............." }, { 1, "....x..........." } });
    reference.note_layers[1] = { 40 };
    reference.note_mappings[1] = 39; // layers win over the mapping in the reference too
    reference.clock_divisions[0] = 4;

    // The reference is compiled on its own: its row 1 layer 40 beats its mapping 39. The current
    // row 0 layer 35 picks option 1 in the live masks only. Row 1, absent from the current
    // pattern, keeps the default mask there, and the reference's clock division is dropped.
    engine.loadPatternWithReference (current, reference, -1);

    const PatternEngine::ScopedLock lock (engine.engineLock);
    EXPECT_EQ (engine.rows.size(), 1u);
    EXPECT_EQ (engine.referenceRows.size(), 2u);
    EXPECT_EQ (engine.noteLayerMasks.at (0), (std::vector<bool> { false, true }));
    EXPECT_EQ (engine.noteLayerMasks.at (1), (std::vector<bool> { true, false, false }));
    EXPECT_EQ (engine.referenceNoteLayerMasks.at (0), (std::vector<bool> { true, false }));
    EXPECT_EQ (engine.referenceNoteLayerMasks.at (1), (std::vector<bool> { false, true, false }));
    EXPECT_TRUE (engine.referenceClockDivisions.empty());

    // What the editor captures as the reference of an edit snapshot.
    const auto captured = engine.buildPatternData (lock,
                                                   engine.patternName,
                                                   engine.patternSection,
                                                   engine.referenceRows,
                                                   engine.referenceNoteLayerMasks,
                                                   engine.referenceClockDivisions);
    EXPECT_EQ (captured.name, "Cur");
    EXPECT_EQ (captured.instruments.at (1), "....x...........");
    EXPECT_EQ (captured.note_layers.at (1), (std::vector<int> { 40 }));
    // Row 0's reference mask is the default, which yields its first option, 36.
    EXPECT_EQ (captured.note_layers.at (0), (std::vector<int> { 36 }));
    EXPECT_TRUE (captured.clock_divisions.empty());
}

TEST_F (PatternEngineLoading, NameAndSectionFallBackToLibraryThenCustom)
{
    Pimbra::PatternData libraryEntry = TestPatterns::make ("Library Beat", { { 0, "x" } });
    libraryEntry.section = "Library Section";
    auto library = *engine.getLibrary();
    library.push_back (libraryEntry);
    engine.replaceLibrary (std::move (library));
    // Index of the entry just appended; replaceLibrary swaps in the whole list.
    const int index = (int) engine.getLibrary()->size() - 1;

    Pimbra::PatternData unnamed;
    unnamed.instruments[0] = "x";

    // An empty name and section are filled from the library entry at the given index.
    engine.loadPatternWithReference (unnamed, std::nullopt, index);
    EXPECT_EQ (engine.getCurrentPattern().name, "Library Beat");
    EXPECT_EQ (engine.getCurrentPattern().section, "Library Section");
    EXPECT_EQ (engine.libraryIndex, index);

    unnamed.section = "Own Section";
    engine.loadPatternWithReference (unnamed, std::nullopt, index);
    EXPECT_EQ (engine.getCurrentPattern().section, "Own Section");

    // An index one past the end matches no entry, so the name falls back to Custom Pattern, yet
    // libraryIndex keeps the value passed.
    engine.loadPatternWithReference (unnamed, std::nullopt, (int) engine.getLibrary()->size());
    EXPECT_EQ (engine.getCurrentPattern().name, "Custom Pattern");
    EXPECT_EQ (engine.libraryIndex, (int) engine.getLibrary()->size()); // stored as given

    // loadPattern passes no library index, so the index becomes -1 and an empty section stays
    // empty.
    engine.loadPattern (Pimbra::PatternData {});
    EXPECT_EQ (engine.getCurrentPattern().name, "Custom Pattern");
    EXPECT_EQ (engine.getCurrentPattern().section, "");
    EXPECT_EQ (engine.libraryIndex, -1);
}

TEST_F (PatternEngineLoading, CurrentPatternIsRebuiltFromRowsAndMasks)
{
    // Row 0 holds 12 steps, [xa] counting as one, so it comes back padded with four rests to 16;
    // row 3's four rests likewise become 16. X returns as x, a pattern named Unknown comes back as
    // Custom Pattern, and its tags are dropped.
    auto pattern = TestPatterns::make ("Unknown", { { 0, "X...g...[xa]..3" }, { 3, "...." } });
    pattern.clock_divisions[0] = 5;
    pattern.note_layers[3] = { 51, 49 };
    pattern.tags = { "Legendary" };
    engine.loadPattern (pattern);

    const auto current = engine.getCurrentPattern();
    EXPECT_EQ (current.name, "Custom Pattern");
    EXPECT_EQ (current.section, "Tests");
    EXPECT_TRUE (current.tags.empty());
    EXPECT_TRUE (current.clock_divisions.empty()); // divisions never survive the engine

    const std::map<int, std::string> expectedRows { { 0, "x...g...[xa]..3...." }, { 3, "................" } };
    EXPECT_EQ (current.instruments, expectedRows);

    // Every row with an enabled option comes back with its notes, absent rows included.
    const std::map<int, std::vector<int>> expectedLayers {
        { 0, { 36 } }, { 1, { 38 } }, { 2, { 43 } }, { 3, { 51, 49 } }, { 4, { 42 } }, { 5, { 46 } },
    };
    EXPECT_EQ (current.note_layers, expectedLayers);
    // The mapping written for row 3 is the first of its layer notes, 51.
    EXPECT_EQ (current.note_mappings.at (3), 51);
}

TEST_F (PatternEngineLoading, BuildPatternDataWritesOnlyNonPlainDivisions)
{
    const PatternEngine::ScopedLock lock (engine.engineLock);
    // Division 2 counts as plain and is left out, so of {0: 2, 1: 6} only row 1's 6 is written;
    // the empty name becomes Custom Pattern.
    const auto built = engine.buildPatternData (lock, "", "S", {}, {}, { { 0, 2 }, { 1, 6 } });

    EXPECT_EQ (built.name, "Custom Pattern");
    const std::map<int, int> expected { { 1, 6 } };
    EXPECT_EQ (built.clock_divisions, expected);
}

TEST_F (PatternEngineLoading, ClearClockDivisionsEmptiesBothMaps)
{
    {
        // Both maps are set directly, and the scope releases the lock before clearClockDivisions
        // runs.
        const PatternEngine::ScopedLock lock (engine.engineLock);
        engine.clockDivisions[0] = 4;
        engine.referenceClockDivisions[1] = 5;
    }

    engine.clearClockDivisions();

    const PatternEngine::ScopedLock lock (engine.engineLock);
    EXPECT_TRUE (engine.clockDivisions.empty());
    EXPECT_TRUE (engine.referenceClockDivisions.empty());
}

TEST_F (PatternEngineLoading, SelectingTheSameProfileResetsTheMasks)
{
    // Note 35 is option index 1 on gm_standard's row 0.
    engine.setNoteLayerNote (0, 35);
    ASSERT_EQ (maskOf (engine, 0), (std::vector<bool> { false, true }));

    // Re-selecting the active profile still reports true and recompiles the masks to the profile's
    // defaults, dropping the note chosen above.
    EXPECT_TRUE (engine.setActiveOutputProfile ("gm_standard"));
    EXPECT_EQ (maskOf (engine, 0), (std::vector<bool> { true, false }));
}

TEST_F (PatternEngineLoading, UnknownProfileChangesNothing)
{
    engine.setNoteLayerNote (0, 35);
    const auto before = engine.getNoteLayerMasks();

    // An unknown id is refused before anything is stored, even with both flags set, so
    // savedNoteLayers stays empty.
    EXPECT_FALSE (engine.setActiveOutputProfile ("no_such_profile", true, true));
    EXPECT_EQ (engine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (engine.getNoteLayerMasks(), before);
    EXPECT_TRUE (engine.savedNoteLayers.empty());
}

TEST_F (PatternEngineLoading, FindOutputProfileIsCaseSensitive)
{
    // Ids are matched exactly, so another capitalization finds nothing.
    ASSERT_TRUE (engine.findOutputProfile ("multi_channel").has_value());
    EXPECT_EQ (engine.findOutputProfile ("multi_channel")->name, "Generic Multi-Channel (Ch 1-6)");
    EXPECT_FALSE (engine.findOutputProfile ("Multi_Channel").has_value());
}
