/*
 * Checks that the processor's MIDI export turns pattern rows into Standard MIDI Files in a folder
 * under temporary user folders. The fixture opens a three-pattern project with one bar per
 * pattern. Each test calls writeMidiFile with that folder, a row selector and a held-notes flag.
 * The results are read back through juce::MidiFile by noteOnsOf or, in the exact test, compared
 * byte for byte with a file assembled by standardMidiFile. The tests also show which state reaches
 * the file: routing and editor note choices do, while mutes, humanize, speed and a running fill do
 * not.
 */
#include "support/HostFill.h"
#include "support/ProcessorTestRunner.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
/** Each note-on of the file's only track as (tick, channel, note, velocity). */
std::vector<std::vector<int>> noteOnsOf (const juce::File& file)
{
    // Any failure to open or parse, or a track count other than one, yields an empty list, so a
    // comparison with expected notes fails instead of reading a track that is not there.
    juce::FileInputStream in (file);
    juce::MidiFile midi;

    if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 1)
        return {};

    std::vector<std::vector<int>> result;

    // Timestamps stay in file ticks because the sequence is never converted to seconds; roundToInt
    // turns the stored double into the tick value that is compared.
    for (const auto* holder : *midi.getTrack (0))
    {
        const auto& m = holder->message;

        // isNoteOn with its default argument leaves out note-ons of velocity zero, so only struck
        // notes are listed.
        if (m.isNoteOn())
            result.push_back (
                { juce::roundToInt (m.getTimeStamp()), m.getChannel(), m.getNoteNumber(), (int) m.getVelocity() });
    }

    return result;
}

class ProcessorMidiExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each make call takes a pattern name and (row, step string) pairs, where x marks a hit.
        // At 960 ticks per quarter note a step is 240 ticks and a bar is 3840. So pattern One's
        // hit at step 2 of row 4 lands on tick 480, and pattern Two's step 4 lands on 3840 + 960 =
        // 4800.
        auto project = TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x" }, { 4, "..x" } }),
                                                  TestPatterns::make ("Two", { { 0, "x" }, { 1, "....x" } }),
                                                  TestPatterns::make ("Three", { { 0, "x" } }) } });
        processor.session.openProject (project);
        ASSERT_TRUE (exportFolder.createDirectory().wasOk());
    }

    void TearDown() override { exportFolder.deleteRecursively(); }

    // Declared before exportFolder, whose initializer reads this member's root; members are built
    // in declaration order, so this one must stay above it.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    juce::File exportFolder { userFolders.getRoot().getChildFile ("exports") };
};
} // namespace

TEST_F (ProcessorMidiExportTest, AllRowsOfTheActiveChainOneBarPerPattern)
{
    // Selector -1 covers every row. Pattern One gives the kick at 0 and the hat at 480, Two's row
    // 1 gives note 38 at 4800, and Three's kick starts the third bar at 7680.
    const auto file = processor.writeMidiFile (exportFolder, -1, false);
    EXPECT_EQ (file.getFileName(), "DrumPattern.mid");
    EXPECT_TRUE (file.isAChildOf (exportFolder));

    // The channel is read from the engine rather than written out, and the same value serves every
    // row.
    const auto channel = processor.liveEngine.getInstrumentChannel (0);
    const std::vector<std::vector<int>> expected { { 0, channel, 36, 110 },
                                                   { 480, channel, 42, 94 },
                                                   { 3840, channel, 36, 110 },
                                                   { 4800, channel, 38, 110 },
                                                   { 7680, channel, 36, 110 } };
    EXPECT_EQ (noteOnsOf (file), expected);

    // Selector -2 writes the same notes under another file name.
    const auto song = processor.writeMidiFile (exportFolder, -2, false);
    EXPECT_EQ (song.getFileName(), "SongSequence.mid");
    EXPECT_EQ (noteOnsOf (song), expected);
}

TEST_F (ProcessorMidiExportTest, OneRowWithTheInstanceRouting)
{
    // With multi_channel, row 1 moved to channel 9 and the octave raised by one, the snare at tick
    // 4800 comes out on channel 9 as note 72.
    ASSERT_TRUE (processor.session.selectOutputProfile ("multi_channel"));
    processor.session.changeRouting (RoutingChange::withChannels ({ { 1, 9 } }));
    processor.session.changeRouting (RoutingChange::withOctaveOffset (1));

    // Playback settings do not reach the file.
    processor.parameters.getParameter ("muteSN")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("humanize")->setValueNotifyingHost (1.0f);

    // The snare is muted and humanize is at its maximum, yet the file still holds the note at
    // velocity 110 on its exact tick.
    const auto file = processor.writeMidiFile (exportFolder, 1, false);
    EXPECT_EQ (file.getFileName(), "Snare.mid");
    EXPECT_EQ (noteOnsOf (file), (std::vector<std::vector<int>> { { 4800, 9, 72, 110 } }));

    // A second export of the same row does not replace Snare.mid; the new file gets a numbered
    // name instead.
    EXPECT_EQ (processor.writeMidiFile (exportFolder, 1, true).getFileName(), "Snare(2).mid");
}

