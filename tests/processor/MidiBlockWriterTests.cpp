/*
 * Tests MidiBlockWriter by comparing the raw bytes of the juce::MidiBuffer it fills with the bytes
 * that the buffer's own addEvent produces for the same events in the same order. The cases cover
 * samples in and out of order, buffers that already hold events, and a buffer changed between
 * writer calls. They also cover non-channel messages, notes given without a message through
 * addNote, and runs of notes through addNotes. The writer is built on a buffer reference, and each
 * case inspects that same buffer afterwards.
 */
#include "processor/playback/MidiBlockWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Pairs one message with the sample position it is added at.
struct Added
{
    juce::MidiMessage message;
    int sample;
};

/** The buffer that addEvent alone makes of the same events. */
juce::MidiBuffer byAddEvent (const juce::MidiBuffer& start, const std::vector<Added>& events)
{
    // Works on a copy, so the same start buffer can also seed the writer under test.
    auto buffer = start;

    for (const auto& event : events)
        buffer.addEvent (event.message, event.sample);

    return buffer;
}

// Compares the buffer's packed data, so order, sample positions and message bytes must all match.
std::vector<juce::uint8> bytesOf (const juce::MidiBuffer& buffer) { return { buffer.data.begin(), buffer.data.end() }; }

juce::MidiMessage on (int note, int sample)
{
    // Velocity follows the sample as sample % 127 + 1, which stays in 1..127 and never makes a
    // zero-velocity note-on. For example, sample 17 gives 18.
    return juce::MidiMessage::noteOn (10, note, (juce::uint8) (sample % 127 + 1));
}
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (3, note, (juce::uint8) 0); }

TEST (MidiBlockWriterTest, MakesExactlyTheBufferThatAddEventMakes)
{
    // The writer relies on the buffer's layout; these cases pin it against JUCE's own addEvent: events in
    // order, several at one sample, an event earlier than the last, and a buffer that already holds events.
    juce::MidiBuffer existing;
    // Events at 5 and 300 let written events fall before, between and after existing ones.
    existing.addEvent (off (40), 5);
    existing.addEvent (off (41), 300);

    // Three events at sample 0 and two at 17: addEvent puts a new event after those with an equal
    // sample, and the writer must keep that order.
    const std::vector<Added> inOrder { { off (36), 0 },     { off (38), 0 },     { on (36, 0), 0 },
                                       { on (38, 17), 17 }, { on (42, 17), 17 }, { on (46, 511), 511 } };
    // 50 after 100, then 0 after both, forces insertions ahead of the buffer's last event.
    const std::vector<Added> outOfOrder { { on (36, 100), 100 },
                                          { on (38, 50), 50 },
                                          { off (36), 100 },
                                          { on (40, 0), 0 },
                                          { on (41, 400), 400 } };

    const juce::MidiBuffer empty;

    for (const auto* start : std::initializer_list<const juce::MidiBuffer*> { &empty, &existing })
    {
        for (const auto* events : { &inOrder, &outOfOrder })
        {
            // A fresh copy for each case, so one case's events never leak into the next.
            auto written = *start;
            MidiBlockWriter writer (written);

            for (const auto& event : *events)
                writer.add (event.message, event.sample);

            EXPECT_EQ (bytesOf (written), bytesOf (byAddEvent (*start, *events)));
        }
    }
}

TEST (MidiBlockWriterTest, ABufferChangedBehindItsBackIsStillWrittenInOrder)
{
    juce::MidiBuffer buffer;
    MidiBlockWriter writer (buffer);
    writer.add (on (36, 10), 10);
    // The writer's last write is no longer the buffer's end, so its next event at 100 must still
    // land before 200.
    buffer.addEvent (off (50), 200); // someone else adds a later event
    writer.add (on (38, 100), 100);

    std::vector<int> samples;
    for (const auto metadata : buffer)
        samples.push_back (metadata.samplePosition);

    EXPECT_EQ (samples, (std::vector<int> { 10, 100, 200 }));
}

