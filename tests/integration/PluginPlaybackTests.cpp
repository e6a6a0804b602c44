#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "support/ProcessorTestRunner.h"

namespace
{
using PluginPlaybackTest = HostedPimbraTest;

constexpr int kick = 36;
constexpr int snare = 38;
constexpr int drum1 = 43;
constexpr int drum2 = 37; // the General MIDI profile's first option for D2
constexpr int closedHat = 42;
constexpr int openHat = 46;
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

TEST_F (PluginPlaybackTest, ChaoticFillFollowsTheHostWithNoWindow)
{
    PIMBRA_RESTORE_PROJECT (
        oneSlot ({ { 0, "x...x...x...x..." }, { 1, "....x.......x..." }, { 4, "x.x.x.x.x.x.x.x." } }));

    // Two bars at a time (375 blocks): every span starts on a bar line, so a span's notes within its bars compare.
    const auto barNotes = [this]
    {
        std::vector<std::pair<int64_t, int>> notes;

        for (const auto& on : noteOns (playQuarterNotes (8.0)))
            notes.emplace_back (on.samplePosition % (4 * samplesPerQuarter), on.message.getNoteNumber());

        std::sort (notes.begin(), notes.end());
        return notes;
    };

    const auto plain = barNotes();
    ASSERT_FALSE (plain.empty());

    // The plug-in's own message thread follows the parameter; the played notes follow it soon after.
    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 1.0f));
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return barNotes() != plain; }))
        << "the fill turned on by the host never played";

    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 0.0f));
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return barNotes() == plain; })) << "the plain pattern never came back";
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

/** Intro, Verse and Chorus, each slot one row struck on its first step. */
SongMode::SectionedProject threeSectionSong()
{
    const auto slot = [] (const char* name, int row) {
        return TestPatterns::make (name, { { row, "x..............." } });
    };
    auto song = TestPatterns::project ({ { slot ("Intro 1", 0), slot ("Intro 2", 1), slot ("Intro 3", 4) },
                                         { slot ("Verse 1", 2), slot ("Verse 2", 3) },
                                         { slot ("Chorus 1", 5) } });
    song.sections[0].name = "Intro";
    song.sections[1].name = "Verse";
    song.sections[2].name = "Chorus";
    return song;
}

/** The note-ons as (sample, note) pairs. */
std::vector<std::pair<int64_t, int>> hits (const std::vector<HostedMidiEvent>& events)
{
    std::vector<std::pair<int64_t, int>> result;
    for (const auto& on : noteOns (events))
        result.emplace_back (on.samplePosition, on.message.getNoteNumber());
    return result;
}

TEST_F (PluginPlaybackTest, SectionParameterSwitchesTheSongsSectionAtTheCurrentBar)
{
    // The plug-in's own message thread brings its model along with the automation and tells the host.
    const ScopedOffThreadRestartAllowance restarts;
    PIMBRA_RESTORE_PROJECT (threeSectionSong());
    constexpr int64_t bar = 4 * samplesPerQuarter;

    auto events = playQuarterNotes (8.0);

    // Named as a user types it; the chain slot follows the host's bar, not the moment of the switch.
    ASSERT_TRUE (host->setParameterFromText ("Section", "verse"));
    const auto verse = playQuarterNotes (8.0);
    events.insert (events.end(), verse.begin(), verse.end());

    ASSERT_TRUE (host->setParameterFromText ("Section", "3"));
    const auto chorus = playQuarterNotes (8.0);
    events.insert (events.end(), chorus.begin(), chorus.end());

    const std::vector<std::pair<int64_t, int>> expected {
        { 0, kick }, { bar, snare }, { 2 * bar, drum1 }, { 3 * bar, drum2 }, { 4 * bar, openHat }, { 5 * bar, openHat }
    };
    EXPECT_EQ (hits (events), expected);

    // The snare of the Intro is switched off where the Verse's first slot, which lacks it, starts.
    const auto snareOffs = positionsOf (noteOffs (events), snare);
    EXPECT_EQ (snareOffs, (std::vector<int64_t> { 2 * bar }));
    EXPECT_EQ (host->getParameters()[11].textAtMaximum, "Chorus");

    // Gone while the allowance still stands: the plug-in's thread may be telling the host right now.
    host.reset();
}

TEST_F (PluginPlaybackTest, RestartingElsewherePlaysTheSlotOfThatBar)
{
    PIMBRA_RESTORE_PROJECT (threeSectionSong());

    ASSERT_EQ (hits (playQuarterNotes (1.0)), (std::vector<std::pair<int64_t, int>> { { 0, kick } }));

    transport.isPlaying = false;
    const auto stopped = host->play (transport, 2);
    EXPECT_EQ (noteOffs (stopped).size(), 1u);

    // Bar 5 of a three-slot chain is its third slot; the hit on the bar line plays at once.
    transport.positionQuarterNotes = 20.0;
    const auto restartSample = host->getSamplesProcessed();
    const auto restarted = playQuarterNotes (3.5);
    EXPECT_EQ (hits (restarted), (std::vector<std::pair<int64_t, int>> { { restartSample, closedHat } }));
    EXPECT_TRUE (noteOffs (restarted).empty());
}

TEST_F (PluginPlaybackTest, DriftPlaysTheSameNotesInEveryBlockSize)
{
    // Drift plays the second bar's D1 before the bar line, while the first bar's pattern, which lacks the row,
    // still plays: it sounds until the third bar, which lacks it too, begins, whatever blocks the host sends.
    const auto song = TestPatterns::project ({ { TestPatterns::make ("Hosted Pattern", { { 0, "x..............." } }),
                                                 TestPatterns::make ("Second", { { 2, "x..............." } }) } });
    constexpr int64_t played = 200000;

    for (const auto size : { 1, 64, 512, 4096 })
    {
        juce::String error;
        host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, size, error);
        ASSERT_NE (host, nullptr) << error;
        PIMBRA_RESTORE_PROJECT (song);
        ASSERT_TRUE (host->setParameter ("Drift", 1.0f));

        HostTransport fromTheStart;
        fromTheStart.isPlaying = true;
        const auto events = host->play (fromTheStart, (int) ((played + size - 1) / size));

        EXPECT_EQ (positionsOf (noteOns (events), drum1), (std::vector<int64_t> { 95619 })) << "blocks of " << size;
        EXPECT_EQ (positionsOf (noteOffs (events), drum1), (std::vector<int64_t> { 2 * 4 * samplesPerQuarter }))
            << "blocks of " << size;
    }
}

TEST_F (PluginPlaybackTest, TempoChangeMovesTheGridFromTheNextBlock)
{
    PIMBRA_RESTORE_PROJECT (oneSlot ({ { 0, "x...x...x...x..." } }));

    const auto before = playQuarterNotes (8.0);
    ASSERT_EQ (noteOns (before).size(), 8u);

    transport.tempo = 90.0; // 32000 samples per quarter note
    const auto start = host->getSamplesProcessed();
    const auto after = playQuarterNotes (4.0);

    std::vector<int64_t> expected;
    for (int quarter = 0; quarter < 4; ++quarter)
        expected.push_back (start + quarter * 32000);
    EXPECT_EQ (positionsOf (noteOns (after), kick), expected);
}
} // namespace
