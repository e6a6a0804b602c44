#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/HostOwnedValues.h"
#include "processor/session/PatternFunctions.h"
#include "processor/session/StagedEditRules.h"

EditSession::EditSession (PimbraAudioProcessor& owner, PatternEngine& liveEngine)
    : processor (owner), writer (owner, liveEngine)
{
}

//==============================================================================
EditSession::Fields EditSession::getFields() const
{
    const juce::ScopedLock scope (processor.modelLock);
    Fields fields;
    fields.selectedPatternIndex = state.selection.getLibraryIndex();
    fields.selectedSongSlotIndex = state.selection.getSlot();
    fields.patternBufferDirty = state.stagedEdit.isStaged();
    fields.stagedProjectBaseline = state.stagedEdit.getBaseline();
    fields.recentPatterns = state.selection.getRecentPatterns();
    fields.slotReferences = state.slotReferences;
    return fields;
}

EditSession::SavedFields EditSession::getSavedFields() const
{
    const juce::ScopedLock scope (processor.modelLock);
    SavedFields saved;
    saved.selectedPatternIndex = state.selection.getLibraryIndex();
    saved.selectedSongSlotIndex = state.selection.getSlot();
    saved.patternBufferDirty = state.stagedEdit.isStaged();

    if (state.stagedEdit.isStaged() && state.stagedEdit.hasBaseline())
    {
        saved.stagedProjectBaseline = state.stagedEdit.getBaseline();
        saved.slotOrigins = SlotReferences::originsInBaseline (state.slotReferences, *state.stagedEdit.getBaseline());
    }

    return saved;
}

juce::String EditSession::getActiveSectionName() const
{
    const juce::ScopedLock scope (processor.modelLock);
    auto& live = processor.liveEngine;
    const auto name = live.getSectionName (live.getActiveSectionIndex());
    return name.isNotEmpty() ? name : juce::String ("Section 1");
}

int EditSession::getSelectedPatternIndex() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.selection.getLibraryIndex();
}

int EditSession::getSelectedSlot() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.selection.getSlot();
}

bool EditSession::isStaged() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.stagedEdit.isStaged();
}

std::optional<SongMode::SectionedProject> EditSession::getStagedBaseline() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.stagedEdit.getBaseline();
}

std::deque<int> EditSession::getRecentPatterns() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.selection.getRecentPatterns();
}

SlotReferenceMap EditSession::getSlotReferences() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.slotReferences;
}

UndoHistory EditSession::getUndoHistory() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.undoHistory;
}

EditSnapshot EditSession::captureEditSnapshot() const
{
    const juce::ScopedLock scope (processor.modelLock);
    const auto* neighbour = state.undoHistory.hasLastSnapshot ? &state.undoHistory.lastSnapshot : nullptr;
    auto snapshot = ::captureEditSnapshot (processor, state.slotReferences, neighbour);
    snapshot.revertTarget = state.stagedEdit.heldTarget();
    return snapshot;
}

EditSnapshot EditSession::captureFirstEditSnapshot() const
{
    const juce::ScopedLock scope (processor.modelLock);
    auto snapshot = ::captureFirstEditSnapshot (processor, state.slotReferences);
    snapshot.revertTarget = state.stagedEdit.heldTarget();
    return snapshot;
}

//==============================================================================
// The groove parameters as the session reads them (moves held back during a trial included)

int EditSession::speedIndexFromParameter() const
{
    if (processor.speedParam == nullptr)
        return 2;

    return juce::jlimit (0, 4, juce::roundToInt (writer.plainValueOf ("speed", processor.speedParam)));
}

SongMode::SectionedProject EditSession::withGrooveParameters (SongMode::SectionedProject project) const
{
    if (project.sections.empty())
        return project;

    auto& section =
        project.sections[(size_t) juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex)];
    section.speed = speedIndexFromParameter();
    section.humanize = writer.plainValueOf ("humanize", processor.humanizeParam);
    section.drift = writer.plainValueOf ("drift", processor.driftParam);
    section.chaos = writer.plainValueOf ("chaos", processor.chaosParam);
    return project;
}

