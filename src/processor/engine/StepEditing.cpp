/*
 * Edits one step at a time in a pattern's rows, measured against a read-only set of reference
 * rows. It keeps addedSteps in step with the rows: a step is listed there when it sounds in the
 * rows but not in the reference. setStep, revertStep and changeRatchet each update the rows and
 * addedSteps for a single step and report whether the rows changed. rebuildAddedSteps recomputes
 * the whole set from scratch, and stepAtBeat maps a beat position onto a looping row. Nothing is
 * shared between calls except the maps passed in and one static empty row inside revertStep.
 */
#include "processor/engine/StepEditing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int numInstrumentRows = 6;
constexpr int defaultHitVelocity = 110;
constexpr int maxRatchetHits = 9;

// Rows 0 to 5 are the only instrument rows; every editing function refuses any other row.
bool isInstrumentRow (int row) { return row >= 0 && row < numInstrumentRows; }

/** A sub-hit list of fewer than two entries is a plain hit, so all such lists count as equal. */
bool subHitsDiffer (const std::vector<int>& a, const std::vector<int>& b)
{
    // For example, {} and {100} are equal because both are plain hits, while {100, 90} and {100}
    // differ.
    const bool aPlain = a.size() < 2;
    const bool bPlain = b.size() < 2;

    if (aPlain || bPlain)
        return aPlain != bPlain;

    return a != b;
}

// A step past the row's own length reads as silent, so a shorter row compares as 0 there.
int velocityAt (const Pimbra::StepRow& row, int step) { return step < row.stepCount ? row.velocities[step] : 0; }

// Unlike operator[], this never adds an empty set for a row that has no added steps.
void eraseStep (PatternStepSets& steps, int row, int step)
{
    const auto found = steps.find (row);

    if (found != steps.end())
        found->second.erase (step);
}
} // namespace

