#pragma once

#include "model/InstrumentMapping.h"

#include <array>
#include <map>
#include <vector>

/** Per instrument row (0-5) one flag per note option of the selected output profile's mapping of the
    row, in option order; a set flag makes that option's note sound on every hit of the row. A mask may
    be shorter or longer than the option list after a profile change: readers use only the indices that
    both have.
*/
using NoteLayerMasks = std::map<int, std::vector<bool>>;

/** The current and the reference masks of one output profile, kept for the rollback of a profile switch. */
struct SavedNoteLayers
{
    NoteLayerMasks current;
    NoteLayerMasks reference;
};

/** A fixed-capacity list of MIDI notes, so that the audio thread can ask for a row's enabled notes
    without touching the heap. It holds every note option a profile row may have.
*/
struct NoteLayerNoteList
{
    static constexpr int capacity = InstrumentMapping::maxNoteOptions;

    // The count first: a row's routing and its first notes then share a cache line.
    int count = 0;
    std::array<int, capacity> notes {};

    void clear() noexcept { count = 0; }

    bool add (int note) noexcept
    {
        if (count >= capacity)
            return false;

        notes[(size_t) count++] = note;
        return true;
    }

    const int* begin() const noexcept { return notes.data(); }
    const int* end() const noexcept { return notes.data() + count; }
};

/** MIDI channel (1-16) per instrument row 0-5, a heap-free form of the engine's channel map. */
using InstrumentChannelArray = std::array<int, 6>;