void EditSession::pushSectionGrooveToParameters (const SongMode::Section& section)
{
    writer.moveGrooveParametersTo (section);
    noteGrooveParametersSeen();
}

//==============================================================================
// The rules, each inside the caller's transaction

EditSession::Staging EditSession::stagingAsNow() const
{
    return state.stagedEdit.isStaged() ? Staging::kept : Staging::ends;
}

void EditSession::setStaged (EditTransaction& transaction, bool staged)
{
    if (state.stagedEdit.setStaged (staged))
    {
        transaction.markSongChanged();
        transaction.announce (ModelChange::editSession);
    }
}

void EditSession::selectSlot (EditTransaction& transaction, int slot, int libraryIndex)
{
    if (state.selection.select (slot, libraryIndex))
    {
        transaction.markSongChanged();
        transaction.announce (ModelChange::editSession);
    }
}

void EditSession::takeBaseline (EditTransaction& transaction) { takeBaseline (transaction, projectUnderFill()); }

void EditSession::takeBaseline (EditTransaction& transaction, SongMode::SectionedProject project)
{
    // Every slot starts compared with the pattern it holds; the references then follow their slots.
    state.slotReferences = SlotReferences::ofProject (project);
    state.stagedEdit.takeBaseline (std::move (project), processor.liveEngine.projectRevision.load());
    transaction.markSongChanged();
    transaction.announce (ModelChange::editSession);
}

void EditSession::begin (EditTransaction& transaction)
{
    if (! state.stagedEdit.hasBaseline())
        takeBaseline (transaction);

    setStaged (transaction, true);
}

void EditSession::update (EditTransaction& transaction)
{
    if (! state.stagedEdit.hasBaseline())
        return;

    const auto current = withGrooveParameters (projectUnderFill());

    if (StagedEditRules::sectionsMatchBaseline (current,
                                                *state.stagedEdit.getBaseline(),
                                                *processor.liveEngine.getOutputProfiles()))
    {
        state.stagedEdit.dropBaseline();
        state.slotReferences.clear();
        transaction.markSongChanged();
        setStaged (transaction, false);
    }
    else
    {
        setStaged (transaction, true);
    }
}

void EditSession::storeGrooveInSection (EditTransaction&)
{
    auto& live = processor.liveEngine;
    const auto project = live.getSectionedProject();

    if (project.sections.empty())
        return;

    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
    const auto withGroove = withGrooveParameters (project);

    if (withGroove.sections[(size_t) active] != project.sections[(size_t) active])
        writer.setSection (active, withGroove.sections[(size_t) active]);
}

void EditSession::commitPatternToSlot (EditTransaction& transaction)
{
    auto& live = processor.liveEngine;
    const auto slot = state.selection.getSlot();
    const auto chain = live.getActiveChain();

    if (juce::isPositiveAndBelow (slot, (int) chain.size()))
    {
        if (const auto current = gridPatternAsHeldBy (chain[(size_t) slot]); chain[(size_t) slot] != current)
            writer.setChainPattern (slot, current);
    }

    storeGrooveInSection (transaction);
}

Pimbra::PatternData EditSession::gridPatternAsHeldBy (const Pimbra::PatternData& held) const
{
    // The engine plays rows and keeps no tags: the slot's own tags stay with its pattern.
    auto current = processor.liveEngine.getCurrentPattern();
    current.tags = held.tags;
    return current;
}

void EditSession::flush (EditTransaction& transaction)
{
    // Every intent that changes the song flushes first: its step begins here, after the host's latest groove move.
    if (! writer.isMovingParameters())
        followHostGroove (transaction);

    openStep();

    if (! state.stagedEdit.isStaged())
        return;

    begin (transaction);
    commitPatternToSlot (transaction);
    update (transaction);
}

