// The model replaced whole: the host's restore of its song, and a project opened from a file or the assistant
// bridge.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"
#include "processor/state/HostStateDocument.h"

namespace
{
/** Moves the section selector to the live engine's active section without telling the host: a restore brings the
    host's own value back. */
void setSectionSelectorQuietly (PimbraAudioProcessor& processor)
{
    if (auto* selector = processor.sectionParameter)
        selector->setValue (selector->indexToValue (processor.liveEngine.getActiveSectionIndex()));
}
} // namespace

// The restore keeps the name the host state's readers give what they read, over the session's own fields.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")

//==============================================================================
void EditSession::takeParametersFromRestoredSong (const HostStateDocument::ReadValues& state)
{
    // A state without a parameter tree leaves nothing of the song before it in the parameters: they start from
    // their defaults, and the groove knobs show the restored active section (an older state's own knob values
    // where it has them), so that the first edit writes no previous song's groove into it.
    auto& parameters = processor.parameters;

    for (auto* parameter : processor.getParameters())
        if (parameter != processor.sectionParameter)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    const auto section = processor.liveEngine.getActiveSection();
    const auto setPlain = [&parameters] (const char* parameterId, double plainValue)
    {
        if (auto* parameter = parameters.getParameter (parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) plainValue));
    };

    setPlain ("speed", juce::jlimit (0, 4, section.speed));
    setPlain ("humanize", juce::jlimit (0.0, 1.0, state.legacyHumanize.value_or (section.humanize)));
    setPlain ("drift", juce::jlimit (0.0, 1.0, state.legacyDrift.value_or (section.drift)));
    setPlain ("chaos", juce::jlimit (0.0, 1.0, state.legacyChaos.value_or (section.chaos)));
}

void EditSession::restoreHostState (const void* data, int sizeInBytes)
{
    // The host's own song coming back: the host is not told that it changed.
    EditTransaction transaction (processor);
    restoreChunk (transaction, data, sizeInBytes);
    noteWholeModelLoaded (transaction);
}

bool EditSession::restoreChunk (EditTransaction& transaction, const void* data, int sizeInBytes)
{
    {
        HostStateDocument::ReadValues state;

        // Everything is read and checked before anything changes, so a chunk that is not ours changes nothing.
        if (HostStateDocument::readChunk (data, sizeInBytes, state))
        {
            auto& live = processor.liveEngine;
            auto& parameters = processor.parameters;

            // What the session gets back: its own fields are its to set, from what was read and checked here.
            EditSession::RestoredSelection session;
            session.selectedPatternIndex = state.selectedPatternIndex;
            session.selectedSlot = state.selectedSongSlotIndex;
            session.staged = state.patternBufferDirty;

            live.setOctaveOffset (state.octaveOffset);

            if (state.parameterState.isValid())
            {
                parameters.replaceState (HostStateDocument::keepKnownParameters (state.parameterState, parameters));
            }

            live.setActiveOutputProfile (state.deviceProfileId);
            live.setFillActive (false);

            const auto librarySnapshot = live.getLibrary();
            const auto& library = *librarySnapshot;
            const auto fallbackPattern = HostStateDocument::makeFallbackChainPattern (state.livePattern,
                                                                                      library,
                                                                                      state.selectedPatternIndex,
                                                                                      live.getCurrentPattern());
            auto project =
                HostStateDocument::makeRestoredProject (state, library, fallbackPattern, session.selectedSlot);
            // A song's texts are held once from here on.
            state.project.reset();

            if (session.staged)
                session.baseline = std::move (state.stagedProjectBaseline);

            project.normalise();
            live.setSectionedProject (std::move (project));

            if (! state.parameterState.isValid())
                takeParametersFromRestoredSong (state);

            if (! state.channelMap.empty())
                live.setChannelMap (state.channelMap);

            const auto chainLength = (int) live.getActiveChain().size();
            auto& slot = session.selectedSlot;

            if (slot < 0 || slot >= chainLength)
                slot = chainLength > 0 ? 0 : -1;

            setSectionSelectorQuietly (processor);
            processor.requestPlayingReload();

            // A staged edit's slots are compared with the baseline patterns they were compared with when saved.
            std::optional<Pimbra::PatternData> shownSlotReference;

            if (session.staged && session.baseline.has_value())
            {
                session.references =
                    SlotReferences::restored (state.slotOrigins, *session.baseline, *live.getLibrary());

                if (const auto found = session.references.find ({ live.getActiveSectionIndex(), slot });
                    found != session.references.end())
                    shownSlotReference = found->second;
            }

            auto* fillParameter = parameters.getParameter ("fillMode");
            const bool fillWanted = fillParameter != nullptr && fillParameter->getValue() > 0.5f;
            const auto libraryIndex = session.selectedPatternIndex;
            const bool libraryIndexValid = libraryIndex >= 0 && libraryIndex < (int) library.size();

            std::optional<Pimbra::PatternData> reference;

            if (libraryIndexValid)
                reference = library[(size_t) libraryIndex];

            if (shownSlotReference.has_value())
                reference = shownSlotReference;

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
                        const bool slotHoldsSelection =
                            shownSlotReference.has_value() || (reference.has_value() && *reference == slotPattern);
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
            takeRestoredSelection (std::move (session));
            auto& kept = this->state;

            // A song that saves within the budget by what its read measured is not written again to find out.
            HostStateDocument::RestoredSaveParts parts { live.getCurrentPattern(),
                                                         live.getFillBasePattern(),
                                                         live.getActiveChain(),
                                                         kept.stagedProjectBaseline.has_value() };

            if (! HostStateDocument::restoredSaveFitsByReadBounds (state, parts))
            {
                // The song is taken out of the engine, not copied, and given back whole or cut: a song at the
                // state's limit is not held twice.
                auto saved = processor.gatherStateValuesTakingProject();

                const auto cut =
                    HostStateDocument::keepWithinBudget (saved,
                                                         state.projectSaves ? &*state.projectSaves : nullptr,
                                                         state.baselineSaves ? &*state.baselineSaves : nullptr);
                live.setSectionedProject (std::move (saved.project));

                if (cut)
                {
                    kept.selectedSongSlotIndex = saved.selectedSongSlotIndex;

                    if (kept.stagedProjectBaseline.has_value())
                        kept.stagedProjectBaseline = std::move (saved.stagedProjectBaseline);

                    setSectionSelectorQuietly (processor);
                }
            }

            startAfreshOnReplacedModel (transaction);
            return true;
        }
    }

    return false;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void EditSession::openProject (const SongMode::SectionedProject& opened)
{
    EditTransaction transaction (processor);
    auto project = opened;
    project.normalise();

    auto& live = processor.liveEngine;

    // The instance keeps its own output routing across the apply.
    const auto keptProfileId = live.getActiveOutputProfileId();
    const auto keptOctaveOffset = live.octaveOffset.load();
    const auto keptMasks = live.getNoteLayerMasks();
    const auto keptChannels = live.getChannelMap();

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

    live.setSectionedProject (project);
    live.loadPattern (firstPattern);
    live.setActiveOutputProfile (keptProfileId, false, false);
    live.setOctaveOffset (keptOctaveOffset);
    live.setNoteLayerMasks (keptMasks);
    live.setChannelMap (keptChannels);
    live.clearClockDivisions();

    processor.requestPlayingReload();
    modelReplaced (transaction);
    noteWholeModelLoaded (transaction);
    transaction.markSongChanged();
}

void EditSession::noteWholeModelLoaded (EditTransaction& transaction)
{
    processor.stateLoadCounter.fetch_add (1);
    transaction.announce (ModelChange::wholeModel);
}
