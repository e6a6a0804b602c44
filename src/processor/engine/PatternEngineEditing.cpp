/*
 * Edits a step grid held in rows against a reference copy in referenceRows, keeping addedSteps as
 * the set of hits the reference lacks. The file also serves note layers, per-row MIDI channels and
 * the octave offset. Each public method takes engineLock and calls an Unlocked variant, which
 * confirms the lock through checkHeld. Most public setters call markPlaybackChanged only after the
 * lock is released. rebuildAddedSteps recomputes addedSteps from scratch, while the step editors
 * patch it one step at a time.
 */
#include "processor/engine/PatternEngine.h"

#include <algorithm>
#include <cmath>

// Step editing, note layers, channels and the octave offset.

namespace
{
// Rows 0 to 5 are the instrument rows; step, ratchet and channel loops use this bound.
constexpr int numInstrumentRows = 6;
constexpr int defaultHitVelocity = 110;
// Cap on sub-hits per step, so changeRatchet never grows a list past nine entries.
constexpr int maxRatchetHits = 9;

bool isInstrumentRow (int row) { return row >= 0 && row < numInstrumentRows; }

/** A sub-hit list of fewer than two entries is a plain hit, so all such lists count as equal. */
bool subHitsDiffer (const std::vector<int>& a, const std::vector<int>& b)
{
    // For example {} and {100} are equal, but {} and {100, 90} differ.
    const bool aPlain = a.size() < 2;
    const bool bPlain = b.size() < 2;

    if (aPlain || bPlain)
        return aPlain != bPlain;

    return a != b;
}

// A step at or past the row's stepCount reads as silent, so a shorter row compares as empty beyond
// its length.
int velocityAt (const Pimbra::StepRow& row, int step) { return step < row.stepCount ? row.velocities[step] : 0; }

void eraseStep (PatternEngine::StepSetMap& steps, int row, int step)
{
    // A missing row or step is a no-op and creates no map entry.
    const auto found = steps.find (row);

    if (found != steps.end())
        found->second.erase (step);
}
} // namespace

//==============================================================================
Pimbra::StepRow& PatternEngine::getOrCreateRowUnlocked (const ScopedLock& lock, int row)
{
    checkHeld (lock);

    // try_emplace default-constructs the row when absent, so any edit of a valid row brings it
    // into existence.
    return rows.try_emplace (row).first->second;
}

bool PatternEngine::isReferenceHitUnlocked (const ScopedLock& lock, int row, int step) const
{
    checkHeld (lock);

    const auto reference = referenceRows.find (row);

    // Only a reference row that exists, with the step inside both its length and the first 32
    // steps and a positive velocity, counts as a reference hit.
    return reference != referenceRows.end() && step >= 0 && step < std::min (reference->second.stepCount, 32)
           && reference->second.velocities[step] > 0;
}

Pimbra::StepRow PatternEngine::getStepRow (int row) const
{
    const ScopedLock lock (engineLock);
    const auto found = rows.find (row);
    // Returns a copy so the caller keeps nothing that points into locked state; an absent row
    // yields a default StepRow.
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

void PatternEngine::setStepUnlocked (const ScopedLock& lock, int row, int step, int velocity)
{
    checkHeld (lock);

    // A row outside BD..OH would be walked by the sequencer like a real one; it is never created.
    if (! isInstrumentRow (row))
        return;

    // The row is created before the step is range-checked, so an out-of-range step still leaves an
    // empty row entry.
    auto& stepRow = getOrCreateRowUnlocked (lock, row);

    if (! stepRow.containsStep (step))
        return;

    if (velocity > 0)
        stepRow.velocities[step] = velocity;
    else
        stepRow.clearStep (step);

    // A step is listed as added only while it holds a hit the reference lacks; clearing it or
    // matching the reference drops it.
    if (velocity > 0 && ! isReferenceHitUnlocked (lock, row, step))
        addedSteps[row].insert (step);
    else
        eraseStep (addedSteps, row, step);
}

void PatternEngine::setStep (int row, int step, int velocity)
{
    {
        const ScopedLock lock (engineLock);
        setStepUnlocked (lock, row, step, velocity);
    }

    markPlaybackChanged();
}

bool PatternEngine::revertStepUnlocked (const ScopedLock& lock, int row, int step)
{
    checkHeld (lock);

    // Bounds are checked against maxSteps here; the row's own length is checked after the row is
    // found or copied.
    if (! isInstrumentRow (row) || step < 0 || step >= Pimbra::StepRow::maxSteps)
        return false;

    // Missing rows compare as this silent row, so a step absent from both sides never differs.
    static const Pimbra::StepRow emptyRow;

    const auto current = rows.find (row);
    const auto reference = referenceRows.find (row);
    const auto& currentRow = current != rows.end() ? current->second : emptyRow;
    const auto& referenceRow = reference != referenceRows.end() ? reference->second : emptyRow;

    const int currentVelocity = velocityAt (currentRow, step);
    const int referenceVelocity = velocityAt (referenceRow, step);

    // Sub-hits matter only on a sounding step: velocity 100 with {100, 80} against reference 100
    // with no sub-hits differs.
    const bool differs =
        currentVelocity != referenceVelocity
        || (currentVelocity > 0 && subHitsDiffer (currentRow.ratchets[step], referenceRow.ratchets[step]));

    if (! differs)
        return false;

    // With no current row, the whole reference row is copied in, so every other step also takes
    // its reference value.
    if (current == rows.end())
        rows[row] = referenceRow;

    auto& target = rows[row];

    // A step beyond the target's length cannot be restored, and the method returns false.
    if (step >= target.stepCount)
        return false;

    if (reference != referenceRows.end() && step < reference->second.stepCount)
    {
        target.velocities[step] = reference->second.velocities[step];
        target.ratchets[step] = reference->second.ratchets[step];
    }
    else
    {
        target.clearStep (step);
    }

    // The restored step now matches the reference, so it is no longer an added hit.
    eraseStep (addedSteps, row, step);
    return true;
}

bool PatternEngine::revertStep (int row, int step)
{
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        changed = revertStepUnlocked (lock, row, step);
    }

    // Listeners are notified only when a step actually changed.
    if (changed)
        markPlaybackChanged();

    return changed;
}

