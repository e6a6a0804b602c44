#pragma once

#include <cstdint>
#include <utility>

/** Which song the session holds and how far it was edited: `song` changes whenever a host restore or an opened
    project replaces the song (what was taken for the song before no longer applies), `revision` with every change
    of its project. Two equal marks name the same content of the same song. */
struct SongMark
{
    std::uint64_t song = 0;
    std::uint64_t revision = 0;

    bool operator== (const SongMark& other) const { return song == other.song && revision == other.revision; }
    bool operator!= (const SongMark& other) const { return ! operator== (other); }
};

/** The project's revision as the session reports it: the engine's project revision, except that a project put
    back to its Revert target takes that target's revision again, so a Revert returns to what was saved. Guarded by
    the processor's `modelLock`. */
class SongRevisions
{
public:
    std::uint64_t revisionOf (std::uint64_t engineRevision) const
    {
        return engineRevision == revertedTo.first ? revertedTo.second : engineRevision;
    }

    /** The Revert target was taken while the engine stood at engineRevision. */
    void baselineTaken (std::uint64_t engineRevision) { baselineRevision = revisionOf (engineRevision); }

    /** The Revert target is the live project again, the engine now at engineRevision. */
    void baselineRestored (std::uint64_t engineRevision) { putBack (engineRevision, baselineRevision); }

    /** The project stands as it stood at revision again (a Revert, a trial undone), the engine now at
        engineRevision. */
    void putBack (std::uint64_t engineRevision, std::uint64_t revision) { revertedTo = { engineRevision, revision }; }

private:
    std::uint64_t baselineRevision = 0;
    std::pair<std::uint64_t, std::uint64_t> revertedTo { 0, 0 }; // engine revision, the revision it stands for
};
