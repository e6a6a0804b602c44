#include "processor/EditOperations.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/state/HostStateDocument.h"

#include <optional>

/** Holds `modelLock` for one edit that may change the sections. The section selector shows their names as
    its texts and their number as its steps: when the edit is done and the lock released, the host is told
    once they differ from what they were when the lock was taken. */
class EditOperations::SectionEdit
{
public:
    explicit SectionEdit (PimbraAudioProcessor& processorToEdit)
        : processor (processorToEdit)
        , modelScope (std::in_place, processorToEdit.modelLock)
        , namesBefore (sectionNames())
    {
    }

    /** Compares with the texts now; call when the edit has changed the model. */
    void noteEditDone() { changed = sectionNames() != namesBefore; }

    ~SectionEdit()
    {
        // Outside the lock: the host may call back into the processor.
        modelScope.reset();

        if (changed)
            processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    }

private:
    juce::StringArray sectionNames() const
    {
        const auto project = processor.liveEngine.getSectionedProject();
        juce::StringArray names;

        for (const auto& section : project.sections)
            names.add (section.name);

        return names;
    }

    PimbraAudioProcessor& processor;
    std::optional<juce::ScopedLock> modelScope;
    juce::StringArray namesBefore;
    bool changed = false;
};

EditOperations::EditOperations (PimbraAudioProcessor& owner) : processor (owner) {}

void EditOperations::moveSectionSelectorToActiveSection (bool notifyHost)
{
    auto* selector = processor.sectionParameter;

    if (selector == nullptr)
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
    SectionEdit edit (processor);
    auto& live = processor.liveEngine;

    live.setSectionedProject (project);
    processor.activeSectionName = live.getSectionName (live.getActiveSectionIndex());
    moveSectionSelectorToActiveSection (true);
    processor.requestPlayingReload();
    edit.noteEditDone();
}

juce::Result EditOperations::applyPortableProject (const juce::var& portableProject)
{
    SectionEdit edit (processor);

    // The apply makes many changes; the audio thread gets the result compiled once, at the end.
    const PimbraAudioProcessor::ScopedPlaybackBatch batch (processor);

    if (auto validation = PimbraAudioProcessor::validatePortableProject (portableProject); validation.failed())
        return validation;

    SongMode::SectionedProject project;
    juce::String parseError;

    if (! project.parseJson (juce::JSON::toString (portableProject), parseError))
        return juce::Result::fail (parseError); // validation already ran this parser; kept as a guard

    auto& live = processor.liveEngine;

    // The instance keeps its own output routing across the apply.
    const auto keptProfileId = live.getActiveOutputProfileId();
    const auto keptOctaveOffset = live.octaveOffset.load();
    const auto keptMasks = live.getNoteLayerMasks();
    const auto keptChannels = live.getChannelMap();

    project.clearRouting();
    project.normalise();

    live.setFillActive (false);

    const auto sectionIndex = juce::jlimit (0, (int) project.sections.size() - 1, project.getActiveSectionIndex());
    const auto& section = project.sections[(size_t) sectionIndex];
    auto& parameters = processor.parameters;

    const auto notify = [&parameters] (const char* parameterId, float normalisedValue)
    {
        if (auto* parameter = parameters.getParameter (parameterId))
            parameter->setValueNotifyingHost (normalisedValue);
    };

    notify ("fillMode", 0.0f);

    if (processor.sectionParameter != nullptr)
        processor.sectionParameter->setValueNotifyingHost (
            SectionParameter::indexToValue (sectionIndex, (int) project.sections.size()));

    if (auto* speed = parameters.getParameter ("speed"))
        speed->setValueNotifyingHost (speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    notify ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    notify ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    notify ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));

    const auto firstPattern = section.sequence.empty() ? Pimbra::PatternData() : section.sequence.front();
    const auto sectionName = section.name;

    live.setSectionedProject (project);
    live.loadPattern (firstPattern);
    live.setActiveOutputProfile (keptProfileId, false, false);
    live.setOctaveOffset (keptOctaveOffset);
    live.setNoteLayerMasks (keptMasks);
    live.setChannelMap (keptChannels);
    live.clearClockDivisions();

    processor.selectedPatternIndex = -1;
    processor.selectedSongSlotIndex = 0;
    processor.activeSectionName = sectionName;
    processor.patternBufferDirty = false;
    processor.stagedProjectBaseline.reset();
    processor.requestPlayingReload();
    processor.markStateLoaded();
    edit.noteEditDone();

    return juce::Result::ok();
}

