#include "processor/playback/MidiBlockWriter.h"

#include <cstring>

MidiBlockWriter::MidiBlockWriter (juce::MidiBuffer& target) noexcept : buffer (target)
{
    if (! buffer.isEmpty())
        lastSamplePosition = buffer.getLastEventTime();

    knownDataSize = buffer.data.size();
}

void MidiBlockWriter::add (const juce::MidiMessage& message, int samplePosition) noexcept
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();

    // Only channel messages take the direct way: their length is fixed by the status byte, so addEvent would
    // store exactly these bytes.
    const auto isChannelMessage = size > 0 && size <= 3 && bytes[0] >= 0x80 && bytes[0] < 0xf0
                                  && juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]) == size;

    if (isChannelMessage && canAppend (samplePosition))
    {
        std::memcpy (appendRecord (samplePosition, size), bytes, (size_t) size);
        noteAdded (samplePosition);
        return;
    }

    buffer.addEvent (message, samplePosition);
    noteAdded (samplePosition);
}
