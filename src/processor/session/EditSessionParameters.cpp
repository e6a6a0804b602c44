// The session following the host's parameters, and the grid's gestures.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/HostOwnedValues.h"

GrooveValues EditSession::readGrooveParameters() const
{
    GrooveValues groove;
    groove.speed = speedIndexFromParameter();
    groove.humanize = writer.plainValueOf ("humanize", processor.humanizeParam);
    groove.drift = writer.plainValueOf ("drift", processor.driftParam);
    groove.chaos = writer.plainValueOf ("chaos", processor.chaosParam);
    return groove;
}

void EditSession::noteGrooveParametersSeen()
{
    const juce::ScopedLock scope (processor.modelLock);
    state.hostFollower.see (readGrooveParameters());
}

bool EditSession::strokeAllowed() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return state.gesture.allowsStrokes();
}

std::optional<int> EditSession::pendingSectionMove() const
{
    auto* selector = processor.sectionParameter;

    if (selector == nullptr || selector->getNumSteps() <= 0)
        return std::nullopt;

    const auto index = SectionParameter::valueToIndex (selector->getValue(), selector->getNumSteps());
    auto& live = processor.liveEngine;

    if (index == live.getActiveSectionIndex() || index >= live.getSectionCount())
        return std::nullopt;

    return index;
}

bool EditSession::hostMovedAnything() const
{
    const juce::ScopedLock scope (processor.modelLock);

    // Inside another action the parameters may be half moved by it (the session's own moves among them); the next
    // tick sees what it left. The writer's flag is read under the lock that guards it.
    if (EditTransaction::isActionInProgress (processor) || writer.isMovingParameters())
        return false;

    if (! state.gesture.isOpen() && pendingSectionMove().has_value())
        return true;

    const auto fillWanted = processor.fillModeParam != nullptr && processor.fillModeParam->load() > 0.5f;

    if (fillWanted != processor.liveEngine.isFillActive())
        return true;

    return strokeAllowed() && state.hostFollower.grooveMoved (readGrooveParameters());
}

std::uint64_t EditSession::activeSectionIdentity() const
{
    const auto project = processor.liveEngine.getProjectSnapshot();
    const auto* section = project->getActiveSection();
    return section != nullptr ? section->identity : 0;
}

void EditSession::takeHostMoveIntoSteps (const std::function<void (EditSnapshot&)>& take)
{
    // The step under way, or the state the next step begins from when none is, holds the host's move: a step of
    // the user's holds only what the user changed.
    if (state.stepStart.has_value())
        take (*state.stepStart);

    if (state.undoHistory.hasLastSnapshot)
        take (state.undoHistory.lastSnapshot);
}

bool EditSession::followFill (EditTransaction& transaction)
{
    const auto wanted = processor.fillModeParam != nullptr && processor.fillModeParam->load() > 0.5f;

    if (wanted == processor.liveEngine.isFillActive())
        return false;

    const auto revisionBefore = state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load());

    if (! writer.setChaoticFill (wanted))
    {
        // A pattern without rows has nothing to vary: the parameter goes back to off so that host and engine agree.
        writer.moveParameter ("fillMode", 0.0f);
        return false;
    }

    // The fill plays from the slot, so it goes into the live project; but it is the host's switch, no edit of the
    // user's: nothing is staged, and a step under way counts it as the host's.
    commitPatternToSlot (transaction);

    keepSongMarkForHostMove (revisionBefore);

    takeHostMoveIntoSteps ([wanted] (EditSnapshot& step) { HostOwnedValues::takeHostFill (step, wanted); });

    transaction.announce (ModelChange::editSession);
    return true;
}

