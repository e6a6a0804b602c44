#pragma once

#include "processor/playback/NoteLayerMasks.h"

#include <map>
#include <optional>

/** A change of the live output routing; members left empty stay as they are. Applied in member order. */
struct RoutingChange
{
    std::optional<NoteLayerMasks> noteLayerMasks; // the current and the reference masks
    std::map<int, int> noteLayerNotes; // row 0..5 -> the one note that sounds on it
    std::map<int, int> channels; // row 0..5 -> MIDI channel 1..16 (others are ignored)
    std::optional<int> octaveOffset; // limited to -4..4

    static RoutingChange withNoteLayerMasks (const NoteLayerMasks& masks)
    {
        RoutingChange change;
        change.noteLayerMasks = masks;
        return change;
    }

    static RoutingChange withNoteLayerNote (int row, int note)
    {
        RoutingChange change;
        change.noteLayerNotes[row] = note;
        return change;
    }

    static RoutingChange withChannels (const std::map<int, int>& channels)
    {
        RoutingChange change;
        change.channels = channels;
        return change;
    }

    static RoutingChange withOctaveOffset (int offset)
    {
        RoutingChange change;
        change.octaveOffset = offset;
        return change;
    }
};
