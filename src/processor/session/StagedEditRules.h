#pragma once

#include "model/DeviceProfileStore.h"
#include "model/SectionedProject.h"
#include "processor/session/SlotReferences.h"

#include <optional>
#include <vector>

/** The rules of staged editing that need no window: when the live sections count as the Revert target again,
    and which chain slots the chain strip marks as edited. */
namespace StagedEditRules
{
/** True when current plays as the baseline: the same number of sections and per section equal names, speeds
    (each limited to 0..4), humanize, drift and chaos within 0.001 (negative values raised to 0) and chains of
    equal length whose patterns play the same with the store's active profile. The active index is ignored. */
bool sectionsMatchBaseline (const SongMode::SectionedProject& current,
                            const SongMode::SectionedProject& baseline,
                            const DeviceProfileStore& store);

/** The slots of the live project's active chain whose pattern plays differently from the pattern it is compared
    with (its reference), sorted and below stripPatternCount: what the grid's change marks show for each slot. Empty
    when nothing is staged; a slot without a reference (come in during the edit) is compared with itself. */
std::vector<int> editedSlots (const SongMode::SectionedProject& live,
                              const SlotReferenceMap& references,
                              bool staged,
                              int stripPatternCount,
                              const DeviceProfileStore& store);
} // namespace StagedEditRules
