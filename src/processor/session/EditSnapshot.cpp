/*
 * Builds, compares and unpacks undo states. A capture reads the live engine under the model lock
 * into an EditSnapshot. In it, each pattern of the chains and of the slot references is a
 * SharedPattern: the previous state's pointer when the records are equal, otherwise an alias into
 * the engine's project snapshot (for a first state) or a fresh copy. Equality compares records
 * rather than pointers, with groove compared in whole percents. toProject and slotReferenceMap
 * give plain values back for restoring.
 */
#include "processor/session/EditSnapshot.h"

#include "model/PercentConversion.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/PatternFunctions.h"

namespace
{
// Pointer equality comes first, so patterns that are already shared skip the record comparison.
bool sameRecord (const SharedPattern& a, const SharedPattern& b) { return a == b || *a == *b; }

// The section count and active index are checked before any section. Groove values are compared
// after conversion to percent, so values that convert to the same percent count as equal.
bool sameSections (const SnapshotProject& a, const SnapshotProject& b)
{
    if (a.activeSectionIndex != b.activeSectionIndex || a.sections.size() != b.sections.size())
        return false;

    for (size_t i = 0; i < a.sections.size(); ++i)
    {
        const auto& x = a.sections[i].fields;
        const auto& y = b.sections[i].fields;
        const auto& chainX = a.sections[i].chain;
        const auto& chainY = b.sections[i].chain;

        if (x.identity != y.identity || x.name != y.name || x.speed != y.speed
            || Pimbra::toPercent (x.humanize) != Pimbra::toPercent (y.humanize)
            || Pimbra::toPercent (x.drift) != Pimbra::toPercent (y.drift)
            || Pimbra::toPercent (x.chaos) != Pimbra::toPercent (y.chaos)
            || ! std::equal (chainX.begin(), chainX.end(), chainY.begin(), chainY.end(), sameRecord))
            return false;
    }

    return true;
}

// Both maps are ordered by (section, slot), so std::equal walks them in step. The four-iterator
// form makes maps of different sizes unequal.
bool sameReferences (const SnapshotSlotReferences& a, const SnapshotSlotReferences& b)
{
    return std::equal (a.begin(),
                       a.end(),
                       b.begin(),
                       b.end(),
                       [] (const auto& x, const auto& y)
                       { return x.first == y.first && sameRecord (x.second, y.second); });
}

/** The candidate when it holds an equal pattern (no copy), else the pattern shared with its owner when one is
    given, else a copy of the pattern. */
SharedPattern sharedWith (const Pimbra::PatternData& pattern,
                          std::initializer_list<const SharedPattern*> candidates,
                          const std::shared_ptr<const SongMode::SectionedProject>* owner = nullptr)
{
    // Candidates are tried in the order given, and the first equal one lends its pointer.
    for (const auto* candidate : candidates)
        if (candidate != nullptr && **candidate == pattern)
            return *candidate;

    // The aliasing constructor points at the pattern inside the owner's project and keeps that
    // whole project alive. It is only correct because the pattern lives inside *owner.
    if (owner != nullptr)
        return SharedPattern (*owner, &pattern);

    return std::make_shared<const Pimbra::PatternData> (pattern);
}

// Sharing is by position. After a slot is inserted, the later slots meet different neighbours and
// are copied, or aliased to the owner, unless they happen to be equal.
SnapshotProject shareProject (const SongMode::SectionedProject& project,
                              const SnapshotProject* neighbour,
                              const std::shared_ptr<const SongMode::SectionedProject>* owner)
{
    SnapshotProject shared;
    shared.activeSectionIndex = project.activeSectionIndex;
    shared.sections.reserve (project.sections.size());

    for (size_t section = 0; section < project.sections.size(); ++section)
    {
        const auto& source = project.sections[section];
        auto& part = shared.sections.emplace_back();
        part.fields.name = source.name;
        part.fields.speed = source.speed;
        part.fields.humanize = source.humanize;
        part.fields.drift = source.drift;
        part.fields.chaos = source.chaos;
        part.fields.identity = source.identity;
        part.chain.reserve (source.sequence.size());

        // find returns null past the neighbour's chain, so slots beyond it fall back to the owner
        // or to a copy.
        for (size_t slot = 0; slot < source.sequence.size(); ++slot)
            part.chain.push_back (
                sharedWith (source.sequence[slot],
                            { neighbour != nullptr ? neighbour->find ((int) section, (int) slot) : nullptr },
                            owner));
    }

    return shared;
}

/** The slot references, each shared with the neighbour's reference of the same slot or else with the pattern that
    the slot itself holds (where staging starts, every reference is the slot's own pattern). */
SnapshotSlotReferences shareReferences (const SlotReferenceMap& references,
                                        const SnapshotProject& project,
                                        const SnapshotSlotReferences* neighbour)
{
    SnapshotSlotReferences shared;

    for (const auto& [place, pattern] : references)
    {
        const SharedPattern* before = nullptr;

        // The neighbour's reference for the same place is tried first. If it is absent or differs,
        // the pattern just captured at that slot is tried, so an unchanged reference costs no
        // copy.
        if (neighbour != nullptr)
            if (const auto found = neighbour->find (place); found != neighbour->end())
                before = &found->second;

        shared.emplace_hint (shared.end(),
                             place,
                             sharedWith (pattern, { before, project.find (place.first, place.second) }));
    }

    return shared;
}
} // namespace

