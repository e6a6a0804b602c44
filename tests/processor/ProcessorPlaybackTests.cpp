#include "support/ProcessorTestRunner.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
constexpr int samplesPerQuarter = 24000; // 120 BPM at 48 kHz

/** A processor of its own, in user folders of its own, playing a one-pattern project from its first block;
    for cases that each need a fresh instance. */
struct PlayingInstance
{
    explicit PlayingInstance (const Pimbra::PatternData& pattern, double sampleRate = 48000.0, int blockSize = 512)
        : run (instance, sampleRate, blockSize)
    {
        run.transport.isPlaying = true;
        run.setProject (TestPatterns::project ({ { pattern } }));
    }

    TemporaryUserFolders folders;
    PimbraAudioProcessor instance;
    ProcessorTestRunner run;
};

class ProcessorPlaybackTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    ProcessorTestRunner runner { processor };

    void SetUp() override { runner.transport.isPlaying = true; }

    void play (std::vector<std::vector<Pimbra::PatternData>> chains, int sectionIndex = 0)
    {
        runner.setProject (TestPatterns::project (std::move (chains)), sectionIndex);
    }

    int channelOf (int row) { return processor.liveEngine.getInstrumentChannel (row); }
    int noteOf (int row) { return processor.liveEngine.getNoteLayerNotes (row).front(); }
};

TEST_F (ProcessorPlaybackTest, FourOnTheFloorLandsOnExactSamples)
{
    // The groove stored in the section is not what plays: only the host parameters are read.
    auto project = TestPatterns::project ({ { TestPatterns::make ("Four", { { 0, "x...x...x...x..." } }) } });
    project.sections[0].speed = 4;
    project.sections[0].humanize = project.sections[0].drift = project.sections[0].chaos = 1.0f;
    runner.setProject (project);

    // Opening the song moved the parameters to its groove; the host moves them back.
    for (const auto* id : { "speed", "humanize", "drift", "chaos" })
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    runner.runQuarterNotes (8.0);

    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 8u);

    for (size_t i = 0; i < ons.size(); ++i)
    {
        EXPECT_EQ (ons[i].samplePosition, (int64_t) i * samplesPerQuarter);
        EXPECT_EQ (ons[i].message.getChannel(), channelOf (0));
        EXPECT_EQ (ons[i].message.getNoteNumber(), noteOf (0));
        EXPECT_EQ (ons[i].message.getVelocity(), 110);
    }

    // Each strike retriggers the note left sounding by the previous one, at the same sample.
    const auto offs = positionsOf (runner.noteOffs(), noteOf (0));
    ASSERT_EQ (offs.size(), 7u);
    for (size_t i = 0; i < offs.size(); ++i)
        EXPECT_EQ (offs[i], (int64_t) (i + 1) * samplesPerQuarter);

    EXPECT_EQ (processor.playingChainSlot.load(), 0);
    EXPECT_TRUE (processor.playing.load());
    EXPECT_FLOAT_EQ (runner.audio.getMagnitude (0, runner.blockSize), 0.0f);
}

TEST_F (ProcessorPlaybackTest, HatsPlaySofterThanTheirSteps)
{
    play ({ { TestPatterns::make ("Hats", { { 0, "xga............." }, { 4, "xga.X..........." } }) } });
    runner.runQuarterNotes (1.0);

    std::vector<int> kick, hat;
    for (const auto& event : runner.noteOns())
        (event.message.getNoteNumber() == noteOf (0) ? kick : hat).push_back (event.message.getVelocity());

    EXPECT_EQ (kick, (std::vector<int> { 110, 70, 127 }));
    EXPECT_EQ (hat, (std::vector<int> { 94, 60, 108, 94 }));
}

TEST_F (ProcessorPlaybackTest, MutedRowIsSilentAndItsHeldNoteEnds)
{
    play ({ { TestPatterns::make ("Two", { { 0, "x..............." }, { 1, "x..............." } }) } });
    runner.runBlocks (2);
    ASSERT_EQ (runner.noteOns().size(), 2u);

    runner.setParameter ("muteSN", 1.0f);
    runner.events.clear();
    const auto mutedAt = runner.samplesRun;
    runner.runQuarterNotes (4.0);

    EXPECT_EQ (positionsOf (runner.noteOffs(), noteOf (1)), (std::vector<int64_t> { mutedAt }));
    EXPECT_TRUE (positionsOf (runner.noteOns(), noteOf (1)).empty());
    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (0)), (std::vector<int64_t> { 4 * samplesPerQuarter }));
}

