#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"

/** The section list changes the editing session makes: add, move, duplicate, delete, and chain slots dropped onto a
    section or between sections. Each works on a project value (normalised by the caller) and changes it only
    when it reports success, so the editor can write the result back in one edit. */
namespace SectionOperations
{
/** Project files and the assistant bridge accept at most this many sections; the editor never builds more. */
constexpr int maxSections = 32;

/** A chain holds at most this many patterns. */
constexpr int maxChainLength = 16;

/** The status shown when adding, duplicating or a drop would pass maxSections. */
const char* const projectFullStatus = "Status: A project holds at most 32 sections";

/** Appends "Section <count + 1>" with the active section's groove (speed 2 and no groove without one) and the
    Init pattern as its chain, and makes it active. False, nothing changed, at maxSections. */
bool appendSection (SongMode::SectionedProject& project);

/** Where a section dragged from `from` and dropped at insertion index `to` (0..count, in the order before the
    move) ends up: to limited to 0..count, one less when it lies after from, limited to 0..count - 1. */
int moveDestination (int from, int to, int count);

/** The active index after the section at from moved to destination: it follows its section. */
int activeIndexAfterMove (int active, int from, int destination);

/** Moves a section; false, nothing changed, with fewer than two sections, an invalid from, or a move onto its
    own place. */
bool moveSection (SongMode::SectionedProject& project, int from, int to);

/** Inserts a copy (same name, groove and chain; an empty chain gets the Init pattern) after the section and
    makes it active. False, nothing changed, for an invalid index or at maxSections. */
bool duplicateSection (SongMode::SectionedProject& project, int section);

/** Removes the section; the section now at its place, or the new last one, becomes active. False, nothing
    changed, for an invalid index or the last section. */
bool deleteSection (SongMode::SectionedProject& project, int section);

/** A chain after the chain strip rearranged it: the slots of the chain before named by origins, in their new
    order, and the origins that named one (an origin outside the chain before is dropped). */
struct RearrangedChain
{
    std::vector<Pimbra::PatternData> chain;
    std::vector<int> origins;
};

RearrangedChain rearrangeChain (const std::vector<Pimbra::PatternData>& before, const std::vector<int>& origins);

/** What a chain slot dropped on the section strip did. */
struct DropResult
{
    enum Kind
    {
        nothing, // invalid slot or section: nothing changed
        ontoActiveSection, // dropped on its own section: nothing changed
        targetChainFull, // the target already holds 16 patterns: nothing changed
        projectFull, // a new section would pass maxSections: nothing changed
        moved // the project changed
    };

    Kind kind = nothing;
    int newSlot = -1; // the pattern's slot in the (new) active section
    Pimbra::PatternData pattern; // the pattern that moved
};

/** Moves slot of the active chain onto the section: it replaces a chain that is the lone Init pattern, else
    it is appended. An emptied active section is removed when others remain. The target becomes active. */
DropResult dropOntoSection (SongMode::SectionedProject& project, int slot, int targetSection);

/** Moves slot of the active chain into a new section "Section <n + 1>" (n = sections left after an emptied
    active section is removed, even the only one) inserted at insertIndex (0..count, in the order before the
    drop) with the active section's groove; it becomes active. */
DropResult dropIntoGap (SongMode::SectionedProject& project, int slot, int insertIndex);
} // namespace SectionOperations
