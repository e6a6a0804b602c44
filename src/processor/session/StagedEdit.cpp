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
    songRevisions.baselineTaken (engineRevision);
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
    if (baseline.has_value())
        baseline = std::move (kept);
}

void StagedEdit::restoreSaved (bool wasStaged, std::optional<SongMode::SectionedProject> savedBaseline)
{
    staged = wasStaged;
    baseline = wasStaged ? std::move (savedBaseline) : std::nullopt;
}

void StagedEdit::takeHostGroove (int section, const GrooveValues& groove)
{
    if (baseline.has_value() && juce::isPositiveAndBelow (section, (int) baseline->sections.size()))
        groove.applyTo (baseline->sections[(size_t) section]);
}
