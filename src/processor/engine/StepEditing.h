#pragma once

#include "processor/engine/PatternRows.h"

/** The step-editing rules of a pattern's rows against its reference rows, keeping the steps that sound in
    the rows but not in the reference ("added steps") up to date. Pure functions of the maps they are given:
    the engine calls them while it holds its lock. A row outside 0-5 is never created.
*/
namespace StepEditing
{
/** Whether the reference sounds the step (one of its first 32). */
bool isReferenceHit (const PatternRowMap& referenceRows, int row, int step);

/** Sets a step's velocity (0 or less clears it and its sub-hits); creates a missing row first, except to clear a
    step (a missing row has nothing to clear). True when the rows changed. */
bool setStep (PatternRowMap& rows,
              const PatternRowMap& referenceRows,
              PatternStepSets& addedSteps,
              int row,
              int step,
              int velocity);

/** Copies the reference step back when it differs (a missing row is first made empty, with the reference row's
    length, so that only this step comes back); true when the step changed. */
bool revertStep (PatternRowMap& rows,
                 const PatternRowMap& referenceRows,
                 PatternStepSets& addedSteps,
                 int row,
                 int step);

/** Adds or removes sub-hits (at most 9; an empty step gets a 110 hit first); creates a missing row only for a hit
    to add. True when the rows changed. */
bool changeRatchet (PatternRowMap& rows,
                    const PatternRowMap& referenceRows,
                    PatternStepSets& addedSteps,
                    int row,
                    int step,
                    int delta);

/** Recomputes the added steps from the rows and the reference rows. */
void rebuildAddedSteps (const PatternRowMap& rows, const PatternRowMap& referenceRows, PatternStepSets& addedSteps);

/** The step (looping on a row of stepCount steps) at a position in beats; a step is a quarter beat. */
int stepAtBeat (int stepCount, double beats);
} // namespace StepEditing
