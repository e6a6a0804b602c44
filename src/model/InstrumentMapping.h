#pragma once

#include "model/NoteOption.h"

#include <vector>

/** How one instrument row of an output profile reaches the target instrument: the notes it offers and
    the MIDI channel it plays on. A plain value.

    Profiles read from files keep whatever the file held: notes outside 0..127 and a default index outside
    the option list survive reading (and are written back unchanged). Code that plays, exports or indexes
    goes through the checked accessors below, never through the raw fields.
*/
struct InstrumentMapping
{
    /** Most note options one row of an output profile may hold. A note-layer mask keeps one flag per option,
        the audio thread's note list holds this many notes, and the host state sets room aside for six rows of
        this many flags, so a row with more could not be played whole nor saved with a song and restored whole.
        Profile files with a longer row are refused, and no profile with one is written.
    */
    static constexpr int maxNoteOptions = 128;

    /** The row's note options, in menu order. */
    std::vector<NoteOption> notes;

    /** Position of the default option; 0 in a new mapping. May lie outside notes (see findDefaultOption). */
    int defaultIndex = 0;

    /** MIDI channel, 1..16 expected; 1 in a new mapping. */
    int channel = 1;

    /** The option at that position, or nullptr when the position is outside the list. */
    const NoteOption* findOption (int index) const noexcept
    {
        return index >= 0 && index < (int) notes.size() ? &notes[(size_t) index] : nullptr;
    }

    /** The option at defaultIndex, or nullptr when defaultIndex is outside the list. */
    const NoteOption* findDefaultOption() const noexcept { return findOption (defaultIndex); }

    /** The MIDI note of the option at that position, or -1 when the position is outside the list or the
        note is not a MIDI note (0..127). Never returns a value that is unsafe to send.
    */
    int getPlayableNote (int index) const noexcept
    {
        const auto* option = findOption (index);
        return option != nullptr && option->hasMidiNote() ? option->note : -1;
    }

    /** The channel when it lies in 1..16, else 1 (the channel a row without a usable setting plays on). */
    int getPlayableChannel() const noexcept { return channel >= 1 && channel <= 16 ? channel : 1; }

    bool operator== (const InstrumentMapping& other) const
    {
        return notes == other.notes && defaultIndex == other.defaultIndex && channel == other.channel;
    }

    bool operator!= (const InstrumentMapping& other) const { return ! operator== (other); }
};
