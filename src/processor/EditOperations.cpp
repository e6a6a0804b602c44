/*
 * Carries out the song and routing edits on the processor's live engine. Most operations open an
 * EditTransaction, change the engine, ask for a playing reload and mark the song changed only when
 * the edit took effect. Whole-song replacements (applyPortableProject and restoreState) also set
 * host parameters and hand the new model to the session. restoreState reads and checks the chunk
 * before anything changes. It then rebuilds the parameters, project, current pattern, fill and
 * routing, and rewrites the song within the save budget when the read's bounds cannot show that it
 * fits. moveSectionSelectorToActiveSection keeps the section selector parameter in line with the
 * engine's active section.
 */
#include "processor/EditOperations.h"

#include "model/PortableProject.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"
#include "processor/state/HostStateDocument.h"

#include <optional>

// The operations reach the engine, parameters and session only through the owning processor.
EditOperations::EditOperations (PimbraAudioProcessor& owner) : processor (owner) {}

void EditOperations::moveSectionSelectorToActiveSection (bool notifyHost)
{
    // A processor without a section selector has nothing to move.
    auto* selector = processor.sectionParameter;

    // An apply that may still be put back moves no host parameter: the session moves the selector once it is kept.
    if (selector == nullptr || (notifyHost && processor.session.holdsParameterMoves()))
        return;

    // Maps the engine's active section index to the selector's normalised value.
    const auto value = selector->indexToValue (processor.liveEngine.getActiveSectionIndex());

    // Without notifyHost the value is set silently, as when the host's own state returns. With it,
    // the host is told only when the value actually differs.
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
    // The selector follows the new project's active section, and the host is told.
    moveSectionSelectorToActiveSection (true);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

juce::Result EditOperations::applyPortableProject (const juce::var& portableProject)
{
    // The transaction opens before the read, so a refused project returns with nothing changed.
    EditTransaction transaction (processor);

    // The check and the read are one: the project stored is the one that was checked.
    SongMode::SectionedProject project;

    if (auto validation = PortableProject::readPortableProject (portableProject, project); validation.failed())
        return validation;

    auto& live = processor.liveEngine;

    // The instance keeps its own output routing across the apply.
    const auto keptProfileId = live.getActiveOutputProfileId();
    const auto keptOctaveOffset = live.octaveOffset.load();
    const auto keptMasks = live.getNoteLayerMasks();
    const auto keptChannels = live.getChannelMap();

    // The project's own routing is dropped; the instance's kept values are set back after the
    // loads below.
    project.clearRouting();
    project.normalise();

    // Fill is switched off in the engine to match the fillMode parameter set to 0 just below.
    live.setFillActive (false);

    // The active index is clamped into the sections, e.g. 7 in a project of five sections selects
    // section 4.
    const auto sectionIndex = juce::jlimit (0, (int) project.sections.size() - 1, project.getActiveSectionIndex());
    const auto& section = project.sections[(size_t) sectionIndex];
    auto& parameters = processor.parameters;

    // A parameter ID missing from the tree is skipped.
    const auto notify = [&parameters] (const char* parameterId, float normalisedValue)
    {
        if (auto* parameter = parameters.getParameter (parameterId))
            parameter->setValueNotifyingHost (normalisedValue);
    };

    notify ("fillMode", 0.0f);

    if (processor.sectionParameter != nullptr)
        processor.sectionParameter->setValueNotifyingHost (
            SectionParameter::indexToValue (sectionIndex, (int) project.sections.size()));

    // Speed is a plain value from 0 to 4, converted through the parameter's range; a section speed
    // of 6 is set as 4.
    if (auto* speed = parameters.getParameter ("speed"))
        speed->setValueNotifyingHost (speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    // These three knobs already run from 0 to 1, so the clamped value is passed on as the
    // normalised one.
    notify ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    notify ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    notify ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));

    // A section with an empty sequence loads a default pattern.
    const auto firstPattern = section.sequence.empty() ? Pimbra::PatternData() : section.sequence.front();

    // The project and first pattern go in before the kept routing, so the routing is set last and
    // stays as it was before the apply.
    live.setSectionedProject (project);
    live.loadPattern (firstPattern);
    live.setActiveOutputProfile (keptProfileId, false, false);
    live.setOctaveOffset (keptOctaveOffset);
    live.setNoteLayerMasks (keptMasks);
    live.setChannelMap (keptChannels);
    live.clearClockDivisions();

    // The session is told inside the same transaction that the model was replaced.
    processor.session.modelReplaced (transaction);
    processor.requestPlayingReload();
    processor.markStateLoaded();
    transaction.markSongChanged();

    return juce::Result::ok();
}

