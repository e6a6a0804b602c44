#pragma once

#include "processor/session/EditSnapshot.h"

#include <functional>
#include <optional>
#include <vector>

/** The user's own editing steps: undo and redo stacks of complete editing states, 64 each. Only a step of the
    user's is recorded (a grid stroke, a knob drag, a menu action, an import); what the host makes (automation, a
    restore) never is, so that undo keeps reaching the user's edits while the host plays. Plain value, held by the
    editing session under `modelLock`. */
struct UndoHistory
{
    static constexpr size_t maxEntries = 64;

    std::vector<EditSnapshot> undoStack; // older states, oldest first
    std::vector<EditSnapshot> redoStack; // undone states, oldest first
    EditSnapshot lastSnapshot; // the state recorded last: what the editor believes is current
    bool hasLastSnapshot = false;

    /** The state after a step of the user's: the state recorded last becomes the newest undo entry and redo is
        lost. False, nothing changed, when it equals the state recorded last (the step changed nothing); the first
        state ever recorded only becomes the last one. */
    bool record (EditSnapshot state);

    /** What one more move of the step recorded last made of it. */
    enum class Amended
    {
        unchanged, // the state equals the state recorded last
        stepKept, // the step now ends at the state
        stepGone // the state is the one before the step again: the step went
    };

    /** One more move of the step recorded last (a run of wheel notches): the state becomes the state recorded last
        without a new undo entry, and redo is lost. With no step to amend it is recorded as a step. */
    Amended amendLast (EditSnapshot state);

    /** The history starts afresh from this state, both stacks empty. */
    void startAfresh (EditSnapshot first);

    enum class Direction
    {
        back, // undo
        forward // redo
    };

    /** One step of undo or redo: the newest entry of that direction's stack, once `keepHostValues` wrote the
        host's own values over it, becomes the last state, and `current` goes onto the other stack unless it
        equals it. Nothing when that stack is empty. The caller makes the state returned live. */
    std::optional<EditSnapshot> travel (Direction direction,
                                        const EditSnapshot& current,
                                        const std::function<void (EditSnapshot&)>& keepHostValues);

    /** Appends a copy; drops the oldest entry beyond 64. */
    static void pushLimited (std::vector<EditSnapshot>& stack, const EditSnapshot& snapshot);

    /** Removes the newest undo entry when it equals the snapshot; true when removed. */
    bool popIfTopEquals (const EditSnapshot& snapshot);

    static void clearStack (std::vector<EditSnapshot>& stack);

    /** remapLibraryIndex for every state held. */
    void remapLibraryIndices (const std::function<int (int)>& remap);

    /** Changes every state held, both stacks and the state recorded last. */
    void forEachState (const std::function<void (EditSnapshot&)>& change);
};