namespace StepEditing
{

bool isReferenceHit (const PatternRowMap& referenceRows, int row, int step)
{
    const auto reference = referenceRows.find (row);

    // Only the first 32 steps of a reference row can count as hits, whatever its stepCount; a
    // negative step never counts.
    return reference != referenceRows.end() && step >= 0 && step < std::min (reference->second.stepCount, 32)
           && reference->second.velocities[step] > 0;
}

bool setStep (PatternRowMap& rows,
              const PatternRowMap& referenceRows,
              PatternStepSets& addedSteps,
              int row,
              int step,
              int velocity)
{
    // A row outside BD..OH would be walked by the sequencer like a real one; it is never created.
    if (! isInstrumentRow (row))
        return false;

    // Clearing a step of a row the pattern lacks would only add an empty row.
    if (velocity <= 0 && rows.find (row) == rows.end())
        return false;

    // Reached with a missing row only when setting a hit, so this default-constructs the row just
    // then and leaves an existing row untouched.
    auto& stepRow = rows.try_emplace (row).first->second;

    if (! stepRow.containsStep (step))
        return false;

    // The before values let the function report false when nothing changed, for example setting
    // 100 on a step already at 100.
    const auto velocityBefore = stepRow.velocities[step];
    const auto subHitsBefore = stepRow.ratchets[step];

    if (velocity > 0)
        stepRow.velocities[step] = velocity;
    else
        stepRow.clearStep (step);

    // A sounding step that the reference does not sound is listed as added; a cleared step, or one
    // the reference also sounds, is removed from the list.
    if (velocity > 0 && ! isReferenceHit (referenceRows, row, step))
        addedSteps[row].insert (step);
    else
        eraseStep (addedSteps, row, step);

    return stepRow.velocities[step] != velocityBefore || stepRow.ratchets[step] != subHitsBefore;
}

bool revertStep (PatternRowMap& rows,
                 const PatternRowMap& referenceRows,
                 PatternStepSets& addedSteps,
                 int row,
                 int step)
{
    // The step is checked against the array bound here because the rows below are indexed
    // directly.
    if (! isInstrumentRow (row) || step < 0 || step >= Pimbra::StepRow::maxSteps)
        return false;

    // Stands in for a missing row on either side, so both sides are read through velocityAt the
    // same way.
    static const Pimbra::StepRow emptyRow;

    const auto current = rows.find (row);
    const auto reference = referenceRows.find (row);
    const auto& currentRow = current != rows.end() ? current->second : emptyRow;
    const auto& referenceRow = reference != referenceRows.end() ? reference->second : emptyRow;

    const int currentVelocity = velocityAt (currentRow, step);
    const int referenceVelocity = velocityAt (referenceRow, step);

    // Sub-hits matter only while the current step sounds. For example, current 100 with {100, 100}
    // against a plain reference 100 differs.
    const bool differs =
        currentVelocity != referenceVelocity
        || (currentVelocity > 0 && subHitsDiffer (currentRow.ratchets[step], referenceRow.ratchets[step]));

    if (! differs)
        return false;

    if (current == rows.end())
    {
        Pimbra::StepRow emptied;
        emptied.stepCount = referenceRow.stepCount;
        // Only this step is then copied in below, so the rest of the new row stays silent.
        rows[row] = emptied;
    }

    auto& target = rows[row];

    // An existing row shorter than the step cannot hold it: with stepCount 16 and step 20, nothing
    // is reverted and the result is false.
    if (step >= target.stepCount)
        return false;

    // A step past the reference row's length, or in a row the reference lacks, reverts to silence.
    if (reference != referenceRows.end() && step < reference->second.stepCount)
    {
        target.velocities[step] = reference->second.velocities[step];
        target.ratchets[step] = reference->second.ratchets[step];
    }
    else
    {
        target.clearStep (step);
    }

    // After the revert the step matches the reference, so it is never an added step.
    eraseStep (addedSteps, row, step);
    return true;
}

bool changeRatchet (PatternRowMap& rows,
                    const PatternRowMap& referenceRows,
                    PatternStepSets& addedSteps,
                    int row,
                    int step,
                    int delta)
{
    if (! isInstrumentRow (row) || delta == 0)
        return false;

    // A missing row has no hit to take away: it is made only for a hit to add.
    const auto existing = rows.find (row);

    // A default-constructed row is used to test whether the step would fit, before any row is
    // created for it.
    if (existing == rows.end() && (delta < 0 || ! Pimbra::StepRow().containsStep (step)))
        return false;

    auto& stepRow = rows.try_emplace (row).first->second;

    if (! stepRow.containsStep (step))
        return false;

    auto& velocity = stepRow.velocities[step];
    auto& subHits = stepRow.ratchets[step];
    const auto velocityBefore = velocity;
    const auto subHitsBefore = subHits;

    // Counts the hits at the step: 0 when it is silent, 1 for a plain hit, otherwise the number of
    // sub-hits. For example, velocity 100 with {100, 80, 60} gives 3, and a delta of -1 makes 2.
    const int hitCount = velocity <= 0 ? 0 : std::max (1, (int) subHits.size());
    const long long newCount = (long long) hitCount + delta; // no overflow for any delta

    if (newCount <= 0)
    {
        if (hitCount == 0)
            return false;

        // Removing as many hits as there are, or more, clears the step entirely.
        stepRow.clearStep (step);
        eraseStep (addedSteps, row, step);
        return true;
    }

    // An empty step first becomes a hit at the default velocity, so adding sub-hits has a value to
    // fill with.
    if (velocity <= 0)
        velocity = defaultHitVelocity;

    if (newCount == 1)
    {
        subHits.clear();
    }
    else
    {
        // The count is capped at 9. New slots take the step velocity and existing sub-hits are
        // kept from the front. For example, plain 100 with +2 gives {100, 100, 100}, and {100, 80,
        // 60} with -1 gives {100, 80}.
        const auto count = (size_t) std::min<long long> (newCount, maxRatchetHits);
        std::vector<int> newHits (count, velocity);
        std::copy_n (subHits.begin(), std::min (count, subHits.size()), newHits.begin());

        subHits = std::move (newHits);
        // The step velocity follows the first sub-hit, so a ratcheted step sounds with the
        // velocity of its first hit.
        velocity = subHits.front();
    }

    if (! isReferenceHit (referenceRows, row, step))
        addedSteps[row].insert (step);

    return velocity != velocityBefore || subHits != subHitsBefore;
}

void rebuildAddedSteps (const PatternRowMap& rows, const PatternRowMap& referenceRows, PatternStepSets& addedSteps)
{
    // Rows with no added steps get no entry at all.
    addedSteps.clear();

    for (const auto& [row, stepRow] : rows)
    {
        // The loop is capped at the array size, so a larger stepCount cannot index past
        // velocities.
        const int count = std::min (stepRow.stepCount, Pimbra::StepRow::maxSteps);

        for (int step = 0; step < count; ++step)
            if (stepRow.velocities[step] > 0 && ! isReferenceHit (referenceRows, row, step))
                addedSteps[row].insert (step);
    }
}

int stepAtBeat (int stepCount, double beats)
{
    const double loopLength = stepCount / 4.0;

    double position = std::fmod (beats, loopLength);

    // Catches NaN or infinite beats, and also a stepCount of 0, where fmod by zero yields NaN.
    if (! std::isfinite (position))
        return 0;

    if (position < 0.0)
        position += loopLength;

    const double step = std::trunc (position * 4.0);
    // The clamp keeps a position that rounds up to exactly stepCount on the last step.
    return (int) std::clamp (step, 0.0, (double) (stepCount - 1));
}

} // namespace StepEditing