// There is no owner here, so every pattern that the neighbour does not hold equal is copied.
SnapshotProject SnapshotProject::share (const SongMode::SectionedProject& project, const SnapshotProject* neighbour)
{
    return shareProject (project, neighbour, nullptr);
}

SnapshotProject SnapshotProject::share (const std::shared_ptr<const SongMode::SectionedProject>& project,
                                        const SnapshotProject* neighbour)
{
    // Only the address of the caller's shared_ptr is passed down. It is dereferenced during the
    // call to share ownership, never stored.
    return shareProject (*project, neighbour, &project);
}

// Each shared pattern is dereferenced into the sequence, so the result holds its own records,
// apart from the history.
SongMode::SectionedProject SnapshotProject::toProject() const
{
    SongMode::SectionedProject project;
    project.activeSectionIndex = activeSectionIndex;
    project.sections.reserve (sections.size());

    for (const auto& part : sections)
    {
        auto& section = project.sections.emplace_back (part.fields);
        section.sequence.reserve (part.chain.size());

        for (const auto& pattern : part.chain)
            section.sequence.push_back (*pattern);
    }

    return project;
}

// A negative or too-large section or slot gives null instead of reading out of range.
const SharedPattern* SnapshotProject::find (int section, int slot) const
{
    if (! juce::isPositiveAndBelow (section, (int) sections.size()))
        return nullptr;

    const auto& chain = sections[(size_t) section].chain;
    return juce::isPositiveAndBelow (slot, (int) chain.size()) ? &chain[(size_t) slot] : nullptr;
}

// A linear scan in which the first section carrying the identity wins.
int SnapshotProject::indexOf (std::uint64_t identity) const
{
    for (size_t index = 0; index < sections.size(); ++index)
        if (sections[index].fields.identity == identity)
            return (int) index;

    return -1;
}

std::uint64_t SnapshotProject::activeIdentity() const
{
    // Also 0 when the active index is out of range, not only when there are no sections.
    return juce::isPositiveAndBelow (activeSectionIndex, (int) sections.size())
               ? sections[(size_t) activeSectionIndex].fields.identity
               : 0;
}

SlotReferenceMap EditSnapshot::slotReferenceMap() const
{
    SlotReferenceMap references;

    for (const auto& [place, pattern] : slotReferences)
        references.emplace_hint (references.end(), place, *pattern);

    return references;
}

bool EditSnapshot::operator== (const EditSnapshot& other) const
{
    // The cheap scalar fields are compared first, so most unequal states are told apart before any
    // section or pattern is walked.
    return libraryIndex == other.libraryIndex && slotIndex == other.slotIndex && fillActive == other.fillActive
           && sameSections (project, other.project) && currentPattern == other.currentPattern
           && referencePattern == other.referencePattern && fillBasePattern == other.fillBasePattern
           && fillBaseReference == other.fillBaseReference && routing == other.routing
           && sameReferences (slotReferences, other.slotReferences);
}

namespace
{
EditSnapshot captureSnapshot (PimbraAudioProcessor& processor,
                              const SlotReferenceMap& slotReferences,
                              const EditSnapshot* neighbour,
                              bool shareProjectSnapshot)
{
    auto& live = processor.liveEngine;
    EditSnapshot snapshot;

    // The model lock keeps a host's restore on its own thread from falling between the reads.
    const juce::ScopedLock modelScope (processor.modelLock);
    auto patterns = live.getPatternState();
    // The project comes as a shared snapshot. When shareProjectSnapshot is false, its patterns are
    // only compared with and copied, so the snapshot is not kept alive.
    const auto project = live.getProjectSnapshot();
    const auto* neighbourProject = neighbour != nullptr ? &neighbour->project : nullptr;

    snapshot.project = shareProjectSnapshot ? SnapshotProject::share (project, neighbourProject)
                                            : SnapshotProject::share (*project, neighbourProject);
    snapshot.currentPattern = std::move (patterns.current);
    snapshot.referencePattern = std::move (patterns.reference);
    // Derived from the reference pattern, not the current one, so edits on the grid do not change
    // it.
    snapshot.libraryIndex = findLibraryIndex (live, snapshot.referencePattern);
    snapshot.slotIndex = processor.session.getSelectedSlot();
    // The references are captured after the project so that the new project's patterns can serve
    // as their fallback to share with.
    snapshot.slotReferences =
        shareReferences (slotReferences, snapshot.project, neighbour != nullptr ? &neighbour->slotReferences : nullptr);
    snapshot.fillActive = patterns.fillActive;
    snapshot.fillBasePattern = std::move (patterns.fillBasePattern);
    snapshot.fillBaseReference = std::move (patterns.fillBaseReference);
    snapshot.routing.channels = live.getChannelMap();
    snapshot.routing.octaveOffset = live.octaveOffset.load();
    return snapshot;
}
} // namespace

EditSnapshot captureEditSnapshot (PimbraAudioProcessor& processor,
                                  const SlotReferenceMap& slotReferences,
                                  const EditSnapshot* neighbour)
{
    return captureSnapshot (processor, slotReferences, neighbour, false);
}

EditSnapshot captureFirstEditSnapshot (PimbraAudioProcessor& processor, const SlotReferenceMap& slotReferences)
{
    return captureSnapshot (processor, slotReferences, nullptr, true);
}

void remapLibraryIndex (EditSnapshot& snapshot, const std::function<int (int)>& remap)
{
    if (snapshot.libraryIndex >= 0)
        snapshot.libraryIndex = remap (snapshot.libraryIndex);
}
