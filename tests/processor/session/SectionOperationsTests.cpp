#include "processor/session/PatternFunctions.h"
#include "processor/session/SectionOperations.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

using namespace SectionOperations;

namespace
{
SongMode::SectionedProject namedProject (std::vector<juce::String> names, int active)
{
    SongMode::SectionedProject project;

    for (const auto& name : names)
    {
        SongMode::Section section;
        section.name = name;
        section.sequence = { TestPatterns::make (name.toStdString() + " beat", { { 0, "x..." } }) };
        project.sections.push_back (section);
    }

    project.activeSectionIndex = active;
    return project;
}

juce::StringArray namesOf (const SongMode::SectionedProject& project)
{
    juce::StringArray names;
    for (const auto& section : project.sections)
        names.add (section.name);
    return names;
}
} // namespace

TEST (SectionOperationsTest, InsertionIndexArithmetic)
{
    // Four sections; a chip dragged from `from` and dropped at insertion index `to` (order before the move).
    struct Case
    {
        int from, to, destination, activeBefore, activeAfter;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, 0 }, // its own place, left edge
        { 0, 1, 0, 0, 0 }, // its own place, right edge
        { 0, 4, 3, 0, 3 }, // front to the end: the active section follows
        { 0, 4, 3, 2, 1 }, // sections after it move left
        { 3, 0, 0, 3, 0 }, // end to the front
        { 3, 0, 0, 1, 2 }, // sections before it move right
        { 1, 3, 2, 3, 3 }, // an active section beyond the range stays
        { 2, -5, 0, 0, 1 }, // below the range: the front
        { 1, 99, 3, 0, 0 }, // above the range: the end
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (moveDestination (c.from, c.to, 4), c.destination) << c.from << " -> " << c.to;
        EXPECT_EQ (activeIndexAfterMove (c.activeBefore, c.from, c.destination), c.activeAfter)
            << c.from << " -> " << c.to << " active " << c.activeBefore;
    }
}

TEST (SectionOperationsTest, MoveKeepsTheActiveSectionAndRefusesNoOps)
{
    auto project = namedProject ({ "A", "B", "C" }, 0);
    EXPECT_TRUE (moveSection (project, 0, 3));
    EXPECT_EQ (namesOf (project), juce::StringArray ({ "B", "C", "A" }));
    EXPECT_EQ (project.activeSectionIndex, 2);

    const auto before = project;
    EXPECT_FALSE (moveSection (project, 1, 2)); // dropped on its own place
    EXPECT_FALSE (moveSection (project, 5, 0)); // no such section
    EXPECT_EQ (project, before);

    auto single = namedProject ({ "A" }, 0);
    EXPECT_FALSE (moveSection (single, 0, 1));
}

TEST (SectionOperationsTest, DeleteRefusesTheLastSectionAndActivatesTheOneInItsPlace)
{
    auto single = namedProject ({ "A" }, 0);
    EXPECT_FALSE (deleteSection (single, 0));
    EXPECT_EQ (single.sections.size(), 1u);

    auto project = namedProject ({ "A", "B", "C" }, 2);
    EXPECT_TRUE (deleteSection (project, 0));
    EXPECT_EQ (namesOf (project), juce::StringArray ({ "B", "C" }));
    EXPECT_EQ (project.activeSectionIndex, 0); // B, now at A's place

    auto last = namedProject ({ "A", "B", "C" }, 0);
    EXPECT_TRUE (deleteSection (last, 2));
    EXPECT_EQ (last.activeSectionIndex, 1); // the new last one
}

TEST (SectionOperationsTest, AddingAndDuplicatingStopAtThirtyTwoSections)
{
    auto project = namedProject ({ "A" }, 0);
    project.sections[0].speed = 4;
    project.sections[0].drift = 0.5f;

    ASSERT_TRUE (appendSection (project));
    EXPECT_EQ (project.sections[1].name, "Section 2");
    EXPECT_EQ (project.sections[1].speed, 4);
    EXPECT_FLOAT_EQ (project.sections[1].drift, 0.5f);
    ASSERT_EQ (project.sections[1].sequence.size(), 1u);
    EXPECT_TRUE (isInitPattern (project.sections[1].sequence[0]));
    EXPECT_EQ (project.activeSectionIndex, 1);

    ASSERT_TRUE (duplicateSection (project, 0));
    EXPECT_EQ (namesOf (project), juce::StringArray ({ "A", "A", "Section 2" })); // a copy keeps the name
    EXPECT_EQ (project.activeSectionIndex, 1);

    while ((int) project.sections.size() < maxSections)
        ASSERT_TRUE (appendSection (project));

    const auto full = project;
    EXPECT_FALSE (appendSection (project));
    EXPECT_FALSE (duplicateSection (project, 0));
    EXPECT_EQ (project, full);
}

