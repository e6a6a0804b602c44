/*
 * Tests the free pattern helpers: recognising the Init pattern, emptiness, category matching,
 * equality of step rows and of whole patterns, note fallback against the output profiles, library
 * lookup, and erasing slot references. The profile and library tests share one PatternEngine,
 * built once. Most tests are tables of labelled cases, and each label is printed when its case
 * fails.
 */
#include "processor/engine/PatternEngine.h"
#include "processor/session/PatternFunctions.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Builds a TestPatterns pattern from the given rows, then sets its section, which make does not
// take.
Pimbra::PatternData named (const std::string& name, const std::string& section, std::map<int, std::string> rows = {})
{
    auto pattern = TestPatterns::make (name, std::move (rows));
    pattern.section = section;
    return pattern;
}

/** One engine for the whole file: it loads the factory profiles and library once. */
PatternEngine& sharedEngine()
{
    // A function-local static: built on first use and reused by every later test in this file.
    static PatternEngine engine;
    return engine;
}
} // namespace

TEST (PatternFunctions, InitPatternIsRecognisedOnlyWithItsExactNameSectionAndNoHits)
{
    EXPECT_TRUE (isInitPattern (makeInitPattern()));
    EXPECT_TRUE (isPatternEmpty (makeInitPattern()));
    // makeInitPattern has no instrument rows at all, yet it counts as both Init and empty.
    EXPECT_TRUE (makeInitPattern().instruments.empty());

    struct Case
    {
        Pimbra::PatternData pattern;
        bool isInit;
    };
    // The name and section are compared after trimming but case-sensitively. Rows of rests of any
    // length still count as Init, while any hit or other step text in a row does not.
    const Case cases[] = {
        { named (" Init ", "Basic Patterns", { { 0, "................" } }), true },
        { named ("Init", " Basic Patterns ", { { 5, "................................" } }), true },
        { named ("init", "Basic Patterns"), false },
        { named ("Init", "basic patterns"), false },
        { named ("Init", "Basic Patterns", { { 2, "...x............" } }), false },
        { named ("Init", "Basic Patterns", { { 2, "....[ga]........" } }), false },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ (isInitPattern (testCase.pattern), testCase.isInit) << testCase.pattern.name;
}

TEST (PatternFunctions, EmptinessLooksOnlyWithinEachRowsStepCount)
{
    // Rows of only rests, or with empty text, leave the pattern empty.
    EXPECT_TRUE (isPatternEmpty (named ("A", "B", { { 0, "................" }, { 1, "" } })));
    // A non-rest character on the last step of a 16-step row makes it non-empty.
    EXPECT_FALSE (isPatternEmpty (named ("A", "B", { { 0, "................" }, { 4, "...............g" } })));
    // A 32-step row is read over all 32 steps, so its final character counts.
    EXPECT_FALSE (isPatternEmpty (named ("A", "B", { { 0, "...............................3" } })));
}

TEST (PatternFunctions, CategoryMatchesSectionOrTagIgnoringCase)
{
    // The section and the tags carry blanks and mixed case; the match trims and ignores case on
    // the pattern's side only.
    auto pattern = named ("Groove", " Funk ");
    pattern.tags = { " Kick and Snare ", "Live" };

    EXPECT_TRUE (patternInCategory (pattern, "funk"));
    EXPECT_TRUE (patternInCategory (pattern, "kick and snare"));
    EXPECT_TRUE (patternInCategory (pattern, "LIVE"));
    EXPECT_FALSE (patternInCategory (pattern, "Rock"));
    EXPECT_FALSE (patternInCategory (pattern, " funk ")) << "the category itself is not trimmed";
}

TEST (PatternFunctions, StepRowsCompareAsPlayedSteps)
{
    const auto row = [] (const std::string& text) { return Pimbra::stepRowFromText (text); };

    auto plainHit = row ("x...............");
    auto singleEqualSubHit = plainHit;
    // A single sub-hit on step 0; by its case label this equals the hit's velocity.
    singleEqualSubHit.ratchets[0] = { 110 };
    auto doubleSubHit = plainHit;
    doubleSubHit.ratchets[0] = { 110, 110 };
    auto singleOtherSubHit = plainHit;
    singleOtherSubHit.ratchets[0] = { 70 };
    auto restWithStaleSubHits = row ("................");
    // Sub-hits stored on step 3, which is a rest.
    restWithStaleSubHits.ratchets[3] = { 70, 70 };

    auto longRow = row ("x...............................");
    auto longRowBeyondItsCount = longRow;
    longRowBeyondItsCount.stepCount = 16;
    // With stepCount 16, step 20 lies past the row's length, so its velocity is never played.
    longRowBeyondItsCount.velocities[20] = 127; // outside its own length: a rest

    struct Case
    {
        const char* what;
        Pimbra::StepRow a, b;
        bool equal;
    };
    const Case cases[] = {
        { "x and X parse alike", row ("x..."), row ("X..."), true },
        { "a single sub-hit equal to the velocity is a plain hit", plainHit, singleEqualSubHit, true },
        { "two sub-hits are a ratchet", plainHit, doubleSubHit, false },
        { "a single sub-hit of another velocity differs", plainHit, singleOtherSubHit, false },
        { "sub-hits of a rest do not count", row ("................"), restWithStaleSubHits, true },
        { "16 steps equal 32 with rests after them", plainHit, longRow, true },
        { "a hit in the longer row's tail differs", plainHit, row ("x...............x..............."), false },
        { "steps beyond a row's own count are rests", plainHit, longRowBeyondItsCount, true },
        { "different velocities", row ("x"), row ("a"), false },
        { "ratchet counts", row ("3"), row ("4"), false },
    };

    for (const auto& testCase : cases)
    {
        // Each pair is checked both ways, so every case also proves the comparison gives the same
        // answer when swapped.
        EXPECT_EQ (stepRowsEqual (testCase.a, testCase.b), testCase.equal) << testCase.what;
        EXPECT_EQ (stepRowsEqual (testCase.b, testCase.a), testCase.equal) << testCase.what << " (swapped)";
    }
}

TEST (PatternFunctions, EffectiveRowNotesFallBackFromLayersToMappingToProfileDefaults)
{
    // A copy of the engine's output profile store, passed to the note and equality helpers.
    const auto store = *sharedEngine().getOutputProfiles();
    auto pattern = named ("A", "B");

    std::vector<int> gmDefaults;
    for (const auto& option : store.getNoteOptions (0))
        if (option.isDefault)
            gmDefaults.push_back (option.note);
    // Profile 0 must offer at least one default note for the fallback below to mean anything.
    ASSERT_FALSE (gmDefaults.empty());

    // With no mapping and no layers, row 0 falls back to the profile default, here 36.
    EXPECT_EQ (effectiveRowNotes (pattern, 0, store), (std::vector<int> { 36 }));

    pattern.note_mappings[0] = 35;
    EXPECT_EQ (effectiveRowNotes (pattern, 0, store), (std::vector<int> { 35 }));

    pattern.note_layers[0] = {};
    // An empty layer list is treated as absent, so the mapping of 35 still applies.
    EXPECT_EQ (effectiveRowNotes (pattern, 0, store), (std::vector<int> { 35 })) << "an empty layer list is none";

    pattern.note_layers[0] = { 40, 36, 40 };
    // Layers {40, 36, 40} replace the mapping and come back as {36, 40}: the duplicate dropped,
    // lowest first.
    EXPECT_EQ (effectiveRowNotes (pattern, 0, store), (std::vector<int> { 36, 40 }));
}

TEST (PatternFunctions, PatternsAreEqualWhenTheyPlayTheSame)
{
    const auto store = *sharedEngine().getOutputProfiles();
    const auto base = named ("Beat", "Rock", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });

    auto tagged = base;
    tagged.tags = { "Live" };
    auto upperCase = base;
    upperCase.instruments[0] = "X...X...X...X...";
    auto withRestRow = base;
    withRestRow.instruments[3] = "................";
    auto padded = base;
    padded.name = "  Beat ";
    auto mappedToDefault = base;
    mappedToDefault.note_mappings[0] = 36;
    auto explicitSixteenth = base;
    // Row 1 gets division 2, the value its case label names as 1/16.
    explicitSixteenth.clock_divisions[1] = 2;

    auto renamed = base;
    renamed.name = "beat";
    auto otherSection = base;
    otherSection.section = "Pop";
    auto otherHit = base;
    otherHit.instruments[4] = "x...............";
    auto otherDivision = base;
    otherDivision.clock_divisions[0] = 3;
    auto otherNote = base;
    otherNote.note_mappings[0] = 35;

    struct Case
    {
        const char* what;
        // A reference into the locals above, which outlive the table.
        const Pimbra::PatternData& other;
        bool equal;
    };
    // Equality ignores tags, step-letter case, a missing row against a row of rests, blanks around
    // the name, a mapping equal to the profile's only default, and a division given as 1/16. It
    // does not ignore name case, section, hits, divisions or notes.
    const Case cases[] = {
        { "tags only", tagged, true },
        { "x versus X", upperCase, true },
        { "missing row versus a row of rests", withRestRow, true },
        { "surrounding blanks of the name", padded, true },
        { "mapping equal to the profile's only default", mappedToDefault, true },
        { "division 1/16 given or not", explicitSixteenth, true },
        { "name case", renamed, false },
        { "section", otherSection, false },
        { "a hit", otherHit, false },
        { "a clock division", otherDivision, false },
        { "a note", otherNote, false },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ (patternsEqual (base, testCase.other, store), testCase.equal) << testCase.what;
}

TEST (PatternFunctions, LibraryIndexMatchesNameAndSectionCaseSensitively)
{
    auto& engine = sharedEngine();
    const auto library = engine.getLibrary();
    // More than 10 entries are needed so that index 7 exists.
    ASSERT_GT (library->size(), 10u);

    const auto& entry = (*library)[7];
    auto sameNameOtherRows = named (" " + entry.name + " ", entry.section, { { 0, "a.a.a.a.a.a.a.a." } });
    // The lookup trims the name and ignores the rows, so a padded name with other steps still
    // finds entry 7.
    EXPECT_EQ (findLibraryIndex (engine, sameNameOtherRows), 7) << "rows are not compared";

    // The first entry of a name and section wins.
    for (size_t index = 0; index < library->size(); ++index)
        if ((*library)[index].name == entry.name && (*library)[index].section == entry.section)
        {
            EXPECT_EQ (findLibraryIndex (engine, entry), (int) index);
            break;
        }

    auto lowerCase = entry;
    lowerCase.name = juce::String (entry.name).toLowerCase().toStdString();
    ASSERT_TRUE (patternInCategory (lowerCase, juce::String (entry.section))) << "the browser ignores case";
    // Only checked when lower-casing actually changes the name.
    if (lowerCase.name != entry.name)
    {
        EXPECT_EQ (findLibraryIndex (engine, lowerCase), -1) << "the library lookup does not";
    }

    // The Init pattern gets -2, set apart from -1 for no match.
    EXPECT_EQ (findLibraryIndex (engine, makeInitPattern()), -2);
    // A section of only blanks matches nothing, and nor does an empty name below.
    EXPECT_EQ (findLibraryIndex (engine, named (entry.name, "  ")), -1);
    EXPECT_EQ (findLibraryIndex (engine, named ("", entry.section)), -1);
    EXPECT_EQ (findLibraryIndex (engine, named ("No Such Pattern", entry.section)), -1);
}

TEST (PatternFunctions, ErasingSlotReferencesTouchesOnlyThatSection)
{
    // Keys are section and slot, in that order, as the erasures below show.
    SlotReferenceMap references;
    references[{ 0, 0 }] = named ("A", "S");
    references[{ 1, 0 }] = named ("B", "S");
    references[{ 1, 3 }] = named ("C", "S");
    references[{ 2, 1 }] = named ("D", "S");

    // Erasing section 5, which no key holds, removes nothing.
    eraseSlotReferencesOfSection (references, 5);
    EXPECT_EQ (references.size(), 4u);

    // Erasing section 1 removes both of its slots, 0 and 3, and keeps sections 0 and 2.
    eraseSlotReferencesOfSection (references, 1);
    ASSERT_EQ (references.size(), 2u);
    EXPECT_EQ (references.count ({ 0, 0 }), 1u);
    EXPECT_EQ (references.count ({ 2, 1 }), 1u);
}
