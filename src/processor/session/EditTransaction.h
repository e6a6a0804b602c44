#pragma once

#include "processor/session/ModelChangeBroadcaster.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <optional>

class PimbraAudioProcessor;
class HostSongChangeNotice;

/** One action's change of the live model. It holds `modelLock` and a playback batch for its lifetime, so the audio
    thread gets the action compiled once and a host saving the song from its own thread sees the model from before
    or after the whole action, never part of it.

    Transactions nest: an edit operation run inside an editor action joins the action's transaction. Only the
    outermost one, once it has released the lock, announces what the whole action changed: to the views, through
    the processor's `modelChanges`, the kinds its parts marked, once; to the host, the section selector's texts
    when the number or the names of the sections differ, and, when any part marked a change that the host state
    stores, that the song changed (non-parameter state), once. An action that marked nothing announces nothing.
    The host may call back into the processor, so it is never told under the lock.

    Any thread but the audio thread. Never made while the thread holds an engine's spin lock.
*/
class EditTransaction
{
public:
    explicit EditTransaction (PimbraAudioProcessor& processorToEdit);
    ~EditTransaction();

    /** The action changed something that the host state stores: the host is told once the action ends. */
    void markSongChanged();

    /** The views hear of these kinds once the action ends, whether or not the host is told. A change of the live
        project is announced as an editSession change without being marked. */
    void announce (ModelChanges changes);

    /** What the action marked so far is the host's own state (a restore tidying what it brought): the host is
        not told of it. */
    void forgetSongChange();

    /** True when this transaction is the action itself, false when it joined another one in progress on this
        thread (whose parts may still be half done). */
    bool isOutermost() const noexcept { return outermost; }

    /** Whether the action so far marked a change that the host state stores. */
    bool isSongChangeMarked() const;

    /** True while the thread holding `modelLock` is inside an action (the caller holds `modelLock`). */
    static bool isActionInProgress (const PimbraAudioProcessor& processor);

    /** What the outermost transaction of the thread holding `modelLock` has gathered so far. Guarded by
        `modelLock`; each processor holds one, which only the transactions touch. */
    struct State
    {
        int depth = 0;
        bool songChanged = false;
        ModelChanges changes;
        std::uint64_t projectRevisionBefore = 0;
        juce::StringArray sectionNamesBefore;
    };

private:
    PimbraAudioProcessor& processor;
    std::optional<juce::ScopedLock> modelScope;
    bool outermost = false;

    JUCE_DECLARE_NON_COPYABLE (EditTransaction)
};

/** One user gesture that spans several events, such as a press, a drag and the release on the step grid, or one
    event that runs several edit operations: its transactions tell the host once, when the gesture ends, instead
    of at each of them. Holds no lock between the events. Message thread.
*/
class EditGesture
{
public:
    explicit EditGesture (PimbraAudioProcessor& processorToEdit);
    ~EditGesture();

private:
    HostSongChangeNotice& notice;

    JUCE_DECLARE_NON_COPYABLE (EditGesture)
};

/** Tells the host that its song changed, on the message thread: at once when called there, else posted. Coalesces
    what is posted until the message thread gets to it, and what is posted during a gesture until it ends. */
class HostSongChangeNotice : private juce::AsyncUpdater
{
public:
    explicit HostSongChangeNotice (std::function<void()> tellHost);
    ~HostSongChangeNotice() override;

    void post();

    /** Holds the notices from the start of a gesture to its end (EditGesture). Message thread; nests. */
    void beginGesture();
    void endGesture();

    /** What the open gesture holds is not told at its end: it was made on a song the host has since replaced.
        Message thread. */
    void forgetHeld();

private:
    void handleAsyncUpdate() override;
    void tellOrHold();

    std::function<void()> tellHostOnMessageThread;
    int gestureDepth = 0; // message thread
    bool heldForGesture = false; // message thread

    JUCE_DECLARE_NON_COPYABLE (HostSongChangeNotice)
};