TEST_F (ProcessorPlaybackTest, OctaveAndChannelEditsInTheLiveEngineReleaseHeldNotesAtTheNextBlock)
{
    struct Case
    {
        const char* what;
        RoutingChange edit;
    };
    const Case cases[] = {
        { "octave up", RoutingChange::withOctaveOffset (1) },
        { "kick to channel 5", RoutingChange::withChannels ({ { 0, 5 } }) },
    };

    for (const auto& c : cases)
    {
        PlayingInstance playing (TestPatterns::make ("One", { { 0, "x..............." } }));
        auto& instance = playing.instance;
        auto& run = playing.run;
        run.runBlock();
        const auto kickChannel = instance.liveEngine.getInstrumentChannel (0);
        const auto kickNote = instance.liveEngine.getNoteLayerNotes (0).front();
        ASSERT_EQ (instance.heldNotes.size(), 1u) << c.what;

        // The held note was struck with the old routing: the next block releases it and plays on in the same slot.
        ASSERT_TRUE (instance.session.changeRouting (c.edit)) << c.what;
        run.events.clear();
        const auto editedAt = run.samplesRun;
        run.runBlock();

        const auto offs = run.noteOffs();
        ASSERT_EQ (offs.size(), 1u) << c.what;
        EXPECT_EQ (offs[0].samplePosition, editedAt) << c.what;
        EXPECT_EQ (offs[0].message.getChannel(), kickChannel) << c.what;
        EXPECT_EQ (offs[0].message.getNoteNumber(), kickNote) << c.what;
        EXPECT_TRUE (instance.heldNotes.empty()) << c.what;
        EXPECT_EQ (instance.playingChainSlot.load(), 0) << c.what;
    }
}

TEST_F (ProcessorPlaybackTest, SpeedDivisionsScaleTheLoop)
{
    struct Case
    {
        float speed;
        std::vector<int64_t> expected; // samples of the step-0 hits over two host bars
    };
    const Case cases[] = {
        { 0.0f, { 0 } },
        { 1.0f, { 0, 128000 } },
        { 2.0f, { 0, 96000 } },
        { 3.0f, { 0, 64000, 128000 } },
        { 4.0f, { 0, 48000, 96000, 144000 } },
    };

    for (const auto& c : cases)
    {
        PlayingInstance playing (TestPatterns::make ("One", { { 0, "x..............." } }));
        auto& run = playing.run;
        run.setParameter ("speed", c.speed);
        run.runQuarterNotes (8.0);

        std::vector<int64_t> positions;
        for (const auto& on : run.noteOns())
            positions.push_back (on.samplePosition);

        ASSERT_EQ (positions.size(), c.expected.size()) << "speed " << c.speed;
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ (positions[i], c.expected[i]) << "speed " << c.speed;
    }
}

TEST_F (ProcessorPlaybackTest, HalfSpeedPlaysTheHalfOfEachSlotThatFallsIntoItsBar)
{
    play ({ { TestPatterns::make ("A", { { 0, "x.......x......." } }),
              TestPatterns::make ("B", { { 1, "x.......x......." } }) } });
    runner.setParameter ("speed", 0.0f);
    runner.runQuarterNotes (8.0);

    // Bar 0 plays steps 0-7 of slot 0, bar 1 steps 8-15 of slot 1.
    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), noteOf (0));
    EXPECT_EQ (ons[0].samplePosition, 0);
    EXPECT_EQ (ons[1].message.getNoteNumber(), noteOf (1));
    EXPECT_EQ (ons[1].samplePosition, 4 * samplesPerQuarter);
}

TEST_F (ProcessorPlaybackTest, ChainAdvancesOneSlotPerHostBar)
{
    play ({ { TestPatterns::make ("A", { { 0, "x..............." } }),
              TestPatterns::make ("B", { { 1, "x..............." } }),
              TestPatterns::make ("C", { { 2, "x..............." } }) } });
    runner.runQuarterNotes (16.0);

    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 4u);
    const int expectedRows[] = { 0, 1, 2, 0 };
    for (size_t bar = 0; bar < 4; ++bar)
    {
        EXPECT_EQ (ons[bar].samplePosition, (int64_t) bar * 4 * samplesPerQuarter);
        EXPECT_EQ (ons[bar].message.getNoteNumber(), noteOf (expectedRows[bar]));
    }
}

TEST_F (ProcessorPlaybackTest, BarsAreFourQuarterNotesWhateverTheTimeSignature)
{
    play ({ { TestPatterns::make ("A", { { 0, "x..............." } }),
              TestPatterns::make ("B", { { 1, "x..............." } }) } });
    runner.transport.timeSignatureNumerator = 3;
    runner.runQuarterNotes (8.0);

    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[1].samplePosition, 4 * samplesPerQuarter);
    EXPECT_EQ (ons[1].message.getNoteNumber(), noteOf (1));
}