//==============================================================================
void EditOperations::restoreState (const void* data, int sizeInBytes)
{
    {
        SectionEdit edit (processor);
        const PimbraAudioProcessor::ScopedPlaybackBatch batch (processor);
        HostStateDocument::ReadValues state;

        // Everything is read and checked before anything changes, so a chunk that is not ours changes nothing.
        if (HostStateDocument::readChunk (data, sizeInBytes, state))
        {
            auto& live = processor.liveEngine;
            auto& parameters = processor.parameters;

            processor.activeSectionName = state.selectedSection;
            processor.selectedPatternIndex = state.selectedPatternIndex;
            processor.selectedSongSlotIndex = state.selectedSongSlotIndex;
            processor.patternBufferDirty = state.patternBufferDirty;
            processor.stagedProjectBaseline.reset();

            live.setOctaveOffset (state.octaveOffset);

            if (state.parameterState.isValid())
            {
                parameters.replaceState (HostStateDocument::keepKnownParameters (state.parameterState, parameters));
            }
            else
            {
                const auto setLegacy = [&parameters] (const char* parameterId, const std::optional<double>& value)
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

            live.setActiveOutputProfile (state.deviceProfileId);
            live.setFillActive (false);

            const auto librarySnapshot = live.getLibrary();
            const auto& library = *librarySnapshot;
            const auto fallbackPattern = processor.makeFallbackChainPattern (state.livePattern);
            auto project = HostStateDocument::makeRestoredProject (state,
                                                                   library,
                                                                   fallbackPattern,
                                                                   processor.selectedSongSlotIndex);

            if (processor.patternBufferDirty)
                processor.stagedProjectBaseline = state.stagedProjectBaseline;

            project.normalise();
            live.setSectionedProject (project);
            processor.activeSectionName = live.getSectionName (live.getActiveSectionIndex());

            if (! state.channelMap.empty())
                live.setChannelMap (state.channelMap);

            const auto chainLength = (int) live.getActiveChain().size();
            auto& slot = processor.selectedSongSlotIndex;

            if (slot < 0 || slot >= chainLength)
                slot = chainLength > 0 ? 0 : -1;

            moveSectionSelectorToActiveSection (false);
            processor.requestPlayingReload();

            auto* fillParameter = parameters.getParameter ("fillMode");
            const bool fillWanted = fillParameter != nullptr && fillParameter->getValue() > 0.5f;
            const auto libraryIndex = processor.selectedPatternIndex;
            const bool libraryIndexValid = libraryIndex >= 0 && libraryIndex < (int) library.size();

            std::optional<Pimbra::PatternData> reference;

            if (libraryIndexValid)
                reference = library[(size_t) libraryIndex];

            bool fillRestored = true;

            if (fillWanted && state.fillBasePattern.has_value())
            {
                live.loadPatternWithReference (*state.fillBasePattern, reference, libraryIndex);
                fillRestored = live.setFillActive (true);
            }
            else if (state.livePattern.has_value())
            {
                live.loadPatternWithReference (*state.livePattern, reference, libraryIndex);

                if (fillWanted)
                    fillRestored = live.setFillActive (true);
            }
            else
            {
                // Without a saved current pattern the grid shows what plays: the selected slot's pattern. A chain
                // made from the current pattern already shows it, and it stays loaded with its reference.
                const auto activeChain = live.getActiveChain();

                if (juce::isPositiveAndBelow (slot, (int) activeChain.size()))
                {
                    const auto& slotPattern = activeChain[(size_t) slot];

                    if (slotPattern != live.getCurrentPattern())
                    {
                        // The selected library pattern stays the reference only when it is what the slot holds.
                        const bool slotHoldsSelection = reference.has_value() && *reference == slotPattern;
                        live.loadPatternWithReference (slotPattern,
                                                       slotHoldsSelection ? reference : std::nullopt,
                                                       slotHoldsSelection ? libraryIndex : -1);
                    }
                }
                else if (libraryIndexValid)
                {
                    live.loadPatternWithReference (library[(size_t) libraryIndex], std::nullopt, libraryIndex);
                }

                if (state.noteLayerMasks.has_value())
                    live.setNoteLayerMasks (*state.noteLayerMasks);

                for (const auto& [row, note] : state.legacyNoteMappings)
                    live.setNoteLayerNote (row, note);

                if (fillWanted)
                    fillRestored = live.setFillActive (true);
            }

            if (! fillRestored && fillParameter != nullptr)
                fillParameter->setValueNotifyingHost (0.0f);

            if (state.noteLayerMasks.has_value())
                live.setNoteLayerMasks (*state.noteLayerMasks);

            if (! state.channelMap.empty())
                live.setChannelMap (state.channelMap);

            if (state.clockDivisionsNamedRow)
                live.clearClockDivisions();

            // A chunk that this writer did not make may restore to more than a save holds (text that grows when
            // written, fallback copies): keep what the save keeps, so that what is restored saves and restores
            // again whole.
            auto saved = processor.gatherStateValues();

            if (! HostStateDocument::savesWithinBudget (saved))
            {
                HostStateDocument::keepWithinBudget (saved);
                live.setSectionedProject (saved.project);
                processor.selectedSongSlotIndex = saved.selectedSongSlotIndex;
                processor.activeSectionName = live.getSectionName (live.getActiveSectionIndex());

                if (processor.patternBufferDirty)
                    processor.stagedProjectBaseline = saved.stagedProjectBaseline;

                moveSectionSelectorToActiveSection (false);
            }
        }

        edit.noteEditDone();
    }

    processor.markStateLoaded();
}

//==============================================================================
void EditOperations::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.liveEngine.setActiveChain (chain);
    processor.requestPlayingReload();
}