void PatternEngine::changeRatchetUnlocked (const ScopedLock& lock, int row, int step, int delta)
{
    checkHeld (lock);

    if (! isInstrumentRow (row))
        return;

    auto& stepRow = getOrCreateRowUnlocked (lock, row);

    if (! stepRow.containsStep (step))
        return;

    auto& velocity = stepRow.velocities[step];
    auto& subHits = stepRow.ratchets[step];

    // A silent step counts as 0 hits and a plain hit as 1; otherwise the sub-hit list size is
    // used. Velocity 100 with {100, 80, 60} and delta -1 gives 2.
    const int hitCount = velocity <= 0 ? 0 : std::max (1, (int) subHits.size());
    const long long newCount = (long long) hitCount + delta; // no overflow for any delta

    // Going to zero or below silences the step entirely.
    if (newCount <= 0)
    {
        stepRow.clearStep (step);
        eraseStep (addedSteps, row, step);
        return;
    }

    // A silent step that gains hits starts at the default velocity.
    if (velocity <= 0)
        velocity = defaultHitVelocity;

    if (newCount == 1)
    {
        subHits.clear();
    }
    else
    {
        // Existing sub-hits keep their place and new slots take the current velocity. A plain hit
        // at 90 with delta +2 becomes {90, 90, 90}, and {100, 80, 60} with delta -1 becomes {100,
        // 80}; the step velocity then follows the first sub-hit.
        const auto count = (size_t) std::min<long long> (newCount, maxRatchetHits);
        std::vector<int> newHits (count, velocity);
        std::copy_n (subHits.begin(), std::min (count, subHits.size()), newHits.begin());

        subHits = std::move (newHits);
        velocity = subHits.front();
    }

    // The step is only inserted here, when the reference has no hit at it.
    if (! isReferenceHitUnlocked (lock, row, step))
        addedSteps[row].insert (step);
}

void PatternEngine::changeRatchet (int row, int step, int delta)
{
    {
        const ScopedLock lock (engineLock);
        changeRatchetUnlocked (lock, row, step, delta);
    }

    markPlaybackChanged();
}

void PatternEngine::rebuildAddedSteps (const ScopedLock& lock)
{
    checkHeld (lock);

    addedSteps.clear();

    for (const auto& [row, stepRow] : rows)
    {
        // Steps are capped at maxSteps so a stepCount larger than the arrays is never read past.
        const int count = std::min (stepRow.stepCount, Pimbra::StepRow::maxSteps);

        for (int step = 0; step < count; ++step)
            if (stepRow.velocities[step] > 0 && ! isReferenceHitUnlocked (lock, row, step))
                addedSteps[row].insert (step);
    }
}

int PatternEngine::getStepAtBeat (int row, double beats) const
{
    // getStepCount takes the lock on its own; this method holds no lock around its arithmetic.
    const int length = getStepCount (row);
    // Four steps per beat: a 16-step row loops every 4 beats.
    const double loopLength = length / 4.0;

    // With 16 steps, 5.3 beats gives position 1.3 and step 5. A zero-length row or an infinite
    // beat count makes fmod return NaN, which the next check turns into step 0.
    double position = std::fmod (beats, loopLength);

    if (! std::isfinite (position))
        return 0;

    // fmod keeps the sign of beats, so -0.25 becomes 3.75 and maps to step 15.
    if (position < 0.0)
        position += loopLength;

    const double step = std::trunc (position * 4.0);
    // The clamp keeps floating-point results at the loop edge inside 0 to length-1.
    return (int) std::clamp (step, 0.0, (double) (length - 1));
}

