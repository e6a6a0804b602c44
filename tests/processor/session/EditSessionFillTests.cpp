/*
 * Checks how edits, undo, writes, saves and assistant bridge calls behave while the host has the
 * Chaotic Fill switched on through the fillMode parameter. While the fill plays, the live engine
 * plays makeChaosVariation of a base pattern reported by getFillBasePattern; the tests expect the
 * user's clicks to go into that base, the slot to show the variation, and no part of the variation
 * to stay in the song once the fill ends. ParameterMoves listens to the processor so each test can
 * show that session actions never move fillMode on their own. A click is recognised by row 3,
 * which none of the three patterns uses.
 */
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/HostFill.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
const auto one = TestPatterns::make ("One", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 4, "x.x.x.x.x.x.x.x." } });

/** Counts the host's hearing of each parameter's moves. */
struct ParameterMoves final : public juce::AudioProcessorListener
{
    // Counts each parameter change the processor reports, keyed by parameter index; other notices
    // are ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++moves[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::map<int, int> moves; // by parameter index
};

/** A processor without a window holding two sections (One, Two) and (Three), the first one's first slot shown; the
    host switches the Chaotic Fill as automation does, and the user clicks the grid. */
class EditSessionFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two sections: One and Two in the first, Three in the second.
        processor.session.openProject (TestPatterns::project ({ { one, two }, { three } }));
        // Added after opening, so setup moves are not counted; TearDown removes it before host,
        // declared after processor, is destroyed.
        processor.addListener (&host);
    }

    void TearDown() override { processor.removeListener (&host); }

    // Fails the test when the host's switch is not applied.
    void hostSwitchesFill (bool on) { ASSERT_TRUE (switchFillFromHost (processor, on)); }

    void userClicksGrid (int row, int step)
    {
        // The Gesture lives only for this call, so each click is a gesture of its own, ended
        // before the test goes on.
        const EditSession::Gesture click (session);
        ASSERT_TRUE (session.setStep (row, step, 110));
    }

    Pimbra::PatternData slot (int index) const
    {
        // Reads the first section's slot from the live song, so during a fill it holds what plays
        // there.
        return processor.liveEngine.getSectionedProject().sections[0].sequence[(size_t) index];
    }

    /** Whether the pattern has the user's click on row 3, which One leaves empty. */
    static bool holdsTheClick (const Pimbra::PatternData& pattern)
    {
        const auto row = pattern.instruments.find (3);
        // True when row 3 exists and its first step has velocity 110, the value userClicksGrid
        // writes; find keeps a pattern without that row from failing the lookup.
        return row != pattern.instruments.end() && Pimbra::stepRowFromText (row->second).velocities[0] == 110;
    }

    // Moves heard for fillMode so far; the map's operator[] yields 0 when none were heard.
    int fillMovesHeard() { return host.moves[processor.parameters.getParameter ("fillMode")->getParameterIndex()]; }

    // fillMode counts as on above 0.5.
    bool fillParameterOn() const { return processor.parameters.getRawParameterValue ("fillMode")->load() > 0.5f; }

    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
    ParameterMoves host;
};
} // namespace

