/*
 * Turns routed rows into note events in ticks and writes them into a MIDI sequence. A step is 240
 * ticks, and a ratcheted step is split evenly among its sub-hits. appendRowExportEvents and
 * appendChainExportEvents produce the events. The two add functions then sort and merge their own
 * copy of those events before writing notes: the paired style pairs each note-on with its own
 * note-off, and the held style holds a note until it is struck again or the chain ends.
 */
#include "processor/export/MidiExportEvents.h"

#include "processor/playback/NoteOutput.h"

#include <algorithm>
#include <cmath>

int exportChannelForMapping (const int* mappedChannel)
{
    // The unsigned cast makes negative channels fail; 0 passes and is later mapped to the lowest
    // channel bits by channelBits.
    if (mappedChannel != nullptr && static_cast<unsigned int> (*mappedChannel) <= 16u)
        return *mappedChannel;

    return 1;
}

int exportVelocityForRow (int row, int velocity)
{
    if (row != 4 && row != 5)
        return velocity;

    // Same single-precision scaling as the audio callback, so an exported hat sounds as it plays.
    const auto scaled = std::nearbyint (static_cast<float> (velocity) * 0.85f);
    return static_cast<int> (juce::jlimit (1.0f, 127.0f, scaled));
}

void appendRowExportEvents (const ExportRowSource& source,
                            int octaveOffset,
                            int barStartTick,
                            std::vector<ExportNoteEvent>& events)
{
    using namespace MidiExportTiming;

    // A row with no notes to play produces no events.
    if (source.notes.empty())
        return;

    // The step count is held within the velocities array.
    const auto stepCount = juce::jlimit (0, Pimbra::StepRow::maxSteps, source.steps.stepCount);

    auto addHit = [&] (int start, int end, int velocity)
    {
        const auto scaledVelocity = exportVelocityForRow (source.row, velocity);

        for (auto note : source.notes)
            events.push_back (
                { start, end, source.channel, NoteOutput::playedNote (note, octaveOffset), scaledVelocity });
    };

    for (int step = 0; step < stepCount; ++step)
    {
        const auto velocity = source.steps.velocities[step];

        if (velocity <= 0)
            continue;

        const auto stepStart = barStartTick + ticksPerStep * step;
        const auto& subHits = source.steps.ratchets[step];
        const auto subHitCount = static_cast<int> (subHits.size());

        if (subHitCount <= 1)
        {
            // A plain hit covers the whole step, for example ticks 0 to 239 for the first step of
            // the first bar.
            addHit (stepStart, stepStart + ticksPerStep - 1, velocity);
            continue;
        }

        // Integer division: seven or nine sub-hits leave the end of the step empty.
        const auto subHitLength = ticksPerStep / subHitCount;

        for (int k = 0; k < subHitCount; ++k)
        {
            // A sub-hit of 0 or less is a rest inside the ratchet.
            if (subHits[(size_t) k] <= 0)
                continue;

            const auto start = stepStart + subHitLength * k;
            // The minimum length of 1 keeps the end from falling before the start if a step ever
            // has more sub-hits than ticks.
            addHit (start, start + std::max (subHitLength, 1) - 1, subHits[(size_t) k]);
        }
    }
}

int appendChainExportEvents (const std::vector<std::vector<ExportRowSource>>& bars,
                             int octaveOffset,
                             std::vector<ExportNoteEvent>& events)
{
    int barStart = 0;

    for (const auto& rows : bars)
    {
        for (const auto& row : rows)
            appendRowExportEvents (row, octaveOffset, barStart, events);

        // Each bar starts 3840 ticks after the previous one, even when its rows run longer than 16
        // steps.
        barStart += MidiExportTiming::ticksPerBar;
    }

    return barStart;
}

bool exportEventLess (const ExportNoteEvent& a, const ExportNoteEvent& b)
{
    if (a.startTick != b.startTick)
        return a.startTick < b.startTick;

    if (a.channel != b.channel)
        return a.channel < b.channel;

    return a.note < b.note;
}

void sortAndMergeExportEvents (std::vector<ExportNoteEvent>& events)
{
    // Stable, so that equal keys merge in the order the rows produced them.
    std::stable_sort (events.begin(), events.end(), exportEventLess);

    std::vector<ExportNoteEvent> merged;
    merged.reserve (events.size());

    for (const auto& event : events)
    {
        // After the sort, equal keys sit next to each other, so comparing with the last merged
        // event is enough.
        if (! merged.empty())
        {
            auto& last = merged.back();

            if (last.startTick == event.startTick && last.channel == event.channel && last.note == event.note)
            {
                last.velocity = std::max (last.velocity, event.velocity);
                last.endTick = std::max (last.endTick, event.endTick);
                continue;
            }
        }

        merged.push_back (event);
    }

    events = std::move (merged);
}

namespace
{
// Channels 1..16 map to status bits 0..15, and anything outside that range is clamped.
int channelBits (int channel) { return juce::jlimit (0, 15, channel - 1); }

juce::MidiMessage makeNoteOn (const ExportNoteEvent& event)
{
    // The note is masked to 7 bits and the velocity is capped at 127, so every byte is valid MIDI
    // data; timestamps are in ticks.
    return juce::MidiMessage (0x90 | channelBits (event.channel),
                              event.note & 0x7f,
                              std::min (event.velocity, 127),
                              (double) event.startTick);
}

juce::MidiMessage makeNoteOff (int channel, int note, int tick)
{
    return juce::MidiMessage (0x80 | channelBits (channel), note & 0x7f, 0, (double) tick);
}
} // namespace

void addPairedStyleExportNotes (juce::MidiMessageSequence& sequence, std::vector<ExportNoteEvent> events)
{
    sortAndMergeExportEvents (events);

    for (const auto& event : events)
    {
        sequence.addEvent (makeNoteOn (event));
        // The note-off comes at least one tick after the note-on, so a zero-length note still has
        // a gap.
        sequence.addEvent (makeNoteOff (event.channel, event.note, std::max (event.startTick + 1, event.endTick)));
    }
}

void addHeldStyleExportNotes (juce::MidiMessageSequence& sequence, std::vector<ExportNoteEvent> events, int endTick)
{
    sortAndMergeExportEvents (events);

    // Holds the notes that are sounding, keyed by channel and note.
    std::vector<ExportNoteEvent> held;

    for (const auto& event : events)
    {
        const auto sameNote = std::find_if (held.begin(),
                                            held.end(),
                                            [&event] (const ExportNoteEvent& h)
                                            { return h.channel == event.channel && h.note == event.note; });

        if (sameNote != held.end())
        {
            // A repeated hit ends the held note on the same tick; that note-off is added before
            // the new note-on.
            sequence.addEvent (makeNoteOff (event.channel, event.note, event.startTick));
            held.erase (sameNote);
        }

        sequence.addEvent (makeNoteOn (event));
        held.push_back (event);
    }

    auto finalTick = endTick;

    // The final note-offs come at least one tick after the last note-on.
    if (! events.empty())
        finalTick = std::max (finalTick, events.back().startTick + 1);

    for (const auto& h : held)
        sequence.addEvent (makeNoteOff (h.channel, h.note, finalTick));
}