void EditSession::end (EditTransaction& transaction, Undo undo)
{
    if (state.stagedEdit.dropBaseline())
    {
        transaction.markSongChanged();
        transaction.announce (ModelChange::editSession);
    }

    state.slotReferences.clear();
    setStaged (transaction, false);

    if (undo == Undo::startsAfresh)
        resetHistory (transaction);
}

void EditSession::openStep()
{
    if (! restoringSnapshot && ! state.stepStart.has_value() && state.undoHistory.hasLastSnapshot)
        state.stepStart = captureEditSnapshot();
}

void EditSession::record (EditTransaction& transaction, StepKind kind)
{
    if (restoringSnapshot)
        return;

    auto before = state.stepStart.has_value() ? std::move (*state.stepStart) : state.undoHistory.lastSnapshot;
    state.stepStart.reset();
    auto after = captureEditSnapshot();

    // A wheel notch adds to the step of the run it continues; any other step ends the run.
    const auto& notch = state.gesture.isOpen() ? state.gesture.getWheelControl() : endingWheelNotch;
    const auto now = WheelRun::Clock::now();
    bool recorded = false;

    if (notch.isNotEmpty() && state.wheelRun.continuesWith (notch, now))
    {
        const auto amended = state.undoHistory.amendLast (std::move (before), std::move (after), kind);
        recorded = amended != UndoHistory::Amended::unchanged;

        if (amended == UndoHistory::Amended::stepGone)
            state.wheelRun.end();
        else
            state.wheelRun.notched (notch, now);
    }
    else
    {
        recorded = state.undoHistory.record (std::move (before), std::move (after), kind);

        if (recorded && notch.isNotEmpty())
            state.wheelRun.notched (notch, now);
        else
            state.wheelRun.end();
    }

    if (recorded)
        transaction.announce (ModelChange::editSession);
}

void EditSession::resetHistory (EditTransaction& transaction)
{
    state.wheelRun.end();
    state.stepStart.reset();
    transaction.announce (ModelChange::editSession);
    // The first state shares the engine's project snapshot's patterns instead of copying them.
    state.undoHistory.startAfresh (captureFirstEditSnapshot());
}

void EditSession::ensureActiveChainNotEmpty (EditTransaction& transaction)
{
    auto& live = processor.liveEngine;

    if (! live.getActiveChain().empty())
        return;

    const auto init = makeInitPattern();
    writer.loadPattern (init);
    writer.setActiveChain ({ init });
    selectSlot (transaction, 0, state.selection.getLibraryIndex());
}

bool EditSession::load (EditTransaction& transaction,
                        int slot,
                        Selector selector,
                        Staging staging,
                        Undo undo,
                        HostsFill hostsFill)
{
    auto& live = processor.liveEngine;

    if (selector == Selector::moves)
        writer.moveSectionSelectorToActiveSection();

    Pimbra::PatternData pattern;

    if (! live.getActiveChainPattern (slot, pattern))
        return false;

    // A running fill comes off first: the slot shown gets back the pattern under it, which may be the one loaded.
    const auto masks = live.getNoteLayerMasks();
    liftFill();
    live.getActiveChainPattern (slot, pattern);
    const auto ownRouting = ! pattern.note_layers.empty() || ! pattern.note_mappings.empty();

    if (hostsFill == HostsFill::ends)
        writer.moveParameter ("fillMode", 0.0f);

    std::optional<Pimbra::PatternData> reference;

    if (staging == Staging::kept && slot >= 0)
    {
        const auto section = live.getActiveSectionIndex();

        // A slot without a reference of its own came in during the edit: it is compared with itself.
        if (const auto found = state.slotReferences.find ({ section, slot }); found != state.slotReferences.end())
            reference = found->second;
    }

    const auto libraryIndex = reference.has_value() ? findLibraryIndex (live, *reference) : -1;
    writer.loadChainPattern (pattern,
                             reference,
                             libraryIndex,
                             ownRouting ? std::optional<NoteLayerMasks>() : std::optional<NoteLayerMasks> (masks));

    selectSlot (transaction, slot, -1);

    pushSectionGrooveToParameters (live.getActiveSection());

    if (staging == Staging::ends)
        end (transaction, undo);

    if (undo == Undo::startsAfresh)
        resetHistory (transaction);

    return true;
}

