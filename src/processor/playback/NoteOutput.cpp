#include "processor/playback/NoteOutput.h"

#include <algorithm>
#include <functional>

namespace NoteOutput
{
namespace
{
    /** Lists up to this long are sorted by insertion as one run, quicker than making keys for them; longer
        lists are sorted in runs of this length, then merged. */
    constexpr size_t shortListLength = 16;

    /** Lists this long and longer are first tried as runs (see sortAndMergeByRuns). */
    constexpr size_t minListByRuns = 5;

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

    /** noteEventLess as a function object, which the sorts below take inline. */
    constexpr auto inBlockOrder = [] (const NoteEvent& a, const NoteEvent& b) noexcept { return noteEventLess (a, b); };

    /** Insertion sort, keeping equal items in the order given: quickest for the short, nearly ordered runs a
        block is made of. */
    template <typename Item, typename Less>
    void insertionSort (Item* first, Item* last, Less less) noexcept
    {
        for (auto* next = first; next != last; ++next)
        {
            if (next == first || ! less (*next, *(next - 1)))
                continue;

            const auto item = *next;
            auto* hole = next;

            do
            {
                *hole = *(hole - 1);
                --hole;
            } while (hole != first && less (item, *(hole - 1)));

            *hole = item;
        }
    }

    /** Merges two ordered runs into out; of equal items, those of the first run go first. */
    template <typename Item, typename Less>
    void mergeRuns (const Item* a, const Item* aEnd, const Item* b, const Item* bEnd, Item* out, Less less) noexcept
    {
        while (a != aEnd && b != bEnd)
            *out++ = less (*b, *a) ? *b++ : *a++;

        out = std::copy (a, aEnd, out);
        std::copy (b, bEnd, out);
    }

    /** Orders count items, keeping equal ones in the order given (so that merging equal events keeps the
        same one whatever the block's length): runs of shortListLength are sorted in place, then merged in
        pairs through spare, which has room for count. No list, however it comes, takes more than n log n
        steps. */
    template <typename Item, typename Less>
    void sortInRuns (Item* items, size_t count, Item* spare, Less less) noexcept
    {
        for (size_t start = 0; start < count; start += shortListLength)
            insertionSort (items + start, items + std::min (count, start + shortListLength), less);

        if (count <= shortListLength)
            return;

        auto* from = items;
        auto* to = spare;

        for (auto width = shortListLength; width < count; width *= 2)
        {
            for (size_t start = 0; start < count; start += 2 * width)
            {
                const auto middle = std::min (count, start + width);
                const auto end = std::min (count, start + 2 * width);
                mergeRuns (from + start, from + middle, from + middle, from + end, to + start, less);
            }

            std::swap (from, to);
        }

        if (from != items)
            std::copy (from, from + count, items);
    }

    /** Folds each group of equal events of the ordered range [first, last) into its first, which takes the
        highest velocity and the row that gave it (the first given of equally loud ones, as the order keeps
        equals in the order they were given). Returns the end of the events kept. */
    NoteEvent* foldEqualNeighbours (NoteEvent* first, NoteEvent* last) noexcept
    {
        auto* kept = first;

        for (auto* event = first; event != last; ++event)
        {
            if (kept != first)
            {
                auto& previous = *(kept - 1);

                if (! noteEventLess (previous, *event))
                {
                    if (event->velocity > previous.velocity)
                    {
                        previous.velocity = event->velocity;
                        previous.instrument = event->instrument;
                    }
                    continue;
                }
            }

            *kept++ = *event;
        }

        return kept;
    }

    void mergeEqualNeighbours (std::vector<NoteEvent>& events)
    {
        events.resize ((size_t) (foldEqualNeighbours (events.data(), events.data() + events.size()) - events.data()));
    }

