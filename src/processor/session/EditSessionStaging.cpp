/*
 * Reports which chain slots differ from what each is compared with. It reads the project, the slot
 * references, the staged flag and the output profiles under one hold of the model lock, so a
 * host's restore cannot fall between the reads.
 */
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/StagedEditRules.h"

std::vector<int> EditSession::getEditedSlots (int stripPatternCount) const
{
    const juce::ScopedLock scope (processor.modelLock);
    return StagedEditRules::editedSlots (projectUnderFill(),
                                         state.slotReferences,
                                         state.stagedEdit.isStaged(),
                                         stripPatternCount,
                                         *processor.liveEngine.getOutputProfiles());
}
