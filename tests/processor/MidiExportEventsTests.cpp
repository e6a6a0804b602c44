/*
 * Tests the export path from drum rows to MIDI file bytes. makeRow turns step text into an
 * ExportRowSource, and appendRowExportEvents or appendChainExportEvents turn rows into note events
 * with start and end ticks. sortAndMergeExportEvents, MidiFileExport::makeSequence and
 * makeFileData then take those events on to a sequence and a file. The expected values show 240
 * ticks per step and 3840 per bar. They also check ratchets and groups, hat velocity scaling, the
 * octave offset, channel mapping, merging of duplicates, held notes and the base file name for
 * each row.
 */
#include "processor/export/MidiExportEvents.h"
#include "processor/export/MidiFileExport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Channel defaults to 1, which the expected messages below show as status bytes 0x90 and 0x80.
ExportRowSource makeRow (int row, const std::string& text, std::vector<int> notes, int channel = 1)
{
    ExportRowSource source;
    source.row = row;
    source.steps = Pimbra::stepRowFromText (text);
    source.notes = std::move (notes);
    source.channel = channel;
    return source;
}

std::vector<ExportNoteEvent> eventsOf (const ExportRowSource& source, int octaveOffset = 0, int barStart = 0)
{
    std::vector<ExportNoteEvent> events;
    appendRowExportEvents (source, octaveOffset, barStart, events);
    return events;
}

/** Each message of a sequence as (tick, status, data1, data2), in sequence order. */
std::vector<std::vector<int>> messagesOf (const juce::MidiMessageSequence& sequence)
{
    std::vector<std::vector<int>> result;

    for (const auto* holder : sequence)
    {
        const auto& m = holder->message;
        const auto* raw = m.getRawData();
        // Rounds each timestamp to a whole tick and reads three raw bytes, the size of the note-on
        // and note-off messages these tests compare.
        result.push_back ({ juce::roundToInt (m.getTimeStamp()), raw[0], raw[1], raw[2] });
    }

    return result;
}

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

/** The bytes of a file holding one track, from the track's bytes written as hexadecimal pairs. */
std::vector<uint8_t> fileWithTrack (const juce::String& trackHex)
{
    juce::MemoryBlock track;
    track.loadFromHexString (trackHex);

    const auto size = (uint32_t) track.getSize();
    // The header chunk (format 1, one track, 960 ticks per quarter note), then the track chunk's tag and size.
    const std::string header ("MThd\0\0\0\6\0\1\0\1\x03\xc0MTrk", 18);
    std::vector<uint8_t> bytes (header.begin(), header.end());

    // Writes the track length big-endian after the MTrk tag, so 22 bytes become 00 00 00 16.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((uint8_t) (size >> shift));

    const auto trackBytes = bytesOf (track);
    bytes.insert (bytes.end(), trackBytes.begin(), trackBytes.end());
    return bytes;
}

std::vector<uint8_t> exportBytes (const ExportRowSource& row, bool heldNotes)
{
    std::vector<ExportNoteEvent> events;
    // A chain of one pattern holding one row, starting at tick 0. The returned length sets where
    // makeSequence ends the track.
    const auto length = appendChainExportEvents ({ { row } }, 0, events);
    return bytesOf (MidiFileExport::makeFileData (MidiFileExport::makeSequence (events, length, heldNotes)));
}
} // namespace

TEST (MidiExportFileBytes, SmallExportsAreExact)
{
    struct Case
    {
        const char* what;
        ExportRowSource row;
        bool heldNotes;
        const char* trackHex; // delta time, message, ...; ends with the end-of-track event
    };

    const std::vector<Case> cases {
        { "kick, paired: note-off 239 ticks later",
          makeRow (0, "x", { 36 }, 10),
          false,
          "00 99246e 816f 892400 00ff2f00" },
        { "kick, held: note-off at the end of the bar",
          makeRow (0, "x", { 36 }, 10),
          true,
          "00 99246e 9e00 892400 00ff2f00" },
        { "closed hat scaled to 94", makeRow (4, "x", { 42 }), false, "00 902a5e 816f 802a00 00ff2f00" },
        { "two sub-hits of 120 ticks each",
          makeRow (0, "2", { 36 }),
          false,
          "00 90246e 77 802400 01 90246e 77 802400 00ff2f00" },
        { "two notes of one hit: both note-ons, then both note-offs, in running status",
          makeRow (0, "a", { 35, 36 }),
          false,
          "00 90237f 00 247f 816f 802300 00 2400 00ff2f00" },
    };

    // The whole file must match: header, delta times, running status and end-of-track.
    for (const auto& c : cases)
        EXPECT_EQ (exportBytes (c.row, c.heldNotes), fileWithTrack (c.trackHex)) << c.what;
}