//==============================================================================
void EditOperations::takeParametersFromRestoredSong (const HostStateDocument::ReadValues& state)
{
    // A state without a parameter tree leaves nothing of the song before it in the parameters: they start from
    // their defaults, and the groove knobs show the restored active section (an older state's own knob values
    // where it has them), so that the first edit writes no previous song's groove into it.
    auto& parameters = processor.parameters;

    // Every parameter except the section selector goes back to its default, and the host is told
    // of each.
    for (auto* parameter : processor.getParameters())
        if (parameter != processor.sectionParameter)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    const auto section = processor.liveEngine.getActiveSection();
    // Takes a plain value and converts it through the parameter's own range.
    const auto setPlain = [&parameters] (const char* parameterId, double plainValue)
    {
        if (auto* parameter = parameters.getParameter (parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) plainValue));
    };

    setPlain ("speed", juce::jlimit (0, 4, section.speed));
    // A legacy value wins where the state has one: legacyHumanize 0.3 with a section humanize of
    // 0.7 sets 0.3.
    setPlain ("humanize", juce::jlimit (0.0, 1.0, state.legacyHumanize.value_or (section.humanize)));
    setPlain ("drift", juce::jlimit (0.0, 1.0, state.legacyDrift.value_or (section.drift)));
    setPlain ("chaos", juce::jlimit (0.0, 1.0, state.legacyChaos.value_or (section.chaos)));
}

// Runs entirely inside the read's success branch; a chunk that does not read leaves engine,
// parameters and session as they were.
void EditOperations::restoreState (const void* data, int sizeInBytes)
{
    {
        // The host's own song coming back: the host is not told that it changed.
        EditTransaction transaction (processor);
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

            // The octave offset is restored from the state before the profile and the project are
            // set.
            live.setOctaveOffset (state.octaveOffset);

            // A state with a parameter tree replaces the tree here. One without gets its values
            // from the restored song further down, once the project is in place.
            if (state.parameterState.isValid())
            {
                parameters.replaceState (HostStateDocument::keepKnownParameters (state.parameterState, parameters));
            }

            live.setActiveOutputProfile (state.deviceProfileId);
            live.setFillActive (false);

            // library refers to this one snapshot throughout, so the indices below are checked
            // against the same list they index.
            const auto librarySnapshot = live.getLibrary();
            const auto& library = *librarySnapshot;
            // The fallback pattern comes from the saved live pattern, the library selection or the
            // current pattern. makeRestoredProject uses it in building the project.
            const auto fallbackPattern = HostStateDocument::makeFallbackChainPattern (state.livePattern,
                                                                                      library,
                                                                                      state.selectedPatternIndex,
                                                                                      live.getCurrentPattern());
            auto project =
                HostStateDocument::makeRestoredProject (state, library, fallbackPattern, session.selectedSlot);
            // A song's texts are held once from here on.
            state.project.reset();

            // A baseline is taken only for a staged edit.
            if (session.staged)
                session.baseline = std::move (state.stagedProjectBaseline);

            // The project is normalised before it is installed, as in applyPortableProject.
            project.normalise();
            live.setSectionedProject (std::move (project));

            if (! state.parameterState.isValid())
                takeParametersFromRestoredSong (state);

            if (! state.channelMap.empty())
                live.setChannelMap (state.channelMap);

            const auto chainLength = (int) live.getActiveChain().size();
            auto& slot = session.selectedSlot;

            // A slot outside the chain falls back to the first slot, or to -1 for an empty chain:
            // slot 5 in a chain of 3 becomes 0.
            if (slot < 0 || slot >= chainLength)
                slot = chainLength > 0 ? 0 : -1;

            // The host is not told; the selector silently matches the restored active section.
            moveSectionSelectorToActiveSection (false);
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
            // The fill parameter counts as on above half its range.
            const bool fillWanted = fillParameter != nullptr && fillParameter->getValue() > 0.5f;
            const auto libraryIndex = session.selectedPatternIndex;
            // The selected library index is checked against the same snapshot that
            // makeFallbackChainPattern was given.
            const bool libraryIndexValid = libraryIndex >= 0 && libraryIndex < (int) library.size();

            std::optional<Pimbra::PatternData> reference;

            if (libraryIndexValid)
                reference = library[(size_t) libraryIndex];

            // A staged slot's baseline pattern takes precedence over the library selection as the
            // reference.
            if (shownSlotReference.has_value())
                reference = shownSlotReference;

            // Stays true unless an attempt to turn fill on below reports failure.
            bool fillRestored = true;

            // With a saved fill base, that base is loaded and fill is switched on from it.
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

                    // A slot already holding the current pattern is left loaded, with its
                    // reference.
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
                    // No slot to show: the selected library pattern is loaded without a reference.
                    live.loadPatternWithReference (library[(size_t) libraryIndex], std::nullopt, libraryIndex);
                }

                // Without a saved current pattern, the masks and legacy note mappings are applied
                // before fill is switched on.
                if (state.noteLayerMasks.has_value())
                    live.setNoteLayerMasks (*state.noteLayerMasks);

                for (const auto& [row, note] : state.legacyNoteMappings)
                    live.setNoteLayerNote (row, note);

                if (fillWanted)
                    fillRestored = live.setFillActive (true);
            }

            // Fill that could not be restored turns the host's fillMode off, so the parameter and
            // the engine agree.
            if (! fillRestored && fillParameter != nullptr)
                fillParameter->setValueNotifyingHost (0.0f);

            // Saved masks and channels are set again after the pattern loads above, so those loads
            // do not leave routing other than what was saved.
            if (state.noteLayerMasks.has_value())
                live.setNoteLayerMasks (*state.noteLayerMasks);

            if (! state.channelMap.empty())
                live.setChannelMap (state.channelMap);

            if (state.clockDivisionsNamedRow)
                live.clearClockDivisions();

            // A chunk that this writer did not make may restore to more than a save holds (text that grows when
            // written, fallback copies): keep what the save keeps, so that what is restored saves and restores
            // again whole.
            processor.session.modelReplaced (transaction, session);

            // A song that saves within the budget by what its read measured is not written again to find out.
            HostStateDocument::RestoredSaveParts parts { live.getCurrentPattern(),
                                                         live.getFillBasePattern(),
                                                         live.getActiveChain(),
                                                         session.staged && session.baseline.has_value() };

            // Only when the read's bounds cannot show that the restored song fits are the values
            // gathered as a save would gather them.
            if (! HostStateDocument::restoredSaveFitsByReadBounds (state, parts))
            {
                auto saved = processor.gatherStateValues();

                // When keepWithinBudget returns true, the project, slot and baseline it left in
                // saved replace the restored ones. The selector and the session then follow them
                // once more.
                if (HostStateDocument::keepWithinBudget (saved,
                                                         state.projectSaves ? &*state.projectSaves : nullptr,
                                                         state.baselineSaves ? &*state.baselineSaves : nullptr))
                {
                    live.setSectionedProject (std::move (saved.project));
                    session.selectedSlot = saved.selectedSongSlotIndex;

                    if (session.staged)
                        session.baseline = std::move (saved.stagedProjectBaseline);

                    moveSectionSelectorToActiveSection (false);
                    processor.session.modelReplaced (transaction, session);
                }
            }
        }
    }

    // Runs after the transaction has closed, and also for a chunk that was refused.
    processor.markStateLoaded();
}

