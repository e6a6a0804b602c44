/*
 * Tests the portable project form: exporting the open project as a JSON object, validating it, and
 * applying it back into a processor. Each test starts from a fresh processor inside temporary user
 * folders and sets up state through the session or the JSON text in threeSections. It then checks
 * the exported text, the parameter values, the engine state and the load counter. Apply must
 * replace the music and groove while keeping the instance's routing. It must also reset fill and
 * playing-slot state, change nothing when it refuses a project, and round-trip unchanged through
 * another instance.
 */
#include "support/HostFill.h"
#include "support/ProcessorTestRunner.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Serialises on one line, so the expected strings below are single-line text with ", " and ": "
// separators.
juce::String jsonOf (const juce::var& value) { return juce::JSON::toString (value, true); }

// A void var comes back when the text is not valid JSON.
juce::var parse (const juce::String& text) { return juce::JSON::parse (text); }

// The full saved state, so a test can compare the processor byte for byte before and after an
// operation that must change nothing.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Reads the plain, not normalised, value through the raw atomic. getRawParameterValue returns null
// for an id that is not declared, so id must name a real parameter.
float plainValue (PimbraAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

/** Three sections, the third active; instrument members deliberately out of row order. */
const char* const threeSections = R"({
  "activeSectionIndex": 2,
  "sections": [
    { "name": "Intro", "speed": 1, "humanize": 10, "drift": 0, "chaos": 5,
      "sequence": [ { "name": "Soft", "instruments": { "CH": "x.x.x.x.x.x.x.x.", "BD": "x..............." } } ] },
    { "name": "Verse", "speed": 2, "humanize": 0, "drift": 20, "chaos": 0,
      "sequence": [ { "name": "Beat", "instruments": { "SN": "....x.......x...", "BD": "x.......x......." } } ] },
    { "name": "Chorus", "speed": 3, "humanize": 29, "drift": 40, "chaos": 60,
      "sequence": [ { "name": "Drive", "instruments": { "OH": "..x...x...x...x.", "BD": "x...x...x...x..." } },
                    { "name": "Roll", "instruments": { "SN": "[xg]...x...x...4..." } } ] }
  ]
})";

// userFolders is declared before the processor, so it is constructed first and outlives the
// processor.
class PortableProjectTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
};
} // namespace

// A new instance exports one section holding one pattern with an empty BD row. The groove fields
// come out as whole numbers, with speed at its default of 2.
TEST_F (PortableProjectTest, FreshInstanceExportsItsInitSection)
{
    EXPECT_EQ (jsonOf (processor.exportPortableProject()),
               R"({"activeSectionIndex": 0, "sections": [{"name": "Section 1", "speed": 2, "humanize": 0, "drift": 0, )"
               R"("chaos": 0, "sequence": [{"name": "Init", "instruments": {"BD": "................"}}]}]})");
}

TEST_F (PortableProjectTest, ExportKeepsRowsAsStoredAndOnlyTheMusic)
{
    // Rows at indices 5, 0 and 7. The expected export lists row 0 as BD with all 32 steps and row
    // 5 as OH, and has no entry for row 7. Layers, mappings, clock divisions and tags are absent
    // from it.
    auto pattern = TestPatterns::make ("Long", { { 5, "x" }, { 0, std::string (32, 'x') }, { 7, "x" } });
    pattern.note_layers[0] = { 35 };
    pattern.note_mappings[0] = 35;
    pattern.clock_divisions[0] = 1;
    pattern.tags = { "Legendary" };

    auto project = TestPatterns::project ({ { pattern }, {} });
    project.sections[0].name = "Init";
    // These groove values export as humanize 29, drift 1, chaos 100 and speed 4. The second
    // section's negative humanize comes out as 0 and its empty name stays empty.
    project.sections[0].humanize = 0.29f;
    project.sections[0].drift = 0.005f;
    project.sections[0].chaos = 1.0f;
    project.sections[0].speed = 9;
    project.sections[1].name = "";
    project.sections[1].humanize = -0.2f;
    processor.session.openProject (project);

    EXPECT_EQ (
        jsonOf (processor.exportPortableProject()),
        R"({"activeSectionIndex": 0, "sections": [{"name": "Section 1", "speed": 4, "humanize": 29, "drift": 1, )"
        R"("chaos": 100, "sequence": [{"name": "Long", "instruments": {"BD": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", )"
        R"("OH": "x"}}]}, {"name": "", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, "sequence": []}]})");
}