bool EditOperations::setChainPattern (int slot, const Pimbra::PatternData& pattern)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    auto chain = processor.liveEngine.getActiveChain();

    if (! juce::isPositiveAndBelow (slot, (int) chain.size()))
        return false;

    chain[(size_t) slot] = pattern;
    processor.liveEngine.setActiveChain (chain);
    processor.requestPlayingReload();
    return true;
}

bool EditOperations::setSection (int sectionIndex, const SongMode::Section& section)
{
    SectionEdit edit (processor);
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.sections[(size_t) sectionIndex] = section;
    live.setSectionedProject (project);
    processor.activeSectionName = live.getSectionName (live.getActiveSectionIndex());
    processor.requestPlayingReload();
    edit.noteEditDone();
    return true;
}

bool EditOperations::selectSection (int sectionIndex, bool moveSelector)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (sectionIndex, (int) project.sections.size()))
        return false;

    project.activeSectionIndex = sectionIndex;
    live.setSectionedProject (project);
    processor.activeSectionName = live.getSectionName (sectionIndex);

    if (moveSelector)
        moveSectionSelectorToActiveSection (true);

    processor.requestPlayingReload();
    return true;
}

//==============================================================================
void EditOperations::loadPattern (const Pimbra::PatternData& pattern,
                                  const std::optional<Pimbra::PatternData>& reference,
                                  int libraryIndex)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.liveEngine.loadPatternWithReference (pattern, reference, libraryIndex);
    processor.requestPlayingReload();
}

void EditOperations::loadChainPattern (const Pimbra::PatternData& pattern,
                                       const std::optional<Pimbra::PatternData>& reference,
                                       int libraryIndex,
                                       const std::optional<NoteLayerMasks>& masksToKeep)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    auto& live = processor.liveEngine;

    live.loadPatternWithReference (pattern, reference, libraryIndex);

    if (masksToKeep.has_value())
        live.setNoteLayerMasks (*masksToKeep);

    if (pattern.clock_divisions.empty())
        live.clearClockDivisions();

    processor.requestPlayingReload();
}

