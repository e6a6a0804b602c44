/*
 * Covers editor-record edits: loading a chain pattern with given note-layer masks and an optional
 * reference, selecting a section without moving the Section parameter, and the session's staged
 * edit and selected slot travelling through saved host state. Each test builds its own processor
 * from the beat pattern.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Row 0 has eight steps with hits at 0 and 4, and row 1 has four steps with a hit at 2.
const auto beat = TestPatterns::make ("Beat", { { 0, "x...x..." }, { 1, "..x." } });
} // namespace

TEST (EditorRecordEditOperations, ChainPatternLoadsKeepTheGivenMasksAndAskOneReload)
{
    PimbraAudioProcessor processor;
    processor.edits.replaceProject (TestPatterns::project ({ { beat } }));

    auto masks = processor.liveEngine.getNoteLayerMasks();
    ASSERT_FALSE (masks.empty());
    // Switches on only each row's last option, a choice the later load must keep exactly.
    for (auto& [row, options] : masks)
        for (size_t option = 0; option < options.size(); ++option)
            options[option] = option + 1 == options.size();

    auto withDivisions = beat;
    // A loaded clock division lets the check below show that loading beat, which has none, clears
    // it.
    withDivisions.clock_divisions[0] = 3;
    processor.edits.loadPattern (withDivisions);

    const auto reloadsBefore = processor.getPlayingReloadRequestCount();
    processor.edits.loadChainPattern (beat, std::nullopt, -1, masks);
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloadsBefore + 1);
    EXPECT_EQ (processor.liveEngine.getNoteLayerMasks(), masks);
    EXPECT_TRUE (processor.liveEngine.getCurrentPattern().clock_divisions.empty());

    // A reference makes step reverts go back to it; without masks the pattern's own routing stays.
    auto reference = beat;
    // The reference lacks the step-4 hit, so reverting that step clears it to velocity 0.
    reference.instruments[0] = "x.......";
    processor.edits.loadChainPattern (beat, reference, -1, std::nullopt);
    EXPECT_TRUE (processor.edits.revertStep (0, 4));
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[4], 0);
}

TEST (EditorRecordEditOperations, SelectingASectionForAutomationLeavesTheSelector)
{
    PimbraAudioProcessor processor;
    processor.edits.replaceProject (TestPatterns::project ({ { beat }, { beat }, { beat } }));
    auto& selector = *processor.sectionParameter;

    selector.setValue (0.9f);
    // Passing false leaves the selector at 0.9.
    EXPECT_TRUE (processor.edits.selectSection (2, false));
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 2);
    EXPECT_FLOAT_EQ (selector.getValue(), 0.9f);

    EXPECT_TRUE (processor.edits.selectSection (1));
    // With the default, the selector follows the selection: index 1 of three sections maps to 0.5.
    EXPECT_FLOAT_EQ (selector.getValue(), 0.5f);
    // Index 3 is past the three sections.
    EXPECT_FALSE (processor.edits.selectSection (3, false));
}

TEST (EditorRecordEditOperations, TheEditorsRecordTravelsWithTheHostState)
{
    PimbraAudioProcessor processor;
    processor.edits.replaceProject (TestPatterns::project ({ { beat, beat }, { beat } }));

    auto baseline = processor.liveEngine.getSectionedProject();
    baseline.sections[0].name = "Before";
    // The staged baseline's renamed first section marks it apart from the live project after the
    // restore.
    processor.session.setStagedEdit (true, baseline);
    processor.session.setSelectedSlot (1);

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    PimbraAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (restored.session.isStaged());
    ASSERT_TRUE (restored.session.getStagedBaseline().has_value());
    EXPECT_EQ (restored.session.getStagedBaseline()->sections[0].name, "Before");
    EXPECT_EQ (restored.session.getSelectedSlot(), 1);

    // Clearing the staged edit also drops its baseline.
    processor.session.setStagedEdit (false, std::nullopt);
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (processor.session.getStagedBaseline().has_value());
}