//==============================================================================
void EditOperations::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    EditTransaction transaction (processor);
    // The reload is requested so that playback picks up the new chain.
    processor.liveEngine.setActiveChain (chain);
    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool EditOperations::setChainPattern (int slot, const Pimbra::PatternData& pattern)
{
    EditTransaction transaction (processor);
    // Edits a copy; an out-of-range slot returns false with the chain and the song unchanged.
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
    // Works on a copy of the project, which is installed only when the index is valid.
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

    // Only the active index changes; the sections themselves are kept.
    project.activeSectionIndex = sectionIndex;
    live.setSectionedProject (project);

    // Callers that move the selector themselves pass false, so the host is not told twice.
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

    // The given masks are set again after the load, so the chain pattern does not replace them.
    if (masksToKeep.has_value())
        live.setNoteLayerMasks (*masksToKeep);

    // A pattern that carries no clock divisions clears the ones left from the previous pattern.
    if (pattern.clock_divisions.empty())
        live.clearClockDivisions();

    processor.requestPlayingReload();
    transaction.markSongChanged();
}

bool EditOperations::setStep (int row, int step, int velocity)
{
    EditTransaction transaction (processor);

    // When the engine refuses the step, nothing is reloaded and the song is not marked changed;
    // the same holds for the ratchet, revert and fill edits below.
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
    // The reload is requested even when the profile was not selected. The song is marked changed
    // only for a profile that was selected.
    const auto selected = processor.liveEngine.setActiveOutputProfile (profileId, false, false);
    processor.requestPlayingReload();

    if (selected)
        transaction.markSongChanged();

    return selected;
}

bool EditOperations::saveUserOutputProfile (const DeviceProfile& profile, juce::String* failure)
{
    EditTransaction transaction (processor);
    // Taken before the save: the saved state holds only the active profile's routing, so saving
    // another profile leaves the song unmarked.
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

    // An unknown or built-in profile is refused before anything changes.
    if (! existing.has_value() || existing->builtIn)
        return false;

    // Checked before deleting, since afterwards the active profile has already fallen back to the
    // default.
    const bool wasActive = processor.liveEngine.getActiveOutputProfileId() == profileId;

    if (! processor.liveEngine.deleteUserOutputProfile (profileId, {}, nullptr, failure))
        return false;

    processor.requestPlayingReload();

    // The saved state names the active profile, which fell back to the default.
    if (wasActive)
        transaction.markSongChanged();

    return true;
}

void EditOperations::changeRouting (const RoutingChange& change, EditSource source)
{
    {
        EditTransaction transaction (processor);
        auto& live = processor.liveEngine;

        // Every part of the change is optional; an empty channel list leaves the channel map as it
        // is.
        if (change.noteLayerMasks.has_value())
            live.setNoteLayerMasks (*change.noteLayerMasks);

        for (const auto& [row, note] : change.noteLayerNotes)
            live.setNoteLayerNote (row, note);

        if (! change.channels.empty())
            live.setChannelMap (change.channels);

        if (change.octaveOffset.has_value())
            live.setOctaveOffset (*change.octaveOffset);

        processor.requestPlayingReload();
        transaction.markSongChanged();
    }

    // The transaction has told the host; the window still needs to hear of a change it did not make.
    if (source == EditSource::outside)
        processor.markLiveStateChanged (false);
}