    /** sortAndMerge for a list given as runs: events of one sample and channel with rising notes, one after
        another, as a hit's notes are given (a routing holds them in pitch order). Only the runs are ordered:
        each is placed by its rank, the number of runs before it, which no branch depends on. A comparison
        sort of the notes mispredicts at almost every step, and a block's notes come several to a run.
        Runs of one sample and channel (rows that strike together) are merged by note. False, leaving the
        events as they were, when the list has more runs than this orders, runs too short for it to pay,
        or a channel outside 1..16. spare grows to the events' count when it has less room (see SortScratch). */
    bool sortAndMergeByRuns (std::vector<NoteEvent>& events, std::vector<NoteEvent>& spare)
    {
        constexpr size_t maxRuns = 64;
        constexpr int indexBits = 8;
        const auto count = events.size();

        // Runs' keys: sample (made unsigned in the same order), channel, then the run's place in the list, so
        // that runs of one sample and channel keep the order they were given in. The first event of a run
        // writes its run's entry; every other event writes the next, unused entry, which the next run takes.
        std::uint64_t runKeys[maxRuns + 1];
        std::uint32_t runStarts[maxRuns + 1];
        size_t numRuns = 0;
        auto channelsFit = true;

        for (size_t i = 0; i < count; ++i)
        {
            const auto& event = events[i];
            // Worked out without branches: where runs start follows no pattern a branch could learn.
            const auto& previous = events[i == 0 ? 0 : i - 1];
            const auto startsRun = (i == 0) | (event.sampleOffset != previous.sampleOffset)
                                   | (event.channel != previous.channel) | (event.note <= previous.note);
            const auto entry = std::min (numRuns, maxRuns);
            const auto sample = (std::uint32_t) event.sampleOffset ^ 0x80000000u;

            channelsFit &= (unsigned) (event.channel - 1) < 16u;
            runKeys[entry] =
                ((std::uint64_t) sample << 32) | ((std::uint64_t) (event.channel - 1) << indexBits) | entry;
            runStarts[entry] = (std::uint32_t) i;
            numRuns += startsRun ? 1 : 0;
        }

        if (! channelsFit || numRuns > maxRuns || 2 * numRuns > count)
            return false;

        runStarts[numRuns] = (std::uint32_t) count;

        std::uint8_t runsInOrder[maxRuns];

        for (size_t run = 0; run < numRuns; ++run)
        {
            size_t rank = 0;

            for (size_t other = 0; other < numRuns; ++other)
                rank += runKeys[other] < runKeys[run] ? 1 : 0;

            runsInOrder[rank] = (std::uint8_t) run;
        }

        if (spare.size() < count)
            spare.resize (count);

        auto* const out = spare.data();
        auto* end = out;

        for (size_t place = 0; place < numRuns;)
        {
            const auto run = runsInOrder[place];
            const auto group = runKeys[run] >> indexBits;
            auto groupEnd = place + 1;

            while (groupEnd < numRuns && (runKeys[runsInOrder[groupEnd]] >> indexBits) == group)
                ++groupEnd;

            if (groupEnd == place + 1)
            {
                // A run alone at its sample and channel: its notes are distinct and in order already.
                end = std::copy (events.data() + runStarts[run], events.data() + runStarts[run + 1], end);
            }
            else
            {
                auto* const groupStart = end;

                for (auto i = place; i < groupEnd; ++i)
                    end = std::copy (events.data() + runStarts[runsInOrder[i]],
                                     events.data() + runStarts[runsInOrder[i] + 1],
                                     end);

                insertionSort (groupStart, end, inBlockOrder);
                end = foldEqualNeighbours (groupStart, end);
            }

            place = groupEnd;
        }

        const auto kept = (size_t) (end - out);

        // The merged list changes places with the events instead of being copied back, when the spare list
        // has as much room (the events' list keeps the room it was given).
        if (spare.capacity() >= events.capacity())
        {
            spare.resize (kept);
            events.swap (spare);
            return true;
        }

        std::copy (out, end, events.data());
        events.resize (kept);
        return true;
    }

    /** The key order of an event: sample (counted from the list's earliest), channel, note, then the louder and the
        earlier given first. Every key is distinct, so the first key of each sample, channel and note is the
        event that survives the merge, and its index finds its row. */
    namespace SortKey
    {
        constexpr int indexBits = 14;
        constexpr int velocityShift = indexBits;
        constexpr int noteShift = velocityShift + 7;
        constexpr int channelShift = noteShift + 7;
        constexpr int offsetShift = 32;
        constexpr size_t maxEvents = (size_t) 1 << indexBits;
        constexpr std::uint64_t indexMask = maxEvents - 1;

        /** True when every field fits its place in the key: channel 1..16, note 0..127, velocity 1..127. */
        bool fits (const NoteEvent& event) noexcept
        {
            return (unsigned) (event.channel - 1) < 16u && (unsigned) event.note < 128u
                   && (unsigned) (event.velocity - 1) < 127u;
        }

        std::uint64_t of (const NoteEvent& event, int firstOffset, size_t index) noexcept
        {
            const auto offset = (std::uint32_t) event.sampleOffset - (std::uint32_t) firstOffset;
            return ((std::uint64_t) offset << offsetShift) | ((std::uint64_t) (event.channel - 1) << channelShift)
                   | ((std::uint64_t) event.note << noteShift)
                   | ((std::uint64_t) (127 - event.velocity) << velocityShift) | (std::uint64_t) index;
        }

        std::uint32_t offsetOf (std::uint64_t key) noexcept { return (std::uint32_t) (key >> offsetShift); }

        /** Sample, channel and note: what makes events equal. */
        std::uint64_t groupOf (std::uint64_t key) noexcept { return key >> noteShift; }

        NoteEvent eventOf (std::uint64_t key, int firstOffset, int instrument) noexcept
        {
            return { instrument,
                     (int) ((key >> noteShift) & 127),
                     127 - (int) ((key >> velocityShift) & 127),
                     (int) ((std::uint32_t) firstOffset + offsetOf (key)),
                     (int) ((key >> channelShift) & 15) + 1 };
        }
    } // namespace SortKey

