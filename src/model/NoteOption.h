#pragma once

#include <string>

/** One selectable note of an instrument row: an entry of an output profile's mapping and of the
    built-in General MIDI choices. Plain value. */
struct NoteOption
{
    int note = 0; // MIDI note; readers apply no range test
    std::string label; // UTF-8, shown to the user
    bool isDefault = false; // the option a new note-layer mask switches on

    /** True when the note is a MIDI note number (0..127) and may be sent as it is. */
    bool hasMidiNote() const noexcept { return note >= 0 && note <= 127; }

    bool operator== (const NoteOption& other) const
    {
        return note == other.note && label == other.label && isDefault == other.isDefault;
    }
    bool operator!= (const NoteOption& other) const { return ! operator== (other); }
};
