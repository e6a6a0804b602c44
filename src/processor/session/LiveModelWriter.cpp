/*
 * Carries out each edit of the live engine inside an EditTransaction, so that it runs under the
 * model lock and joins any enclosing transaction. Most operations keep one order: change the
 * engine, ask the audio callback to reload its playing slot, then mark the song changed, so the
 * outermost transaction tells the host once. A failed check or engine call returns before the
 * reload and the mark. Routing changes made through the profile bridge are counted until
 * takeOutsideRoutingChanges collects them.
 */
#include "processor/session/LiveModelWriter.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"

#include <optional>
#include <utility>

LiveModelWriter::LiveModelWriter (PimbraAudioProcessor& owner, PatternEngine& liveEngine)
    : processor (owner), engine (liveEngine), profileOperations (liveEngine)
{
    // The bridge's profile operations write through this writer like everything else.
    profileOperations.setActiveOutputProfile = [this] (const juce::String& profileId, bool preserve, bool restore)
    {
        // Switches through OutputProfileOperations rather than the engine's own setter, and asks
        // for a playing reload whether or not the switch happened; the result goes back to the
        // bridge.
        const bool switched = OutputProfileOperations::switchOutputProfile (engine, profileId, preserve, restore);
        processor.requestPlayingReload();
        return switched;
    };
    // A bridge change counts as an outside routing change, and it marks the song changed only when
    // notifyHost is set.
    profileOperations.markLiveStateChanged = [this] (bool notifyHost) { markOutsideRoutingChange (notifyHost); };
    profileOperations.requestPlayingReload = [this] { processor.requestPlayingReload(); };
    profileOperations.reloadOutputProfilesIfChanged = [this]
    {
        // An unchanged folder gives nullopt, so nothing is counted; a reload that read changed
        // files counts one outside change, and it tells the host only when the selected profile's
        // routing changed.
        if (const auto routingChanged = reloadChangedProfiles())
            markOutsideRoutingChange (*routingChanged);
    };
}