    /** sortAndMerge through keys; false, leaving the events as they were, when some event does not fit a key.
        The keys are first dealt into a few buckets by sample, in the order given, so that the sort that
        follows only orders events close in time (mostly those of one step, given row after row). */
    bool sortAndMergeByKeys (std::vector<NoteEvent>& events, std::vector<std::uint64_t>& scratch)
    {
        const auto count = events.size();

        if (count > SortKey::maxEvents)
            return false;

        auto firstOffset = events[0].sampleOffset;
        auto lastOffset = firstOffset;
        auto allFit = true;

        for (const auto& event : events)
        {
            firstOffset = std::min (firstOffset, event.sampleOffset);
            lastOffset = std::max (lastOffset, event.sampleOffset);
            allFit &= SortKey::fits (event);
        }

        if (! allFit)
            return false;

        if (scratch.size() < 2 * count)
            scratch.resize (2 * count);

        auto* keys = scratch.data();
        auto* given = keys + count;

        constexpr int numBuckets = 32;
        const auto span = (std::uint32_t) lastOffset - (std::uint32_t) firstOffset;
        int bucketShift = 0;

        while ((span >> bucketShift) >= (std::uint32_t) numBuckets)
            ++bucketShift;

        std::array<std::uint32_t, numBuckets + 1> bucketStarts {};

        for (size_t i = 0; i < count; ++i)
        {
            given[i] = SortKey::of (events[i], firstOffset, i);
            ++bucketStarts[(SortKey::offsetOf (given[i]) >> bucketShift) + 1];
        }

        for (size_t bucket = 1; bucket < bucketStarts.size(); ++bucket)
            bucketStarts[bucket] += bucketStarts[bucket - 1];

        for (size_t i = 0; i < count; ++i)
            keys[bucketStarts[SortKey::offsetOf (given[i]) >> bucketShift]++] = given[i];

        // Each bucket now ends where the next one started.
        size_t bucketStart = 0;

        for (size_t bucket = 0; bucket < numBuckets; ++bucket)
        {
            sortInRuns (keys + bucketStart, bucketStarts[bucket] - bucketStart, given + bucketStart, std::less<>());
            bucketStart = bucketStarts[bucket];
        }

        // The first key of each group survives; its row is saved before the events are overwritten.
        auto* rows = given;
        size_t kept = 0;
        auto lastGroup = ~(std::uint64_t) 0;

        for (size_t i = 0; i < count; ++i)
        {
            const auto key = keys[i];
            const auto group = SortKey::groupOf (key);
            keys[kept] = key;
            rows[kept] = (std::uint32_t) events[(size_t) (key & SortKey::indexMask)].instrument;
            kept += group != lastGroup ? 1 : 0;
            lastGroup = group;
        }

        for (size_t i = 0; i < kept; ++i)
            events[i] = SortKey::eventOf (keys[i], firstOffset, (int) (std::uint32_t) rows[i]);

        events.resize (kept);
        return true;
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

void sortAndMerge (std::vector<NoteEvent>& events, SortScratch& scratch)
{
    if (events.size() >= minListByRuns && sortAndMergeByRuns (events, scratch.events))
        return;

    // A short list is quickest sorted in place; it is a single run of the general sort.
    if (events.size() <= shortListLength)
    {
        insertionSort (events.data(), events.data() + events.size(), inBlockOrder);
        mergeEqualNeighbours (events);
        return;
    }

    if (sortAndMergeByKeys (events, scratch.keys))
        return;

    scratch.events.resize (events.size());
    sortInRuns (events.data(), events.size(), scratch.events.data(), inBlockOrder);
    mergeEqualNeighbours (events);
}

void writeNoteOns (const NoteEvent* first, const NoteEvent* last, HeldNoteList& heldNotes, MidiBlockWriter& midi)
{
    // A chunk's notes are first all recorded as held, which tells how many retriggers its MIDI needs: the
    // MIDI is then written in one go (the held list and the buffer never look at each other).
    constexpr std::ptrdiff_t chunkLength = 64; // a bit of `retriggered` each

    while (first != last)
    {
        const auto* const chunkEnd = first + std::min (chunkLength, last - first);
        const auto retriggered = heldNotes.addEach (first, chunkEnd);
        const auto numNotes = (int) (chunkEnd - first) + juce::countNumberOfBits ((juce::uint64) retriggered);
        auto inOrder = true;

        for (const auto* event = first + 1; event < chunkEnd; ++event)
            inOrder &= event->sampleOffset >= (event - 1)->sampleOffset;

        const auto writeNotes = [first, chunkEnd, retriggered] (auto& out)
        {
            auto remainingRetriggers = retriggered;

            for (const auto* event = first; event != chunkEnd; ++event, remainingRetriggers >>= 1)
            {
                if ((remainingRetriggers & 1) != 0)
                    out.addNote (event->channel, event->note, 0, event->sampleOffset);

                // Velocity 0 never reaches here (hits are 1..127); a note-on is always sent as one.
                out.addNote (event->channel, event->note, juce::jlimit (1, 127, event->velocity), event->sampleOffset);
            }
        };

        if (inOrder)
            midi.addNotes (numNotes, first->sampleOffset, writeNotes);
        else
            writeNotes (midi);

        first = chunkEnd;
    }
}

} // namespace NoteOutput
