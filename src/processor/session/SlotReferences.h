#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

/** The reference pattern of each edited chain slot, keyed by (section index, slot index): what the grid's
    "changed" marks and step reverts of that slot compare against while an edit is staged. */
using SlotReferenceMap = std::map<std::pair<int, int>, Pimbra::PatternData>;

/** Where a slot of a staged edit's live project finds the pattern it is compared with: a slot of the Revert
    baseline. What the host state keeps of the slot references. */
struct SlotOrigin
{
    int section = 0, slot = 0; // in the live project
    int baselineSection = 0, baselineSlot = 0;

    /** For a reference that no baseline slot holds (a library pick): SlotReferences::patternKey of it, found again
        among the library's patterns on restore; the baseline indices are unused then. Empty otherwise. */
    juce::String libraryPattern {};

    bool operator== (const SlotOrigin& other) const
    {
        return section == other.section && slot == other.slot && baselineSection == other.baselineSection
               && baselineSlot == other.baselineSlot && libraryPattern == other.libraryPattern;
    }
};

/** Keeps slot references with their slot when chains or sections are rearranged. Each function takes, for every
    slot or section after the change, where it came from, so that moves, deletes and copies are one rule. */
namespace SlotReferences
{
/** A chain of one section was rearranged: origins[i] is the slot that the pattern now at slot i was in before
    (-1: a new pattern). A copied slot takes its original's reference; references of slots that no longer exist
    are dropped. Other sections keep theirs. */
void followChainEdit (SlotReferenceMap& references, int section, const std::vector<int>& origins);

/** The sections were rearranged: sectionOrigins[i] is the section that section i was before (-1: new). A copied
    section takes its original's references; a deleted one loses them. */
void followSectionEdit (SlotReferenceMap& references, const std::vector<int>& sectionOrigins);

/** The reference of one slot moves to another place (a slot dropped into another section); nothing when the slot
    had none. */
void moveReference (SlotReferenceMap& references, std::pair<int, int> from, std::pair<int, int> to);

/** Every slot of the project referring to the pattern it holds: where staging starts. */
SlotReferenceMap ofProject (const SongMode::SectionedProject& project);

/** Most slot origins kept in a host state: every slot of the largest project the editor builds. */
constexpr int maxSavedOrigins = 32 * 16;

/** A short fingerprint of a pattern's whole record (12 hexadecimal digits of its SHA-256): how a slot origin names
    a library pattern. */
juce::String patternKey (const Pimbra::PatternData& pattern);

/** For each reference, in key order, the baseline slot holding an equal pattern (its own position first, else the
    first in order); a reference that no baseline slot holds (a library pick) is named by its patternKey. Any
    beyond maxSavedOrigins is left out. */
std::vector<SlotOrigin> originsInBaseline (const SlotReferenceMap& references,
                                           const SongMode::SectionedProject& baseline);

/** The references that the origins name: a baseline slot's pattern, or the library's pattern (or the Init pattern)
    whose patternKey the origin holds. Origins outside the baseline, and keys that no such pattern has (the library
    changed since), are skipped: such a slot is compared with itself. */
SlotReferenceMap fromOrigins (const std::vector<SlotOrigin>& origins,
                              const SongMode::SectionedProject& baseline,
                              const std::vector<Pimbra::PatternData>& library);

/** The references of a restored staged edit: the saved origins' patterns, or for a state saved without origins
    each slot's own place in the baseline (as such states were always read). */
SlotReferenceMap restored (const std::optional<std::vector<SlotOrigin>>& savedOrigins,
                           const SongMode::SectionedProject& baseline,
                           const std::vector<Pimbra::PatternData>& library);

/** The origins of a move of one item from `from` to the position `to` in a list of count items. */
std::vector<int> originsOfMove (int count, int from, int to);

/** The origins after removing the item at index from a list of count items. */
std::vector<int> originsOfRemoval (int count, int index);

/** The origins after inserting a copy of the item at index right after it. */
std::vector<int> originsOfCopy (int count, int index);
} // namespace SlotReferences
