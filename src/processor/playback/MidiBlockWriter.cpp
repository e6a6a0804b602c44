#include "processor/playback/MidiBlockWriter.h"

#include <cstring>

namespace
{
constexpr int recordHeaderSize = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
}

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

void MidiBlockWriter::addNote (int channel, int note, int velocity, int samplePosition) noexcept
{
    const auto status = (juce::uint8) ((velocity > 0 ? 0x90 : 0x80) | (juce::jlimit (1, 16, channel) - 1));
    const auto noteByte = (juce::uint8) (note & 0x7f);
    const auto velocityByte = (juce::uint8) juce::jlimit (0, 127, velocity);

    if (canAppend (samplePosition))
    {
        // Written byte by byte into the buffer: a record put together on the stack and copied over is read
        // back before its pieces have been stored, which stalls the copy.
        auto* bytes = appendRecord (samplePosition, 3);
        bytes[0] = status;
        bytes[1] = noteByte;
        bytes[2] = velocityByte;
    }
    else
    {
        const juce::uint8 bytes[] = { status, noteByte, velocityByte };
        buffer.addEvent (bytes, 3, samplePosition);
    }

    noteAdded (samplePosition);
}

bool MidiBlockWriter::canAppend (int samplePosition) const noexcept
{
    return samplePosition >= lastSamplePosition && buffer.data.size() == knownDataSize;
}

juce::uint8* MidiBlockWriter::appendRecord (int samplePosition, int size) noexcept
{
    // The same record addEvent writes, at the end instead of after a search. Growing the array allocates
    // only when its storage is too small, as addEvent does.
    auto& data = buffer.data;
    const auto start = data.size();
    data.insertMultiple (start, 0, recordHeaderSize + size);

    auto* record = data.getRawDataPointer() + start;
    juce::writeUnaligned<juce::int32> (record, (juce::int32) samplePosition);
    juce::writeUnaligned<juce::uint16> (record + sizeof (juce::int32), (juce::uint16) size);
    return record + recordHeaderSize;
}

void MidiBlockWriter::noteAdded (int samplePosition) noexcept
{
    lastSamplePosition = juce::jmax (lastSamplePosition, samplePosition);
    knownDataSize = buffer.data.size();
}
