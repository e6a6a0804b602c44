/*
 * Keeps the user's undo and redo stacks of steps, each holding a before state, an after state and
 * a kind, plus the state recorded last. record pushes a new step and clears redo. amendLast
 * stretches the newest step instead of adding one. travel walks one stack from its newest step and
 * moves the steps it passes onto the other stack. pushLimited caps both stacks.
 */
#include "processor/session/UndoHistory.h"

#include "processor/session/HostOwnedValues.h"

namespace
{
/** Whether making `state` live would change nothing the user sees or hears: what the slots are compared with
    (whether an edit is staged) is bookkeeping, not content. */
bool showsTheSame (const EditSnapshot& state, const EditSnapshot& current)
{
    // The state takes current's slot references, so only content decides the comparison.
    auto compared = state;
    compared.slotReferences = current.slotReferences;
    return compared == current;
}
} // namespace

bool UndoHistory::record (EditSnapshot before, EditSnapshot after, StepKind kind)
{
    // The first call only seeds lastSnapshot and records no step.
    if (! hasLastSnapshot)
    {
        lastSnapshot = std::move (after);
        hasLastSnapshot = true;
        return false;
    }

    // A step that changed nothing leaves both stacks and lastSnapshot untouched.
    if (after == before)
        return false;

    lastSnapshot = after;
    pushLimited (undoStack, { std::move (before), std::move (after), kind });
    clearStack (redoStack);
    return true;
}

UndoHistory::Amended UndoHistory::amendLast (EditSnapshot before, EditSnapshot after, StepKind kind)
{
    // With nothing to amend, the move becomes a step of its own: stepKept if record pushed one,
    // otherwise unchanged.
    if (! hasLastSnapshot || undoStack.empty())
        return record (std::move (before), std::move (after), kind) ? Amended::stepKept : Amended::unchanged;

    // Redo survives a move that ends where the newest step already ends.
    if (after == undoStack.back().after)
        return Amended::unchanged;

    clearStack (redoStack);
    lastSnapshot = after;

    // A move back to the step's start removes the step, for example one knob notch up followed by
    // one down.
    if (after == undoStack.back().before)
    {
        undoStack.pop_back();
        return Amended::stepGone;
    }

    undoStack.back().after = std::move (after);
    return Amended::stepKept;
}

void UndoHistory::startAfresh (EditSnapshot first)
{
    clearStack (undoStack);
    clearStack (redoStack);
    lastSnapshot = std::move (first);
    hasLastSnapshot = true;
}

std::optional<UndoHistory::Travelled> UndoHistory::travel (Direction direction, const EditSnapshot& current)
{
    const auto back = direction == Direction::back;
    auto& from = back ? undoStack : redoStack;
    auto& to = back ? redoStack : undoStack;

    // Counts down from the newest step to index 0 without letting the unsigned size wrap.
    for (auto index = from.size(); index-- > 0;)
    {
        const auto& step = from[index];
        const auto& target = back ? step.before : step.after;
        const auto& other = back ? step.after : step.before;
        auto resolved = HostOwnedValues::resolve (target, other, current);

        // A step whose resolved target would change nothing visible is passed over, and the search
        // goes on to older steps.
        if (showsTheSame (resolved, current))
            continue;

        Travelled travelled { std::move (resolved), other.routing, step.kind };

        // The steps passed over go to the other stack with it, newest first, as if each had been travelled.
        while (from.size() > index)
        {
            // From undo [A, B, C], travelling to A pushes C, then B, then A, so A lands on top of
            // redo.
            pushLimited (to, from.back());
            from.pop_back();
        }

        // Later record and amendLast calls compare against the state travelled to.
        lastSnapshot = travelled.state;
        hasLastSnapshot = true;
        return travelled;
    }

    // Reached when the stack is empty or every step showed the same. Both stacks are then left as
    // they were.
    return std::nullopt;
}

void UndoHistory::pushLimited (std::vector<HistoryStep>& stack, const HistoryStep& step)
{
    stack.push_back (step);

    // Entries are dropped from the front: the 65th push removes the oldest step.
    while (stack.size() > maxEntries)
        stack.erase (stack.begin());
}

// Merges the two newest steps when they meet at joint. For example, A→B below B→C with joint B
// becomes one step A→C.
bool UndoHistory::joinTopAt (const EditSnapshot& joint)
{
    if (undoStack.size() < 2)
        return false;

    auto& top = undoStack.back();
    auto& below = undoStack[undoStack.size() - 2];

    if (top.before != joint || below.after != joint)
        return false;

    below.after = std::move (top.after);
    undoStack.pop_back();
    return true;
}

void UndoHistory::clearStack (std::vector<HistoryStep>& stack) { stack.clear(); }

// Both ends of every step on both stacks are remapped, and lastSnapshot only once it has been set.
void UndoHistory::remapLibraryIndices (const std::function<int (int)>& remap)
{
    for (auto* stack : { &undoStack, &redoStack })
        for (auto& step : *stack)
        {
            remapLibraryIndex (step.before, remap);
            remapLibraryIndex (step.after, remap);
        }

    if (hasLastSnapshot)
        remapLibraryIndex (lastSnapshot, remap);
}