void EditSession::restore (EditTransaction& transaction, const EditSnapshot& snapshot)
{
    const juce::ScopedValueSetter<bool> restoring (restoringSnapshot, true);
    auto& live = processor.liveEngine;

    // An undo is a staged change: its Revert target is the state before it.
    if (! state.stagedEdit.hasBaseline())
        takeBaseline (transaction);

    // Every slot is compared again with what it was compared with in that state, not only the one on screen. A
    // state recorded under another Revert target (a Write came between) compares with what Revert restores now.
    const auto sameTarget = state.stagedEdit.isHeldTarget (snapshot.revertTarget);
    state.slotReferences =
        sameTarget ? snapshot.slotReferenceMap() : SlotReferences::ofProject (*state.stagedEdit.getBaseline());

    const auto project = snapshot.project.toProject();
    writer.replaceProject (project);

    const auto* section = project.getActiveSection();
    const auto chainLength = section != nullptr ? (int) section->sequence.size() : 0;
    const auto slot = chainLength >= 1 ? juce::jlimit (0, chainLength - 1, snapshot.slotIndex) : 0;
    selectSlot (transaction, slot, state.selection.getLibraryIndex());

    pushSectionGrooveToParameters (live.getActiveSection());

    auto reference = snapshot.referencePattern;
    auto fillReference = snapshot.fillBaseReference;
    auto libraryIndex = snapshot.libraryIndex;
    const auto active = live.getActiveSectionIndex();

    // The slot references keep the form their slots hold (a save names them by the baseline slot holding an equal
    // pattern); the engine's reference, in its own record form, only serves the grid.
    if (const auto found = state.slotReferences.find ({ active, slot });
        ! sameTarget && found != state.slotReferences.end())
    {
        reference = found->second;
        fillReference = found->second;
        libraryIndex = findLibraryIndex (live, reference);
    }

    // The fill as the state brought back has it (HostOwnedValues gave it the host's unless the step switched it),
    // made again over its own plain pattern.
    const auto fillWanted = snapshot.fillActive;
    writer.setChaoticFill (false);
    bool fill = false;

    if (snapshot.fillActive && snapshot.fillBasePattern.has_value())
        writer.loadPattern (*snapshot.fillBasePattern, fillReference, libraryIndex);
    else
        writer.loadPattern (snapshot.currentPattern, reference, libraryIndex);

    if (fillWanted)
        fill = writer.setChaoticFill (true);

    selectSlot (transaction, slot, libraryIndex >= 0 ? libraryIndex : -1);

    writer.moveParameter ("fillMode", fill ? 1.0f : 0.0f);

    begin (transaction);
    commitPatternToSlot (transaction);
    update (transaction);
}

//==============================================================================
// Actions: one transaction each

void EditSession::writeStagedEdits()
{
    EditTransaction transaction (processor);
    flush (transaction);
    record (transaction);
    end (transaction, Undo::continues);

    // What is written is the pattern under the host's "Chaotic Fill"; the fill goes on over it as the host set it.
    load (transaction, state.selection.getSlot(), Selector::stays, Staging::ends, Undo::continues, HostsFill::stays);
    followFill (transaction);
}

