// What a dialog, a menu or a view opened for, held by identity: a section, the chain a strip shows, the song itself.
// An intent for a target that is gone changes nothing and says so; one for a target that the host's automation moved
// out of view still lands on it.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

SongMark EditSession::getSongMark() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return { state.songIdentity, state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load()) };
}

EditSession::SectionTarget EditSession::targetOfSection (int section) const
{
    const juce::ScopedLock scope (processor.modelLock);
    return { section, state.modelIdentity };
}

EditSession::SectionEditOutcome EditSession::renameSection (const SectionTarget& target, const juce::String& name)
{
    EditTransaction transaction (processor);

    auto& live = processor.liveEngine;

    if (target.model != state.modelIdentity || ! juce::isPositiveAndBelow (target.section, live.getSectionCount()))
        return SectionEditOutcome::gone;

    if (name.isEmpty())
        return SectionEditOutcome::refused;

    // A step of its own: the next step must not carry the rename with it when it is undone.
    changeSong (StepBegins::withFlush,
                [this, target, name]
                {
                    auto change = SongChange::outOfView (StepKind::section);
                    change.apply = [this, target, name]
                    {
                        auto renamed = processor.liveEngine.getSectionedProject().sections[(size_t) target.section];
                        renamed.name = name;
                        writer.setSection (target.section, renamed);
                    };
                    return std::optional<SongChange> (change);
                });

    return SectionEditOutcome::done;
}

EditSession::ShownChain EditSession::getShownChain() const
{
    const juce::ScopedLock scope (processor.modelLock);
    const auto& live = processor.liveEngine;
    return { { juce::jmax (0, live.getActiveSectionIndex()), state.modelIdentity },
             live.getActiveChain(),
             state.selection.getSlot() };
}

EditSession::SectionEditOutcome
    EditSession::applyChainEdit (const ShownChain& shown, const std::vector<int>& origins, int selectedSlot)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    const auto section = shown.target.section;

    if (shown.target.model != state.modelIdentity || ! juce::isPositiveAndBelow (section, live.getSectionCount()))
        return SectionEditOutcome::gone;

    // The strip's indices name the chain it showed: a chain of another length since is not the one it moved. The
    // flush changes no chain's length.
    if (live.getSectionedProject().sections[(size_t) section].sequence.size() != shown.chain.size())
        return SectionEditOutcome::gone;

    if (section == live.getActiveSectionIndex())
    {
        applyChainEdit (origins, selectedSlot);
        return SectionEditOutcome::done;
    }

    // The host's automation made another section active meanwhile: the move stays in the section it was made in.
    if (SectionOperations::rearrangeChain (shown.chain, origins).chain.empty())
        return deleteSection (shown.target);

    changeSong (StepBegins::withFlush, [this, section, origins] { return chainEditOutOfView (section, origins); });

    return SectionEditOutcome::done;
}