TEST_F (ProcessorPlaybackTest, PublishedTempoFollowsTheHostTimesTheSpeed)
{
    runner.setParameter ("speed", 3.0f); // 1.5
    runner.transport.tempo = 100.0;
    runner.runBlock();
    EXPECT_DOUBLE_EQ (processor.currentTempo.load(), 150.0);
    EXPECT_DOUBLE_EQ (processor.currentPosition.load(), 0.0);

    // A position without a tempo keeps the last one.
    runner.transport.reportsTempo = false;
    runner.transport.tempo = 60.0;
    runner.runBlock();
    EXPECT_DOUBLE_EQ (processor.currentTempo.load(), 150.0);
    EXPECT_DOUBLE_EQ (processor.currentPosition.load(), 512.0 / 48000.0 * 100.0 / 60.0 * 1.5);

    // The tempo follows the host while stopped; the position does not move.
    runner.transport.reportsTempo = true;
    runner.transport.isPlaying = false;
    const auto positionBefore = processor.currentPosition.load();
    runner.runBlock();
    EXPECT_DOUBLE_EQ (processor.currentTempo.load(), 90.0);
    EXPECT_DOUBLE_EQ (processor.currentPosition.load(), positionBefore);
    EXPECT_FALSE (processor.playing.load());
}

TEST_F (ProcessorPlaybackTest, PreRollBarsCountBackwardsThroughTheChain)
{
    play ({ { TestPatterns::make ("A", { { 0, "x..............." } }),
              TestPatterns::make ("B", { { 1, "x..............." } }),
              TestPatterns::make ("C", { { 2, "x..............." } }) } });
    runner.transport.positionQuarterNotes = -4.0;
    runner.runBlock();

    EXPECT_EQ (processor.playingChainSlot.load(), 2);
    ASSERT_EQ (runner.noteOns().size(), 1u);
    EXPECT_EQ (runner.noteOns()[0].message.getNoteNumber(), noteOf (2));
    EXPECT_FLOAT_EQ (processor.barProgress.load(), 0.0f);

    // Bar -1 a quarter note in: (-3 mod 4) + 4 = 1 quarter of the bar.
    runner.transport.positionQuarterNotes = -3.0;
    runner.runBlock();
    EXPECT_EQ (processor.playingChainSlot.load(), 2);
    EXPECT_FLOAT_EQ (processor.barProgress.load(), 0.25f);

    // Bar -4 of the three-slot chain is slot (3 + (-4 rem 3)) rem 3 = 2 as well; bar -2 is slot 1.
    runner.transport.positionQuarterNotes = -14.0;
    runner.runBlock();
    EXPECT_EQ (processor.playingChainSlot.load(), 2);
    EXPECT_FLOAT_EQ (processor.barProgress.load(), 0.5f);
    runner.transport.positionQuarterNotes = -8.0;
    runner.runBlock();
    EXPECT_EQ (processor.playingChainSlot.load(), 1);
}

TEST_F (ProcessorPlaybackTest, SectionParameterSelectsTheChainThatPlays)
{
    play ({ { TestPatterns::make ("A", { { 0, "x..............." } }) },
            { TestPatterns::make ("B", { { 1, "x..............." } }) } },
          1);
    runner.runBlock();

    EXPECT_EQ (processor.playingSectionIndex.load(), 1);
    ASSERT_EQ (runner.noteOns().size(), 1u);
    EXPECT_EQ (runner.noteOns()[0].message.getNoteNumber(), noteOf (1));
}

TEST_F (ProcessorPlaybackTest, EmptyChainPlaysTheLiveEnginesPattern)
{
    // A song opened with an empty section: the grid shows an empty pattern, and that is what plays.
    play ({ { TestPatterns::make ("Live", { { 3, "x..............." } }) } });
    runner.runBlock();
    ASSERT_EQ (runner.noteOns().size(), 1u);
    runner.events.clear();

    play ({ {} });
    ASSERT_TRUE (processor.liveEngine.getCurrentPattern().instruments.empty());
    runner.runBlock();

    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_EQ (processor.barProgress.load(), 0.0f);
    EXPECT_TRUE (runner.noteOns().empty()) << "nothing of the song before";
}

TEST_F (ProcessorPlaybackTest, ForcedReloadPlaysTheEditedSlotFromTheNextBlock)
{
    play ({ { TestPatterns::make ("A", { { 0, "x...x...x...x..." } }) } });
    runner.runBlock();

    auto project = processor.liveEngine.getSectionedProject();
    project.sections[0].sequence[0] = TestPatterns::make ("A2", { { 1, "x...x...x...x..." } });
    processor.session.openProject (project);
    runner.events.clear();
    runner.runQuarterNotes (1.0);

    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), noteOf (1));
    EXPECT_EQ (ons[0].samplePosition, samplesPerQuarter);
}

