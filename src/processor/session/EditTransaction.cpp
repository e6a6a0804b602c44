/*
 * Wraps one user action. Each EditTransaction holds the model lock and adds a nesting level to the
 * processor's editTransactionState. The outermost one alone resets the accumulated flags and
 * records the project revision and the section names. Each level opens a playback batch and closes
 * it on destruction. When the outermost one is destroyed, it releases the lock, announces every
 * accumulated change once, tells the host of changed section names, and posts a song change.
 * HostSongChangeNotice delivers that song change on the message thread, holding it while an
 * EditGesture is open.
 */
#include "processor/session/EditTransaction.h"

#include "processor/PimbraAudioProcessor.h"

namespace
{
// The list is compared whole, so a rename, an addition, a removal or a reordering of sections all
// count as a change.
juce::StringArray readSectionNames (const PatternEngine& engine)
{
    juce::StringArray names;
    const auto count = engine.getSectionCount();

    for (int index = 0; index < count; ++index)
        names.add (engine.getSectionName (index));

    return names;
}
} // namespace

EditTransaction::EditTransaction (PimbraAudioProcessor& processorToEdit)
    : processor (processorToEdit), modelScope (std::in_place, processorToEdit.modelLock)
{
    auto& state = processor.editTransactionState;
    // The post-increment means only the transaction that finds the depth at 0 is outermost.
    outermost = state.depth++ == 0;

    if (outermost)
    {
        state.songChanged = false;
        state.changes = {};
        // The baseline is taken only by the outermost transaction, so nested transactions are
        // judged against the state at the start of the whole action.
        state.projectRevisionBefore = processor.liveEngine.projectRevision.load();
        state.sectionNamesBefore = readSectionNames (processor.liveEngine);
    }

    // Every level opens a batch and its destructor closes one, so the two stay paired at any
    // depth.
    processor.beginPlaybackBatch();
}

EditTransaction::~EditTransaction()
{
    auto& state = processor.editTransactionState;

    // The batch ends under the lock, so the compiled form handed over is the one of the finished action; the action
    // announces it with the rest of what it changed, once.
    if (processor.endPlaybackBatch (false))
        state.changes = state.changes | ModelChange::livePattern;

    // The depth drops before the outermost check, so an inner transaction leaves the count right
    // for its enclosing one.
    --state.depth;

    if (! outermost)
        return;

    // Both values are reset here, so the next action starts clean no matter what this one left
    // set.
    const bool songChanged = std::exchange (state.songChanged, false);
    auto changes = std::exchange (state.changes, ModelChanges());

    // The strips show the project: any change of it is the session's to announce, whichever part made it.
    if (processor.liveEngine.projectRevision.load() != state.projectRevisionBefore)
        changes = changes | ModelChange::editSession;
    // The names are compared while the lock is still held, then cleared, since only the outermost
    // transaction refills them.
    const bool sectionTextsChanged = readSectionNames (processor.liveEngine) != state.sectionNamesBefore;
    state.sectionNamesBefore.clear();

    // Outside the lock: the host may call back into the processor.
    modelScope.reset();
    processor.modelChanges.announce (changes);

    // A change to any section's name tells the host that its parameter info changed.
    if (sectionTextsChanged)
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));

    if (songChanged)
        processor.hostSongChangeNotice.post();
}

void EditTransaction::markSongChanged() { processor.editTransactionState.songChanged = true; }

void EditTransaction::announce (ModelChanges changes)
{
    auto& state = processor.editTransactionState;
    state.changes = state.changes | changes;
}

// Clears the flag for the whole action, including a mark set by a nested transaction.
void EditTransaction::forgetSongChange() { processor.editTransactionState.songChanged = false; }

bool EditTransaction::isSongChangeMarked() const { return processor.editTransactionState.songChanged; }

// True while any transaction on this processor is alive, at any depth.
bool EditTransaction::isActionInProgress (const PimbraAudioProcessor& processor)
{
    return processor.editTransactionState.depth > 0;
}

//==============================================================================
HostSongChangeNotice::HostSongChangeNotice (std::function<void()> tellHost)
    : tellHostOnMessageThread (std::move (tellHost))
{
}

// Cancels a pending async post, so no callback arrives after destruction.
HostSongChangeNotice::~HostSongChangeNotice() { cancelPendingUpdate(); }

// On the message thread it tells, or holds, at once and drops any pending async post, so the host
// is not told twice. From other threads, posts go through triggerAsyncUpdate, which merges
// repeated posts into one callback.
void HostSongChangeNotice::post()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        cancelPendingUpdate();
        tellOrHold();
        return;
    }

    triggerAsyncUpdate();
}

void HostSongChangeNotice::handleAsyncUpdate() { tellOrHold(); }

void HostSongChangeNotice::tellOrHold()
{
    // While a gesture is open, any number of posts collapse into one held notice.
    if (gestureDepth > 0)
        heldForGesture = true;
    else
        tellHostOnMessageThread();
}

void HostSongChangeNotice::beginGesture()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++gestureDepth;
}

void HostSongChangeNotice::endGesture()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (gestureDepth > 0);

    // Only the end of the outermost gesture delivers the held notice, and only once.
    if (--gestureDepth == 0 && std::exchange (heldForGesture, false))
        tellHostOnMessageThread();
}

void HostSongChangeNotice::forgetHeld()
{
    // A held notice is dropped without telling the host, for the case where an open gesture's
    // change should not reach it.
    JUCE_ASSERT_MESSAGE_THREAD
    heldForGesture = false;
}

//==============================================================================
EditGesture::EditGesture (PimbraAudioProcessor& processorToEdit) : notice (processorToEdit.hostSongChangeNotice)
{
    // Ties a gesture to this object's lifetime, so the host's song-change notice waits until the
    // destructor ends the gesture.
    notice.beginGesture();
}

EditGesture::~EditGesture() { notice.endGesture(); }
