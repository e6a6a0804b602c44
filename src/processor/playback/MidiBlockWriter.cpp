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

    if (! isChannelMessage || samplePosition < lastSamplePosition || buffer.data.size() != knownDataSize)
    {
        buffer.addEvent (message, samplePosition);
    }
    else
    {
        // The same record addEvent writes, at the end instead of after a search.
        const auto offset = buffer.data.size();
        buffer.data.insertMultiple (offset, 0, (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + size);

        auto* record = buffer.data.begin() + offset;
        juce::writeUnaligned<juce::int32> (record, (juce::int32) samplePosition);
        record += sizeof (juce::int32);
        juce::writeUnaligned<juce::uint16> (record, (juce::uint16) size);
        record += sizeof (juce::uint16);
        std::memcpy (record, bytes, (size_t) size);
    }

    lastSamplePosition = juce::jmax (lastSamplePosition, samplePosition);
    knownDataSize = buffer.data.size();
}