TEST_F (EditSessionFillTest, WriteKeepsTheUsersPatternUnderTheHostsFill)
{
    userClicksGrid (3, 0);
    hostSwitchesFill (true);
    ASSERT_TRUE (session.isStaged());
    // Cleared so only moves caused by the write are counted.
    host.moves.clear();

    session.writeStagedEdits();

    EXPECT_FALSE (session.isStaged());
    EXPECT_TRUE (fillParameterOn()) << "Write leaves the fill as the host set it";
    EXPECT_EQ (fillMovesHeard(), 0);
    ASSERT_TRUE (processor.liveEngine.isFillActive());

    // What plays is the fill over the written pattern, which is the user's own.
    const auto under = processor.liveEngine.getFillBasePattern();
    ASSERT_TRUE (under.has_value());
    EXPECT_EQ (under->name, "One");
    EXPECT_TRUE (holdsTheClick (*under));
    // The live pattern must equal the variation computed again from the base, so the test expects
    // makeChaosVariation to give the same output for the same input.
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments,
               PatternEngine::makeChaosVariation (*under).instruments);
    // While the fill plays, the slot itself holds the fill's notes.
    EXPECT_EQ (slot (0).instruments, processor.liveEngine.getCurrentPattern().instruments);

    // The fill's end brings the written pattern back, with nothing left to write.
    hostSwitchesFill (false);
    EXPECT_EQ (slot (0).name, "One");
    EXPECT_TRUE (holdsTheClick (slot (0)));
    // Row 0 must equal One's own row, so no note of the variation was written.
    EXPECT_EQ (slot (0).instruments.at (0), one.instruments.at (0)) << "no ghost note of the fill is written";
    EXPECT_FALSE (session.isStaged());
}

TEST_F (EditSessionFillTest, AClickDuringTheFillGoesUnderItAndStaysWhenTheFillEnds)
{
    hostSwitchesFill (true);
    userClicksGrid (3, 0);

    // The grid and the slot show the fill, made again over the clicked pattern.
    const auto under = processor.liveEngine.getFillBasePattern();
    ASSERT_TRUE (under.has_value());
    EXPECT_TRUE (holdsTheClick (*under));
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments,
               PatternEngine::makeChaosVariation (*under).instruments);
    EXPECT_EQ (slot (0).instruments, processor.liveEngine.getCurrentPattern().instruments);
    EXPECT_TRUE (session.isStaged());
    // Only slot 0 counts as edited.
    EXPECT_EQ (session.getEditedSlots (2), (std::vector<int> { 0 }));

    hostSwitchesFill (false);
    EXPECT_EQ (slot (0).name, "One");
    EXPECT_TRUE (holdsTheClick (slot (0))) << "the click stays when the fill ends";
    EXPECT_TRUE (holdsTheClick (processor.liveEngine.getCurrentPattern()));
    EXPECT_TRUE (session.isStaged());
    ASSERT_TRUE (session.getStagedBaseline().has_value());
    EXPECT_EQ (session.getStagedBaseline()->sections[0].sequence[0].instruments, one.instruments)
        << "the Revert target is the pattern from before the click, not the fill";

    // Revert goes back to the baseline, One's own rows, with the fill already off.
    session.revertStagedEdits();
    EXPECT_FALSE (session.isStaged());
    EXPECT_EQ (slot (0).instruments, one.instruments);
}

TEST_F (EditSessionFillTest, UndoingAClickDuringTheFillLeavesNothingStaged)
{
    hostSwitchesFill (true);
    userClicksGrid (3, 0);
    host.moves.clear();

    // Undoing the click reports a pattern step and leaves no staged edit, no baseline and no
    // edited slot, while the fill plays on.
    ASSERT_EQ (session.undo(), std::optional<StepKind> (StepKind::pattern));
    EXPECT_FALSE (session.isStaged());
    EXPECT_FALSE (session.getStagedBaseline().has_value());
    EXPECT_TRUE (session.getEditedSlots (2).empty());
    EXPECT_TRUE (processor.liveEngine.isFillActive()) << "the undo leaves the fill to the host";
    EXPECT_EQ (fillMovesHeard(), 0);
    // The base under the still-playing fill is One's own pattern again.
    EXPECT_EQ (processor.liveEngine.getFillBasePattern()->instruments, one.instruments);

    // Redo brings the click back under the fill.
    ASSERT_EQ (session.redo(), std::optional<StepKind> (StepKind::pattern));
    EXPECT_TRUE (session.isStaged());
    EXPECT_TRUE (holdsTheClick (*processor.liveEngine.getFillBasePattern()));

    // Undone again before the fill ends, so ending it leaves One's rows and nothing staged.
    ASSERT_TRUE (session.undo().has_value());
    hostSwitchesFill (false);
    EXPECT_EQ (slot (0).instruments, one.instruments);
    EXPECT_FALSE (session.isStaged());
}

