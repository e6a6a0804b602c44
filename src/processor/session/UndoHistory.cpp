#include "processor/session/UndoHistory.h"

bool UndoHistory::record (EditSnapshot state)
{
    if (! hasLastSnapshot)
    {
        lastSnapshot = std::move (state);
        hasLastSnapshot = true;
        return false;
    }

    if (state == lastSnapshot)
        return false;

    pushLimited (undoStack, lastSnapshot);
    clearStack (redoStack);
    lastSnapshot = std::move (state);
    return true;
}

UndoHistory::Amended UndoHistory::amendLast (EditSnapshot state)
{
    if (! hasLastSnapshot || undoStack.empty())
        return record (std::move (state)) ? Amended::stepKept : Amended::unchanged;

    if (state == lastSnapshot)
        return Amended::unchanged;

    clearStack (redoStack);
    const auto backToStart = state == undoStack.back();

    if (backToStart)
        undoStack.pop_back();

    lastSnapshot = std::move (state);
    return backToStart ? Amended::stepGone : Amended::stepKept;
}

void UndoHistory::startAfresh (EditSnapshot first)
{
    clearStack (undoStack);
    clearStack (redoStack);
    lastSnapshot = std::move (first);
    hasLastSnapshot = true;
}

std::optional<EditSnapshot> UndoHistory::travel (Direction direction,
                                                 const EditSnapshot& current,
                                                 const std::function<void (EditSnapshot&)>& keepHostValues)
{
    auto& from = direction == Direction::back ? undoStack : redoStack;
    auto& to = direction == Direction::back ? redoStack : undoStack;

    if (from.empty())
        return std::nullopt;

    auto target = std::move (from.back());
    from.pop_back();

    if (keepHostValues)
        keepHostValues (target);

    if (current != target)
        pushLimited (to, current);

    lastSnapshot = target;
    hasLastSnapshot = true;
    return target;
}

void UndoHistory::pushLimited (std::vector<EditSnapshot>& stack, const EditSnapshot& snapshot)
{
    stack.push_back (snapshot);

    while (stack.size() > maxEntries)
        stack.erase (stack.begin());
}

bool UndoHistory::popIfTopEquals (const EditSnapshot& snapshot)
{
    if (undoStack.empty() || undoStack.back() != snapshot)
        return false;

    undoStack.pop_back();
    return true;
}

void UndoHistory::clearStack (std::vector<EditSnapshot>& stack) { stack.clear(); }

void UndoHistory::remapLibraryIndices (const std::function<int (int)>& remap)
{
    for (auto* stack : { &undoStack, &redoStack })
        for (auto& snapshot : *stack)
            remapLibraryIndex (snapshot, remap);

    if (hasLastSnapshot)
        remapLibraryIndex (lastSnapshot, remap);
}

void UndoHistory::forEachState (const std::function<void (EditSnapshot&)>& change)
{
    for (auto* stack : { &undoStack, &redoStack })
        for (auto& snapshot : *stack)
            change (snapshot);

    if (hasLastSnapshot)
        change (lastSnapshot);
}