TEST_F (ProcessorMidiExportTest, EditorNoteChoicesReachOnlyPatternsWithoutTheirOwnRouting)
{
    // Routed carries its own layer and mapping for row 0 (note 36), so the editor's choice of 35
    // below changes only Plain. Plain's kick at tick 0 uses 35, while Routed's kick at 3840 keeps
    // 36.
    auto routed = TestPatterns::make ("Routed", { { 0, "x" } });
    routed.note_layers[0] = { 36 };
    routed.note_mappings[0] = 36;
    processor.session.openProject (
        TestPatterns::project ({ { TestPatterns::make ("Plain", { { 0, "x" } }), routed } }));
    processor.session.changeRouting (RoutingChange::withNoteLayerNote (0, 35));
    ASSERT_EQ (processor.liveEngine.getNoteLayerNotes (0), std::vector<int> { 35 });

    const auto file = processor.writeMidiFile (exportFolder, 0, false);
    const auto channel = processor.liveEngine.getInstrumentChannel (0);
    EXPECT_EQ (noteOnsOf (file),
               (std::vector<std::vector<int>> { { 0, channel, 35, 110 }, { 3840, channel, 36, 110 } }));
}

TEST_F (ProcessorMidiExportTest, RowsWithoutAFileNameWriteNothing)
{
    // Row 6 and selector -3 both return an empty juce::File, and the empty folder shows that
    // nothing was written.
    EXPECT_EQ (processor.writeMidiFile (exportFolder, 6, false), juce::File());
    EXPECT_EQ (processor.writeMidiFile (exportFolder, -3, false), juce::File());
    EXPECT_EQ (exportFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

namespace
{
// A failed load leaves the block empty, which gives an empty vector that cannot equal any expected
// file.
std::vector<uint8_t> fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

/** A whole Standard MIDI File: the header chunk (format 1, one track, 960 ticks per quarter note), then the
    track chunk with the given bytes. */
std::vector<uint8_t> standardMidiFile (const std::vector<uint8_t>& track)
{
    // Chunk length 6, then format, track count and division as big-endian 16-bit values, then the
    // track chunk tag.
    std::vector<uint8_t> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0, 'M', 'T', 'r', 'k' };
    const auto size = (uint32_t) track.size();

    // The track length goes out as four big-endian bytes, highest first; a 29-byte track gives 00
    // 00 00 1d.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((uint8_t) (size >> shift));

    bytes.insert (bytes.end(), track.begin(), track.end());
    return bytes;
}
} // namespace

TEST_F (ProcessorMidiExportTest, WrittenFilesAreExactAndReadBack)
{
    // Kick on steps 0 and 4, closed hat on step 0 (played softer), both rows on channel 10.
    processor.session.openProject (
        TestPatterns::project ({ { TestPatterns::make ("Exact", { { 0, "x...x" }, { 4, "x" } }) } }));
    processor.session.changeRouting (RoutingChange::withChannels ({ { 0, 10 }, { 4, 10 } }));

    // Playback-only settings never reach the file.
    processor.parameters.getParameter ("speed")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("muteBD")->setValueNotifyingHost (1.0f);
    // The running fill's eight kicks also stay out, since the file must hold exactly three
    // note-ons.
    RestoredSessions::runFillOn (processor, TestPatterns::make ("Fill Me", { { 0, "x.x.x.x.x.x.x.x." } }));
    ASSERT_TRUE (processor.liveEngine.isFillActive());

    struct Case
    {
        bool heldNotes;
        std::vector<uint8_t> track; // delta time, then the message (status left out in running status)
    };

    const std::vector<Case> cases {
        // on 36 and 42 at 0; both off at 239; on 36 at 960, off at 1199.
        { false, { 0x00, 0x99, 0x24, 0x6e, 0x00, 0x2a, 0x5e, 0x81, 0x6f, 0x89, 0x24, 0x00, 0x00, 0x2a, 0x00,
                   0x85, 0x51, 0x99, 0x24, 0x6e, 0x81, 0x6f, 0x89, 0x24, 0x00, 0x00, 0xff, 0x2f, 0x00 } },
        // Held: the kick ends when struck again at 960 (off first), the rest at the end of the bar, 3840.
        { true, { 0x00, 0x99, 0x24, 0x6e, 0x00, 0x2a, 0x5e, 0x87, 0x40, 0x89, 0x24, 0x00, 0x00, 0x99,
                  0x24, 0x6e, 0x96, 0x40, 0x89, 0x2a, 0x00, 0x00, 0x24, 0x00, 0x00, 0xff, 0x2f, 0x00 } },
    };

    // Both modes write into the same folder and are checked byte for byte, then parsed again to
    // confirm that a reader sees the same shape.
    for (const auto& c : cases)
    {
        const auto file = processor.writeMidiFile (exportFolder, -1, c.heldNotes);
        ASSERT_TRUE (file.existsAsFile());
        EXPECT_EQ (fileBytes (file), standardMidiFile (c.track)) << (c.heldNotes ? "held" : "paired");

        juce::FileInputStream in (file);
        juce::MidiFile midi;
        ASSERT_TRUE (midi.readFrom (in));
        EXPECT_EQ (midi.getTimeFormat(), 960);
        ASSERT_EQ (midi.getNumTracks(), 1);
        const auto& track = *midi.getTrack (0);
        ASSERT_EQ (track.getNumEvents(), 7); // three note-ons, their note-offs and the end of the track
        EXPECT_TRUE (track.getEventPointer (6)->message.isEndOfTrackMetaEvent());
        // The end of track shares the time of the final note-off: 1199 when notes are paired, 3840
        // when notes are held to the end of the bar.
        EXPECT_EQ (midi.getLastTimestamp(), c.heldNotes ? 3840.0 : 1199.0);
    }
}