TEST (MidiExportFileBytes, EmptyChainGivesATrackWithoutNotes)
{
    // No events and zero length leave only the end-of-track event in the track.
    const auto bytes = bytesOf (MidiFileExport::makeFileData (MidiFileExport::makeSequence ({}, 0, false)));
    EXPECT_EQ (bytes, fileWithTrack ("00ff2f00"));
}

TEST (MidiExportRowEvents, RatchetSplitsTheStepEvenly)
{
    // Three sub-hits on step 2.
    const auto events = eventsOf (makeRow (0, "..3", { 36 }));
    // Step 2 starts at 2 × 240 = 480, and its 240 ticks are split into three sub-hits of 80, each
    // ending one tick before the next begins. The fields are start, end, channel, note and
    // velocity.
    const std::vector<ExportNoteEvent> expected { { 480, 559, 1, 36, 110 },
                                                  { 560, 639, 1, 36, 110 },
                                                  { 640, 719, 1, 36, 110 } };
    EXPECT_EQ (events, expected);

    // Without held notes, each note-off falls on its event's end tick.
    const auto messages = messagesOf (MidiFileExport::makeSequence (events, 3840, false));
    const std::vector<std::vector<int>> expectedMessages { { 480, 0x90, 36, 110 }, { 559, 0x80, 36, 0 },
                                                           { 560, 0x90, 36, 110 }, { 639, 0x80, 36, 0 },
                                                           { 640, 0x90, 36, 110 }, { 719, 0x80, 36, 0 } };
    EXPECT_EQ (messages, expectedMessages);
}

TEST (MidiExportRowEvents, GroupUsesSubHitVelocitiesAndSkipsSilentOnes)
{
    // A group of accent, rest, ghost and accent on step 0: four sub-hits of 60 ticks, the rest silent.
    const auto events = eventsOf (makeRow (1, "[a.ga]", { 38 }));
    // The rest at ticks 60 to 119 makes no event, while the ghost and the accents keep their own
    // velocities.
    const std::vector<ExportNoteEvent> expected { { 0, 59, 1, 38, 127 },
                                                  { 120, 179, 1, 38, 70 },
                                                  { 180, 239, 1, 38, 127 } };
    EXPECT_EQ (events, expected);
}

TEST (MidiExportRowEvents, SevenSubHitsLeaveTheEndOfTheStepEmpty)
{
    const auto events = eventsOf (makeRow (0, "7", { 36 }));
    ASSERT_EQ (events.size(), 7u);
    // 240 / 7 truncates to 34, so seven sub-hits cover 238 ticks and the step's last two ticks
    // stay empty.
    EXPECT_EQ (events.back().startTick, 6 * 34);
    EXPECT_EQ (events.back().endTick, 7 * 34 - 1);
}

TEST (MidiExportRowEvents, HatVelocitiesAreScaledLikePlayback)
{
    struct Case
    {
        int row;
        std::string text;
        int expectedVelocity;
    };

    // On rows 4 and 5 the velocities are scaled: 110 becomes 94 and 127 becomes 108. Rows 0 and 3
    // keep theirs.
    const std::vector<Case> cases { { 4, "x", 94 }, { 4, "a", 108 }, { 5, "g", 60 }, { 0, "x", 110 }, { 3, "a", 127 } };

    for (const auto& c : cases)
    {
        const auto events = eventsOf (makeRow (c.row, c.text, { 42 }));
        ASSERT_EQ (events.size(), 1u) << c.row << " " << c.text;
        EXPECT_EQ (events[0].velocity, c.expectedVelocity) << c.row << " " << c.text;
    }
}

TEST (MidiExportRowEvents, EveryEnabledNoteSoundsWithTheOctaveApplied)
{
    // An octave offset of 1 adds 12: 43 becomes 55, and 120 would be 132 but is held at 127.
    const auto events = eventsOf (makeRow (2, "x", { 43, 120 }), 1);
    const std::vector<ExportNoteEvent> expected { { 0, 239, 1, 55, 110 }, { 0, 239, 1, 127, 110 } };
    EXPECT_EQ (events, expected);

    // A row with hits but no enabled notes gives no events.
    EXPECT_TRUE (eventsOf (makeRow (2, "xxxx", {})).empty());
}