//==============================================================================
bool PatternEngine::isNoteLayerEnabled (int row, int optionIndex) const
{
    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    // A row without a mask, or an index past the mask, reads as disabled.
    return mask != noteLayerMasks.end() && optionIndex >= 0 && (size_t) optionIndex < mask->second.size()
           && mask->second[(size_t) optionIndex];
}

void PatternEngine::getNoteLayerNotesUnlocked (const ScopedLock& lock, int row, NoteLayerNoteList& out) const
{
    checkHeld (lock);

    // Cleared first so a row without a mask yields an empty list.
    out.clear();

    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return;

    const auto& options = profileStore.getNoteOptions (row);
    // Only indices present in both the profile's options and the mask are read.
    const auto usable = std::min (options.size(), mask->second.size());

    // A note outside the MIDI range is passed on as it is: the player limits it after the octave offset.
    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            out.add (options[i].note);
}

void PatternEngine::getNoteLayerNotes (int row, NoteLayerNoteList& out) const
{
    const ScopedLock lock (engineLock);
    getNoteLayerNotesUnlocked (lock, row, out);
}

std::vector<int> PatternEngine::getNoteLayerNotes (int row) const
{
    // Built here rather than through the fixed list, which would cut a row with more enabled options
    // than its capacity.
    std::vector<int> notes;

    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return notes;

    const auto& options = profileStore.getNoteOptions (row);
    const auto usable = std::min (options.size(), mask->second.size());

    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            notes.push_back (options[i].note);

    return notes;
}

void PatternEngine::setNoteLayerNote (int row, int note)
{
    {
        const ScopedLock lock (engineLock);
        setNoteLayerMaskFromNotes (lock, noteLayerMasks, row, { note });
    }

    markPlaybackChanged();
}

int PatternEngine::getInstrumentChannelUnlocked (const ScopedLock& lock, int row) const
{
    checkHeld (lock);

    const auto& profile = profileStore.getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    // Rows missing from the active profile fall back to channel 1.
    if (mapping == profile.instruments.end())
        return 1;

    const int channel = mapping->second.channel;
    // A stored channel outside MIDI's 1 to 16 also falls back to 1.
    return (channel >= 1 && channel <= 16) ? channel : 1;
}

int PatternEngine::getInstrumentChannel (int row) const
{
    const ScopedLock lock (engineLock);
    return getInstrumentChannelUnlocked (lock, row);
}

InstrumentChannelArray PatternEngine::getChannelArray() const
{
    InstrumentChannelArray channels {};

    const ScopedLock lock (engineLock);

    // All six channels are read under one lock, giving a consistent snapshot.
    for (int row = 0; row < numInstrumentRows; ++row)
        channels[(size_t) row] = getInstrumentChannelUnlocked (lock, row);

    return channels;
}

void PatternEngine::setChannelUnlocked (const ScopedLock& lock, int row, int channel)
{
    checkHeld (lock);

    // Out-of-range channels are ignored without error; the row number is passed on unchecked.
    if (channel >= 1 && channel <= 16)
        profileStore.setInstrumentChannel (row, channel);
}

void PatternEngine::setChannelArray (const InstrumentChannelArray& channels)
{
    {
        const ScopedLock lock (engineLock);

        for (int row = 0; row < numInstrumentRows; ++row)
            setChannelUnlocked (lock, row, channels[(size_t) row]);
    }

    // Notification is sent even when every channel was rejected.
    markPlaybackChanged();
}

std::map<int, int> PatternEngine::getChannelMap() const
{
    // The map is built from the array, so it always holds all six rows with their fallback values.
    const auto channels = getChannelArray();
    std::map<int, int> map;

    for (int row = 0; row < numInstrumentRows; ++row)
        map[row] = channels[(size_t) row];

    return map;
}

void PatternEngine::setChannelMap (const std::map<int, int>& channels)
{
    {
        const ScopedLock lock (engineLock);

        // Entries for any row number are forwarded, including rows outside 0 to 5.
        for (const auto& [row, channel] : channels)
            setChannelUnlocked (lock, row, channel);
    }

    markPlaybackChanged();
}

NoteLayerMasks PatternEngine::getNoteLayerMasks() const
{
    const ScopedLock lock (engineLock);
    return noteLayerMasks;
}

void PatternEngine::setNoteLayerMasks (const NoteLayerMasks& masks)
{
    // Copied before the lock is taken and the old masks freed after it is released.
    NoteLayerMasks current = masks;
    // The live and reference masks both take the input, so setting masks also resets what later
    // edits are compared against.
    NoteLayerMasks reference = masks;

    {
        const ScopedLock lock (engineLock);
        std::swap (noteLayerMasks, current);
        std::swap (referenceNoteLayerMasks, reference);
    }

    markPlaybackChanged();
}

void PatternEngine::setOctaveOffset (int offset)
{
    // Clamped to -4..4 and stored atomically without engineLock; no playback-change notice is
    // sent.
    octaveOffset.store (std::clamp (offset, -4, 4), std::memory_order_relaxed);
}
