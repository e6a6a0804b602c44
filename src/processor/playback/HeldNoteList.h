#pragma once

#include "processor/playback/NoteEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

/** The notes switched on and not yet off, in the order they were switched on. At most one note per channel
    and note: striking a held note again moves it to the newest place. Notes are told apart as they are sent
    (channel limited to 1..16, note to its low seven bits).

    A fixed table keeps, per note, when it was last switched on (a stamp that only grows), and a packed list
    names the notes held. Adding a note, which the player does for every note it sends, only writes the note's
    own entry: nothing is searched, moved or relinked. The order is worked out from the stamps when the notes
    are walked, which happens only when notes are released. Allocates nothing; one thread at a time (the
    audio thread while playing).
*/
class HeldNoteList
{
public:
    /** An empty list. Its first note gets the stamp after lastStampGiven: a test can start near the end of
        the stamps to see them run out. */
    explicit HeldNoteList (std::uint32_t lastStampGiven = 0) noexcept;

    bool empty() const noexcept { return count == 0; }
    size_t size() const noexcept { return count; }

    /** Adds the note as the newest; the same channel and note held before is dropped from its place first.
        Returns true when it was held before. */
    inline bool add (const HeldNote& note) noexcept;

    /** Adds the notes of the events from first up to last (at most 64) in turn, as add does. Bit i of the
        result is set when the i-th was held before. */
    inline std::uint64_t addEach (const NoteEvent* first, const NoteEvent* last) noexcept;

    /** Forgets every note. */
    void clear() noexcept;

    /** Calls visit (HeldNote) for every note, oldest first. */
    template <typename Visit>
    void forEachOldestFirst (Visit&& visit) const
    {
        const auto numOrdered = orderHeld (false);

        for (size_t i = 0; i < numOrdered; ++i)
            visit (noteAt (order[i].slot));
    }

    /** Walks the notes newest first until every unchecked one has been seen: calls stillSounds (HeldNote)
        for each unchecked note; a note it refuses is removed and handed to release (HeldNote), the others
        are marked as checked. A note stays checked until forgetChecks() or until it is added again by
        another row (whether a note sounds depends on its row, channel and note only). */
    template <typename StillSounds, typename Release>
    void releaseUnchecked (StillSounds&& stillSounds, Release&& release)
    {
        if (uncheckedCount == 0)
            return;

        const auto numOrdered = orderHeld (true);

        for (size_t i = numOrdered; i-- > 0;)
        {
            const auto slot = order[i].slot;
            const auto note = noteAt (slot);

            if (stillSounds (note))
            {
                slots[(size_t) slot].checked = true;
                --uncheckedCount;
            }
            else
            {
                remove (slot);
                release (note);
            }
        }
    }

    /** Marks every note as unchecked (the routing, mutes or octave they were checked against changed). */
    void forgetChecks() noexcept;

private:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;
    static constexpr int numSlots = numChannels * numNotes;

    struct Slot
    {
        std::uint32_t stamp; // when it was last switched on; 0 while not held
        int instrument;
        std::int16_t place; // its place in `held`
        bool checked; // kept by the last walk, or struck again by the same row since; false while not held
    };

    /** A held note and its stamp, for ordering. */
    struct Ordered
    {
        std::uint32_t stamp;
        std::int16_t slot;
    };

    /** The list's counters, kept in locals while notes are added one after another: kept in the object, each
        note's update would wait for the one before it to be stored and read back. */
    struct Counters
    {
        std::uint32_t lastStamp;
        size_t count;
        size_t uncheckedCount;
    };

    Counters takeCounters() const noexcept { return { lastStamp, count, uncheckedCount }; }
    void putCounters (const Counters& counters) noexcept
    {
        lastStamp = counters.lastStamp;
        count = counters.count;
        uncheckedCount = counters.uncheckedCount;
    }

    /** add, on counters taken from the list. */
    [[gnu::always_inline]] inline bool addNote (Counters& counters, const HeldNote& note) noexcept;

    static int slotOf (int channel, int note) noexcept
    {
        const auto limitedChannel = channel < 1 ? 1 : (channel > numChannels ? numChannels : channel);
        return (limitedChannel - 1) * numNotes + (note & (numNotes - 1));
    }

    HeldNote noteAt (std::int16_t slot) const noexcept;
    void remove (std::int16_t slot) noexcept;

    /** Fills `order` with the held notes (only the unchecked ones when asked), oldest first; returns how many. */
    size_t orderHeld (bool uncheckedOnly) const noexcept;

    /** Gives the held notes the stamps 1 up, in their order, when the stamps run out. */
    void renumberStamps() noexcept;

    std::array<Slot, numSlots> slots;
    std::array<std::int16_t, numSlots> held; // the slots of the held notes, in no particular order
    mutable std::array<Ordered, numSlots> order; // room for orderHeld
    size_t count = 0;
    size_t uncheckedCount = 0;
    std::uint32_t lastStamp = 0;
};

//==============================================================================
bool HeldNoteList::add (const HeldNote& note) noexcept
{
    auto counters = takeCounters();
    const auto wasHeld = addNote (counters, note);
    putCounters (counters);
    return wasHeld;
}

std::uint64_t HeldNoteList::addEach (const NoteEvent* first, const NoteEvent* last) noexcept
{
    // Inline, as the player adds a note for every note it sends.
    auto counters = takeCounters();
    std::uint64_t wasHeld = 0, bit = 1;

    for (const auto* event = first; event != last; ++event, bit <<= 1)
        wasHeld |= bit & (0 - (std::uint64_t) addNote (counters, { event->instrument, event->note, event->channel }));

    putCounters (counters);
    return wasHeld;
}

bool HeldNoteList::addNote (Counters& counters, const HeldNote& note) noexcept
{
    const auto slot = (std::int16_t) slotOf (note.channel, note.note);
    auto& entry = slots[(size_t) slot];
    const auto wasHeld = entry.stamp != 0;
    const auto wasChecked = entry.checked;

    // Struck again by the same row, it sounds under the last check exactly as before (only a held note is
    // ever checked).
    const auto staysChecked = wasChecked && entry.instrument == note.instrument;

    if (! wasHeld)
    {
        entry.place = (std::int16_t) counters.count;
        held[counters.count++] = slot;
    }

    if (counters.lastStamp == std::numeric_limits<std::uint32_t>::max())
    {
        putCounters (counters);
        renumberStamps();
        counters = takeCounters();
    }

    entry.stamp = ++counters.lastStamp;
    entry.instrument = note.instrument;
    entry.checked = staysChecked;

    counters.uncheckedCount += (size_t) ! staysChecked;
    counters.uncheckedCount -= (size_t) (wasHeld && ! wasChecked);
    return wasHeld;
}
