// The pattern engine's step rows: reading them and editing single steps and ratchets.
#include "processor/engine/PatternEngine.h"

#include "processor/engine/StepEditing.h"

// A copy taken under the lock; a row that is not present reads as a default StepRow.
Pimbra::StepRow PatternEngine::getStepRow (int row) const
{
    const ScopedLock lock (engineLock);
    const auto found = rows.find (row);
    return found != rows.end() ? found->second : Pimbra::StepRow();
}

int PatternEngine::getStepCount (int row) const
{
    const ScopedLock lock (engineLock);
    const auto found = rows.find (row);
    // A row that is not present counts as minStepCount, the same length getStepAtBeat then works
    // with.
    return found != rows.end() ? found->second.stepCount : Pimbra::StepRow::minStepCount;
}

bool PatternEngine::hasInstrumentRow (int row) const
{
    const ScopedLock lock (engineLock);
    return rows.find (row) != rows.end();
}

bool PatternEngine::setStep (int row, int step, int velocity)
{
    // Each edit captures its arguments by value and works on the edited rows, the reference rows
    // and the added-step sets that editSteps hands it.
    return editSteps ([row, step, velocity] (RowMap& edited, const RowMap& reference, StepSetMap& added)
                      { return StepEditing::setStep (edited, reference, added, row, step, velocity); });
}

bool PatternEngine::revertStep (int row, int step)
{
    return editSteps ([row, step] (RowMap& edited, const RowMap& reference, StepSetMap& added)
                      { return StepEditing::revertStep (edited, reference, added, row, step); });
}

bool PatternEngine::changeRatchet (int row, int step, int delta)
{
    return editSteps ([row, step, delta] (RowMap& edited, const RowMap& reference, StepSetMap& added)
                      { return StepEditing::changeRatchet (edited, reference, added, row, step, delta); });
}

bool PatternEngine::editSteps (const StepEdit& edit)
{
    // Playback is marked only when the edit reports a change, and that result is returned to the
    // caller unchanged.
    const auto changed = editStepsOrUnderFill (edit);

    if (changed)
        markPlaybackChanged();

    return changed;
}

void PatternEngine::rebuildAddedSteps (const ScopedLock& lock)
{
    checkHeld (lock);
    // Recomputes addedSteps from rows against referenceRows; the caller must already hold the
    // engine lock.
    StepEditing::rebuildAddedSteps (rows, referenceRows, addedSteps);
}

int PatternEngine::getStepAtBeat (int row, double beats) const
{
    // The step count is read under the lock, and the beat is mapped to a step after the lock is
    // released.
    return StepEditing::stepAtBeat (getStepCount (row), beats);
}