TEST_F (ProcessorPlaybackTest, SlotsWithoutRoutingSoundWithTheLiveEnginesLayers)
{
    processor.session.changeRouting (RoutingChange::withNoteLayerNote (0, 35));
    ASSERT_EQ (processor.liveEngine.getNoteLayerNotes (0), (std::vector<int> { 35 }));

    auto routed = TestPatterns::make ("Routed", { { 0, "x..............." } });
    routed.note_layers[0] = { 36 };
    play ({ { TestPatterns::make ("Plain", { { 0, "x..............." } }), routed } });
    runner.runQuarterNotes (8.0);

    const auto ons = runner.noteOns();
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 35); // the live engine's choice
    EXPECT_EQ (ons[1].message.getNoteNumber(), 36); // the slot's own layer
}

TEST_F (ProcessorPlaybackTest, RatchetSplitsTheStepIntoEvenSubHits)
{
    play ({ { TestPatterns::make ("Roll", { { 0, "4..............." } }) } });
    runner.runQuarterNotes (1.0);

    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (0)), (std::vector<int64_t> { 0, 1500, 3000, 4500 }));
}

TEST_F (ProcessorPlaybackTest, HumanizeDelaysOnlyOddSteps)
{
    // One block per quarter note, so that no delayed hit reaches the block's end.
    PlayingInstance playing (TestPatterns::make ("Odd", { { 0, "xx.x2..........." } }), 48000.0, samplesPerQuarter);
    auto& run = playing.run;
    run.setParameter ("humanize", 1.0f);
    run.runBlocks (2);

    // Three quarters of a step (4500 samples) late for steps 1 and 3; the even step 4 is a ratchet
    // whose odd sub-hit is three quarters of a sub-hit (2250) late.
    EXPECT_EQ (positionsOf (run.noteOns(), noteOf (0)),
               (std::vector<int64_t> { 0, 6000 + 4500, 18000 + 4500, 24000, 27000 + 2250 }));
}

TEST_F (ProcessorPlaybackTest, HitPushedPastTheBlockEndPlaysAtItsOwnSampleInALaterBlock)
{
    play ({ { TestPatterns::make ("Odd", { { 0, "xx.x............" } }) } });
    runner.setParameter ("humanize", 1.0f);
    runner.runQuarterNotes (1.0);

    // Steps 1 and 3 fall into the blocks [5632, 6144) and [17920, 18432); their delay of 4500 samples
    // carries them into later blocks, where they sound at their own samples.
    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (0)), (std::vector<int64_t> { 0, 6000 + 4500, 18000 + 4500 }));
}

TEST_F (ProcessorPlaybackTest, AHitCarriedPastAHostJumpIsDropped)
{
    // Step 1 (sample 6000) is delayed to 10500 and carried out of its block [5632, 6144). The host then
    // locates to beat 2, where the row is silent: the carried hit belonged to the music before the jump.
    play ({ { TestPatterns::make ("One", { { 0, ".x.............." } }) } });
    runner.setParameter ("humanize", 1.0f);
    runner.runBlocks (12); // up to sample 6144

    runner.transport.positionQuarterNotes = 2.0;
    runner.runBlocks (16);
    EXPECT_TRUE (runner.noteOns().empty());

    // Without the jump the same hit sounds at its own sample.
    PlayingInstance playing (TestPatterns::make ("One", { { 0, ".x.............." } }));
    playing.run.setParameter ("humanize", 1.0f);
    playing.run.runBlocks (28);
    EXPECT_EQ (positionsOf (playing.run.noteOns(), noteOf (0)), (std::vector<int64_t> { 10500 }));
}

TEST_F (ProcessorPlaybackTest, DriftStaysWithinFifteenMilliseconds)
{
    play ({ { TestPatterns::make ("Grid", { { 0, "x.x.x.x.x.x.x.x." } }) } });
    runner.setParameter ("drift", 1.0f);
    runner.transport.positionQuarterNotes = 4.0; // drift moves hits early, so start clear of the first one
    runner.runQuarterNotes (8.0);

    bool anyMoved = false;
    for (const auto& on : runner.noteOns())
    {
        const auto grid = (on.samplePosition + 3000) / 12000 * 12000;
        const auto shift = on.samplePosition - grid;
        EXPECT_LE (std::abs (shift), 720) << "at " << on.samplePosition;
        anyMoved = anyMoved || shift != 0;
    }
    EXPECT_TRUE (anyMoved);
    EXPECT_GE (runner.noteOns().size(), 15u);
}