TEST_F (EditSessionFillTest, AClickDuringTheFillTravelsThroughTheHostState)
{
    hostSwitchesFill (true);
    userClicksGrid (3, 0);

    juce::MemoryBlock saved;
    // State saved while the fill plays over a staged click, then loaded into a second processor.
    processor.getStateInformation (saved);
    PimbraAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    ASSERT_TRUE (restored.liveEngine.isFillActive()) << "the host's fill comes back with its state";
    EXPECT_EQ (restored.liveEngine.getCurrentPattern().instruments,
               processor.liveEngine.getCurrentPattern().instruments);
    EXPECT_TRUE (restored.session.isStaged());

    // Ending the fill on the restored processor must uncover the click, still staged.
    ASSERT_TRUE (switchFillFromHost (restored, false));
    EXPECT_TRUE (holdsTheClick (restored.liveEngine.getSectionedProject().sections[0].sequence[0]));
    EXPECT_TRUE (restored.session.isStaged());
}

TEST_F (EditSessionFillTest, LeavingTheSectionTheFillPlaysInLeavesTheUsersPatternThere)
{
    hostSwitchesFill (true);
    // Switching to section 1 while the fill plays over section 0's first slot must leave One's own
    // rows there and nothing staged.
    ASSERT_TRUE (session.selectSection (1));

    EXPECT_EQ (slot (0).name, "One");
    EXPECT_EQ (slot (0).instruments, one.instruments) << "the fill stays in no slot it no longer plays from";
    EXPECT_FALSE (session.isStaged());
}

namespace
{
/** An intent run while the host's fill plays over One (the first slot shown), and the song as the user then has it:
    every section's chain, with One wherever the intent put the user's pattern. */
struct IntentDuringTheFill
{
    const char* name;
    std::function<void (PimbraAudioProcessor&)> intent;
    // One inner list per section, each the chain expected after the intent, One standing for the
    // user's pattern.
    std::vector<std::vector<Pimbra::PatternData>> usersSong;
};

/** The song as the assistant bridge exports it. */
SongMode::SectionedProject bridgesExport (PimbraAudioProcessor& processor)
{
    // Round-trips mcpExportJson through readPortableProject so the check sees the song the bridge
    // hands out; a failed read is reported, and what was read is returned all the same.
    SongMode::SectionedProject read;
    EXPECT_TRUE (PortableProject::readPortableProject (processor.mcpExportJson(), read).wasOk());
    return read;
}
} // namespace

