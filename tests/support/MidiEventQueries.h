#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// Queries over the MIDI a test collected, for any event record with a `message` and a `samplePosition`
// (the in-process runner's and the hosted plug-in's alike).

/** The events whose message passes the predicate, in their order. */
template <typename Event, typename Predicate>
std::vector<Event> selectEvents (const std::vector<Event>& events, Predicate&& keep)
{
    std::vector<Event> result;

    for (const auto& event : events)
        if (keep (event.message))
            result.push_back (event);

    return result;
}

/** The note-ons among the events, in their order. */
template <typename Event>
std::vector<Event> noteOns (const std::vector<Event>& events)
{
    return selectEvents (events, [] (const juce::MidiMessage& m) { return m.isNoteOn(); });
}

/** The note-offs among the events, in their order. */
template <typename Event>
std::vector<Event> noteOffs (const std::vector<Event>& events)
{
    return selectEvents (events, [] (const juce::MidiMessage& m) { return m.isNoteOff(); });
}

/** The sample positions of the events of one note number, in their order. */
template <typename Event>
std::vector<int64_t> positionsOf (const std::vector<Event>& events, int note)
{
    std::vector<int64_t> positions;

    for (const auto& event : events)
        if (event.message.getNoteNumber() == note)
            positions.push_back (event.samplePosition);

    return positions;
}
