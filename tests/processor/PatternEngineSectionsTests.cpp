/*
 * Tests how PatternEngine stores its sectioned project, hands out normalised copies of it and lets
 * it be taken out and given back. The fixture plants a project straight into the engine under its
 * lock, skipping setSectionedProject, so the getters can be checked against unnormalised data;
 * raw() then reads the stored snapshot back as it is. The tests show that the getters clamp and
 * fill in defaults only in what they return, while setSectionedProject and setActiveChain change
 * what is stored. takeSectionedProject moves the project out when nothing else holds it and copies
 * it when a reader still holds the snapshot.
 */
#include "EngineTestSupport.h"

using namespace EngineTestSupport;

namespace
{
// Builds a section with one pattern per given name, each with row 0 set to "x"; speed and the
// other fields keep their defaults.
SongMode::Section makeSection (const juce::String& name, std::vector<std::string> patternNames)
{
    SongMode::Section section;
    section.name = name;

    for (const auto& patternName : patternNames)
        section.sequence.push_back (TestPatterns::make (patternName, { { 0, "x" } }));

    return section;
}

class PatternEngineSections : public EngineTest
{
protected:
    // Each test gets a fresh engine, whose default project has one section named "Section 1" with
    // a one-pattern chain, as CopiesAreIndependentOfTheEngine shows.
    PatternEngine engine;

    /** Stores a project directly, without normalising it, as a restored state could leave it. */
    void storeRaw (SongMode::SectionedProject raw)
    {
        // Made as the engine makes its snapshots: a project of its own, shared as const.
        std::shared_ptr<const SongMode::SectionedProject> snapshot =
            std::make_shared<SongMode::SectionedProject> (std::move (raw));
        // The pointer is replaced under engineLock so that a reader taking a snapshot at the same
        // moment never sees a half-assigned shared_ptr.
        const PatternEngine::ScopedLock lock (engine.engineLock);
        engine.project = std::move (snapshot);
    }

    // getProjectSnapshot returns the stored project as is, so raw() shows whether a call changed
    // the stored data or only the copies that getSectionedProject returns.
    SongMode::SectionedProject raw() { return *engine.getProjectSnapshot(); }
};
} // namespace

TEST_F (PatternEngineSections, EmptyProjectReadsAsOneDefaultSection)
{
    // Zero sections: every getter below reports one default section named "Section 1" with speed 2
    // and an empty chain.
    storeRaw ({});

    const auto copy = engine.getSectionedProject();
    ASSERT_EQ (copy.sections.size(), 1u);
    EXPECT_EQ (copy.sections[0].name, "Section 1");
    EXPECT_EQ (copy.sections[0].speed, 2);
    EXPECT_EQ (engine.getSectionCount(), 1);
    EXPECT_EQ (engine.getActiveSectionIndex(), 0);
    EXPECT_EQ (engine.getSectionName (0), "Section 1");
    EXPECT_TRUE (engine.getActiveChain().empty());
    EXPECT_EQ (engine.getActiveSection().name, "Section 1");

    Pimbra::PatternData untouched = TestPatterns::make ("Keep", {});
    // On an empty chain the call returns false and leaves its out-parameter alone, so the name
    // "Keep" survives.
    EXPECT_FALSE (engine.getActiveChainPattern (0, untouched));
    EXPECT_EQ (untouched.name, "Keep");

    EXPECT_TRUE (raw().sections.empty()); // getters never repair the stored project
}

TEST_F (PatternEngineSections, OutOfRangeActiveIndexIsClampedInCopies)
{
    SongMode::SectionedProject project;
    project.sections = { makeSection ("Intro", { "A" }),
                         makeSection ("Verse", { "B" }),
                         makeSection ("Outro", { "C", "D" }) };
    // With three sections, index 7 clamps to the last one, 2, so the active section is "Outro"
    // with the chain C, D.
    project.activeSectionIndex = 7;
    storeRaw (project);

    EXPECT_EQ (engine.getActiveSectionIndex(), 2);
    EXPECT_EQ (engine.getSectionedProject().activeSectionIndex, 2);
    EXPECT_EQ (engine.getActiveSection().name, "Outro");

    const auto chain = engine.getActiveChain();
    ASSERT_EQ (chain.size(), 2u);
    EXPECT_EQ (chain[1].name, "D");

    Pimbra::PatternData slot;
    EXPECT_TRUE (engine.getActiveChainPattern (1, slot));
    EXPECT_EQ (slot.name, "D");
    // Only the copies are clamped; the stored index is still 7.
    EXPECT_EQ (raw().activeSectionIndex, 7);

    // A negative index clamps to 0, so the active chain starts with "A".
    project.activeSectionIndex = -3;
    storeRaw (project);
    EXPECT_EQ (engine.getActiveSectionIndex(), 0);
    EXPECT_EQ (engine.getActiveChain().front().name, "A");
}

TEST_F (PatternEngineSections, SectionNamesFollowTheNormalisedProject)
{
    SongMode::SectionedProject project;
    // The table shows that the padded "Init" at index 0 reads as "Section 1", the plain "Init" at
    // index 1 stays, and the empty name at 2 stays empty; indices -1 and 3 are out of range and
    // read as "".
    project.sections = { makeSection ("  Init ", {}), makeSection ("Init", {}), makeSection ("", {}) };
    storeRaw (project);

    const std::pair<int, juce::String> cases[] = {
        { 0, "Section 1" }, { 1, "Init" }, { 2, "" }, { -1, "" }, { 3, "" },
    };

    for (const auto& [index, expected] : cases)
        EXPECT_EQ (engine.getSectionName (index), expected) << index;

    EXPECT_EQ (engine.getSectionCount(), 3);
    EXPECT_EQ (engine.getSectionedProject().sections[0].name, "Section 1");
}