void EditSession::revertStagedEdits()
{
    EditTransaction transaction (processor);
    const auto slotBefore = state.selection.getSlot();

    if (state.stagedEdit.hasBaseline())
    {
        auto project = *state.stagedEdit.getBaseline();
        project.normalise();
        writer.replaceProject (project);

        const auto* section = project.getActiveSection();
        const auto chainLength = section != nullptr ? (int) section->sequence.size() : 0;
        selectSlot (transaction, chainLength >= 1 ? juce::jlimit (0, chainLength - 1, slotBefore) : 0, -1);
        ensureActiveChainNotEmpty (transaction);
        load (transaction,
              state.selection.getSlot(),
              Selector::stays,
              Staging::ends,
              Undo::startsAfresh,
              HostsFill::stays);
        end (transaction, Undo::startsAfresh);
        state.stagedEdit.baselineRestored (processor.liveEngine.projectRevision.load());
        // The host's "Chaotic Fill" is no edit of the user's: it goes on over the target's pattern.
        followFill (transaction);
        return;
    }

    if (slotBefore >= 0)
        load (transaction, slotBefore, Selector::stays, Staging::ends, Undo::startsAfresh, HostsFill::stays);

    end (transaction, Undo::startsAfresh);
    followFill (transaction);
}

bool EditSession::setStep (int row, int step, int velocity)
{
    return stroke ([this, row, step, velocity] { return writer.setStep (row, step, velocity); });
}

bool EditSession::changeRatchet (int row, int step, int delta)
{
    return stroke ([this, row, step, delta] { return writer.changeRatchet (row, step, delta); });
}

bool EditSession::revertStep (int row, int step)
{
    return stroke ([this, row, step] { return writer.revertStep (row, step); });
}

bool EditSession::stroke (const std::function<bool()>& make)
{
    if (! strokeAllowed())
        return false;

    return changeSong (StepBegins::withThisMove,
                       [this, &make]() -> std::optional<SongChange>
                       {
                           // An edit under a running fill makes the fill again at once: the Revert target is the
                           // pattern under it as it stood before the edit.
                           std::optional<SongMode::SectionedProject> target;

                           if (! state.stagedEdit.hasBaseline() && processor.liveEngine.isFillActive())
                               target = projectUnderFill();

                           if (! make())
                               return std::nullopt;

                           state.gesture.strokeMade();
                           auto change = SongChange::ofGridPattern (StepKind::pattern, SongChange::Step::atGestureEnd);
                           change.revertTarget = std::move (target);
                           return change;
                       });
}

void EditSession::finishPatternEdit()
{
    if (! strokeAllowed())
        return;

    changeSong (StepBegins::earlier, [] { return SongChange::ofGridPattern(); });
}

std::optional<StepKind> EditSession::undo()
{
    EditTransaction transaction (processor);
    return travel (transaction, UndoHistory::Direction::back);
}

std::optional<StepKind> EditSession::redo()
{
    EditTransaction transaction (processor);
    return travel (transaction, UndoHistory::Direction::forward);
}

std::optional<StepKind> EditSession::travel (EditTransaction& transaction, UndoHistory::Direction direction)
{
    // The host's latest groove move is taken first, so that the state left keeps it and the restore below moves
    // no parameter the host is automating.
    if (! writer.isMovingParameters())
        followHostGroove (transaction);

    state.wheelRun.end();
    state.stepStart.reset();

    const auto travelled = state.undoHistory.travel (direction, captureEditSnapshot());

    if (! travelled.has_value())
        return std::nullopt;

    const auto& target = travelled->state;
    restore (transaction, target);

    // What the step changed of the routing is put back, nothing else.
    RoutingChange routing;

    if (target.routing.channels != travelled->stepRouting.channels)
        routing.channels = target.routing.channels;

    if (target.routing.octaveOffset != travelled->stepRouting.octaveOffset)
        routing.octaveOffset = target.routing.octaveOffset;

    if (writer.changeRouting (routing))
        transaction.announce (ModelChange::outputRouting);

    return travelled->kind;
}