bool EditSession::followHostGroove (EditTransaction& transaction)
{
    // The rest of a gesture cut off (the host replaced the model, or a save took a section move) is dropped; its
    // end puts the parameters back to what the session saw last.
    if (! strokeAllowed())
        return false;

    const auto groove = readGrooveParameters();

    if (! state.hostFollower.grooveMoved (groove))
        return false;

    // A wheel run on a control the host moved ends there, as after a pause: the next notch is a step of its own.
    const auto& seen = state.hostFollower.seenGroove();
    const std::pair<const char*, bool> moved[] = { { "speed", groove.speed != seen.speed },
                                                   { "humanize", groove.humanize != seen.humanize },
                                                   { "drift", groove.drift != seen.drift },
                                                   { "chaos", groove.chaos != seen.chaos } };

    for (const auto& [control, didMove] : moved)
        if (didMove)
            state.wheelRun.endOn (control);

    state.hostFollower.see (groove);
    const auto active = activeSectionIdentity();
    const auto revisionBefore = state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load());

    // The host's value goes into the live project, and into the Revert target while an edit is staged, so that a
    // Revert gives the user's baseline with the host's values as they are now. Nothing is staged: no undo step,
    // no Write or Revert, no unsaved project file.
    storeGrooveInSection (transaction);
    keepSongMarkForHostMove (revisionBefore);

    state.stagedEdit.takeHostGroove (active, groove);

    // A staged edit that the host's value made equal to its target again is no edit any more.
    update (transaction);

    takeHostMoveIntoSteps ([active, &groove] (EditSnapshot& step)
                           { HostOwnedValues::takeHostGroove (step, active, groove); });

    if (state.gesture.hasKnobStart())
        state.gesture.takeHostGroove (active, groove);

    transaction.announce (ModelChange::editSession);
    return true;
}

void EditSession::keepSongMarkForHostMove (std::uint64_t revisionBefore)
{
    state.stagedEdit.songPutBack (processor.liveEngine.projectRevision.load(), revisionBefore);
}

bool EditSession::takeUserGroove()
{
    // The parameter moved already: a flush would take the user's move for the host's.
    return changeSong (StepBegins::withThisMove,
                       [this]() -> std::optional<SongChange>
                       {
                           if (! strokeAllowed())
                               return std::nullopt;

                           const auto groove = readGrooveParameters();

                           if (! state.hostFollower.grooveMoved (groove))
                               return std::nullopt;

                           const auto inGesture = state.gesture.isOpen();

                           if (inGesture && ! state.gesture.hasKnobStart())
                               keepKnobStart();

                           state.hostFollower.see (groove);
                           return SongChange::ofGridPattern (StepKind::groove,
                                                             inGesture ? SongChange::Step::later
                                                                       : SongChange::Step::recorded);
                       });
}

void EditSession::keepKnobStart()
{
    const auto revision = state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load());

    // The start holds the grid's pattern in its slot as the gesture's change puts it there (with the notes the rows
    // show): a drag that ends where it began compares equal.
    auto start = captureEditSnapshot();
    withGridPatternInItsSlot (start);
    state.gesture.keepKnobStart (std::move (start), revision);
}

bool EditSession::followHostParameters()
{
    // Thirty times a second per instance: nothing is opened (no transaction, no playback batch) unless something
    // moved.
    if (! hostMovedAnything())
        return false;

    bool changed = false;
    EditTransaction transaction (processor);

    // Inside another action the parameters may be half moved by it; the next tick sees what it left.
    if (! transaction.isOutermost())
        return false;

    // What follows the host's own automation tells the host nothing: the automation reproduces it. The views
    // still hear of it, from the transaction.
    const auto songChangedBefore = transaction.isSongChangeMarked();

    if (followSectionAutomation())
    {
        changed = true;
        noteGrooveParametersSeen();
    }

    changed = followFill (transaction) || changed;
    changed = followHostGroove (transaction) || changed;

    if (! songChangedBefore)
        transaction.forgetSongChange();

    return changed;
}

bool EditSession::takeGrooveFromKnob()
{
    EditTransaction transaction (processor);

    // A knob that follows a move of the session's own, or of another action under way, takes nothing.
    if (! transaction.isOutermost() || writer.isMovingParameters())
        return false;

    const auto taken = takeUserGroove();

    // The user's own move tells the host; inside a gesture once, at its end, and only when the gesture changed
    // anything (finishKnobGesture).
    if (state.gesture.isOpen())
        transaction.forgetSongChange();

    return taken;
}

