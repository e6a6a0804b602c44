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
    bool add (const HeldNote& note) noexcept;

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

    static int slotOf (int channel, int note) noexcept;
    HeldNote noteAt (std::int16_t slot) const noexcept;
    void unlink (std::int16_t slot) noexcept;
    void resetSlot (std::int16_t slot) noexcept;

    std::array<Slot, numChannels * numNotes + 1> slots;
    size_t count = 0;
    size_t uncheckedCount = 0;
};
