// The model replaced whole: the host's restore of its song, and a project opened from a file or the assistant
// bridge.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/state/HostStateDocument.h"

void EditSession::restoreHostState (const void* data, int sizeInBytes)
{
    // The host's own song coming back: the host is not told that it changed.
    EditTransaction transaction (processor);
    restoreChunk (transaction, data, sizeInBytes);
    noteWholeModelLoaded (transaction);
}

bool EditSession::restoreChunk (EditTransaction& transaction, const void* data, int sizeInBytes)
{
    HostStateDocument::ReadValues read;

    // Everything is read and checked before anything changes, so a chunk that is not ours changes nothing.
    if (! HostStateDocument::readChunk (data, sizeInBytes, read))
        return false;

    takeRestoredSelection (writer.restoreHostState (read));
    keepRestoredSongWithinBudget (read);
    startAfreshOnReplacedModel (transaction);
    return true;
}

void EditSession::keepRestoredSongWithinBudget (const HostStateDocument::ReadValues& read)
{
    // A chunk that this writer did not make may restore to more than a save holds (text that grows when written,
    // fallback copies): keep what the save keeps, so that what is restored saves and restores again whole. A song
    // that saves within the budget by what its read measured is not written again to find out.
    auto& live = processor.liveEngine;
    HostStateDocument::RestoredSaveParts parts { live.getCurrentPattern(),
                                                 live.getFillBasePattern(),
                                                 live.getActiveChain(),
                                                 state.stagedEdit.hasBaseline() };

    if (HostStateDocument::restoredSaveFitsByReadBounds (read, parts))
        return;

    // The song is taken out of the engine, not copied, and given back whole or cut: a song at the state's limit is
    // not held twice.
    auto saved = processor.gatherStateValuesWith (writer.takeProjectToMeasure());
    const auto cut = HostStateDocument::keepWithinBudget (saved,
                                                          read.projectSaves ? &*read.projectSaves : nullptr,
                                                          read.baselineSaves ? &*read.baselineSaves : nullptr);
    writer.putBackRestoredProject (std::move (saved.project));

    if (! cut)
        return;

    state.selection.select (saved.selectedSongSlotIndex, state.selection.getLibraryIndex());
    state.stagedEdit.cutBaselineToFit (std::move (saved.stagedProjectBaseline));
}

void EditSession::openProject (const SongMode::SectionedProject& opened)
{
    EditTransaction transaction (processor);
    auto project = opened;
    project.normalise();
    replaceSong (transaction, project);
}

void EditSession::replaceSong (EditTransaction& transaction, const SongMode::SectionedProject& project)
{
    writer.openSong (project);
    modelReplaced (transaction);
    noteWholeModelLoaded (transaction);
}

void EditSession::noteWholeModelLoaded (EditTransaction& transaction)
{
    processor.stateLoadCounter.fetch_add (1);
    transaction.announce (ModelChange::wholeModel);
}
