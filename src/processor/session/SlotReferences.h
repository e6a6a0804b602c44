#pragma once

#include "model/PatternData.h"

#include <map>
#include <utility>
#include <vector>

/** The reference pattern of each edited chain slot, keyed by (section index, slot index): what the grid's
    "changed" marks and step reverts of that slot compare against while an edit is staged. */
using SlotReferenceMap = std::map<std::pair<int, int>, Pimbra::PatternData>;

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

/** The origins of a move of one item from `from` to the position `to` in a list of count items. */
std::vector<int> originsOfMove (int count, int from, int to);

/** The origins after removing the item at index from a list of count items. */
std::vector<int> originsOfRemoval (int count, int index);

/** The origins after inserting a copy of the item at index right after it. */
std::vector<int> originsOfCopy (int count, int index);
} // namespace SlotReferences
