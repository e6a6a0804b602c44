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

    if (isChannelMessage)
    {
        addChannelMessage (bytes, size, samplePosition);
        return;
    }

    buffer.addEvent (message, samplePosition);
    lastSamplePosition = juce::jmax (lastSamplePosition, samplePosition);
    knownDataSize = buffer.data.size();
}

void MidiBlockWriter::addNote (int channel, int note, int velocity, int samplePosition) noexcept
{
    const auto channelBits = (juce::uint8) (juce::jlimit (1, 16, channel) - 1);
    const juce::uint8 bytes[] = { (juce::uint8) ((velocity > 0 ? 0x90 : 0x80) | channelBits),
                                  (juce::uint8) (note & 0x7f),
                                  (juce::uint8) juce::jlimit (0, 127, velocity) };
    addChannelMessage (bytes, 3, samplePosition);
}

void MidiBlockWriter::addChannelMessage (const juce::uint8* bytes, int size, int samplePosition) noexcept
{
    if (samplePosition < lastSamplePosition || buffer.data.size() != knownDataSize)
    {
        buffer.addEvent (bytes, size, samplePosition);
    }
    else
    {
        // The same record addEvent writes, at the end instead of after a search.
        juce::uint8 record[sizeof (juce::int32) + sizeof (juce::uint16) + 3];
        juce::writeUnaligned<juce::int32> (record, (juce::int32) samplePosition);
        juce::writeUnaligned<juce::uint16> (record + sizeof (juce::int32), (juce::uint16) size);
        std::memcpy (record + sizeof (juce::int32) + sizeof (juce::uint16), bytes, (size_t) size);
        buffer.data.addArray (static_cast<const juce::uint8*> (record),
                              (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + size);
    }

    lastSamplePosition = juce::jmax (lastSamplePosition, samplePosition);
    knownDataSize = buffer.data.size();
}
