// The live model replaced whole: a host state's song made live, and a song opened in place of the live one.
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/LiveModelWriter.h"
#include "processor/state/HostStateDocument.h"

void LiveModelWriter::resetParametersForRestoredSong (const HostStateDocument::ReadValues& state)
{
    // A state without a parameter tree leaves nothing of the song before it in the parameters: they start from
    // their defaults, and the groove knobs show the restored active section (an older state's own knob values
    // where it has them), so that the first edit writes no previous song's groove into it.
    auto& parameters = processor.parameters;

    for (auto* parameter : processor.getParameters())
        if (parameter != processor.sectionParameter)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    const auto section = engine.getActiveSection();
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

RestoredSelection LiveModelWriter::restoreHostState (HostStateDocument::ReadValues& state)
{
    auto& live = engine;
    auto& parameters = processor.parameters;

    // What the session gets back: its own fields are its to set, from what was read and checked here.
    RestoredSelection session;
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
    auto project = HostStateDocument::makeRestoredProject (state, library, fallbackPattern, session.selectedSlot);
    // A song's texts are held once from here on.
    state.project.reset();

    if (session.staged)
        session.baseline = std::move (state.stagedProjectBaseline);

    project.normalise();
    live.setSectionedProject (std::move (project));

    if (! state.parameterState.isValid())
        resetParametersForRestoredSong (state);

    if (! state.channelMap.empty())
        live.setChannelMap (state.channelMap);

    const auto chainLength = (int) live.getActiveChain().size();
    auto& slot = session.selectedSlot;

    if (slot < 0 || slot >= chainLength)
        slot = chainLength > 0 ? 0 : -1;

    moveSectionSelector (SelectorMove::quietly);
    processor.requestPlayingReload();

    // A staged edit's slots are compared with the baseline patterns they were compared with when saved.
    std::optional<Pimbra::PatternData> shownSlotReference;

    if (session.staged && session.baseline.has_value())
    {
        session.references = SlotReferences::restored (state.slotOrigins, *session.baseline, *live.getLibrary());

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

    return session;
}

SongMode::SectionedProject LiveModelWriter::takeProjectToMeasure() { return engine.takeSectionedProject(); }

void LiveModelWriter::putBackRestoredProject (SongMode::SectionedProject&& project)
{
    engine.setSectionedProject (std::move (project));
    moveSectionSelector (SelectorMove::quietly);
}

void LiveModelWriter::openSong (const SongMode::SectionedProject& project)
{
    EditTransaction transaction (processor);
    auto& live = engine;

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
    transaction.markSongChanged();
}