//==============================================================================
void LiveModelWriter::replaceProject (const SongMode::SectionedProject& project)
{
    EditTransaction transaction (processor);
    auto& live = engine;

    live.setSectionedProject (project);
    moveSectionSelector (SelectorMove::notifyingHost);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

//==============================================================================
void LiveModelWriter::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    EditTransaction transaction (processor);
    engine.setActiveChain (chain);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool LiveModelWriter::setChainPattern (int slot, const Pimbra::PatternData& pattern)
{
    EditTransaction transaction (processor);
    // The chain is copied, changed and set back whole. For example, with three slots, slot 3 fails
    // the range check and returns false before any write, reload or mark, so the transaction
    // announces nothing.
    auto chain = engine.getActiveChain();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return false;

    chain[(size_t) slot] = pattern;
    engine.setActiveChain (chain);
    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool LiveModelWriter::setSection (int sectionIndex, const SongMode::Section& section)
{
    EditTransaction transaction (processor);
    auto& live = engine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.sections[(size_t) sectionIndex] = section;
    live.setSectionedProject (project);
    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool LiveModelWriter::selectSection (int sectionIndex, Selector selector)
{
    EditTransaction transaction (processor);
    auto& live = engine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.activeSectionIndex = sectionIndex;
    live.setSectionedProject (project);

    // With Selector::stays, the host's Section parameter stays where the host moved it, and
    // nothing is sent back to it.
    if (selector == Selector::moves)
        moveSectionSelector (SelectorMove::notifyingHost);

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

//==============================================================================
void LiveModelWriter::loadPattern (const Pimbra::PatternData& pattern,
                                   const std::optional<Pimbra::PatternData>& reference,
                                   int libraryIndex)
{
    EditTransaction transaction (processor);
    engine.loadPatternWithReference (pattern, reference, libraryIndex);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

void LiveModelWriter::loadChainPattern (const Pimbra::PatternData& pattern,
                                        const std::optional<Pimbra::PatternData>& reference,
                                        int libraryIndex,
                                        const std::optional<NoteLayerMasks>& masksToKeep)
{
    EditTransaction transaction (processor);
    auto& live = engine;

    live.loadPatternWithReference (pattern, reference, libraryIndex);

    // Applied after the load, so the kept masks win over the note layers that the loaded pattern
    // brings.
    if (masksToKeep.has_value())
        live.setNoteLayerMasks (*masksToKeep);

    // The engine's clock divisions are cleared when the pattern carries none.
    if (pattern.clock_divisions.empty())
        live.clearClockDivisions();

    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool LiveModelWriter::setStep (int row, int step, int velocity)
{
    EditTransaction transaction (processor);

    // The engine reports whether the step changed; when it did not, the method returns before the
    // reload and the mark.
    if (! engine.setStep (row, step, velocity))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool LiveModelWriter::changeRatchet (int row, int step, int delta)
{
    EditTransaction transaction (processor);

    if (! engine.changeRatchet (row, step, delta))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool LiveModelWriter::revertStep (int row, int step)
{
    EditTransaction transaction (processor);

    if (! engine.revertStep (row, step))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool LiveModelWriter::setChaoticFill (bool on)
{
    EditTransaction transaction (processor);

    // False when the fill cannot start, with nothing reloaded or marked.
    if (! engine.setFillActive (on))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

//==============================================================================
bool LiveModelWriter::selectOutputProfile (const juce::String& profileId)
{
    EditTransaction transaction (processor);
    // The reload is asked for even when no profile has the id; only a successful selection marks
    // the song changed.
    const auto selected = engine.setActiveOutputProfile (profileId, false, false);
    processor.requestPlayingReload();

    if (selected)
        transaction.markSongChanged();

    return selected;
}

bool LiveModelWriter::saveUserOutputProfile (const DeviceProfile& profile, juce::String* failure)
{
    EditTransaction transaction (processor);
    const bool wasActive = engine.getActiveOutputProfileId() == profile.id;

    if (! engine.saveUserOutputProfile (profile, {}, nullptr, failure))
        return false;

    processor.requestPlayingReload();

    // The saved state holds the active profile's routing.
    if (wasActive)
        transaction.markSongChanged();

    return true;
}

bool LiveModelWriter::deleteUserOutputProfile (const juce::String& profileId, juce::String* failure)
{
    EditTransaction transaction (processor);
    const auto existing = engine.findOutputProfile (profileId);

    // Unknown ids and built-in profiles are refused before the active id is read or any file is
    // touched.
    if (! existing.has_value() || existing->builtIn)
        return false;

    const bool wasActive = engine.getActiveOutputProfileId() == profileId;

    if (! engine.deleteUserOutputProfile (profileId, {}, nullptr, failure))
        return false;

    processor.requestPlayingReload();

    // The saved state names the active profile, which fell back to the default.
    if (wasActive)
        transaction.markSongChanged();

    return true;
}

bool LiveModelWriter::changeRouting (const RoutingChange& change)
{
    EditTransaction transaction (processor);
    auto& live = engine;
    // Taken before any write, so the final comparison sees whether the change did anything. For
    // example, a change asking only for the octave the engine already has leaves all three equal
    // and returns false, with nothing reloaded or marked.
    const auto masksBefore = live.getNoteLayerMasks();
    const auto channelsBefore = live.getChannelMap();
    const auto octaveBefore = live.octaveOffset.load();

    if (change.noteLayerMasks.has_value())
        live.setNoteLayerMasks (*change.noteLayerMasks);

    for (const auto& [row, note] : change.noteLayerNotes)
        live.setNoteLayerNote (row, note);

    if (! change.channels.empty())
        live.setChannelMap (change.channels);

    if (change.octaveOffset.has_value())
        live.setOctaveOffset (*change.octaveOffset);

    if (live.getNoteLayerMasks() == masksBefore && live.getChannelMap() == channelsBefore
        && live.octaveOffset.load() == octaveBefore)
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

//==============================================================================
void LiveModelWriter::markOutsideRoutingChange (bool notifyHost)
{
    EditTransaction transaction (processor);
    // Counted under the transaction's lock. takeOutsideRoutingChanges hands the count over and
    // resets it to zero: two bridge changes give 2, then 0.
    ++outsideRoutingChanges;

    if (notifyHost)
        transaction.markSongChanged();
}

int LiveModelWriter::takeOutsideRoutingChanges() noexcept { return std::exchange (outsideRoutingChanges, 0); }

std::optional<bool> LiveModelWriter::reloadChangedProfiles()
{
    bool routingChanged = false;

    // reloadIfChanged fails when the folder is unchanged. Otherwise routingChanged says whether
    // the selected profile's routing moved, and only that needs a playing reload.
    if (! OutputProfileOperations::reloadIfChanged (engine, routingChanged))
        return std::nullopt;

    if (routingChanged)
        processor.requestPlayingReload();

    return routingChanged;
}

bool LiveModelWriter::lookAgainAtGoneSelectedFile() { return engine.lookAgainAtGoneSelectedFile(); }

juce::Result LiveModelWriter::runOutputProfileOperation (const juce::String& operation,
                                                         const juce::var& payload,
                                                         juce::var& payloadOut,
                                                         juce::String& errorCodeOut,
                                                         bool& contentChangedOut)
{
    // Callbacks fired by the handler join this transaction, so one bridge operation that switches
    // a profile and marks changes tells the host at most once, after the lock is released.
    EditTransaction transaction (processor);
    auto result = profileOperations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

    // A created, changed or deleted profile may be the one that plays.
    if (contentChangedOut)
        processor.requestPlayingReload();

    return result;
}

//==============================================================================
void LiveModelWriter::reloadPatternLibrary() { engine.reloadPatternLibrary(); }

// Neither library call opens a transaction, asks for a playing reload or marks the song changed.
bool LiveModelWriter::deleteUserPattern (const juce::String& name, const juce::String& category)
{
    return engine.deleteUserPattern (name, category);
}
