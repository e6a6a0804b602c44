#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/session/SlotReferences.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PimbraAudioProcessor;

/** A pattern as the undo history holds it: immutable, and one copy for every state and slot reference in which it
    is the same. */
using SharedPattern = std::shared_ptr<const Pimbra::PatternData>;

/** A project as the undo history holds it: the sections' own fields, each chain as shared patterns. A state
    takes, at each place, the pattern that its neighbouring state holds there when it is equal, so that 64 states
    of a song of thousands of patterns hold each pattern that no edit changed once. Plain value. */
struct SnapshotProject
{
    struct SnapshotSection
    {
        SongMode::Section fields; // everything but the chain: its sequence stays empty
        std::vector<SharedPattern> chain;
    };

    std::vector<SnapshotSection> sections;
    int activeSectionIndex = 0;

    /** The project, each pattern shared with what `neighbour` (when given) holds at the same section and slot if
        the two are equal, else copied. */
    static SnapshotProject share (const SongMode::SectionedProject& project, const SnapshotProject* neighbour);

    /** As above, but a pattern that `neighbour` does not hold is shared with the project snapshot itself (each
        pointer keeps the whole snapshot, which never changes, alive) instead of copied: the first state after the
        model was replaced whole holds no second copy of a song of megabytes. */
    static SnapshotProject share (const std::shared_ptr<const SongMode::SectionedProject>& project,
                                  const SnapshotProject* neighbour);

    /** The project as plain records again. */
    SongMode::SectionedProject toProject() const;

    /** The pattern at a section and slot, or null. */
    const SharedPattern* find (int section, int slot) const;

    /** Where the section with that identity stands, or -1 when the project does not hold it. */
    int indexOf (std::uint64_t identity) const;

    /** The identity of the active section; 0 without sections. */
    std::uint64_t activeIdentity() const;
};

/** Slot references as the undo history holds them: each shared as SnapshotProject's patterns are. */
using SnapshotSlotReferences = std::map<std::pair<int, int>, SharedPattern>;

/** One complete editing state as the undo history keeps it: the whole section list with what the step grid
    shows (pattern, reference, chaotic fill) and the selected slot. Plain value. */
struct EditSnapshot
{
    // The live project (normalised), its patterns shared with the neighbouring states where they are the same.
    SnapshotProject project;
    Pimbra::PatternData currentPattern; // the grid's pattern
    Pimbra::PatternData referencePattern; // what the grid's edits and step reverts are made against
    std::optional<Pimbra::PatternData> fillBasePattern; // only while the fill is active
    std::optional<Pimbra::PatternData> fillBaseReference; // only while the fill is active
    int libraryIndex = -1; // of referencePattern: -2 the Init pattern, -1 not in the library
    int slotIndex = 0; // the selected chain slot
    bool fillActive = false;
    SnapshotSlotReferences slotReferences; // what every slot is compared with here (empty when not staged)

    /** The instance's own routing that a step of the user's may change besides the patterns' note layers. */
    struct Routing
    {
        std::map<int, int> channels; // row -> MIDI channel of the selected profile
        int octaveOffset = 0;

        bool operator== (const Routing& other) const
        {
            return channels == other.channels && octaveOffset == other.octaveOffset;
        }
        bool operator!= (const Routing& other) const { return ! operator== (other); }
    };

    Routing routing;
    std::uint64_t revertTarget = 0; // which Revert target slotReferences compare with (0: not staged); not compared

    /** The slot references as the session holds them. */
    SlotReferenceMap slotReferenceMap() const;

    /** Equal stored records: sections compared field by field with groove in whole percents and the active
        index included; patterns and slot references by their records; the routing. */
    bool operator== (const EditSnapshot& other) const;
    bool operator!= (const EditSnapshot& other) const { return ! operator== (other); }
};

/** Library indices moved (user patterns renamed or deleted): maps the snapshot's index with remap (old index ->
    new, -1 gone); the Init pattern's -2 and "not in the library" stay as they are. */
void remapLibraryIndex (EditSnapshot& snapshot, const std::function<int (int)>& remap);

/** The current state of the processor's live engine and selection with the session's slot references, read under
    `modelLock` through the engine's locked getters, sharing every pattern (of the project and of the references)
    that `neighbour` (when given: the state recorded last) holds at the same place. Message thread. */
EditSnapshot captureEditSnapshot (PimbraAudioProcessor& processor,
                                  const SlotReferenceMap& slotReferences,
                                  const EditSnapshot* neighbour);

/** As above, for the first state of a history that starts afresh: its project's patterns are shared with the
    engine's project snapshot rather than copied (SnapshotProject::share), and nothing with the states before it.
    Only the first state does this, and the states after it share with it, so a history keeps at most one project
    snapshot alive besides the patterns it copied. */
EditSnapshot captureFirstEditSnapshot (PimbraAudioProcessor& processor, const SlotReferenceMap& slotReferences);
