// The pattern engine's step rows: reading them and editing single steps and ratchets.
#include "processor/engine/PatternEngine.h"

#include "processor/engine/StepEditing.h"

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
    return found != rows.end() ? found->second.stepCount : Pimbra::StepRow::minStepCount;
}

bool PatternEngine::hasInstrumentRow (int row) const
{
    const ScopedLock lock (engineLock);
    return rows.find (row) != rows.end();
}

bool PatternEngine::setStep (int row, int step, int velocity)
{
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        changed = StepEditing::setStep (rows, referenceRows, addedSteps, row, step, velocity);
    }

    if (changed)
        markPlaybackChanged();

    return changed;
}

bool PatternEngine::revertStep (int row, int step)
{
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        changed = StepEditing::revertStep (rows, referenceRows, addedSteps, row, step);
    }

    if (changed)
        markPlaybackChanged();

    return changed;
}

bool PatternEngine::changeRatchet (int row, int step, int delta)
{
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        changed = StepEditing::changeRatchet (rows, referenceRows, addedSteps, row, step, delta);
    }

    if (changed)
        markPlaybackChanged();

    return changed;
}

void PatternEngine::rebuildAddedSteps (const ScopedLock& lock)
{
    checkHeld (lock);
    StepEditing::rebuildAddedSteps (rows, referenceRows, addedSteps);
}

int PatternEngine::getStepAtBeat (int row, double beats) const
{
    return StepEditing::stepAtBeat (getStepCount (row), beats);
}
