// The session following the host's parameters, and the grid's gestures.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

EditSession::FollowedGroove EditSession::readGrooveParameters() const
{
    FollowedGroove groove;
    groove.speed = speedIndexFromParameter();
    groove.humanize = readPlain ("humanize", processor.humanizeParam);
    groove.drift = readPlain ("drift", processor.driftParam);
    groove.chaos = readPlain ("chaos", processor.chaosParam);
    return groove;
}

void EditSession::noteGrooveParametersSeen()
{
    const juce::ScopedLock scope (processor.modelLock);
    followedGroove = readGrooveParameters();
}

bool EditSession::strokeAllowed() const
{
    const juce::ScopedLock scope (processor.modelLock);
    return editGestureDepth == 0 || ! gestureLostItsModel;
}

bool EditSession::followFill (EditTransaction& transaction)
{
    const auto wanted = processor.fillModeParam != nullptr && processor.fillModeParam->load() > 0.5f;

    if (wanted == processor.liveEngine.isFillActive())
        return false;

    if (! edits.setChaoticFill (wanted))
    {
        // A pattern without rows has nothing to vary: the parameter goes back to off so that host and engine agree.
        setParameterNotifying ("fillMode", 0.0f);
        return false;
    }

    // The fill changes the grid's pattern, so it is staged exactly as a grid edit is.
    stageShownPatternEdit (transaction);
    return true;
}

bool EditSession::followGroove (EditTransaction& transaction)
{
    // The rest of a gesture begun on a model that the host has since replaced is dropped; its end puts the
    // parameters back to what the host restored.
    if (editGestureDepth > 0 && gestureLostItsModel)
        return false;

    const auto groove = readGrooveParameters();

    if (groove == followedGroove)
        return false;

    followedGroove = groove;
    begin (transaction);
    storeGrooveInSection (transaction);
    update (transaction);
    record (transaction);
    return true;
}

bool EditSession::followHostParameters()
{
    if (pushingParameters)
        return false;

    bool changed = false;
    EditTransaction transaction (processor);

    // Inside another action the parameters may be half moved by it; the next tick sees what it left.
    if (processor.editTransactionState.depth > 1)
        return false;

    // What follows the host's own automation tells the host nothing: the automation reproduces it. The views
    // still hear of it, from the transaction.
    const auto songChangedBefore = processor.editTransactionState.songChanged;

    if (followSectionAutomation())
    {
        changed = true;
        noteGrooveParametersSeen();
    }

    changed = followFill (transaction) || changed;
    changed = followGroove (transaction) || changed;

    if (! songChangedBefore)
        transaction.forgetSongChange();

    return changed;
}

bool EditSession::takeGrooveFromKnob()
{
    if (pushingParameters)
        return false;

    EditTransaction transaction (processor);

    if (processor.editTransactionState.depth > 1)
        return false;

    // The user's own move: unlike a followed one, the host hears of it (once, at the knob gesture's end).
    return followGroove (transaction);
}

void EditSession::takePendingHostMovesForSave()
{
    EditTransaction transaction (processor);

    // Inside another action the parameters may be half moved by it: that action saves what it leaves.
    if (processor.editTransactionState.depth > 1)
        return;

    // Exactly what the follower's next tick would store, stored now; the host's own move tells the host nothing.
    followGroove (transaction);
    transaction.forgetSongChange();
}

//==============================================================================
void EditSession::beginEditGesture()
{
    // The host hears of the gesture's edits once, when it ends.
    processor.hostSongChangeNotice.beginGesture();
    const juce::ScopedLock scope (processor.modelLock);

    if (editGestureDepth++ == 0)
        gestureLostItsModel = false;
}

void EditSession::endEditGesture()
{
    // Released after whatever the end below does, so that it is told with the gesture's edits.
    struct HeldNotice
    {
        HostSongChangeNotice& notice;
        ~HeldNotice() { notice.endGesture(); }
    } const heldNotice { processor.hostSongChangeNotice };

    bool lostItsModel = false;

    {
        const juce::ScopedLock scope (processor.modelLock);
        jassert (editGestureDepth > 0);

        if (editGestureDepth == 0 || --editGestureDepth > 0)
            return;

        lostItsModel = std::exchange (gestureLostItsModel, false);
    }

    // A knob dragged on after the host replaced the model moved its parameter for nothing: it goes back.
    if (lostItsModel)
    {
        EditTransaction transaction (processor);
        SongMode::Section restored;
        restored.speed = followedGroove.speed;
        restored.humanize = followedGroove.humanize;
        restored.drift = followedGroove.drift;
        restored.chaos = followedGroove.chaos;
        pushSectionGrooveToParameters (restored);
    }

    // A section switch that waited for the gesture applies now.
    followHostParameters();
}
