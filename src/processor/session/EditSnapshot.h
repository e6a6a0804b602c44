#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/session/SlotReferences.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PimbraAudioProcessor;

/** One complete editing state as the undo history keeps it: the whole section list with what the step grid
    shows (pattern, reference, chaotic fill) and the selected slot. Plain value. */
struct EditSnapshot
{
    // The live project as the engine holds it (normalised), shared rather than copied: an undo step of a song of
    // thousands of patterns costs a pointer.
    std::shared_ptr<const SongMode::SectionedProject> project = std::make_shared<SongMode::SectionedProject>();
    Pimbra::PatternData currentPattern; // the grid's pattern
    Pimbra::PatternData referencePattern; // what the grid's edits and step reverts are made against
    std::optional<Pimbra::PatternData> fillBasePattern; // only while the fill is active
    std::optional<Pimbra::PatternData> fillBaseReference; // only while the fill is active
    int libraryIndex = -1; // of referencePattern: -2 the Init pattern, -1 not in the library
    int slotIndex = 0; // the selected chain slot
    bool fillActive = false;
    SlotReferenceMap slotReferences; // what every slot is compared with in this state (empty when not staged)
    std::uint64_t revertTarget = 0; // which Revert target slotReferences compare with (0: not staged); not compared

    /** Equal stored records: sections compared field by field with groove in whole percents and the active
        index included; patterns and slot references by their records. */
    bool operator== (const EditSnapshot& other) const;
    bool operator!= (const EditSnapshot& other) const { return ! operator== (other); }
};

/** Library indices moved (user patterns renamed or deleted): maps the snapshot's index with remap (old index ->
    new, -1 gone); the Init pattern's -2 and "not in the library" stay as they are. */
void remapLibraryIndex (EditSnapshot& snapshot, const std::function<int (int)>& remap);

/** The current state of the processor's live engine and selection, read under `modelLock` through the
    engine's locked getters. Message thread. */
EditSnapshot captureEditSnapshot (PimbraAudioProcessor& processor);

/** The editing session's undo and redo stacks of complete editing states, 64 each. Plain value. */
struct UndoHistory
{
    static constexpr size_t maxEntries = 64;

    std::vector<EditSnapshot> undoStack; // older states, oldest first
    std::vector<EditSnapshot> redoStack; // undone states, oldest first
    EditSnapshot lastSnapshot; // the state recorded last: what the editor believes is current
    bool hasLastSnapshot = false;

    /** Appends a copy; drops the oldest entry beyond 64. */
    static void pushLimited (std::vector<EditSnapshot>& stack, const EditSnapshot& snapshot);

    /** Removes the newest undo entry when it equals the snapshot; true when removed. */
    bool popIfTopEquals (const EditSnapshot& snapshot);

    static void clearStack (std::vector<EditSnapshot>& stack);

    /** remapLibraryIndex for every state held. */
    void remapLibraryIndices (const std::function<int (int)>& remap);
};
