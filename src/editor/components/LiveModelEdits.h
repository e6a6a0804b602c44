#pragma once

class PimbraAudioProcessor;

/** The changes the editor's grid and row headers make to the live model, in one place.

    Each takes the processor's `modelLock` for the change, so that a host saving its state from another
    thread never sees half an edit, and asks the audio callback to reload the playing pattern. Message
    thread only; none of them may be called while the caller holds the live engine's spin lock.
*/
namespace LiveModelEdits
{
/** Sets the step's velocity in the live pattern (0 or less clears it and its sub-hits). */
void setStep (PimbraAudioProcessor& processor, int row, int step, int velocity);

/** Copies the reference step back; true when the step changed. */
bool revertStep (PimbraAudioProcessor& processor, int row, int step);

/** Adds (delta > 0) or removes sub-hits of the step, keeping 0..9. */
void changeRatchet (PimbraAudioProcessor& processor, int row, int step, int delta);

/** Sets the row's MIDI channel (1..16) in the active output profile; false when refused. */
bool setInstrumentChannel (PimbraAudioProcessor& processor, int row, int channel);

/** Makes the row sound exactly the note options with this note. */
void setNoteLayerNote (PimbraAudioProcessor& processor, int row, int note);
} // namespace LiveModelEdits
