// The Chaotic Fill as the session sees it: a layer the host (or the fill button) lays over the shown slot. The slot
// plays the fill's variation while it runs; the user's song holds the pattern under it there.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

std::optional<Pimbra::PatternData> EditSession::patternUnderFill (const SongMode::SectionedProject& project) const
{
    const auto engineState = processor.liveEngine.getPatternState();

    if (! engineState.fillActive || ! engineState.fillBasePattern.has_value())
        return std::nullopt;

    const auto* section = project.getActiveSection();
    const auto slot = state.selection.getSlot();

    if (section == nullptr || ! juce::isPositiveAndBelow (slot, (int) section->sequence.size()))
        return std::nullopt;

    // Only a slot that holds the fill is laid over: a project put in place since (a Revert, an undo) holds the
    // user's own pattern there already.
    const auto& held = section->sequence[(size_t) slot];
    auto fill = engineState.current;
    fill.tags = held.tags;

    if (held != fill)
        return std::nullopt;

    auto under = *engineState.fillBasePattern;
    under.tags = held.tags;
    return under;
}

SongMode::SectionedProject EditSession::projectUnderFill() const
{
    auto project = processor.liveEngine.getSectionedProject();

    if (auto under = patternUnderFill (project); under.has_value())
        project.getActiveSection()->sequence[(size_t) state.selection.getSlot()] = std::move (*under);

    return project;
}

void EditSession::liftFill()
{
    const auto under = patternUnderFill (processor.liveEngine.getSectionedProject());
    writer.setChaoticFill (false);

    if (under.has_value())
        writer.setChainPattern (state.selection.getSlot(), *under);
}

std::optional<EditSession::LiftedFill> EditSession::liftFillForChange (EditTransaction& transaction)
{
    if (! processor.liveEngine.isFillActive())
        return std::nullopt;

    const LiftedFill lifted { state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load()),
                              transaction.isSongChangeMarked() };
    liftFill();
    return lifted;
}

void EditSession::layLiftedFillAgain (EditTransaction& transaction, const LiftedFill& lifted)
{
    followFill (transaction);
    keepSongMarkForHostMove (lifted.songRevision);

    if (! lifted.songChangeMarked)
        transaction.forgetSongChange();
}

SongMode::SectionedProject EditSession::getUsersSong() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return projectUnderFill();
}
