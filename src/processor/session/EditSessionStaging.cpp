#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/StagedEditRules.h"

std::vector<int> EditSession::getEditedSlots (int stripPatternCount) const
{
    const juce::ScopedLock scope (processor.modelLock);
    return StagedEditRules::editedSlots (processor.liveEngine.getSectionedProject(),
                                         state.slotReferences,
                                         state.patternBufferDirty,
                                         stripPatternCount,
                                         *processor.liveEngine.getOutputProfiles());
}

void EditSession::setSelectedSlot (int slot)
{
    EditTransaction transaction (processor);
    selectSlot (transaction, slot, state.selectedPatternIndex);
}

void EditSession::setSelectedPatternIndex (int libraryIndex)
{
    EditTransaction transaction (processor);
    selectSlot (transaction, state.selectedSongSlotIndex, libraryIndex);
}

void EditSession::setStagedEdit (bool staged, const std::optional<SongMode::SectionedProject>& baseline)
{
    EditTransaction transaction (processor);

    if (state.patternBufferDirty == staged && state.stagedProjectBaseline == baseline)
        return;

    state.patternBufferDirty = staged;
    state.stagedProjectBaseline = baseline;
    ++revertTarget;
    state.slotReferences = baseline.has_value() ? SlotReferences::ofProject (*baseline) : SlotReferenceMap();
    transaction.markSongChanged();
}