TEST_F (PortableProjectTest, ApplyThenExportGivesTheSameProject)
{
    // Read before the apply so the test can prove a successful apply counts exactly one state
    // load.
    const auto countBefore = processor.stateLoadCounter.load();
    ASSERT_TRUE (processor.applyPortableProject (parse (threeSections)).wasOk());

    const auto exported = processor.exportPortableProject();
    EXPECT_TRUE (PimbraAudioProcessor::validatePortableProject (exported).wasOk());
    // The expected text is parsed and re-serialised so that formatting matches. Its instrument
    // keys are in the export's order (BD before CH, SN and OH), not the order the members had in
    // threeSections.
    EXPECT_EQ (jsonOf (exported), jsonOf (parse (R"({"activeSectionIndex": 2, "sections": [
        {"name": "Intro", "speed": 1, "humanize": 10, "drift": 0, "chaos": 5, "sequence": [
            {"name": "Soft", "instruments": {"BD": "x...............", "CH": "x.x.x.x.x.x.x.x."}}]},
        {"name": "Verse", "speed": 2, "humanize": 0, "drift": 20, "chaos": 0, "sequence": [
            {"name": "Beat", "instruments": {"BD": "x.......x.......", "SN": "....x.......x..."}}]},
        {"name": "Chorus", "speed": 3, "humanize": 29, "drift": 40, "chaos": 60, "sequence": [
            {"name": "Drive", "instruments": {"BD": "x...x...x...x...", "OH": "..x...x...x...x."}},
            {"name": "Roll", "instruments": {"SN": "[xg]...x...x...4..."}}]}]})")));

    // The applied active section is selected everywhere, with its groove in the parameters.
    EXPECT_EQ (processor.stateLoadCounter.load(), countBefore + 1);
    // With three sections, active index 2 is the top of the parameter's normalised range, so the
    // section parameter reads 1.0.
    EXPECT_FLOAT_EQ (processor.sectionParameter->getValue(), 1.0f);
    EXPECT_EQ (processor.session.getActiveSectionName(), "Chorus");
    EXPECT_FLOAT_EQ (plainValue (processor, "speed"), 3.0f);
    // The JSON holds whole percents, so humanize 29 reads back as 0.29, drift 40 as 0.4 and chaos
    // 60 as 0.6. Speed keeps its plain value of 3.
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.29f);
    EXPECT_FLOAT_EQ (plainValue (processor, "drift"), 0.4f);
    EXPECT_FLOAT_EQ (plainValue (processor, "chaos"), 0.6f);
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().name, "Drive");
    EXPECT_EQ (processor.liveEngine.libraryIndex, -1);
}

TEST_F (PortableProjectTest, ApplyKeepsTheInstanceRouting)
{
    // Routing set before the apply: the multi-channel profile, rows 0 and 1 on channels 10 and 11,
    // and an octave offset of -1. The masks and the channel map are copied for comparison
    // afterwards.
    ASSERT_TRUE (processor.session.selectOutputProfile ("multi_channel"));
    processor.session.changeRouting (RoutingChange::withChannels ({ { 0, 10 }, { 1, 11 } }));
    processor.session.changeRouting (RoutingChange::withOctaveOffset (-1));
    const auto masks = processor.liveEngine.getNoteLayerMasks();
    const auto channels = processor.liveEngine.getChannelMap();

    ASSERT_TRUE (processor.applyPortableProject (parse (threeSections)).wasOk());

    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "multi_channel");
    EXPECT_EQ (processor.liveEngine.getChannelMap(), channels);
    EXPECT_EQ (processor.liveEngine.getNoteLayerMasks(), masks);
    EXPECT_EQ (processor.liveEngine.octaveOffset.load(), -1);

    // The third section plays, its kick on channel 10 an octave down.
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    // Half a quarter note covers the first step, where the Chorus section's Drive pattern has a BD
    // hit.
    runner.runQuarterNotes (0.5);

    const auto ons = runner.noteOns();
    ASSERT_FALSE (ons.empty());
    EXPECT_EQ (ons.front().message.getChannel(), 10);
    // The expected note is 60 lowered by 12 for the octave offset of -1 kept from before the
    // apply.
    EXPECT_EQ (ons.front().message.getNoteNumber(), 60 - 12);
}

TEST_F (PortableProjectTest, ApplyResetsTheFillSelectionAndPlayingSlot)
{
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    // Gives the playing chain a pattern to append the library pick after.
    processor.session.applyPatternJson (TestPatterns::make ("Groove", { { 0, "x...x...x...x..." } }), {});

    // A library pick appended and shown (selected, staged), then the fill on it.
    const auto append = processor.session.targetInActiveSection (EditSession::PlacementTarget::append);
    // Library pattern 4, appended, lands in slot 1 and becomes selected and staged.
    ASSERT_EQ (processor.session.placeLibraryPattern (append, 4), EditSession::PlacementOutcome::placed);
    ASSERT_EQ (processor.session.getSelectedPatternIndex(), 4);
    ASSERT_EQ (processor.session.getSelectedSlot(), 1);
    ASSERT_TRUE (processor.session.isStaged());
    // Fill is switched on through the host path and the fillMode parameter. One quarter note of
    // playback then makes the processor report slot 0 as playing.
    ASSERT_TRUE (switchFillFromHost (processor, true));
    runner.setParameter ("fillMode", 1.0f);
    runner.runQuarterNotes (1.0);
    ASSERT_EQ (processor.playingChainSlot.load(), 0);

    ASSERT_TRUE (processor.applyPortableProject (parse (threeSections)).wasOk());

    // Apply clears all of it: fill off with its parameter at 0, no playing slot or section (-1),
    // no selected pattern, slot 0, and nothing staged with no staged baseline.
    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_FLOAT_EQ (plainValue (processor, "fillMode"), 0.0f);
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_EQ (processor.playingSectionIndex.load(), -1);
    EXPECT_EQ (processor.session.getSelectedPatternIndex(), -1);
    EXPECT_EQ (processor.session.getSelectedSlot(), 0);
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (processor.session.getStagedBaseline().has_value());

    // The next block reloads from the applied project; the bar's progress is the audio thread's alone to write.
    const auto blockStart = runner.transport.positionQuarterNotes;
    runner.runBlock();
    EXPECT_EQ (processor.playingSectionIndex.load(), 2);
    // The expected progress is the block start's position within a 4-quarter-note bar. For
    // example, a start at 5.0 quarter notes gives fmod 1.0, and 1.0 / 4 = 0.25.
    EXPECT_FLOAT_EQ (processor.barProgress.load(), (float) (std::fmod (blockStart, 4.0) / 4.0));
}