TEST (MidiExportRowEvents, LastStepOfTheBarEndsOnTheBarLine)
{
    const auto events = eventsOf (makeRow (0, "...............x", { 36 }));
    ASSERT_EQ (events.size(), 1u);
    // Step 15 starts at 15 × 240 = 3600 and ends at 3839, one tick before the bar line at 3840.
    EXPECT_EQ (events[0].startTick, 3600);
    EXPECT_EQ (events[0].endTick, 3839);
}

TEST (MidiExportChainEvents, BarsFollowTheChainAndLongRowsRunOn)
{
    std::vector<ExportNoteEvent> events;
    const auto thirtyTwoSteps = std::string (16, '.') + "x" + std::string (15, '.');
    // Each pattern takes one bar even when a row in it is longer, so three patterns give a length
    // of 3 × 3840.
    const auto length = appendChainExportEvents ({ { makeRow (0, "x", { 36 }), makeRow (1, thirtyTwoSteps, { 38 }) },
                                                   { makeRow (0, "x", { 36 }) },
                                                   { makeRow (0, "x", { 36 }) } },
                                                 0,
                                                 events);

    EXPECT_EQ (length, 3 * 3840);
    std::vector<int> starts;

    for (const auto& e : events)
        starts.push_back (e.startTick);

    // The snare's step 16 lands in the second bar, on the second pattern's first kick.
    EXPECT_EQ (starts, (std::vector<int> { 0, 3840, 3840, 7680 }));
}

TEST (MidiExportChannel, MappedChannelRule)
{
    // Channel 10 passes through, while a channel above 16, a negative channel or no mapping at all
    // gives channel 1.
    const int channel10 = 10, channel17 = 17, negative = -3;
    EXPECT_EQ (exportChannelForMapping (&channel10), 10);
    EXPECT_EQ (exportChannelForMapping (&channel17), 1);
    EXPECT_EQ (exportChannelForMapping (&negative), 1);
    EXPECT_EQ (exportChannelForMapping (nullptr), 1);
}

TEST (MidiExportMerge, SameNoteOnSameTickBecomesOneWithTheLouderVelocity)
{
    // Events on the same channel, note and start tick merge. The result keeps the louder velocity,
    // 127, and the later end, 239. The channel 9 event stays separate, and the sort goes by start
    // tick and then by channel.
    std::vector<ExportNoteEvent> events { { 240, 300, 10, 36, 70 },
                                          { 0, 239, 10, 36, 110 },
                                          { 0, 100, 10, 36, 127 },
                                          { 0, 239, 9, 36, 50 } };
    sortAndMergeExportEvents (events);

    const std::vector<ExportNoteEvent> expected { { 0, 239, 9, 36, 50 },
                                                  { 0, 239, 10, 36, 127 },
                                                  { 240, 300, 10, 36, 70 } };
    EXPECT_EQ (events, expected);
}

TEST (MidiExportHeldNotes, RetriggerEndsTheNoteOnTheSameTickFirst)
{
    std::vector<ExportNoteEvent> events;
    // In held mode, each hit lasts until the next hit of the same note, and the last hit lasts
    // until the bar ends at 3840.
    const auto length = appendChainExportEvents ({ { makeRow (0, "x...x...x...x...", { 36 }) } }, 0, events);
    const auto messages = messagesOf (MidiFileExport::makeSequence (events, length, true));

    const std::vector<std::vector<int>> expected { { 0, 0x90, 36, 110 },    { 960, 0x80, 36, 0 },
                                                   { 960, 0x90, 36, 110 },  { 1920, 0x80, 36, 0 },
                                                   { 1920, 0x90, 36, 110 }, { 2880, 0x80, 36, 0 },
                                                   { 2880, 0x90, 36, 110 }, { 3840, 0x80, 36, 0 } };
    EXPECT_EQ (messages, expected);
}

TEST (MidiExportFileNames, RowsNameTheirFiles)
{
    // -1 and -2 have fixed names and rows 0 to 5 have drum names, while row 6 and -3 give an empty
    // name.
    const std::vector<std::pair<int, juce::String>> cases {
        { -1, "DrumPattern" }, { -2, "SongSequence" }, { 0, "Kick" },     { 1, "Snare" }, { 2, "Drum 1" },
        { 3, "Drum 2" },       { 4, "Closed Hat" },    { 5, "Open Hat" }, { 6, "" },      { -3, "" }
    };

    for (const auto& [row, name] : cases)
        EXPECT_EQ (MidiFileExport::getBaseFileNameForRow (row), name) << row;
}
