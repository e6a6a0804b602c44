#include "processor/session/EditSnapshot.h"

#include "model/PercentConversion.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/PatternFunctions.h"

namespace
{
bool sameSections (const SongMode::SectionedProject& a, const SongMode::SectionedProject& b)
{
    if (a.activeSectionIndex != b.activeSectionIndex || a.sections.size() != b.sections.size())
        return false;

    for (size_t i = 0; i < a.sections.size(); ++i)
    {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];

        if (x.name != y.name || x.speed != y.speed || Pimbra::toPercent (x.humanize) != Pimbra::toPercent (y.humanize)
            || Pimbra::toPercent (x.drift) != Pimbra::toPercent (y.drift)
            || Pimbra::toPercent (x.chaos) != Pimbra::toPercent (y.chaos) || x.sequence != y.sequence)
            return false;
    }

    return true;
}
} // namespace

bool EditSnapshot::operator== (const EditSnapshot& other) const
{
    return libraryIndex == other.libraryIndex && slotIndex == other.slotIndex && fillActive == other.fillActive
           && (project == other.project || sameSections (*project, *other.project))
           && currentPattern == other.currentPattern && referencePattern == other.referencePattern
           && fillBasePattern == other.fillBasePattern && fillBaseReference == other.fillBaseReference
           && slotReferences == other.slotReferences;
}

EditSnapshot captureEditSnapshot (PimbraAudioProcessor& processor)
{
    auto& live = processor.liveEngine;
    EditSnapshot snapshot;

    // The model lock keeps a host's restore on its own thread from falling between the reads.
    const juce::ScopedLock modelScope (processor.modelLock);
    auto patterns = live.getPatternState();

    snapshot.project = live.getProjectSnapshot();
    snapshot.currentPattern = std::move (patterns.current);
    snapshot.referencePattern = std::move (patterns.reference);
    snapshot.libraryIndex = findLibraryIndex (live, snapshot.referencePattern);
    snapshot.slotIndex = processor.session.getSelectedSlot();
    snapshot.slotReferences = processor.session.getSlotReferences();
    snapshot.fillActive = patterns.fillActive;
    snapshot.fillBasePattern = std::move (patterns.fillBasePattern);
    snapshot.fillBaseReference = std::move (patterns.fillBaseReference);
    return snapshot;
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

void remapLibraryIndex (EditSnapshot& snapshot, const std::function<int (int)>& remap)
{
    if (snapshot.libraryIndex >= 0)
        snapshot.libraryIndex = remap (snapshot.libraryIndex);
}

void UndoHistory::remapLibraryIndices (const std::function<int (int)>& remap)
{
    for (auto* stack : { &undoStack, &redoStack })
        for (auto& snapshot : *stack)
            remapLibraryIndex (snapshot, remap);

    if (hasLastSnapshot)
        remapLibraryIndex (lastSnapshot, remap);
}