//==============================================================================
bool EditSession::showClickedSlot (int slot)
{
    EditTransaction transaction (processor);

    // The slot on screen is shown already: only a running fill would change, going back to the slot's pattern.
    if (slot == state.selection.getSlot() && ! processor.liveEngine.isFillActive())
        return false;

    const auto staging = stagingAsNow();
    flush (transaction);
    return load (transaction, slot, Selector::moves, staging, Undo::startsAfresh);
}

bool EditSession::selectSection (int section) { return showSection (section, Selector::moves); }

bool EditSession::showSection (int section, Selector selector)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    if (section == live.getActiveSectionIndex())
        return false;

    const auto hostsSwitch = selector == Selector::stays;
    const auto stepWasOpen = state.stepStart.has_value();
    flush (transaction);

    // The host's switch begins no step of the user's: the next one begins after it.
    if (hostsSwitch && ! stepWasOpen)
        state.stepStart.reset();

    // A running fill comes off the slot it lies over before the section it lies in is left (the load ends it).
    if (juce::isPositiveAndBelow (section, live.getSectionCount()))
        liftFill();

    if (! writer.selectSection (section, selector))
        return false;

    selectSlot (transaction, 0, -1);
    ensureActiveChainNotEmpty (transaction);

    // The user's own choice of a section starts undo afresh. The host's switch is no step and erases none: a step
    // under way, the state the next one begins from and the Revert target take it, so that undo, redo and Revert
    // leave the host's section shown (HostOwnedValues).
    load (transaction, 0, selector, stagingAsNow(), hostsSwitch ? Undo::continues : Undo::startsAfresh);

    if (hostsSwitch)
    {
        const auto shown = activeSectionIdentity();
        state.stagedEdit.takeHostSection (shown);
        takeHostMoveIntoSteps ([shown] (EditSnapshot& step) { HostOwnedValues::takeHostSection (step, shown); });
    }

    return true;
}

void EditSession::applyChainEdit (const std::vector<int>& origins, int selectedSlot)
{
    changeSong (StepBegins::withFlush,
                [this, &origins, selectedSlot]() -> std::optional<SongChange>
                {
                    auto& live = processor.liveEngine;
                    const auto active = live.getActiveSectionIndex();
                    auto rearranged = SectionOperations::rearrangeChain (live.getActiveChain(), origins);
                    const auto chain = std::move (rearranged.chain);
                    const auto keptOrigins = std::move (rearranged.origins);

                    if (! chain.empty())
                    {
                        auto change = SongChange::showingSlot (juce::jlimit (0, (int) chain.size() - 1, selectedSlot),
                                                               -1,
                                                               StepKind::chain);
                        change.apply = [this, active, chain, keptOrigins]
                        {
                            SlotReferences::followChainEdit (state.slotReferences, active, keptOrigins);
                            writer.setActiveChain (chain);
                        };
                        return change;
                    }

                    // The chain emptied: a last section keeps one blank pattern, any other section goes.
                    auto project = live.getSectionedProject();

                    if (project.sections.empty())
                        return std::nullopt;

                    const auto count = (int) project.sections.size();
                    const auto index = juce::jlimit (0, count - 1, project.activeSectionIndex);

                    if (count > 1)
                    {
                        project.sections.erase (project.sections.begin() + index);
                        project.activeSectionIndex = juce::jmin (index, (int) project.sections.size() - 1);
                        auto change = sectionEdit (project, SlotReferences::originsOfRemoval (count, index));
                        change.kind = StepKind::chain;
                        return change;
                    }

                    project.sections.front().sequence = { makeInitPattern() };
                    auto change = sectionEdit (project, { 0 });
                    change.kind = StepKind::chain;
                    change.apply = [this, index, applySection = change.apply]
                    {
                        SlotReferences::followChainEdit (state.slotReferences, index, {});
                        applySection();
                    };
                    return change;
                });
}

EditSession::SlotTarget EditSession::targetOfSlot (int slot) const
{
    const juce::ScopedLock scope (processor.modelLock);
    return { juce::jmax (0, processor.liveEngine.getActiveSectionIndex()), slot, state.modelIdentity };
}