TEST_F (ProcessorPlaybackTest, EachHitTakesThePassCountOfItsOwnLoop)
{
    // One 19200-sample block from beat 3.5 to 4.3 crosses the bar line at 4 and, later, the end of the
    // first pass of a 17-step row (4.25). Steps 14 and 15 lie in pass 0, so their drift comes from pass 0
    // whatever the block's length (pass 1 would give -215 and -653 samples):
    //   step 14: timing hash 0x113CC999 * 0 - 14 * 0x7A143589 ^ 0xDA53D271 -> -390 samples, velocity 106;
    //     it moves before the sample where the transport started, so it plays on that first sample;
    //   step 15: +462 samples (6000 + 462 = 6462), velocity 120.
    PlayingInstance playing (TestPatterns::make ("Odd length", { { 0, "..............xx." } }), 48000.0, 19200);
    auto& run = playing.run;
    run.transport.positionQuarterNotes = 3.5;
    run.setParameter ("drift", 1.0f);
    run.runBlock();

    const auto ons = run.noteOns();
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].samplePosition, 0);
    EXPECT_EQ ((int) ons[0].message.getVelocity(), 106);
    EXPECT_EQ (ons[1].samplePosition, 6462);
    EXPECT_EQ ((int) ons[1].message.getVelocity(), 120);
}

TEST_F (ProcessorPlaybackTest, ChaosAddsGhostNotesThatRepeatWithThePosition)
{
    play ({ { TestPatterns::make ("Rests", { { 0, "................" } }) } });
    runner.setParameter ("chaos", 1.0f);
    runner.runQuarterNotes (16.0);
    const auto first = runner.noteOns();

    ASSERT_FALSE (first.empty());
    for (const auto& on : first)
    {
        EXPECT_GE (on.message.getVelocity(), 40);
        EXPECT_LE (on.message.getVelocity(), 69);
    }

    // The same bars played again give the same ghost notes.
    runner.events.clear();
    runner.transport.positionQuarterNotes = 0.0;
    const auto restartAt = runner.samplesRun;
    runner.runQuarterNotes (16.0);
    const auto second = runner.noteOns();
    ASSERT_EQ (second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (second[i].samplePosition - restartAt, first[i].samplePosition);
        EXPECT_EQ (second[i].message.getVelocity(), first[i].message.getVelocity());
    }
}

TEST_F (ProcessorPlaybackTest, StopSwitchesHeldNotesOffOnce)
{
    play ({ { TestPatterns::make ("Two", { { 0, "x..............." }, { 4, "x..............." } }) } });
    runner.runBlock();
    ASSERT_EQ (runner.noteOns().size(), 2u);

    runner.transport.isPlaying = false;
    runner.events.clear();
    const auto stoppedAt = runner.samplesRun;
    runner.runBlocks (3);

    const auto offs = runner.noteOffs();
    ASSERT_EQ (offs.size(), 2u);
    for (const auto& off : offs)
        EXPECT_EQ (off.samplePosition, stoppedAt);
    EXPECT_TRUE (runner.noteOns().empty());
    EXPECT_FALSE (processor.playing.load());
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
}

TEST_F (ProcessorPlaybackTest, BypassSwitchesHeldNotesOff)
{
    play ({ { TestPatterns::make ("One", { { 0, "x..............." } }) } });
    runner.runBlock();
    ASSERT_EQ (runner.noteOns().size(), 1u);

    runner.events.clear();
    runner.runBlock (true);
    ASSERT_EQ (runner.noteOffs().size(), 1u);
    EXPECT_TRUE (processor.heldNotes.empty());
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
}

TEST_F (ProcessorPlaybackTest, UnusableTimingIsNoPosition)
{
    struct Case
    {
        const char* what;
        std::function<void (HostTransport&)> breakTransport;
    };
    const Case cases[] = {
        { "no position", [] (HostTransport& t) { t.reportsPosition = false; } },
        { "zero tempo", [] (HostTransport& t) { t.tempo = 0.0; } },
        { "negative tempo", [] (HostTransport& t) { t.tempo = -120.0; } },
        { "infinite tempo", [] (HostTransport& t) { t.tempo = std::numeric_limits<double>::infinity(); } },
        { "NaN position", [] (HostTransport& t) { t.positionQuarterNotes = std::nan (""); } },
        { "absurd position", [] (HostTransport& t) { t.positionQuarterNotes = 1.0e300; } },
        { "no quarter notes", [] (HostTransport& t) { t.reportsQuarterNotes = false; } },
    };

    for (const auto& c : cases)
    {
        PlayingInstance playing (TestPatterns::make ("All", { { 0, "xxxxxxxxxxxxxxxx" } }));
        auto& instance = playing.instance;
        auto& run = playing.run;
        run.runBlock();
        ASSERT_EQ (run.noteOns().size(), 1u) << c.what;

        c.breakTransport (run.transport);
        run.events.clear();
        run.runBlocks (4);

        EXPECT_EQ (run.noteOffs().size(), 1u) << c.what;
        EXPECT_TRUE (run.noteOns().empty()) << c.what;
        EXPECT_TRUE (instance.heldNotes.empty()) << c.what;
    }
}