// Three refusals in a row: a project carrying deviceProfileId, one with no sections, and a void
// var. After all three, the saved state and the load counter must equal their values from before.
TEST_F (PortableProjectTest, RefusedProjectChangesNothing)
{
    auto refused = parse (threeSections);
    // The same valid project plus a routing field, which is enough to be refused.
    refused.getDynamicObject()->setProperty ("deviceProfileId", "multi_channel");

    const auto before = stateOf (processor);
    const auto countBefore = processor.stateLoadCounter.load();

    const auto result = processor.applyPortableProject (refused);
    EXPECT_EQ (result.getErrorMessage(), "Portable Pimbra projects cannot change output routing");

    const auto empty = processor.applyPortableProject (parse (R"({"activeSectionIndex": 0, "sections": []})"));
    EXPECT_EQ (empty.getErrorMessage(), "Portable Pimbra projects require 1 to 32 sections");

    EXPECT_EQ (processor.applyPortableProject (juce::var()).getErrorMessage(),
               "Portable Pimbra project must be an object");
    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (processor.stateLoadCounter.load(), countBefore);
}

TEST_F (PortableProjectTest, ExportValidateApplyExportGivesTheSameText)
{
    // Every limit the portable form allows: 32 sections, 16 patterns in a chain, groove values that are no
    // whole percent, names with surrounding blanks (patterns only) and multi-byte characters, all six rows.
    std::vector<std::vector<Pimbra::PatternData>> chains;

    for (int s = 0; s < 32; ++s)
    {
        std::vector<Pimbra::PatternData> chain;

        // Section 5 gets 16 patterns and the others get 1 to 3 by s % 3. For example, section 4
        // gets 1 + 1 = 2.
        for (int p = 0; p < (s == 5 ? 16 : 1 + s % 3); ++p)
            chain.push_back (TestPatterns::make (" Groove \xc3\xa9 " + std::to_string (s) + "." + std::to_string (p),
                                                 { { 0, "x..[xg].2..a...9..." },
                                                   { 1, "....X.......G..." },
                                                   { 2, "[a.a]..............." },
                                                   { 3, "................" },
                                                   { 4, "xgxgxgxgxgxgxgxg" },
                                                   { 5, "..3...[.x]...x..x.." } }));

        chains.push_back (std::move (chain));
    }

    auto project = TestPatterns::project (chains);

    for (size_t s = 0; s < project.sections.size(); ++s)
    {
        auto& section = project.sections[s];
        section.name = juce::String::fromUTF8 ("Part \xe2\x99\xab ") + juce::String ((int) s + 1);
        // Speed cycles through 0 to 4. Chaos runs from 0 at section 0 to 1 at section 31, so most
        // values, such as 1/31 ≈ 0.032, fall between whole percents.
        section.speed = (int) s % 5;
        section.humanize = 0.333f;
        section.drift = 0.005f;
        section.chaos = (float) s / 31.0f;
    }

    // A non-zero active index, checked after each of the two applies below.
    project.activeSectionIndex = 17;
    processor.session.openProject (project);

    const auto exported = processor.exportPortableProject();
    ASSERT_TRUE (PimbraAudioProcessor::validatePortableProject (exported).wasOk())
        << PimbraAudioProcessor::validatePortableProject (exported).getErrorMessage();

    // Into another instance with routing of its own, and back into this one.
    PimbraAudioProcessor other;
    ASSERT_TRUE (other.session.selectOutputProfile ("multi_channel"));
    other.session.changeRouting (RoutingChange::withOctaveOffset (3));

    // Applying into other, whose routing differs, and then back into processor shows the exported
    // text depends only on the project. Both must re-export it unchanged.
    for (auto* target : { &other, &processor })
    {
        ASSERT_TRUE (target->applyPortableProject (exported).wasOk());
        EXPECT_EQ (juce::JSON::toString (target->exportPortableProject()), juce::JSON::toString (exported));
        EXPECT_EQ (target->liveEngine.getActiveSectionIndex(), 17);
    }

    // The other instance kept its own profile and octave offset through the apply.
    EXPECT_EQ (other.liveEngine.getActiveOutputProfileId(), "multi_channel");
    EXPECT_EQ (other.liveEngine.octaveOffset.load(), 3);
}
