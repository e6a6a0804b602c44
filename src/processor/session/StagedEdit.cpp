/*
 * Keeps the staged flag, the optional Revert target and a count of targets taken. Taking a target
 * also records the song revision it stands for.
 */
#include "processor/session/StagedEdit.h"

#include <juce_core/juce_core.h>

bool StagedEdit::setStaged (bool isNowStaged) noexcept
{
    const auto changed = staged != isNowStaged;
    staged = isNowStaged;
    return changed;
}

void StagedEdit::takeBaseline (SongMode::SectionedProject project, std::uint64_t engineRevision)
{
    baseline = std::move (project);
    // The song revision at this engine revision becomes the one that baselineRestored reports
    // again after a Revert.
    songRevisions.baselineTaken (engineRevision);
    // Each new target gets a new count, so isHeldTarget fails for undo states recorded under an
    // earlier target.
    ++targetsTaken;
}

bool StagedEdit::dropBaseline() noexcept
{
    const auto held = baseline.has_value();
    baseline.reset();
    return held;
}

void StagedEdit::cutBaselineToFit (std::optional<SongMode::SectionedProject> kept)
{
    // Only a held target is replaced, and a kept value of nullopt drops it.
    if (baseline.has_value())
        baseline = std::move (kept);
}

void StagedEdit::restoreSaved (bool wasStaged,
                               std::optional<SongMode::SectionedProject> savedBaseline,
                               const SongMode::SectionedProject& live)
{
    staged = wasStaged;
    baseline = wasStaged ? std::move (savedBaseline) : std::nullopt;

    // Identities are copied by index, up to the shorter list; baseline sections beyond the live
    // count keep the identity they held.
    if (baseline.has_value())
        for (size_t index = 0; index < std::min (baseline->sections.size(), live.sections.size()); ++index)
            baseline->sections[index].identity = live.sections[index].identity;
}

void StagedEdit::takeHostGroove (std::uint64_t section, const GrooveValues& groove)
{
    // A section identity that the target does not hold (index -1) leaves the target unchanged.
    if (baseline.has_value())
        if (const auto index = baseline->indexOfSection (section); index >= 0)
            groove.applyTo (baseline->sections[(size_t) index]);
}

void StagedEdit::takeHostSection (std::uint64_t section)
{
    if (baseline.has_value())
        if (const auto index = baseline->indexOfSection (section); index >= 0)
            baseline->activeSectionIndex = index;
}
