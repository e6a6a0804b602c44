#include "processor/playback/NoteOutput.h"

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
} // namespace

void sendNoteOffs (std::vector<HeldNote>& heldNotes, MidiBlockWriter& midi)
{
    for (const auto& held : heldNotes)
        midi.addNote (held.channel, held.note, 0, 0);

    heldNotes.clear();
}

void releaseStaleNotes (std::vector<HeldNote>& heldNotes,
                        const BlockRouting& routing,
                        const std::array<bool, 6>& muted,
                        int octaveOffset,
                        MidiBlockWriter& midi,
                        int samplePosition)
{
    for (auto i = (int) heldNotes.size(); --i >= 0;)
    {
        const auto held = heldNotes[(size_t) i];

        if (rowStillSounds (held, routing, muted, octaveOffset))
            continue;

        midi.addNote (held.channel, held.note, 0, samplePosition);
        heldNotes.erase (heldNotes.begin() + i);
    }
}

void sortAndMerge (std::vector<NoteEvent>& events)
{
    // A lambda rather than the function itself, so that the comparison is inlined into the sort.
    std::sort (events.begin(),
               events.end(),
               [] (const NoteEvent& a, const NoteEvent& b) { return noteEventLess (a, b); });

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

void writeNoteOns (const std::vector<NoteEvent>& events, std::vector<HeldNote>& heldNotes, MidiBlockWriter& midi)
{
    writeNoteOns (events.data(), events.data() + events.size(), heldNotes, midi);
}

void writeNoteOns (const NoteEvent* first,
                   const NoteEvent* last,
                   std::vector<HeldNote>& heldNotes,
                   MidiBlockWriter& midi)
{
    for (; first != last; ++first)
    {
        const auto& event = *first;

        for (auto held = heldNotes.begin(); held != heldNotes.end(); ++held)
        {
            if (held->channel == event.channel && held->note == event.note)
            {
                midi.addNote (event.channel, event.note, 0, event.sampleOffset);
                heldNotes.erase (held);
                break;
            }
        }

        // Velocity 0 never reaches here (hits are 1..127); a note-on is always sent as one.
        midi.addNote (event.channel, event.note, juce::jlimit (1, 127, event.velocity), event.sampleOffset);
        heldNotes.push_back ({ event.instrument, event.note, event.channel });
    }
}
} // namespace NoteOutput