TEST (MidiBlockWriterTest, MessagesOtherThanChannelMessagesGoThroughAddEvent)
{
    const juce::uint8 sysexBytes[] = { 0xf0, 0x7e, 0x01, 0xf7 };
    const auto sysex = juce::MidiMessage::createSysExMessage (sysexBytes + 1, 2);

    juce::MidiBuffer written;
    MidiBlockWriter writer (written);
    writer.add (on (36, 1), 1);
    // A sysex placed between two notes must end up where addEvent would place it.
    writer.add (sysex, 5);
    writer.add (on (37, 9), 9);

    EXPECT_EQ (bytesOf (written), bytesOf (byAddEvent ({}, { { on (36, 1), 1 }, { sysex, 5 }, { on (37, 9), 9 } })));
}

TEST (MidiBlockWriterTest, NotesWithoutAMessageAreTheBytesOfJucesNoteOnAndNoteOff)
{
    juce::MidiBuffer written;
    MidiBlockWriter writer (written);
    // Velocity 0 is expected to produce JUCE's note-off bytes and any other velocity a note-on.
    // Channels 1 and 16 and note 127 test the edges.
    writer.addNote (1, 36, 100, 0);
    writer.addNote (16, 127, 127, 3);
    writer.addNote (10, 42, 0, 3);
    writer.addNote (10, 42, 1, 9);
    writer.addNote (2, 40, 64, 2); // earlier than the last: placed as addEvent places it

    const auto expected = byAddEvent ({},
                                      { { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0 },
                                        { juce::MidiMessage::noteOn (16, 127, (juce::uint8) 127), 3 },
                                        { juce::MidiMessage::noteOff (10, 42, (juce::uint8) 0), 3 },
                                        { juce::MidiMessage::noteOn (10, 42, (juce::uint8) 1), 9 },
                                        { juce::MidiMessage::noteOn (2, 40, (juce::uint8) 64), 2 } });
    EXPECT_EQ (bytesOf (written), bytesOf (expected));
}
TEST (MidiBlockWriterTest, ARunOfNotesIsTheBufferThatAddEventMakes)
{
    // Written straight to the end after earlier events, or, when the run starts before the buffer's last
    // event, one by one: the same buffer as addEvent either way.
    struct Note
    {
        int channel, note, velocity, sample;
    };
    // Three notes share sample 40, the first a note-off by its zero velocity, and the last is at
    // 90.
    const std::vector<Note> run { { 10, 36, 0, 40 }, { 10, 36, 100, 40 }, { 1, 127, 127, 40 }, { 16, 0, 1, 90 } };

    // The existing event sits before the run (10), at its first sample (40) and inside it (60),
    // which covers both ways of writing the run.
    for (const auto existingSample : { 10, 40, 60 })
    {
        juce::MidiBuffer existing;
        existing.addEvent (off (50), existingSample);

        auto written = existing;
        MidiBlockWriter writer (written);
        // addNotes takes the note count, the run's first sample and a callback that writes each
        // note through the given writer.
        writer.addNotes ((int) run.size(),
                         run.front().sample,
                         [&run] (auto& out)
                         {
                             for (const auto& n : run)
                                 out.addNote (n.channel, n.note, n.velocity, n.sample);
                         });

        std::vector<Added> added;
        // Builds the expected messages with the same zero-velocity rule that addNote is expected
        // to follow.
        for (const auto& n : run)
            added.push_back ({ n.velocity > 0 ? juce::MidiMessage::noteOn (n.channel, n.note, (juce::uint8) n.velocity)
                                              : juce::MidiMessage::noteOff (n.channel, n.note, (juce::uint8) 0),
                               n.sample });

        EXPECT_EQ (bytesOf (written), bytesOf (byAddEvent (existing, added))) << existingSample;

        // The writer goes on from the run's last note.
        writer.addNote (2, 50, 64, 95);
        // 30 lies before the run's last note at 95, so the writer's position after the run must
        // still let it be inserted in order.
        writer.addNote (2, 51, 64, 30);
        added.push_back ({ juce::MidiMessage::noteOn (2, 50, (juce::uint8) 64), 95 });
        added.push_back ({ juce::MidiMessage::noteOn (2, 51, (juce::uint8) 64), 30 });
        EXPECT_EQ (bytesOf (written), bytesOf (byAddEvent (existing, added))) << existingSample;
    }
}
} // namespace
