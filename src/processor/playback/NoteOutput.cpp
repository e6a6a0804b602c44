#include "processor/playback/NoteOutput.h"

#include <algorithm>

namespace NoteOutput
{
namespace
{
    bool rowStillSounds (const HeldNote& held,
                         const BlockRouting& routing,
                         const std::array<bool, 6>& muted,
                         int octaveOffset)
    {
        if (held.instrument < 0 || held.instrument >= (int) routing.size())
            return false;

        const auto& row = routing[(size_t) held.instrument];

        if (muted[(size_t) held.instrument] || ! row.present || row.channel != held.channel)
            return false;

        for (const auto note : row.notes)
            if (playedNote (note, octaveOffset) == held.note)
                return true;

        return false;
    }

    /** Insertion sort: quickest for the short, nearly ordered runs a block is made of. */
    void insertionSort (NoteEvent* first, NoteEvent* last) noexcept
    {
        for (auto* next = first; next != last; ++next)
        {
            if (next == first || ! noteEventLess (*next, *(next - 1)))
                continue;

            const auto event = *next;
            auto* hole = next;

            do
            {
                *hole = *(hole - 1);
                --hole;
            } while (hole != first && noteEventLess (event, *(hole - 1)));

            *hole = event;
        }
    }

    /** Merges two ordered runs into out; of equal events, those of the first run go first. */
    void mergeRuns (const NoteEvent* a,
                    const NoteEvent* aEnd,
                    const NoteEvent* b,
                    const NoteEvent* bEnd,
                    NoteEvent* out) noexcept
    {
        while (a != aEnd && b != bEnd)
            *out++ = noteEventLess (*b, *a) ? *b++ : *a++;

        out = std::copy (a, aEnd, out);
        std::copy (b, bEnd, out);
    }

    /** Orders the events with noteEventLess; equal events keep the order they were given in, so that merging
        them keeps the same one whatever the block's length. Runs of 16 are sorted in place, then merged in
        pairs through the scratch list (which is grown to the events' count: callers on the audio thread
        reserve it). */
    void sortKeepingOrderOfEquals (std::vector<NoteEvent>& events, std::vector<NoteEvent>& scratch)
    {
        constexpr size_t runLength = 16;
        const auto count = events.size();

        for (size_t start = 0; start < count; start += runLength)
            insertionSort (events.data() + start, events.data() + std::min (count, start + runLength));

        if (count <= runLength)
            return;

        scratch.resize (count);
        auto* from = events.data();
        auto* to = scratch.data();

        for (auto width = runLength; width < count; width *= 2)
        {
            for (size_t start = 0; start < count; start += 2 * width)
            {
                const auto middle = std::min (count, start + width);
                const auto end = std::min (count, start + 2 * width);
                mergeRuns (from + start, from + middle, from + middle, from + end, to + start);
            }

            std::swap (from, to);
        }

        if (from != events.data())
            std::copy (from, from + count, events.data());
    }
} // namespace

void sendNoteOffs (HeldNoteList& heldNotes, MidiBlockWriter& midi)
{
    heldNotes.forEachOldestFirst ([&midi] (const HeldNote& held) { midi.addNote (held.channel, held.note, 0, 0); });
    heldNotes.clear();
}

void releaseStaleNotes (HeldNoteList& heldNotes,
                        const BlockRouting& routing,
                        const SoundCheck& check,
                        SoundCheck& lastCheck,
                        MidiBlockWriter& midi,
                        int samplePosition)
{
    // A note kept under one check sounds under it for as long as it is held unchanged (a compiled routing
    // never changes): only the notes added since need looking at.
    if (check.routingSerial == 0 || ! (check == lastCheck))
        heldNotes.forgetChecks();

    lastCheck = check;

    heldNotes.releaseUnchecked (
        [&] (const HeldNote& held) { return rowStillSounds (held, routing, check.muted, check.octaveOffset); },
        [&] (const HeldNote& held) { midi.addNote (held.channel, held.note, 0, samplePosition); });
}

void sortAndMerge (std::vector<NoteEvent>& events, std::vector<NoteEvent>& scratch)
{
    sortKeepingOrderOfEquals (events, scratch);

    size_t kept = 0;

    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& event = events[i];

        if (kept > 0)
        {
            auto& last = events[kept - 1];

            if (last.sampleOffset == event.sampleOffset && last.channel == event.channel && last.note == event.note)
            {
                if (event.velocity > last.velocity)
                {
                    last.velocity = event.velocity;
                    last.instrument = event.instrument;
                }
                continue;
            }
        }

        events[kept++] = event;
    }

    events.resize (kept);
}

void writeNoteOns (const NoteEvent* first, const NoteEvent* last, HeldNoteList& heldNotes, MidiBlockWriter& midi)
{
    for (; first != last; ++first)
    {
        const auto& event = *first;

        if (heldNotes.add ({ event.instrument, event.note, event.channel }))
            midi.addNote (event.channel, event.note, 0, event.sampleOffset);

        // Velocity 0 never reaches here (hits are 1..127); a note-on is always sent as one.
        midi.addNote (event.channel, event.note, juce::jlimit (1, 127, event.velocity), event.sampleOffset);
    }
}

} // namespace NoteOutput