TEST_F (ProcessorPlaybackTest, ZeroSampleRateIsNoPosition)
{
    play ({ { TestPatterns::make ("All", { { 0, "xxxxxxxxxxxxxxxx" } }) } });
    runner.runBlock();
    ASSERT_EQ (runner.noteOns().size(), 1u);

    processor.setPlayConfigDetails (0, 2, 0.0, runner.blockSize);
    runner.events.clear();
    runner.runBlocks (2);

    EXPECT_EQ (runner.noteOffs().size(), 1u);
    EXPECT_TRUE (runner.noteOns().empty());
}

TEST_F (ProcessorPlaybackTest, PrepareToPlayReleasesHeldNotesInTheNextBlockAndReloads)
{
    play ({ { TestPatterns::make ("One", { { 0, "x..............." } }) } });
    runner.runBlock();
    ASSERT_EQ (processor.heldNotes.size(), 1u);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_EQ (processor.playingSectionIndex.load(), -1);

    runner.events.clear();
    runner.runBlock();
    ASSERT_EQ (runner.noteOffs().size(), 1u) << "a note already sent is never left sounding";
    EXPECT_EQ (runner.noteOffs().front().samplePosition, runner.samplesRun - 512);
    EXPECT_EQ (processor.playingChainSlot.load(), 0);

    // Released once: the re-prepare without held notes sends nothing.
    processor.prepareToPlay (48000.0, 512);
    runner.events.clear();
    runner.runBlock();
    EXPECT_TRUE (runner.noteOffs().empty());
}

TEST_F (ProcessorPlaybackTest, ReleaseResourcesLeavesNoNoteSounding)
{
    play ({ { TestPatterns::make ("One", { { 0, "x..............." } }) } });
    runner.runBlock();
    ASSERT_EQ (processor.heldNotes.size(), 1u);

    processor.releaseResources();
    processor.prepareToPlay (48000.0, 512);
    runner.transport.isPlaying = false;
    runner.events.clear();
    runner.runBlock();
    EXPECT_EQ (runner.noteOffs().size(), 1u);
    EXPECT_TRUE (processor.heldNotes.empty());
}
TEST_F (ProcessorPlaybackTest, EditsOnAnotherThreadNeverLeaveANoteHanging)
{
    const auto chainA =
        std::vector<Pimbra::PatternData> { TestPatterns::make ("A", { { 0, "x.x.x.x.x.x.x.x." }, { 4, "4444" } }),
                                           TestPatterns::make ("B", { { 1, "x.g.x.g.a.x.g.x." } }) };
    const auto chainB =
        std::vector<Pimbra::PatternData> { TestPatterns::make ("C", { { 2, "[xgax]x.x.x.x.x.x." }, { 5, "a.a." } }) };
    play ({ chainA });
    runner.setParameter ("humanize", 0.5f);
    runner.setParameter ("drift", 0.5f);

    std::atomic<bool> stop { false };
    std::thread editor (
        [&]
        {
            for (int i = 0; i < 400 && ! stop.load(); ++i)
            {
                processor.session.openProject (TestPatterns::project ({ i % 2 == 0 ? chainB : chainA }));
                processor.session.changeRouting (RoutingChange::withOctaveOffset (i % 3 - 1));
                std::this_thread::yield();
            }
        });

    runner.runBlocks (3000);
    stop.store (true);
    editor.join();

    runner.transport.isPlaying = false;
    runner.runBlock();

    // Every note-on is switched off before it is struck again, and the stop ends all of them.
    std::map<std::pair<int, int>, int> sounding;
    for (const auto& event : runner.events)
    {
        auto& count = sounding[{ event.message.getChannel(), event.message.getNoteNumber() }];
        count += event.message.isNoteOn() ? 1 : -1;
        ASSERT_GE (count, 0) << "note-off without a note-on at " << event.samplePosition;
        ASSERT_LE (count, 1) << "note struck twice without a note-off at " << event.samplePosition;
    }
    for (const auto& [note, count] : sounding)
        EXPECT_EQ (count, 0) << "channel " << note.first << " note " << note.second << " left hanging";

    EXPECT_GT (runner.noteOns().size(), 100u);
    EXPECT_TRUE (processor.heldNotes.empty());
}

// Hosts do not always call in the documented order; none of these may crash, hang a note or drift.

TEST (ProcessorHostOrderTest, BlocksBeforePrepareToPlayAreSilentUntilTheHostPrepares)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    HostTransport transport;
    transport.isPlaying = true;
    processor.setPlayHead (&transport);
    processor.session.openProject (
        TestPatterns::project ({ { TestPatterns::make ("All", { { 0, "xxxxxxxxxxxxxxxx" } }) } }));

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi); // no sample rate yet: nothing to play against
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_TRUE (processor.heldNotes.empty());

    processor.setPlayConfigDetails (0, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    processor.processBlock (audio, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorPlaybackTest, BlocksLargerThanPreparedKeepTheGrid)
{
    play ({ { TestPatterns::make ("A", { { 0, "x.x.x.x.x.x.x.x." } }),
              TestPatterns::make ("B", { { 1, "x..............." } }) } });
    processor.prepareToPlay (48000.0, 64);

    for (const auto size : { 4096, 16384, 333, 8192, 4096, 16384, 1, 32768, 16384 })
        runner.runBlockOfSize (size);

    // Eighths of slot A through bar 0, then the first step of slot B on the bar line.
    std::vector<int64_t> expected;
    for (int eighth = 0; eighth < 8; ++eighth)
        expected.push_back (eighth * samplesPerQuarter / 2);
    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (0)), expected);
    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (1)), (std::vector<int64_t> { 4 * samplesPerQuarter }));
}