void EditSession::takePendingHostMovesForSave()
{
    EditTransaction transaction (processor);

    // Inside another action the parameters may be half moved by it: that action saves what it leaves.
    if (! transaction.isOutermost())
        return;

    // Exactly what the follower's next tick would take, taken now; the host's own moves tell the host nothing.
    followHostGroove (transaction);
    bool userStep = false;

    if (const auto section = pendingSectionMove(); section.has_value())
    {
        // A gesture stays in the section it started in, and the save holds the host's section: the gesture ends
        // here, what it made so far being its step, and its rest is dropped.
        if (state.gesture.isOpen() && strokeAllowed())
        {
            userStep = closeGestureStep (transaction);
            state.gesture.cutOffBySave();
        }

        if (showSection (*section, Selector::stays))
            noteGrooveParametersSeen();
    }

    transaction.forgetSongChange();

    if (userStep)
        transaction.markSongChanged();
}

void EditSession::withGridPatternInItsSlot (EditSnapshot& snapshot) const
{
    auto& sections = snapshot.project.sections;
    const auto section = snapshot.project.activeSectionIndex;
    const auto slot = state.selection.getSlot();

    if (! juce::isPositiveAndBelow (section, (int) sections.size())
        || ! juce::isPositiveAndBelow (slot, (int) sections[(size_t) section].chain.size()))
        return;

    auto& held = sections[(size_t) section].chain[(size_t) slot];

    if (auto current = gridPatternAsHeldBy (*held); *held != current)
        held = std::make_shared<const Pimbra::PatternData> (std::move (current));
}

bool EditSession::closeGestureStep (EditTransaction& transaction)
{
    const auto knobStart = state.gesture.takeKnobStart();

    // A stroke's cells are in their slot already; what is left is comparing them and the one step.
    if (state.stagedEdit.isStaged())
    {
        commitPatternToSlot (transaction);
        update (transaction);
    }

    // A drag that ends where it began is no step, and the song reads as it did before it.
    if (knobStart.has_value() && captureEditSnapshot() == *knobStart)
    {
        keepSongMarkForHostMove (state.gesture.songRevisionAtKnobStart());
        return false;
    }

    record (transaction, knobStart.has_value() ? StepKind::groove : StepKind::pattern);
    return knobStart.has_value();
}

void EditSession::finishKnobGesture()
{
    {
        const juce::ScopedLock scope (processor.modelLock);

        if (! state.gesture.hasKnobStart())
            return;
    }

    EditTransaction transaction (processor);

    // A drag that ends where it began tells the host nothing, though it was staged and let go again on the way.
    if (closeGestureStep (transaction))
        transaction.markSongChanged();
    else
        transaction.forgetSongChange();
}

//==============================================================================
void EditSession::beginEditGesture (const juce::String& wheelControl)
{
    // The host hears of the gesture's edits once, when it ends.
    processor.hostSongChangeNotice.beginGesture();
    const juce::ScopedLock scope (processor.modelLock);

    state.gesture.begin (wheelControl);
}

void EditSession::endEditGesture()
{
    // Released after whatever the end below does, so that it is told with the gesture's writer.
    struct HeldNotice
    {
        HostSongChangeNotice& notice;
        ~HeldNotice() { notice.endGesture(); }
    } const heldNotice { processor.hostSongChangeNotice };

    std::optional<OpenGesture::Ended> ended;

    {
        const juce::ScopedLock scope (processor.modelLock);
        ended = state.gesture.end();

        if (! ended.has_value())
            return;
    }

    const auto lostItsModel = ended->lostItsModel, cutOff = ended->cutOff;

    // What the gesture made before the host replaced the model was made on a song that is gone: the host hears
    // nothing of it after its restore.
    if (lostItsModel)
        processor.hostSongChangeNotice.forgetHeld();

    // A knob dragged on after the gesture was cut off moved its parameter for nothing: it goes back.
    if (lostItsModel || cutOff)
    {
        EditTransaction transaction (processor);
        state.gesture.forgetKnobStart();
        SongMode::Section restored;
        state.hostFollower.seenGroove().applyTo (restored);
        pushSectionGrooveToParameters (restored);
    }
    else
    {
        // What the gesture made is one undo step, a wheel notch's added to the run it continues.
        const juce::ScopedValueSetter<juce::String> notch (endingWheelNotch, ended->wheelControl);

        if (ended->strokeMade)
            changeSong (StepBegins::earlier, [] { return SongChange::ofGridPattern(); });

        finishKnobGesture();
    }

    // A section switch that waited for the gesture applies now.
    followHostParameters();
}