void EditOperations::setStep (int row, int step, int velocity)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.liveEngine.setStep (row, step, velocity);
    processor.requestPlayingReload();
}

void EditOperations::changeRatchet (int row, int step, int delta)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.liveEngine.changeRatchet (row, step, delta);
    processor.requestPlayingReload();
}

bool EditOperations::revertStep (int row, int step)
{
    const juce::ScopedLock modelScope (processor.modelLock);

    if (! processor.liveEngine.revertStep (row, step))
        return false;

    processor.requestPlayingReload();
    return true;
}

bool EditOperations::setChaoticFill (bool on)
{
    const juce::ScopedLock modelScope (processor.modelLock);

    if (! processor.liveEngine.setFillActive (on))
        return false;

    processor.requestPlayingReload();
    return true;
}

//==============================================================================
bool EditOperations::selectOutputProfile (const juce::String& profileId)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    const auto selected = processor.liveEngine.setActiveOutputProfile (profileId, false, false);
    processor.requestPlayingReload();
    return selected;
}

bool EditOperations::saveUserOutputProfile (const DeviceProfile& profile)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    const bool wasActive = processor.liveEngine.getActiveOutputProfileId() == profile.id;

    if (! processor.liveEngine.saveUserOutputProfile (profile, {}, nullptr))
        return false;

    // A rewritten active profile takes the file's channels; any other keeps the channels chosen in memory.
    processor.playingEngine.reloadOutputProfiles (nullptr, ! wasActive);
    processor.requestPlayingReload();
    return true;
}

bool EditOperations::deleteUserOutputProfile (const juce::String& profileId)
{
    bool wasActive = false;

    {
        const juce::ScopedLock modelScope (processor.modelLock);
        const auto existing = processor.liveEngine.findOutputProfile (profileId);

        if (! existing.has_value() || existing->builtIn)
            return false;

        wasActive = processor.liveEngine.getActiveOutputProfileId() == profileId;

        if (! processor.liveEngine.deleteUserOutputProfile (profileId, {}, nullptr))
            return false;

        processor.playingEngine.reloadOutputProfiles (nullptr, true);
        processor.requestPlayingReload();
    }

    // Outside the lock: the host may call back. The saved state names the active profile.
    if (wasActive)
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    return true;
}

void EditOperations::changeRouting (const RoutingChange& change, EditSource source)
{
    {
        const juce::ScopedLock modelScope (processor.modelLock);

        // Every part of the change reaches the audio thread in one compiled form.
        const PimbraAudioProcessor::ScopedPlaybackBatch batch (processor);
        auto& live = processor.liveEngine;

        if (change.noteLayerMasks.has_value())
            live.setNoteLayerMasks (*change.noteLayerMasks);

        for (const auto& [row, note] : change.noteLayerNotes)
            live.setNoteLayerNote (row, note);

        if (! change.channels.empty())
            live.setChannelMap (change.channels);

        if (change.octaveOffset.has_value())
            live.setOctaveOffset (*change.octaveOffset);

        processor.requestPlayingReload();
    }

    // Outside the lock: telling the host may call back into the processor.
    if (source == EditSource::outside)
        processor.markLiveStateChanged (true);
}

//==============================================================================
void EditOperations::setStagedEdit (bool staged, const std::optional<SongMode::SectionedProject>& baseline)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.patternBufferDirty = staged;
    processor.stagedProjectBaseline = baseline;
}

void EditOperations::setSelectedSlot (int slot)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.selectedSongSlotIndex = slot;
}

void EditOperations::setSelectedPatternIndex (int libraryIndex)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.selectedPatternIndex = libraryIndex;
}

void EditOperations::setActiveSectionName (const juce::String& name)
{
    const juce::ScopedLock modelScope (processor.modelLock);
    processor.activeSectionName = name;
}