TEST (SectionOperationsTest, DropOntoSections)
{
    // Onto a full chain: nothing changes.
    auto project = namedProject ({ "A", "B" }, 0);
    project.sections[1].sequence.assign (16, TestPatterns::make ("full", { { 0, "x" } }));
    const auto before = project;
    EXPECT_EQ (dropOntoSection (project, 0, 1).kind, DropResult::targetChainFull);
    EXPECT_EQ (project, before);

    // Onto its own section, or from a slot that does not exist: nothing changes.
    EXPECT_EQ (dropOntoSection (project, 0, 0).kind, DropResult::ontoActiveSection);
    EXPECT_EQ (dropOntoSection (project, 7, 1).kind, DropResult::nothing);
    EXPECT_EQ (project, before);

    // The only pattern of the active section moves and the emptied section goes.
    auto moving = namedProject ({ "A", "B", "C" }, 0);
    auto result = dropOntoSection (moving, 0, 2);
    ASSERT_EQ (result.kind, DropResult::moved);
    EXPECT_EQ (namesOf (moving), juce::StringArray ({ "B", "C" }));
    EXPECT_EQ (moving.activeSectionIndex, 1);
    EXPECT_EQ (result.newSlot, 1);
    EXPECT_EQ (moving.sections[1].sequence.back().name, "A beat");

    // A lone Init pattern is replaced instead of appended to.
    auto init = namedProject ({ "A", "B" }, 0);
    init.sections[0].sequence.push_back (TestPatterns::make ("second", { { 1, "x" } }));
    init.sections[1].sequence = { makeInitPattern() };
    result = dropOntoSection (init, 1, 1);
    ASSERT_EQ (result.kind, DropResult::moved);
    ASSERT_EQ (init.sections[1].sequence.size(), 1u);
    EXPECT_EQ (init.sections[1].sequence[0].name, "second");
    EXPECT_EQ (result.newSlot, 0);
}

TEST (SectionOperationsTest, DropIntoGaps)
{
    // Three sections, none emptied: the new one is "Section 4" even at position 0.
    auto project = namedProject ({ "A", "B", "C" }, 1);
    project.sections[1].sequence.push_back (TestPatterns::make ("extra", { { 2, "x" } }));
    auto result = dropIntoGap (project, 1, 0);
    ASSERT_EQ (result.kind, DropResult::moved);
    EXPECT_EQ (namesOf (project), juce::StringArray ({ "Section 4", "A", "B", "C" }));
    EXPECT_EQ (project.activeSectionIndex, 0);

    // The only section emptied by the drop is replaced by the new one, named "Section 1".
    auto single = namedProject ({ "A" }, 0);
    result = dropIntoGap (single, 0, 1);
    ASSERT_EQ (result.kind, DropResult::moved);
    EXPECT_EQ (namesOf (single), juce::StringArray ({ "Section 1" }));
    EXPECT_EQ (single.sections[0].sequence[0].name, "A beat");

    // An emptied section before the gap moves the insertion index left.
    auto shifted = namedProject ({ "A", "B", "C" }, 0);
    result = dropIntoGap (shifted, 0, 2);
    ASSERT_EQ (result.kind, DropResult::moved);
    EXPECT_EQ (namesOf (shifted), juce::StringArray ({ "B", "Section 3", "C" }));
    EXPECT_EQ (shifted.activeSectionIndex, 1);

    // A new section past 32 is refused.
    auto full = namedProject ({ "A" }, 0);
    full.sections[0].sequence.push_back (TestPatterns::make ("two", { { 0, "x" } }));
    while ((int) full.sections.size() < maxSections)
        appendSection (full);
    full.activeSectionIndex = 0;
    const auto before = full;
    EXPECT_EQ (dropIntoGap (full, 0, 3).kind, DropResult::projectFull);
    EXPECT_EQ (full, before);
}
