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
        without making a MidiMessage first: the bytes are what MidiMessage::noteOn and noteOff make.
        Inline, below: the player adds one or two notes for every event of a block. */
    inline void addNote (int channel, int note, int velocity, int samplePosition) noexcept;

    /** Adds numNotes notes (at most a few thousand), which write (sink) hands to sink.addNote (channel, note,
        velocity, samplePosition) as addNote takes them, at samples that never go down, the first at
        firstSamplePosition. When that one may go straight to the end of the buffer, they all are written
        there with one change of the buffer's size; else they are added one by one. write hands over exactly
        numNotes notes. */
    template <typename Write>
    void addNotes (int numNotes, int firstSamplePosition, Write&& write);

    juce::MidiBuffer& getBuffer() noexcept { return buffer; }

private:
    static constexpr int recordHeaderSize = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    static constexpr int noteRecordSize = recordHeaderSize + 3;

    /** Writes a note's whole record (header and the bytes addNote describes) at record. */
    static inline void
        writeNoteRecord (juce::uint8* record, int channel, int note, int velocity, int samplePosition) noexcept;

    /** Fills room made at the end of the buffer with note records, one after another. */
    struct AppendedNotes
    {
        juce::uint8* next;
        int lastSamplePosition;

        void addNote (int channel, int note, int velocity, int samplePosition) noexcept
        {
            writeNoteRecord (next, channel, note, velocity, samplePosition);
            next += noteRecordSize;
            lastSamplePosition = samplePosition;
        }
    };

    /** True when an event at the sample may go straight to the end of the buffer. */
    inline bool canAppend (int samplePosition) const noexcept;

    /** Grows the buffer's data by numBytes; returns where they start. */
    inline juce::uint8* makeRoomAtEnd (int numBytes) noexcept;

    /** Appends a record of a message of `size` bytes at the sample; returns where its bytes go. */
    inline juce::uint8* appendRecord (int samplePosition, int size) noexcept;

    inline void noteAdded (int samplePosition) noexcept;

    juce::MidiBuffer& buffer;
    int lastSamplePosition = std::numeric_limits<int>::min();
    int knownDataSize = 0;
};

//==============================================================================
void MidiBlockWriter::writeNoteRecord (juce::uint8* record,
                                       int channel,
                                       int note,
                                       int velocity,
                                       int samplePosition) noexcept
{
    // Written piece by piece into the buffer: a record put together on the stack and copied over is read
    // back before its pieces have been stored, which stalls the copy.
    juce::writeUnaligned<juce::int32> (record, (juce::int32) samplePosition);
    juce::writeUnaligned<juce::uint16> (record + sizeof (juce::int32), (juce::uint16) 3);
    record[recordHeaderSize] = (juce::uint8) ((velocity > 0 ? 0x90 : 0x80) | (juce::jlimit (1, 16, channel) - 1));
    record[recordHeaderSize + 1] = (juce::uint8) (note & 0x7f);
    record[recordHeaderSize + 2] = (juce::uint8) juce::jlimit (0, 127, velocity);
}

void MidiBlockWriter::addNote (int channel, int note, int velocity, int samplePosition) noexcept
{
    if (canAppend (samplePosition))
    {
        writeNoteRecord (makeRoomAtEnd (noteRecordSize), channel, note, velocity, samplePosition);
    }
    else
    {
        juce::uint8 record[noteRecordSize];
        writeNoteRecord (record, channel, note, velocity, samplePosition);
        buffer.addEvent (record + recordHeaderSize, 3, samplePosition);
    }

    noteAdded (samplePosition);
}

template <typename Write>
void MidiBlockWriter::addNotes (int numNotes, int firstSamplePosition, Write&& write)
{
    if (numNotes <= 0 || ! canAppend (firstSamplePosition))
    {
        write (*this);
        return;
    }

    AppendedNotes notes { makeRoomAtEnd (numNotes * noteRecordSize), firstSamplePosition };
    write (notes);
    jassert (notes.next == buffer.data.getRawDataPointer() + buffer.data.size());
    noteAdded (notes.lastSamplePosition);
}

bool MidiBlockWriter::canAppend (int samplePosition) const noexcept
{
    return samplePosition >= lastSamplePosition && buffer.data.size() == knownDataSize;
}

juce::uint8* MidiBlockWriter::makeRoomAtEnd (int numBytes) noexcept
{
    // Growing the array allocates only when its storage is too small, as addEvent does.
    auto& data = buffer.data;
    const auto start = data.size();
    data.insertMultiple (start, 0, numBytes);
    return data.getRawDataPointer() + start;
}

juce::uint8* MidiBlockWriter::appendRecord (int samplePosition, int size) noexcept
{
    // The same record addEvent writes, at the end instead of after a search.
    auto* record = makeRoomAtEnd (recordHeaderSize + size);
    juce::writeUnaligned<juce::int32> (record, (juce::int32) samplePosition);
    juce::writeUnaligned<juce::uint16> (record + sizeof (juce::int32), (juce::uint16) size);
    return record + recordHeaderSize;
}

void MidiBlockWriter::noteAdded (int samplePosition) noexcept
{
    lastSamplePosition = juce::jmax (lastSamplePosition, samplePosition);
    knownDataSize = buffer.data.size();
}
