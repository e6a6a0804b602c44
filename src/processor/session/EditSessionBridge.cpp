// The assistant bridge's songs: a song it opens replaces the user's, and its undo (or a rollback) puts that song
// back with the user's unwritten edit still staged against its Revert target.
#include "processor/session/EditSession.h"

#include "model/ChainJsonReading.h"
#include "model/PortableProjectExport.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

namespace
{
/** The same song as the bridge sees it: equal portable forms. */
bool sameForTheBridge (const SongMode::SectionedProject& one, const SongMode::SectionedProject& other)
{
    return juce::JSON::toString (PortableProjectExport::makePortableProject (one))
           == juce::JSON::toString (PortableProjectExport::makePortableProject (other));
}

/** True when the portable project is the song's portable form. Read by the ordinary project reader, which takes
    every row the song can hold: the strict one refuses rows that a song made in the window may have. */
bool isPortableFormOf (const juce::var& portableProject, const SongMode::SectionedProject& song)
{
    SongMode::SectionedProject read;
    juce::String error;

    if (! SongMode::ChainJsonReading::readProject (portableProject, read, error))
        return false;

    read.normalise();
    return sameForTheBridge (read, song);
}
} // namespace

void EditSession::openProjectFromBridge (const SongMode::SectionedProject& opened)
{
    EditTransaction transaction (processor);
    auto project = opened;
    project.normalise();

    // The bridge puts back the song its last opening replaced: what the user had around it comes back too.
    if (const auto opening = state.bridgeOpening; opening != nullptr && sameForTheBridge (project, opening->replaced))
    {
        putBackBeforeBridge (transaction, *opening);
        return;
    }

    // The song kept is the user's, as the bridge exported it: a running fill's slot holds the pattern under it.
    auto kept = std::make_shared<BridgeOpening> (BridgeOpening { projectUnderFill(),
                                                                 state.selection,
                                                                 state.slotReferences,
                                                                 state.stagedEdit,
                                                                 state.undoHistory,
                                                                 getSongMark() });
    replaceSong (transaction, project);
    state.bridgeOpening = std::move (kept);
}

bool EditSession::putBackSongBeforeBridge (const juce::var& portableProject)
{
    EditTransaction transaction (processor);
    const auto opening = state.bridgeOpening;

    if (opening == nullptr || ! isPortableFormOf (portableProject, opening->replaced))
        return false;

    putBackBeforeBridge (transaction, *opening);
    return true;
}

void EditSession::putBackBeforeBridge (EditTransaction& transaction, const BridgeOpening& opening)
{
    // The song exactly as the engine held it (tags, routing of its own and all), which the bridge's export of it
    // is. Targets taken on the bridge's song are gone, as after any replaced model; the user's own editing is the
    // one kept with the song.
    writer.openSong (opening.replaced);
    modelReplaced (transaction);
    state.addedSection.reset();
    state.stagedEdit = opening.stagedEdit;
    state.slotReferences = opening.slotReferences;
    state.undoHistory = opening.undoHistory;

    const auto slot = opening.selection.getSlot();
    load (transaction, slot, Selector::stays, stagingAsNow(), Undo::continues);
    state.selection.select (slot, opening.selection.getLibraryIndex());

    // It is the very song it was, at the same revision: a project file that held it holds it again.
    state.songIdentity = opening.mark.song;
    state.stagedEdit.songPutBack (processor.liveEngine.projectRevision.load(), opening.mark.revision);
    noteWholeModelLoaded (transaction);
}