bool EditSession::targetExists (const SlotTarget& target) const
{
    const juce::ScopedLock scope (processor.modelLock);
    const auto project = processor.liveEngine.getSectionedProject();

    return target.model == state.modelIdentity
           && juce::isPositiveAndBelow (target.section, (int) project.sections.size())
           && juce::isPositiveAndBelow (target.slot, (int) project.sections[(size_t) target.section].sequence.size());
}

EditSession::SlotActionOutcome EditSession::renameSlot (const SlotTarget& target, const juce::String& name)
{
    EditTransaction transaction (processor);

    if (! targetExists (target))
        return SlotActionOutcome::gone;

    if (name.isEmpty())
        return SlotActionOutcome::refused;

    changeSong (StepBegins::withFlush,
                [this, target, name]
                {
                    if (target.section == processor.liveEngine.getActiveSectionIndex())
                    {
                        // The slot shown is loaded again so that the grid's pattern carries the new name.
                        auto change =
                            SongChange::showingSlot (juce::jmax (0, state.selection.getSlot()), -1, StepKind::pattern);
                        change.apply = [this, target, name]
                        {
                            auto chain = processor.liveEngine.getActiveChain();
                            chain[(size_t) target.slot].name = name.toStdString();
                            writer.setActiveChain (chain);
                        };
                        return std::optional<SongChange> (change);
                    }

                    auto change = SongChange::outOfView (StepKind::pattern);
                    change.apply = [this, target, name]
                    {
                        auto project = processor.liveEngine.getSectionedProject();
                        project.sections[(size_t) target.section].sequence[(size_t) target.slot].name =
                            name.toStdString();
                        writer.replaceProject (project);
                    };
                    return std::optional<SongChange> (change);
                });

    return SlotActionOutcome::done;
}

EditSession::SlotActionOutcome EditSession::deleteSlot (const SlotTarget& target)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    if (! targetExists (target))
        return SlotActionOutcome::gone;

    // The flush changes no chain's length: the places worked out here stay right after it.
    const auto count = (int) live.getSectionedProject().sections[(size_t) target.section].sequence.size();
    const auto origins = SlotReferences::originsOfRemoval (count, target.slot);

    if (target.section == live.getActiveSectionIndex())
    {
        // As the chain strip deletes a slot: the selection follows its pattern, none when it was the one deleted.
        const auto selected = state.selection.getSlot();
        applyChainEdit (origins, selected == target.slot ? -1 : (selected > target.slot ? selected - 1 : selected));
        return SlotActionOutcome::done;
    }

    if (count == 1)
    {
        // The last pattern of a section that is not shown: the section goes, as a chain emptied on screen does.
        deleteSection (SectionTarget { target.section, target.model });
        return SlotActionOutcome::done;
    }

    changeSong (StepBegins::withFlush,
                [this, target, origins] { return chainEditOutOfView (target.section, origins); });

    return SlotActionOutcome::done;
}

SectionOperations::DropResult::Kind EditSession::dropSlot (int slot, DropPlace place)
{
    auto outcome = SectionOperations::DropResult::nothing;

    changeSong (StepBegins::withFlush,
                [this, slot, place, &outcome]() -> std::optional<SongChange>
                {
                    auto project = processor.liveEngine.getSectionedProject();
                    project.normalise();
                    const auto before = project;
                    const auto result = place.kind == DropPlace::ontoSection
                                            ? SectionOperations::dropOntoSection (project, slot, place.index)
                                            : SectionOperations::dropIntoGap (project, slot, place.index);
                    outcome = result.kind;

                    if (result.kind != SectionOperations::DropResult::moved)
                        return std::nullopt;

                    auto change = SongChange::showingSlot (result.newSlot,
                                                           findLibraryIndex (processor.liveEngine, result.pattern),
                                                           StepKind::chain);
                    change.apply = [this, slot, place, before, project, result]
                    { applyDrop (slot, place, before, project, result); };
                    return change;
                });

    return outcome;
}

