#pragma once

#include "model/SectionedProject.h"
#include "processor/session/GrooveValues.h"
#include "processor/session/SongMark.h"

#include <cstdint>
#include <optional>

/** The staged edit: whether an edit waits for Write or Revert, and its Revert target (the project as it was when
    the edit began). Every target taken is counted, so that an undo state can tell whether it was recorded under the
    target held now; the song's revisions are kept with it, so that a Revert returns the song's mark to what it was.
    A plain value: the session holds it under the processor's `modelLock`. */
class StagedEdit
{
public:
    /** True while an edit waits for Write or Revert. */
    bool isStaged() const noexcept { return staged; }

    /** Sets the flag; true when that changed it. */
    bool setStaged (bool isNowStaged) noexcept;

    bool hasBaseline() const noexcept { return baseline.has_value(); }
    const std::optional<SongMode::SectionedProject>& getBaseline() const noexcept { return baseline; }

    /** project becomes the Revert target, taken while the engine stood at engineRevision: a new target. */
    void takeBaseline (SongMode::SectionedProject project, std::uint64_t engineRevision);

    /** The host moved the groove of the section with that identity: the Revert target, when one is held and holds
        that section, takes the host's values, so that a Revert leaves them as the host set them. */
    void takeHostGroove (std::uint64_t section, const GrooveValues& groove);

    /** The host switched to the section with that identity: the Revert target, when one is held and holds that
        section, has it active, so that a Revert leaves the host's section shown. */
    void takeHostSection (std::uint64_t section);

    /** The Revert target is let go (the edit is written, or the live project matched it again); the flag stays as
        it is. True when a target was held. */
    bool dropBaseline() noexcept;

    /** Revert put the target back as the live project, the engine now at engineRevision: the song's revision is
        the target's again. */
    void baselineRestored (std::uint64_t engineRevision) { songRevisions.baselineRestored (engineRevision); }

    /** The project was put back as it stood at the song's revision (a trial undone), the engine now at
        engineRevision: the song's mark is what it was. */
    void songPutBack (std::uint64_t engineRevision, std::uint64_t revision)
    {
        songRevisions.putBack (engineRevision, revision);
    }

    /** The staged edit a saved state brought back: its flag, and its Revert target only while staged. The song's
        revisions and the count of targets stay as they are (see modelReplaced). A stored target holds no section
        identities: each of its sections takes the identity of the restored `live` section at its place, as sections
        were matched before they had identities. */
    void restoreSaved (bool wasStaged,
                       std::optional<SongMode::SectionedProject> savedBaseline,
                       const SongMode::SectionedProject& live);

    /** A save cut the Revert target held to fit the host state: the target is what the save kept of it, still the
        same target. Nothing while no target is held. */
    void cutBaselineToFit (std::optional<SongMode::SectionedProject> kept);

    /** The model was replaced: an undo state recorded before names no target held from now on. */
    void modelReplaced() noexcept { ++targetsTaken; }

    /** The target held as an undo state records it: 0 when none is held. */
    std::uint64_t heldTarget() const noexcept { return baseline.has_value() ? targetsTaken : 0; }

    /** True when recordedTarget (an undo state's heldTarget) names the target held now. */
    bool isHeldTarget (std::uint64_t recordedTarget) const noexcept
    {
        return recordedTarget != 0 && recordedTarget == targetsTaken;
    }

    /** The song's revision for the engine's project revision (see SongRevisions). */
    std::uint64_t revisionOf (std::uint64_t engineRevision) const { return songRevisions.revisionOf (engineRevision); }

private:
    bool staged = false;
    std::optional<SongMode::SectionedProject> baseline; // the Revert target
    std::uint64_t targetsTaken = 0; // names the target held
    SongRevisions songRevisions;
};