TEST_F (ProcessorPlaybackTest, NewSampleRateMovesTheGridAndReleasesHeldNotes)
{
    play ({ { TestPatterns::make ("A", { { 0, "x...x...x...x..." } }) } });
    runner.runQuarterNotes (2.0);
    ASSERT_EQ (processor.heldNotes.size(), 1u);

    // The host stops, re-prepares at 96 kHz and goes on from the start of the bar.
    processor.setPlayConfigDetails (0, 2, 96000.0, 512);
    processor.prepareToPlay (96000.0, 512);
    runner.sampleRate = 96000.0;
    runner.transport.positionQuarterNotes = 0.0;
    runner.events.clear();
    const auto start = runner.samplesRun;
    runner.runQuarterNotes (4.0);

    EXPECT_EQ (runner.noteOffs().size(), 4u); // the note held across the change, then three retriggers
    EXPECT_EQ (runner.noteOffs().front().samplePosition, start);
    EXPECT_EQ (positionsOf (runner.noteOns(), noteOf (0)),
               (std::vector<int64_t> { start, start + 48000, start + 96000, start + 144000 }));
}

TEST_F (ProcessorPlaybackTest, BlocksLongerThanALoopPlayEveryPassAndEverySlot)
{
    // At "1/32" a 16-step row loops every half host quarter note; one block here spans eleven loops
    // and crosses three bar lines.
    const std::vector<Pimbra::PatternData> chain { TestPatterns::make ("A", { { 0, "x...x...x...x..." } }),
                                                   TestPatterns::make ("B", { { 1, "x...x...x...x..." } }) };
    const auto playInBlocksOf = [&chain] (int blockSize)
    {
        TemporaryUserFolders folders;
        PimbraAudioProcessor instance;
        ProcessorTestRunner run (instance, 48000.0, blockSize);
        run.transport.isPlaying = true;
        run.transport.positionQuarterNotes = 2.5;
        run.setProject (TestPatterns::project ({ chain }));
        run.setParameter ("speed", 4.0f);
        run.setParameter ("humanize", 0.5f);
        run.runBlocks (3 * 131072 / blockSize);
        return run.events;
    };

    const auto large = playInBlocksOf (131072);
    const auto small = playInBlocksOf (256);
    ASSERT_EQ (noteOns (large).size(), noteOns (small).size());
    EXPECT_EQ (noteOns (large).size(), 33u); // a hit every 12000 samples from the first

    for (size_t i = 0; i < large.size(); ++i)
    {
        EXPECT_EQ (large[i].samplePosition, small[i].samplePosition) << i;
        EXPECT_EQ (large[i].message.getDescription(), small[i].message.getDescription()) << i;
    }
}

