#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

/** Adds a block's MIDI events to a juce::MidiBuffer at constant cost each.

    JUCE 7's MidiBuffer::addEvent searches the buffer from its start for the place of every event, so a
    block's cost grows with the square of its events. The sequencer produces its events in time order, so
    an event at or after the last one is appended to the buffer's data directly, in the buffer's own layout
    (sample position as int32, size as uint16, then the bytes; tests/processor/MidiBlockWriterTests.cpp
    checks that layout against addEvent). An event earlier than the last one, or a buffer changed by someone
    else meanwhile, goes through addEvent, so the result is always what addEvent would have made.
    Allocates only when the buffer's storage is too small, as addEvent does.
*/
class MidiBlockWriter
{
public:
    explicit MidiBlockWriter (juce::MidiBuffer& target) noexcept;

    /** Adds the message at the sample position; events at one position keep the order of adding. */
    void add (const juce::MidiMessage& message, int samplePosition) noexcept;

    /** A note-on (velocity 1..127) or note-off (velocity 0, sent as note-off status) on channel 1..16,
        without making a MidiMessage first: the bytes are what MidiMessage::noteOn and noteOff make. */
    void addNote (int channel, int note, int velocity, int samplePosition) noexcept;

    juce::MidiBuffer& getBuffer() noexcept { return buffer; }

private:
    /** True when an event at the sample may go straight to the end of the buffer. */
    bool canAppend (int samplePosition) const noexcept;

    /** Appends a record of a message of `size` bytes at the sample; returns where its bytes go. */
    juce::uint8* appendRecord (int samplePosition, int size) noexcept;

    void noteAdded (int samplePosition) noexcept;

    juce::MidiBuffer& buffer;
    int lastSamplePosition = std::numeric_limits<int>::min();
    int knownDataSize = 0;
};