void EditSession::applyDrop (int slot,
                             DropPlace place,
                             const SongMode::SectionedProject& before,
                             const SongMode::SectionedProject& project,
                             const SectionOperations::DropResult& result)
{
    // The dropped pattern keeps what it is compared against; it is its own reference when it had none.
    const auto source = juce::jlimit (0, (int) before.sections.size() - 1, before.activeSectionIndex);
    auto& references = state.slotReferences;
    const auto ownReference = references.find ({ source, slot });
    const auto movedReference = ownReference != references.end() ? ownReference->second : result.pattern;
    const auto sourceLength = (int) before.sections[(size_t) source].sequence.size();
    SlotReferences::followChainEdit (references, source, SlotReferences::originsOfRemoval (sourceLength, slot));

    // Where each section went: the emptied source may be gone and a gap drop inserts a new section.
    std::vector<int> sectionOrigins;

    for (int index = 0; index < (int) before.sections.size(); ++index)
        if (index != source || sourceLength > 1)
            sectionOrigins.push_back (index);

    if (place.kind == DropPlace::intoGap)
    {
        auto insertAt = juce::jlimit (0, (int) before.sections.size(), place.index);

        if (sourceLength <= 1 && insertAt > source)
            --insertAt;

        sectionOrigins.insert (sectionOrigins.begin() + juce::jlimit (0, (int) sectionOrigins.size(), insertAt), -1);
    }

    // Slots and sections moved: targets taken before are gone.
    ++state.modelIdentity;

    if ((int) sectionOrigins.size() == (int) project.sections.size())
        SlotReferences::followSectionEdit (references, sectionOrigins);
    else
        references.clear();

    references[{ project.activeSectionIndex, result.newSlot }] = movedReference;
    writer.replaceProject (project);
}

//==============================================================================
void EditSession::takeRestoredSelection (RestoredSelection&& restored)
{
    // A restored staged edit comes back exactly as it was saved, window or not: the host state stays byte-stable,
    // and what plays never waits on the message thread. This writer keeps the grid's pattern in its slot, so a song
    // it saved has nothing left to fold in.
    state.selection.select (restored.selectedSlot, restored.selectedPatternIndex);
    state.stagedEdit.restoreSaved (restored.staged,
                                   std::move (restored.baseline),
                                   *processor.liveEngine.getProjectSnapshot());
    state.slotReferences = state.stagedEdit.hasBaseline() ? std::move (restored.references) : SlotReferenceMap();
}

void EditSession::modelReplaced (EditTransaction& transaction, RestoredSelection restored)
{
    takeRestoredSelection (std::move (restored));
    startAfreshOnReplacedModel (transaction);
}

void EditSession::startAfreshOnReplacedModel (EditTransaction& transaction)
{
    state.stagedEdit.modelReplaced();
    ++state.modelIdentity;
    ++state.songIdentity;
    resetHistory (transaction);

    // What the host restored is not a move to follow; a stroke begun on the model before is not continued on it.
    noteGrooveParametersSeen();
    state.gesture.modelReplaced();
    state.bridgeOpening.reset();
}

void EditSession::modelReplaced (EditTransaction& transaction) { modelReplaced (transaction, RestoredSelection()); }

bool EditSession::followSectionAutomation()
{
    // Read, compared and changed in one transaction: a restore or an edit from another thread landing in between
    // would otherwise be answered with a section picked from the model before it.
    EditTransaction transaction (processor);

    // A stroke stays in the section it started in: the switch waits for the gesture's end.
    if (state.gesture.isOpen())
        return false;

    const auto index = pendingSectionMove();

    // showSection's transaction, joined to this one, announces the change.
    return index.has_value() && showSection (*index, Selector::stays);
}
