#include "support/ProcessorTestRunner.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
/** Each note-on of the file's only track as (tick, channel, note, velocity). */
std::vector<std::vector<int>> noteOnsOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;

    if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 1)
        return {};

    std::vector<std::vector<int>> result;

    for (const auto* holder : *midi.getTrack (0))
    {
        const auto& m = holder->message;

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
        auto project = TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x" }, { 4, "..x" } }),
                                                  TestPatterns::make ("Two", { { 0, "x" }, { 1, "....x" } }),
                                                  TestPatterns::make ("Three", { { 0, "x" } }) } });
        processor.liveEngine.setSectionedProject (project);
        ASSERT_TRUE (exportFolder.createDirectory().wasOk());
    }

    void TearDown() override { exportFolder.deleteRecursively(); }

    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    juce::File exportFolder { userFolders.getRoot().getChildFile ("exports") };
};
} // namespace

TEST_F (ProcessorMidiExportTest, AllRowsOfTheActiveChainOneBarPerPattern)
{
    const auto file = processor.writeMidiFile (exportFolder, -1, false);
    EXPECT_EQ (file.getFileName(), "DrumPattern.mid");
    EXPECT_TRUE (file.isAChildOf (exportFolder));

    const auto channel = processor.liveEngine.getInstrumentChannel (0);
    const std::vector<std::vector<int>> expected { { 0, channel, 36, 110 },
                                                   { 480, channel, 42, 94 },
                                                   { 3840, channel, 36, 110 },
                                                   { 4800, channel, 38, 110 },
                                                   { 7680, channel, 36, 110 } };
    EXPECT_EQ (noteOnsOf (file), expected);

    const auto song = processor.writeMidiFile (exportFolder, -2, false);
    EXPECT_EQ (song.getFileName(), "SongSequence.mid");
    EXPECT_EQ (noteOnsOf (song), expected);
}

TEST_F (ProcessorMidiExportTest, OneRowWithTheInstanceRouting)
{
    ASSERT_TRUE (processor.liveEngine.setActiveOutputProfile ("multi_channel"));
    processor.liveEngine.setChannelMap ({ { 1, 9 } });
    processor.liveEngine.setOctaveOffset (1);

    // Playback settings do not reach the file.
    processor.parameters.getParameter ("muteSN")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("humanize")->setValueNotifyingHost (1.0f);

    const auto file = processor.writeMidiFile (exportFolder, 1, false);
    EXPECT_EQ (file.getFileName(), "Snare.mid");
    EXPECT_EQ (noteOnsOf (file), (std::vector<std::vector<int>> { { 4800, 9, 72, 110 } }));

    EXPECT_EQ (processor.writeMidiFile (exportFolder, 1, true).getFileName(), "Snare(2).mid");
}

TEST_F (ProcessorMidiExportTest, EditorNoteChoicesReachOnlyPatternsWithoutTheirOwnRouting)
{
    auto routed = TestPatterns::make ("Routed", { { 0, "x" } });
    routed.note_layers[0] = { 36 };
    routed.note_mappings[0] = 36;
    processor.liveEngine.setSectionedProject (
        TestPatterns::project ({ { TestPatterns::make ("Plain", { { 0, "x" } }), routed } }));
    processor.liveEngine.setNoteLayerNote (0, 35);
    ASSERT_EQ (processor.liveEngine.getNoteLayerNotes (0), std::vector<int> { 35 });

    const auto file = processor.writeMidiFile (exportFolder, 0, false);
    const auto channel = processor.liveEngine.getInstrumentChannel (0);
    EXPECT_EQ (noteOnsOf (file),
               (std::vector<std::vector<int>> { { 0, channel, 35, 110 }, { 3840, channel, 36, 110 } }));
}

TEST_F (ProcessorMidiExportTest, RowsWithoutAFileNameWriteNothing)
{
    EXPECT_EQ (processor.writeMidiFile (exportFolder, 6, false), juce::File());
    EXPECT_EQ (processor.writeMidiFile (exportFolder, -3, false), juce::File());
    EXPECT_EQ (exportFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
