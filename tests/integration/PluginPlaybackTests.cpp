#include "HostedPimbra.h"
#include "support/ProcessorTestRunner.h"

namespace
{
using PluginPlaybackTest = HostedPimbraTest;

constexpr int kick = 36;
constexpr int snare = 38;
constexpr int closedHat = 42;
constexpr int drumChannel = 1; // the General MIDI profile maps every row to channel 1

// Spans here are multiples of 8 quarter notes (375 blocks), so no block runs past the span's end.

SongMode::SectionedProject oneSlot (std::map<int, std::string> rows)
{
    return TestPatterns::project ({ { TestPatterns::make ("Hosted Pattern", std::move (rows)) } });
}

TEST_F (PluginPlaybackTest, DefaultStatePlaysNothingAndStaysSilent)
{
    const auto events = playQuarterNotes (16.0);
    transport.isPlaying = false;
    const auto afterStop = host->play (transport, 2);

    EXPECT_TRUE (events.empty());
    EXPECT_TRUE (afterStop.empty());
    EXPECT_EQ (host->getPeakOutputLevel(), 0.0f);
}

TEST_F (PluginPlaybackTest, FourOnTheFloorAt120BpmLandsOnExactSamples)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x...x...x...x..." } }));

    const auto ons = noteOns (playQuarterNotes (8.0));
    ASSERT_EQ (ons.size(), 8u);

    for (size_t i = 0; i < ons.size(); ++i)
    {
        EXPECT_EQ (ons[i].samplePosition, (int64_t) i * samplesPerQuarter);
        EXPECT_EQ (ons[i].message.getNoteNumber(), kick);
        EXPECT_EQ (ons[i].message.getChannel(), drumChannel);
        EXPECT_EQ (ons[i].message.getVelocity(), 110);
    }
    EXPECT_EQ (host->getPeakOutputLevel(), 0.0f);
}

TEST_F (PluginPlaybackTest, HatVelocitiesAreScaled)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 4, "xga." } }));

    std::vector<int> velocities;
    for (const auto& on : noteOns (playQuarterNotes (1.0)))
        velocities.push_back (on.message.getVelocity());

    EXPECT_EQ (velocities, (std::vector<int> { 94, 60, 108 }));
}

TEST_F (PluginPlaybackTest, MuteParameterSilencesItsRow)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x...x...x...x..." }, { 1, "....x.......x..." } }));

    host->setParameter ("Mute Snare", 1.0f);
    const auto events = playQuarterNotes (8.0);

    EXPECT_EQ (positionsOf (noteOns (events), kick).size(), 8u);
    EXPECT_TRUE (positionsOf (noteOns (events), snare).empty());
}

TEST_F (PluginPlaybackTest, SpeedParameterDoublesTheLoop)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x..............." } }));

    host->setParameter ("Speed", 1.0f); // index 4, "1/32"
    const auto ons = noteOns (playQuarterNotes (8.0));

    EXPECT_EQ (positionsOf (ons, kick),
               (std::vector<int64_t> { 0, 2 * samplesPerQuarter, 4 * samplesPerQuarter, 6 * samplesPerQuarter }));
}

TEST_F (PluginPlaybackTest, ChainAdvancesOneSlotPerBar)
{
    PIMBRA_RESTORE_PROJECT (
        TestPatterns::project ({ { TestPatterns::make ("Hosted Pattern", { { 0, "x..............." } }),
                                   TestPatterns::make ("Second", { { 1, "x..............." } }) } }));

    // Bars start in the middle of 512-sample blocks every other bar; each starts with its own slot.
    const auto ons = noteOns (playQuarterNotes (16.0));
    ASSERT_EQ (ons.size(), 4u);
    for (size_t bar = 0; bar < ons.size(); ++bar)
    {
        EXPECT_EQ (ons[bar].samplePosition, (int64_t) bar * 4 * samplesPerQuarter);
        EXPECT_EQ (ons[bar].message.getNoteNumber(), bar % 2 == 0 ? kick : snare);
    }
}

TEST_F (PluginPlaybackTest, StoppingSwitchesHeldNotesOff)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x..............." }, { 4, "x..............." } }));

    ASSERT_EQ (noteOns (playQuarterNotes (1.0)).size(), 2u);

    transport.isPlaying = false;
    const auto stopStart = host->getSamplesProcessed();
    const auto stopped = host->play (transport, 3);
    const auto offs = noteOffs (stopped);

    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].samplePosition, stopStart);
    EXPECT_EQ (offs[1].samplePosition, stopStart);
    EXPECT_EQ (positionsOf (offs, kick).size() + positionsOf (offs, closedHat).size(), 2u);
    EXPECT_TRUE (noteOns (stopped).empty());
}

TEST_F (PluginPlaybackTest, BypassSwitchesHeldNotesOff)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x..............." } }));

    ASSERT_EQ (noteOns (playQuarterNotes (1.0)).size(), 1u);

    std::vector<HostedMidiEvent> bypassed;
    host->processBlock (transport, bypassed, true);

    const auto offs = noteOffs (bypassed);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].message.getNoteNumber(), kick);
}
} // namespace