TEST (ProcessorGrooveTest, GrooveTimingDoesNotDependOnTheHostsBlockSize)
{
    // Humanize delays odd steps by up to 4,500 samples and drift moves hits up to 720 samples either way,
    // across block and bar boundaries. Every block size must give the same events: late hits carried into
    // later blocks, early ones played by the block before, hits moved before the start on its first
    // sample. Halfway the host loops back to beat 2; hits carried from before the jump are dropped.
    const std::vector<Pimbra::PatternData> chain {
        TestPatterns::make ("A", { { 0, "x.x.xxx.x.x.x3x." }, { 1, "....x.......x..g" }, { 4, "xxxxxxxxxxxxxxxx" } }),
        TestPatterns::make ("B", { { 0, "x..x..x..x..x2.x" }, { 1, ".x..x..x[xg].x..x" }, { 4, "x.x.x.x.a.a.a.a." } }),
        TestPatterns::make ("C", { { 0, "x...x...x...x..." }, { 1, "4...x...x...x.3." }, { 4, ".x.x.x.x.x.x.x.x" } }),
    };
    constexpr int64_t samplesBeforeJump = 1536000; // a whole number of blocks of every size below
    constexpr int64_t samplesAfterJump = 192000;

    const auto playInBlocksOf = [&chain] (int blockSize)
    {
        TemporaryUserFolders folders;
        PimbraAudioProcessor instance;
        ProcessorTestRunner run (instance, 48000.0, blockSize);
        run.transport.isPlaying = true;
        run.setProject (TestPatterns::project ({ chain }));
        run.setParameter ("humanize", 1.0f);
        run.setParameter ("drift", 1.0f);
        run.setParameter ("chaos", 0.5f);
        run.runBlocks ((int) (samplesBeforeJump / blockSize));
        run.transport.positionQuarterNotes = 2.0;
        run.runBlocks ((int) ((samplesAfterJump + blockSize - 1) / blockSize));

        // Every run covers at least this much; what lies beyond depends on where the last block ended.
        std::vector<RunMidiEvent> compared;
        for (const auto& event : run.events)
            if (event.samplePosition < samplesBeforeJump + samplesAfterJump)
                compared.push_back (event);

        return compared;
    };

    const auto reference = playInBlocksOf (48000);
    ASSERT_GT (noteOns (reference).size(), 400u);

    for (const auto blockSize : { 32, 512, 4096 })
    {
        const auto events = playInBlocksOf (blockSize);
        ASSERT_EQ (events.size(), reference.size()) << "block size " << blockSize;

        for (size_t i = 0; i < events.size(); ++i)
        {
            ASSERT_EQ (events[i].samplePosition, reference[i].samplePosition)
                << "block size " << blockSize << ", event " << i;
            ASSERT_EQ (events[i].message.getDescription(), reference[i].message.getDescription())
                << "block size " << blockSize << ", event " << i;
        }
    }
}

TEST_F (ProcessorPlaybackTest, AnEditDuringPlaybackReachesTheAudioThreadWhole)
{
    // The editor stores edited patterns into the playing slot from another thread while blocks run; after
    // the last edit the audio thread plays exactly that pattern, never an older or half-made one.
    play ({ { TestPatterns::make ("Start", { { 0, "x..............." } }) } });
    runner.runBlock();

    for (int trial = 0; trial < 100; ++trial)
    {
        std::atomic<bool> editing { true };
        int lastEdit = 0;

        std::thread editor (
            [&]
            {
                for (int edit = 0; edit < 8; ++edit)
                {
                    std::string text (16, '.');
                    text[(size_t) (edit + 1)] = 'x';
                    lastEdit = edit;
                    processor.session.applyChainJson (
                        { TestPatterns::make ("Edit " + std::to_string (edit), { { 0, text } }) },
                        {});
                    std::this_thread::yield();
                }
                editing.store (false);
            });

        while (editing.load())
            runner.processWithoutCollecting();

        editor.join();
        runner.processWithoutCollecting();

        const auto published = processor.getPublishedPlayback();
        ASSERT_NE (published, nullptr);
        const auto& slot = *published->song->sections.at (0).at (0);
        ASSERT_EQ (slot.rows.size(), 1u);

        for (int step = 0; step < 16; ++step)
            ASSERT_EQ (slot.rows[0].steps.velocity (step) > 0, step == lastEdit + 1) << "trial " << trial;
    }
}
} // namespace

TEST (ProcessorProfileNotesTest, NoteOptionsOutsideTheMidiRangeAreLimitedAfterTheOctave)
{
    TemporaryUserFolders folders;

    // A profile file may hold any number as a note: the kick sounds 130, the snare -20, drum 1 200.
    DeviceProfile profile;
    profile.id = "wide_kit";
    profile.name = "Wide Kit";
    profile.instruments[0].notes = { { 130, "High", true } };
    profile.instruments[1].notes = { { -20, "Low", true } };
    profile.instruments[2].notes = { { 200, "Higher", true } };

    for (auto& [row, mapping] : profile.instruments)
        mapping.channel = 10;

    auto store = DeviceProfileStore::loadAll();
    ASSERT_TRUE (store.saveUserProfile (profile));

    PimbraAudioProcessor processor;
    ASSERT_TRUE (processor.session.selectOutputProfile ("wide_kit"));
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (
        TestPatterns::project ({ { TestPatterns::make ("Wide", { { 0, "x..." }, { 1, "x..." }, { 2, "x..." } }) } }));

    struct Case
    {
        int octave;
        std::vector<int> notes; // in order of sending
    };

    // Kick and drum 1 limited to the same note on the same channel sound once.
    for (const auto& c : { Case { -1, { 0, 118, 127 } }, Case { 0, { 0, 127 } }, Case { 2, { 4, 127 } } })
    {
        processor.session.changeRouting (RoutingChange::withOctaveOffset (c.octave));
        runner.transport.positionQuarterNotes = 0.0;
        runner.events.clear();
        runner.runBlock();

        std::vector<int> notes;
        for (const auto& on : runner.noteOns())
            notes.push_back (on.message.getNoteNumber());

        std::sort (notes.begin(), notes.end());
        EXPECT_EQ (notes, c.notes) << "octave " << c.octave;
    }
}
