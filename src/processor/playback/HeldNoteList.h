#pragma once

#include "processor/playback/NoteEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** The notes switched on and not yet off, in the order they were switched on. At most one note per channel
    and note: striking a held note again moves it to the newest place. Notes are told apart as they are sent
    (channel limited to 1..16, note to its low seven bits). A fixed table with the order threaded through it,
    so that finding, adding and removing a note never searches or moves the others. The order is a ring through
    one extra slot, and a slot not held links to itself, so that no step of it needs to look for an end. Allocates nothing; one
    thread at a time (the audio thread while playing).
*/
class HeldNoteList
{
public:
    HeldNoteList() noexcept;

    bool empty() const noexcept { return count == 0; }
    size_t size() const noexcept { return count; }

    /** Adds the note as the newest; the same channel and note held before is dropped from its place first.
        Returns true when it was held before. */
    inline bool add (const HeldNote& note) noexcept;

    /** Forgets every note. */
    void clear() noexcept;

    /** Calls visit (HeldNote) for every note, oldest first. */
    template <typename Visit>
    void forEachOldestFirst (Visit&& visit) const
    {
        for (auto slot = slots[(size_t) ends].newer; slot != ends; slot = slots[(size_t) slot].newer)
            visit (noteAt (slot));
    }

    /** Walks the notes newest first until every unchecked one has been seen: calls stillSounds (HeldNote)
        for each unchecked note; a note it refuses is removed and handed to release (HeldNote), the others
        are marked as checked. A note stays checked until forgetChecks() or until it is added again by
        another row (whether a note sounds depends on its row, channel and note only). */
    template <typename StillSounds, typename Release>
    void releaseUnchecked (StillSounds&& stillSounds, Release&& release)
    {
        for (auto slot = slots[(size_t) ends].older; slot != ends && uncheckedCount > 0;)
        {
            auto& entry = slots[(size_t) slot];
            const auto older = entry.older;

            if (! entry.checked)
            {
                const auto note = noteAt (slot);

                if (stillSounds (note))
                {
                    entry.checked = true;
                    --uncheckedCount;
                }
                else
                {
                    unlink (slot);
                    release (note);
                }
            }

            slot = older;
        }
    }

    /** Marks every note as unchecked (the routing, mutes or octave they were checked against changed). */
    void forgetChecks() noexcept;

private:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;
    static constexpr std::int16_t ends = numChannels * numNotes; // the ring's extra slot: newer is the oldest note

    struct Slot
    {
        std::int16_t older;
        std::int16_t newer;
        int instrument;
        bool checked; // kept by the last walk, or struck again by the same row since
    };

    static int slotOf (int channel, int note) noexcept
    {
        const auto limitedChannel = channel < 1 ? 1 : (channel > numChannels ? numChannels : channel);
        return (limitedChannel - 1) * numNotes + (note & (numNotes - 1));
    }

    HeldNote noteAt (std::int16_t slot) const noexcept;
    void unlink (std::int16_t slot) noexcept;
    void resetSlot (std::int16_t slot) noexcept;

    std::array<Slot, numChannels * numNotes + 1> slots;
    size_t count = 0;
    size_t uncheckedCount = 0;
};

//==============================================================================
bool HeldNoteList::add (const HeldNote& note) noexcept
{
    // Inline, as the player adds a note for every event of a block. Everything is read before anything is
    // written, so that no read waits for a write that might have changed it.
    const auto slot = (std::int16_t) slotOf (note.channel, note.note);
    auto& entry = slots[(size_t) slot];
    const auto older = entry.older;
    const auto newer = entry.newer;
    const auto wasChecked = entry.checked;
    const auto newest = slots[(size_t) ends].older;
    const auto wasHeld = newer != slot;

    // Struck again by the same row, it sounds under the last check exactly as before (only a held note is
    // ever checked).
    const auto staysChecked = wasChecked && entry.instrument == note.instrument;

    // Out of its place (nothing changes for a slot not held, which links to itself), then in as the newest:
    // after the newest itself, the note before it.
    const auto newestAfter = newest == slot ? older : newest;
    slots[(size_t) older].newer = newer;
    slots[(size_t) newer].older = older;
    slots[(size_t) newestAfter].newer = slot;
    slots[(size_t) ends].older = slot;
    entry = { newestAfter, ends, note.instrument, staysChecked };

    uncheckedCount += (size_t) ! staysChecked;
    uncheckedCount -= (size_t) (wasHeld && ! wasChecked);
    count += (size_t) ! wasHeld;
    return wasHeld;
}
