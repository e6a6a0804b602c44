/*
 * Saves and restores the processor's host state. getStateInformation and setStateInformation take
 * modelLock around writeState and readState, and a restore then increments stateLoadCounter
 * outside the lock. writeState gathers the selection, engine routing, parameters, live pattern and
 * project into a HostStateDocument chunk. readState reads and checks a whole chunk before applying
 * it in a fixed order: selection and parameters, output profile, rebuilt project, clamped song
 * slot, then the live pattern or fill, and last the masks and channel map.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/state/HostStateDocument.h"

#include <cmath>

void PimbraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock modelScope (modelLock);
    writeState (destData);
}

void PimbraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    {
        const juce::ScopedLock modelScope (modelLock);
        readState (data, sizeInBytes);
    }

    stateLoadCounter.fetch_add (1);
}

void PimbraAudioProcessor::writeState (juce::MemoryBlock& destData)
{
    HostStateDocument::WriteValues values;
    values.selectedSection = liveEngine.getSectionName (liveEngine.getActiveSectionIndex());
    values.selectedPatternIndex = selectedPatternIndex;
    values.selectedSongSlotIndex = selectedSongSlotIndex;
    values.patternBufferDirty = patternBufferDirty;
    values.octaveOffset = liveEngine.octaveOffset.load();
    // Through the engine's lock: a host may save from its own thread while a profile switch runs.
    values.deviceProfileId = liveEngine.getActiveOutputProfileId();
    values.parameterState = parameters.copyState();
    values.livePattern = liveEngine.getCurrentPattern();

    // The staged baseline is written only while the pattern buffer is marked dirty.
    if (patternBufferDirty)
        values.stagedProjectBaseline = stagedProjectBaseline;

    values.fillBasePattern = liveEngine.getFillBasePattern();
    values.noteLayerMasks = liveEngine.getNoteLayerMasks();
    values.channelMap = liveEngine.getChannelMap();
    values.project = liveEngine.getSectionedProject();
    values.activeChain = liveEngine.getActiveChain();

    destData = HostStateDocument::makeChunk (values);
}

// Delegates to HostStateDocument with the engine library, the selected library index and the
// pattern the engine currently holds.
Pimbra::PatternData
    PimbraAudioProcessor::makeFallbackChainPattern (const std::optional<Pimbra::PatternData>& restoredLivePattern)
{
    return HostStateDocument::makeFallbackChainPattern (restoredLivePattern,
                                                        liveEngine.library,
                                                        selectedPatternIndex,
                                                        liveEngine.getCurrentPattern());
}

void PimbraAudioProcessor::readState (const void* data, int sizeInBytes)
{
    // The restore makes many changes; the audio thread gets the result compiled once, at the end.
    const ScopedPlaybackBatch batch (*this);
    HostStateDocument::ReadValues state;

    // Everything is read and checked before anything changes, so a chunk that is not ours changes nothing.
    if (! HostStateDocument::readChunk (data, sizeInBytes, state))
        return;

    activeSectionName = state.selectedSection;
    selectedPatternIndex = state.selectedPatternIndex;
    selectedSongSlotIndex = state.selectedSongSlotIndex;
    patternBufferDirty = state.patternBufferDirty;
    stagedProjectBaseline.reset();

    liveEngine.setOctaveOffset (state.octaveOffset);

    // A chunk with a valid parameter tree replaces every parameter; otherwise only the three
    // separately stored values are set, each clamped to 0..1, and a missing one leaves its
    // parameter as it is.
    if (state.parameterState.isValid())
    {
        parameters.replaceState (state.parameterState);
    }
    else
    {
        const auto setLegacy = [this] (const char* parameterId, const std::optional<double>& value)
        {
            if (! value.has_value())
                return;

            if (auto* parameter = parameters.getParameter (parameterId))
                parameter->setValueNotifyingHost ((float) juce::jlimit (0.0, 1.0, *value));
        };

        setLegacy ("humanize", state.legacyHumanize);
        setLegacy ("drift", state.legacyDrift);
        setLegacy ("chaos", state.legacyChaos);
    }

    // The output profile is switched before the project is rebuilt and the pattern is loaded.
    liveEngine.setActiveOutputProfile (state.deviceProfileId);
    liveEngine.setFillActive (false);

    const auto& library = liveEngine.library;
    const auto fallbackPattern = makeFallbackChainPattern (state.livePattern);
    auto project = HostStateDocument::makeRestoredProject (state, library, fallbackPattern, selectedSongSlotIndex);

    if (patternBufferDirty)
        stagedProjectBaseline = state.stagedProjectBaseline;

    liveEngine.setSectionedProject (project);

    // Replaces the name read from the chunk with the name of the section the engine made active.
    activeSectionName = liveEngine.getSectionName (liveEngine.getActiveSectionIndex());

    if (! state.channelMap.empty())
        liveEngine.setChannelMap (state.channelMap);

    const auto chainLength = (int) liveEngine.getActiveChain().size();

    // An out-of-range slot falls back to the first slot, or to -1 when the active chain is empty;
    // for example, slot 5 in a 3-slot chain becomes 0.
    if (selectedSongSlotIndex < 0 || selectedSongSlotIndex >= chainLength)
        selectedSongSlotIndex = chainLength > 0 ? 0 : -1;

    if (sectionParameter != nullptr)
        sectionParameter->setValue (sectionParameter->indexToValue (liveEngine.getActiveSectionIndex()));

    playingSectionIndex = -1;
    playingChainSlot = -1;

    auto* fillParameter = parameters.getParameter ("fillMode");
    // Reads fillMode as restored above; any value over 0.5 counts as on.
    const bool fillWanted = fillParameter != nullptr && fillParameter->getValue() > 0.5f;
    const bool libraryIndexValid = selectedPatternIndex >= 0 && selectedPatternIndex < (int) library.size();

    std::optional<Pimbra::PatternData> reference;

    if (libraryIndexValid)
        reference = library[(size_t) selectedPatternIndex];

    bool fillRestored = true;

    // Picks what to load: the saved fill base when fill is wanted and one was saved, otherwise the
    // saved live pattern, otherwise the library entry at the selected index. When that index is
    // valid, the library entry goes along as the reference.
    if (fillWanted && state.fillBasePattern.has_value())
    {
        liveEngine.loadPatternWithReference (*state.fillBasePattern, reference, selectedPatternIndex);
        // A false return means fill could not be switched on, and the fillMode parameter is then
        // turned off below to match.
        fillRestored = liveEngine.setFillActive (true);
    }
    else if (state.livePattern.has_value())
    {
        liveEngine.loadPatternWithReference (*state.livePattern, reference, selectedPatternIndex);

        if (fillWanted)
            fillRestored = liveEngine.setFillActive (true);
    }
    else
    {
        if (libraryIndexValid)
        {
            // loadPatternUnlocked takes the held engine lock as an argument, so the lock is taken
            // here around the call.
            const PatternEngine::ScopedLock lock (liveEngine.engineLock);
            liveEngine.loadPatternUnlocked (lock,
                                            library[(size_t) selectedPatternIndex],
                                            std::nullopt,
                                            selectedPatternIndex,
                                            true);
        }

        if (state.noteLayerMasks.has_value())
            liveEngine.setNoteLayerMasks (*state.noteLayerMasks);

        // Legacy per-row notes are applied only on this path, after the masks.
        for (const auto& [row, note] : state.legacyNoteMappings)
            liveEngine.setNoteLayerNote (row, note);

        if (fillWanted)
            fillRestored = liveEngine.setFillActive (true);
    }

    if (! fillRestored && fillParameter != nullptr)
        fillParameter->setValueNotifyingHost (0.0f);

    // Masks and channel map are written again after all pattern and fill loads, so the saved
    // values are the last ones written to the engine.
    if (state.noteLayerMasks.has_value())
        liveEngine.setNoteLayerMasks (*state.noteLayerMasks);

    if (! state.channelMap.empty())
        liveEngine.setChannelMap (state.channelMap);

    if (state.clockDivisionsNamedRow)
    {
        liveEngine.clearClockDivisions();
    }
}
