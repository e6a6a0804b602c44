#pragma once

#include "processor/PimbraAudioProcessor.h"
#include "processor/state/HostStateDocument.h"

#include <functional>

/** Session states that no single intent makes (a staged edit against a given Revert target, a grid showing a
    pattern that is not its slot's), built as a host makes them: a restore of the state the processor would save,
    changed first. */
namespace RestoredSessions
{
/** Restores the processor's own save after `change` edited it. */
inline void restoreChanged (PimbraAudioProcessor& processor,
                            const std::function<void (HostStateDocument::WriteValues&)>& change)
{
    auto values = processor.gatherStateValues();
    change (values);
    const auto chunk = HostStateDocument::makeChunk (values);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

/** The grid shows `pattern` (compared with itself) while the song stays as it is. */
inline void showPattern (PimbraAudioProcessor& processor, const Pimbra::PatternData& pattern)
{
    restoreChanged (processor, [&pattern] (HostStateDocument::WriteValues& values) { values.livePattern = pattern; });
}

/** A staged edit of the live song whose Revert target is `baseline`; each slot is compared with the baseline's
    pattern at the same place. */
inline void stageAgainst (PimbraAudioProcessor& processor, const SongMode::SectionedProject& baseline)
{
    restoreChanged (processor,
                    [&baseline] (HostStateDocument::WriteValues& values)
                    {
                        values.patternBufferDirty = true;
                        values.stagedProjectBaseline = baseline;
                        values.slotOrigins =
                            SlotReferences::originsInBaseline (SlotReferences::ofProject (baseline), baseline);
                    });
}

/** A chaotic fill running on `base` in the grid, as a host reopens a song saved with one: the song stays as it is. */
inline void runFillOn (PimbraAudioProcessor& processor, const Pimbra::PatternData& base)
{
    processor.parameters.getParameter ("fillMode")->setValueNotifyingHost (1.0f);
    restoreChanged (processor,
                    [&base] (HostStateDocument::WriteValues& values)
                    {
                        values.livePattern = base;
                        values.fillBasePattern = base;
                    });
}

/** The selection as a restore brings it back: the slot the grid shows and the library index picked into it. */
inline void select (PimbraAudioProcessor& processor, int slot, int libraryIndex)
{
    restoreChanged (processor,
                    [slot, libraryIndex] (HostStateDocument::WriteValues& values)
                    {
                        values.selectedSongSlotIndex = slot;
                        values.selectedPatternIndex = libraryIndex;
                    });
}
} // namespace RestoredSessions
