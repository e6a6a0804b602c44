#pragma once

#include "processor/session/EditSnapshot.h"

#include <functional>
#include <optional>
#include <vector>

/** What a step of the user's changed, as the status names it when it is undone or redone. */
enum class StepKind
{
    pattern, // the grid's pattern, a slot placed, renamed, copied or deleted
    groove, // a groove knob
    section, // a section added, renamed, moved or deleted
    chain, // the chain strip rearranged
    routing, // a row's note, channel or note layers, the octave
    import // a JSON import
};

/** One step of the user's: the editing state just before it (taken when the step began, so it holds every value
    the host set before it) and just after it. */
struct HistoryStep
{
    EditSnapshot before, after;
    StepKind kind = StepKind::pattern;

    bool operator== (const HistoryStep& other) const
    {
        return kind == other.kind && before == other.before && after == other.after;
    }
};

/** The user's own editing steps: undo and redo stacks of steps, 64 each. Only a step of the user's is recorded (a
    grid stroke, a knob drag, a menu action, an import); what the host makes (automation, a restore) never is, so
    that undo keeps reaching the user's edits while the host plays, and an undo or redo leaves what the host set
    since as the host set it (HostOwnedValues). Plain value, held by the editing session under `modelLock`. */
struct UndoHistory
{
    static constexpr size_t maxEntries = 64;

    std::vector<HistoryStep> undoStack; // older steps, oldest first
    std::vector<HistoryStep> redoStack; // undone steps, oldest first
    EditSnapshot lastSnapshot; // the state recorded last: the neighbour the next states share their patterns with
    bool hasLastSnapshot = false;

    /** A step of the user's from `before` to `after`: it becomes the newest undo entry and redo is lost. False,
        nothing changed, when the two are equal (the step changed nothing); with no state recorded yet, `after`
        only becomes the last one. */
    bool record (EditSnapshot before, EditSnapshot after, StepKind kind);

    /** What one more move of the step recorded last made of it. */
    enum class Amended
    {
        unchanged, // the state equals the state recorded last
        stepKept, // the step now ends at the state
        stepGone // the state is the one before the step again: the step went
    };

    /** One more move of the step recorded last (a run of wheel notches): the step now ends at `after`, and redo is
        lost. With no step to amend it is recorded as a step from `before`. */
    Amended amendLast (EditSnapshot before, EditSnapshot after, StepKind kind);

    /** The history starts afresh from this state, both stacks empty. */
    void startAfresh (EditSnapshot first);

    enum class Direction
    {
        back, // undo
        forward // redo
    };

    /** One step made live by an undo or redo. */
    struct Travelled
    {
        EditSnapshot state; // what to make live
        EditSnapshot::Routing stepRouting; // the routing on the step's other side
        StepKind kind = StepKind::pattern;
    };

    /** One step of undo or redo from `current`: the newest step of that direction's stack, its side brought back
        with the host's values of `current` (HostOwnedValues::resolve), moves to the other stack. A step that would
        change nothing (the host set its values back meanwhile) is passed over for the next one. Nothing, the stacks
        as they were, when no step changes anything. The caller makes the state returned live. */
    std::optional<Travelled> travel (Direction direction, const EditSnapshot& current);

    /** Appends a copy; drops the oldest entry beyond 64. */
    static void pushLimited (std::vector<HistoryStep>& stack, const HistoryStep& step);

    /** The newest step began at `joint`, where the one before it ended: the two become one step. True when
        joined. */
    bool joinTopAt (const EditSnapshot& joint);

    static void clearStack (std::vector<HistoryStep>& stack);

    /** remapLibraryIndex for every state held. */
    void remapLibraryIndices (const std::function<int (int)>& remap);
};
