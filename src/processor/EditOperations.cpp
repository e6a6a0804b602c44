#include "processor/EditOperations.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"

#include <optional>

EditOperations::EditOperations (PimbraAudioProcessor& owner) : processor (owner) {}

void EditOperations::moveSectionSelectorToActiveSection (bool notifyHost)
{
    auto* selector = processor.sectionParameter;

    // An apply that may still be put back moves no host parameter: the session moves the selector once it is kept.
    if (selector == nullptr || (notifyHost && processor.session.holdsParameterMoves()))
        return;

    const auto value = selector->indexToValue (processor.liveEngine.getActiveSectionIndex());

    if (! notifyHost)
        selector->setValue (value);
    else if (selector->getValue() != value)
        selector->setValueNotifyingHost (value);
}

//==============================================================================
void EditOperations::replaceProject (const SongMode::SectionedProject& project)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    live.setSectionedProject (project);
    moveSectionSelectorToActiveSection (true);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

//==============================================================================
void EditOperations::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    EditTransaction transaction (processor);
    processor.liveEngine.setActiveChain (chain);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool EditOperations::setChainPattern (int slot, const Pimbra::PatternData& pattern)
{
    EditTransaction transaction (processor);
    auto chain = processor.liveEngine.getActiveChain();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return false;

    chain[(size_t) slot] = pattern;
    processor.liveEngine.setActiveChain (chain);
    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool EditOperations::setSection (int sectionIndex, const SongMode::Section& section)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.sections[(size_t) sectionIndex] = section;
    live.setSectionedProject (project);
    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool EditOperations::selectSection (int sectionIndex, bool moveSelector)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.activeSectionIndex = sectionIndex;
    live.setSectionedProject (project);

    if (moveSelector)
        moveSectionSelectorToActiveSection (true);

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

//==============================================================================
void EditOperations::loadPattern (const Pimbra::PatternData& pattern,
                                  const std::optional<Pimbra::PatternData>& reference,
                                  int libraryIndex)
{
    EditTransaction transaction (processor);
    processor.liveEngine.loadPatternWithReference (pattern, reference, libraryIndex);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

void EditOperations::loadChainPattern (const Pimbra::PatternData& pattern,
                                       const std::optional<Pimbra::PatternData>& reference,
                                       int libraryIndex,
                                       const std::optional<NoteLayerMasks>& masksToKeep)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    live.loadPatternWithReference (pattern, reference, libraryIndex);

    if (masksToKeep.has_value())
        live.setNoteLayerMasks (*masksToKeep);

    if (pattern.clock_divisions.empty())
        live.clearClockDivisions();

    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool EditOperations::setStep (int row, int step, int velocity)
{
    EditTransaction transaction (processor);

    if (! processor.liveEngine.setStep (row, step, velocity))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool EditOperations::changeRatchet (int row, int step, int delta)
{
    EditTransaction transaction (processor);

    if (! processor.liveEngine.changeRatchet (row, step, delta))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool EditOperations::revertStep (int row, int step)
{
    EditTransaction transaction (processor);

    if (! processor.liveEngine.revertStep (row, step))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

bool EditOperations::setChaoticFill (bool on)
{
    EditTransaction transaction (processor);

    if (! processor.liveEngine.setFillActive (on))
        return false;

    processor.requestPlayingReload();
    transaction.markSongChanged();
    return true;
}

//==============================================================================
bool EditOperations::selectOutputProfile (const juce::String& profileId)
{
    EditTransaction transaction (processor);
    const auto selected = processor.liveEngine.setActiveOutputProfile (profileId, false, false);
    processor.requestPlayingReload();

    if (selected)
        transaction.markSongChanged();

    return selected;
}

bool EditOperations::saveUserOutputProfile (const DeviceProfile& profile, juce::String* failure)
{
    EditTransaction transaction (processor);
    const bool wasActive = processor.liveEngine.getActiveOutputProfileId() == profile.id;

    if (! processor.liveEngine.saveUserOutputProfile (profile, {}, nullptr, failure))
        return false;

    processor.requestPlayingReload();

    // The saved state holds the active profile's routing.
    if (wasActive)
        transaction.markSongChanged();

    return true;
}

bool EditOperations::deleteUserOutputProfile (const juce::String& profileId, juce::String* failure)
{
    EditTransaction transaction (processor);
    const auto existing = processor.liveEngine.findOutputProfile (profileId);

    if (! existing.has_value() || existing->builtIn)
        return false;

    const bool wasActive = processor.liveEngine.getActiveOutputProfileId() == profileId;

    if (! processor.liveEngine.deleteUserOutputProfile (profileId, {}, nullptr, failure))
        return false;

    processor.requestPlayingReload();

    // The saved state names the active profile, which fell back to the default.
    if (wasActive)
        transaction.markSongChanged();

    return true;
}

bool EditOperations::changeRouting (const RoutingChange& change)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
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