TEST_F (PatternEngineSections, SetSectionedProjectNormalisesTheStoredProject)
{
    SongMode::SectionedProject project;
    project.sections = { makeSection ("Init", { "A" }) };
    // Unlike storeRaw, setSectionedProject normalises before storing: speed 9 is stored as 4,
    // chaos 3.0 as 1.0, and index 4 with one section as 0.
    project.sections[0].speed = 9;
    project.sections[0].chaos = 3.0f;
    project.activeSectionIndex = 4;

    engine.setSectionedProject (project);

    const auto stored = raw();
    EXPECT_EQ (stored.sections[0].name, "Section 1");
    EXPECT_EQ (stored.sections[0].speed, 4);
    EXPECT_EQ (stored.sections[0].chaos, 1.0f);
    EXPECT_EQ (stored.activeSectionIndex, 0);
    EXPECT_EQ (engine.getActiveSection().speed, 4);
}

TEST_F (PatternEngineSections, SetActiveChainStoresTheChainUnchanged)
{
    SongMode::SectionedProject project;
    project.sections = { makeSection ("A", { "1" }), makeSection ("B", { "2" }) };
    project.activeSectionIndex = 1;
    engine.setSectionedProject (project);

    std::vector<Pimbra::PatternData> longChain;

    // Twenty patterns, more than 16, are stored exactly as given.
    for (int i = 0; i < 20; ++i)
        longChain.push_back (TestPatterns::make ("P" + std::to_string (i), { { 0, "x" } }));

    engine.setActiveChain (longChain);
    EXPECT_EQ (engine.getActiveChain(), longChain); // no limit of 16 here
    // Only the active section (index 1) takes the new chain; section 0 still starts with "1".
    EXPECT_EQ (engine.getSectionedProject().sections[0].sequence.front().name, "1");

    Pimbra::PatternData slot;
    EXPECT_TRUE (engine.getActiveChainPattern (19, slot));
    // Index 20 is one past the end, so the call fails and slot keeps "P19" from the call before.
    EXPECT_FALSE (engine.getActiveChainPattern (20, slot));
    EXPECT_EQ (slot.name, "P19");

    // An empty chain is stored as well and leaves the number of sections unchanged.
    engine.setActiveChain ({});
    EXPECT_TRUE (engine.getActiveChain().empty());
    EXPECT_EQ (engine.getSectionCount(), 2);
}

TEST_F (PatternEngineSections, SetActiveChainRepairsAnEmptyProjectFirst)
{
    storeRaw ({});
    // With zero sections stored, the engine first creates one section and then puts the chain into
    // it.
    engine.setActiveChain ({ TestPatterns::make ("Only", { { 1, "x" } }) });

    const auto stored = raw();
    ASSERT_EQ (stored.sections.size(), 1u);
    ASSERT_EQ (stored.sections[0].sequence.size(), 1u);
    EXPECT_EQ (stored.sections[0].sequence[0].name, "Only");
}

TEST_F (PatternEngineSections, CopiesAreIndependentOfTheEngine)
{
    auto copy = engine.getSectionedProject();
    copy.sections[0].name = "Changed";
    copy.sections[0].sequence.clear();

    EXPECT_EQ (engine.getSectionName (0), "Section 1");
    EXPECT_EQ (engine.getActiveChain().size(), 1u);
}

// A restore's cut takes the song out of the engine and gives it back whole or cut, so that a song at the state's
// limit is not copied. In between, what other threads read of it (section count, names, the active chain) stays.
TEST_F (PatternEngineSections, ATakenProjectIsTheStoredOneAndTheEngineKeepsItsOutlineUntilItComesBack)
{
    SongMode::SectionedProject project;
    project.sections = { makeSection ("Intro", { "A", "B" }), makeSection ("Verse", { "C" }), makeSection ("", {}) };
    project.activeSectionIndex = 1;
    engine.setSectionedProject (project);
    const auto stored = engine.getSectionedProject();

    // While the project is taken out, the count, names, active index and active chain are still
    // answered as they were before the take.
    auto taken = engine.takeSectionedProject();
    EXPECT_EQ (taken, stored);

    EXPECT_EQ (engine.getSectionCount(), 3);
    EXPECT_EQ (engine.getSectionName (0), "Intro");
    EXPECT_EQ (engine.getSectionName (2), stored.sections[2].name);
    EXPECT_EQ (engine.getActiveSectionIndex(), 1);
    EXPECT_EQ (engine.getActiveChain(), stored.sections[1].sequence);

    // The project is given back with only two sections, and the engine then reports 2.
    taken.sections.resize (2);
    engine.setSectionedProject (std::move (taken));
    EXPECT_EQ (engine.getSectionCount(), 2);
    EXPECT_EQ (engine.getSectionedProject().sections[0].sequence, stored.sections[0].sequence);
}

TEST_F (PatternEngineSections, AProjectAReaderStillHoldsIsCopiedNotTaken)
{
    SongMode::SectionedProject project;
    project.sections = { makeSection ("Intro", { "A", "B" }), makeSection ("Verse", { "C" }) };
    engine.setSectionedProject (project);
    // Holding this snapshot keeps a second owner alive, so the take has to copy: held keeps its
    // contents, and the engine still points at the same snapshot.
    const auto held = engine.getProjectSnapshot();
    const auto before = *held;

    const auto taken = engine.takeSectionedProject();
    EXPECT_EQ (taken, engine.getSectionedProject());
    EXPECT_EQ (*held, before) << "the reader's snapshot is left whole";
    EXPECT_EQ (engine.getProjectSnapshot(), held) << "and the engine keeps it";
}