TEST_F (EditSessionFillTest, IntentsDuringTheFillCarryTheUsersPatternAndLeaveTheFillPlaying)
{
    // Each case runs on a fresh processor with the fill on over One, and expects the user's
    // pattern wherever the intent put One, never the fill.
    const IntentDuringTheFill cases[] = {
        { "the bridge's export", [] (PimbraAudioProcessor&) {}, { { one, two }, { three } } },
        { "a section duplicated",
          [] (PimbraAudioProcessor& p)
          { ASSERT_EQ (p.session.duplicateSection (0), EditSession::SectionEditOutcome::done); },
          { { one, two }, { one, two }, { three } } },
        { "the slot shown copied",
          [] (PimbraAudioProcessor& p)
          { ASSERT_EQ (p.session.copySlot (p.session.targetOfSlot (0)), EditSession::SlotActionOutcome::done); },
          { { one, one, two }, { three } } },
        { "the slot shown moved along the chain strip",
          [] (PimbraAudioProcessor& p)
          {
              // The order {1, 0} swaps the two slots of the shown chain, giving Two then One.
              ASSERT_EQ (p.session.applyChainEdit (p.session.getShownChain(), { 1, 0 }, 1),
                         EditSession::SectionEditOutcome::done);
          },
          { { two, one }, { three } } },
        { "the slot shown dropped onto another section",
          [] (PimbraAudioProcessor& p)
          {
              // One moves to the end of B's chain, leaving Two alone in the first section.
              ASSERT_EQ (p.session.dropSlot (0, { EditSession::DropPlace::ontoSection, 1 }),
                         SectionOperations::DropResult::moved);
          },
          { { two }, { three, one } } },
        { "the section moved",
          [] (PimbraAudioProcessor& p)
          { ASSERT_EQ (p.session.moveSection (0, 2), EditSession::SectionEditOutcome::done); },
          { { three }, { one, two } } },
        { "the slot shown dropped onto its own section, which changes nothing",
          [] (PimbraAudioProcessor& p)
          {
              // A drop onto its own section reports ontoActiveSection and leaves every chain as it
              // was.
              ASSERT_EQ (p.session.dropSlot (0, { EditSession::DropPlace::ontoSection, 0 }),
                         SectionOperations::DropResult::ontoActiveSection);
          },
          { { one, two }, { three } } },
        { "another section deleted",
          [] (PimbraAudioProcessor& p) {
              ASSERT_EQ (p.session.deleteSection (p.session.targetOfSection (1)),
                         EditSession::SectionEditOutcome::done);
          },
          { { one, two } } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        PimbraAudioProcessor fresh;
        fresh.session.openProject (TestPatterns::project ({ { one, two }, { three } }));
        ParameterMoves heard;
        fresh.addListener (&heard);
        ASSERT_TRUE (switchFillFromHost (fresh, true));
        // Cleared after the host's own switch, so only moves caused by the intent are counted.
        heard.moves.clear();

        test.intent (fresh);

        // Expected and exported songs both go through stepsOf, so they are compared in the same
        // form.
        const auto expected = TestPatterns::stepsOf (TestPatterns::project (test.usersSong));
        EXPECT_EQ (TestPatterns::stepsOf (bridgesExport (fresh)), expected);

        // The fill still plays over the user's pattern, as the host set it.
        EXPECT_TRUE (fresh.liveEngine.isFillActive());
        EXPECT_GT (fresh.parameters.getRawParameterValue ("fillMode")->load(), 0.5f);
        EXPECT_EQ (heard.moves[fresh.parameters.getParameter ("fillMode")->getParameterIndex()], 0);
        // With no base, value_or gives an empty pattern, which fails the name check instead of
        // reading an empty optional.
        const auto under = fresh.liveEngine.getFillBasePattern().value_or (Pimbra::PatternData {});
        EXPECT_EQ (under.name, "One");
        EXPECT_EQ (fresh.liveEngine.getCurrentPattern().instruments,
                   PatternEngine::makeChaosVariation (under).instruments);

        // Once the fill ends, the live song is the user's: no copy of the fill is left anywhere in it.
        fresh.removeListener (&heard);
        switchFillFromHost (fresh, false);
        EXPECT_EQ (TestPatterns::stepsOf (fresh.liveEngine.getSectionedProject()), expected);
    }
}

TEST_F (EditSessionFillTest, TheBridgesUndoOfASongSetDuringTheFillGivesBackTheUsersEdit)
{
    userClicksGrid (3, 0);
    hostSwitchesFill (true);

    // The bridge keeps its export for its undo, sets another song, then undoes.
    const auto before = processor.mcpExportJson();
    ASSERT_TRUE (
        processor.mcpApplyJson (PortableProjectExport::makePortableProject (TestPatterns::project ({ { three } })))
            .result.wasOk());
    // Putting the export back must restore One with the click, staged again, with One's own rows
    // as the Revert baseline.
    ASSERT_TRUE (processor.mcpPutBackJson (before).result.wasOk());

    EXPECT_EQ (slot (0).name, "One");
    EXPECT_TRUE (holdsTheClick (slot (0)));
    EXPECT_TRUE (session.isStaged()) << "the user's unwritten edit comes back staged with its song";
    ASSERT_TRUE (session.getStagedBaseline().has_value());
    EXPECT_EQ (session.getStagedBaseline()->sections[0].sequence[0].instruments, one.instruments);
}
