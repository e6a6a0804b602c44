/*
 * Tests that drive a PimbraAudioProcessor through its edit session and check the engine and
 * host-facing state. Routing masks must survive loading a chain slot, which costs one playback
 * compile. Step reverts must go back to a staged baseline. The section selector parameter keeps a
 * host-set value but follows a user's section choice. The staged baseline, section names and
 * selected slot must come back after a getStateInformation/setStateInformation round trip into a
 * fresh processor.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/RestoredSessions.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Row 0 hits steps 1 and 5, row 1 hits step 3.
const auto beat = TestPatterns::make ("Beat", { { 0, "x...x..." }, { 1, "..x." } });
} // namespace

TEST (SessionRecordTest, ChainSlotLoadsKeepTheRowHeadersMasksAndCompileOnce)
{
    PimbraAudioProcessor processor;
    auto withDivisions = beat;
    withDivisions.clock_divisions[0] = 3;
    processor.session.applyChainJson ({ withDivisions, beat }, {});

    auto masks = processor.liveEngine.getNoteLayerMasks();
    ASSERT_FALSE (masks.empty());
    // Only the last option of each row stays on, because option + 1 == size holds for the final
    // index alone; a row with three options becomes false, false, true.
    for (auto& [row, options] : masks)
        for (size_t option = 0; option < options.size(); ++option)
            options[option] = option + 1 == options.size();

    ASSERT_TRUE (processor.session.changeRouting (RoutingChange::withNoteLayerMasks (masks)));

    // The second slot has no routing of its own: the row headers' masks stay, and its lack of clock divisions
    // clears the engine's.
    const auto compilesBefore = processor.getPlaybackCompileCount();
    // clickSlot reports whether a browser opens. Slot 1 holds a pattern, so it is expected to load
    // directly.
    ASSERT_FALSE (processor.session.clickSlot (1).opensBrowser);
    ASSERT_EQ (processor.session.getSelectedSlot(), 1);
    EXPECT_EQ (processor.getPlaybackCompileCount(), compilesBefore + 1);
    EXPECT_EQ (processor.liveEngine.getNoteLayerMasks(), masks);
    EXPECT_TRUE (processor.liveEngine.getCurrentPattern().clock_divisions.empty());
}

TEST (SessionRecordTest, AStagedSlotRevertsStepsToItsReference)
{
    PimbraAudioProcessor processor;
    processor.session.openProject (TestPatterns::project ({ { beat } }));

    // A reference makes step reverts go back to it.
    auto reference = beat;
    // The reference keeps only step 1 in row 0, so step 5 (index 4), which beat has, differs from
    // it and can be reverted.
    reference.instruments[0] = "x.......";
    auto baseline = processor.liveEngine.getSectionedProject();
    baseline.sections[0].sequence[0] = reference;
    // Stages the live song against this baseline, so slot 0 of section 0 is compared with the
    // reference rather than with beat.
    RestoredSessions::stageAgainst (processor, baseline);
    ASSERT_GT (processor.liveEngine.getStepRow (0).velocities[4], 0);
    EXPECT_TRUE (processor.session.revertStep (0, 4));
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[4], 0);
}

TEST (SessionRecordTest, SelectingASectionForAutomationLeavesTheSelector)
{
    PimbraAudioProcessor processor;
    processor.session.openProject (TestPatterns::project ({ { beat }, { beat }, { beat } }));
    auto& selector = *processor.sectionParameter;

    // The host's own value stays as the host set it: it is not snapped to the section's.
    selector.setValue (0.9f);
    // With three sections, 0.9 is expected to pick section 2. followHostParameters returns true
    // because the active section changed.
    EXPECT_TRUE (processor.session.followHostParameters());
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 2);
    EXPECT_FLOAT_EQ (selector.getValue(), 0.9f);

    // The user's choice moves it.

    EXPECT_TRUE (processor.session.selectSection (1));
    // Section 1 of three gives 0.5, which matches index / (count - 1) = 1 / 2.
    EXPECT_FLOAT_EQ (selector.getValue(), 0.5f);
    // There are only indices 0 to 2, so index 3 is refused.
    EXPECT_FALSE (processor.session.selectSection (3));
}

TEST (SessionRecordTest, TheEditorsRecordTravelsWithTheHostState)
{
    PimbraAudioProcessor processor;
    processor.session.openProject (TestPatterns::project ({ { beat, beat }, { beat } }));

    // A staged edit (its Revert target names the first section "Section 1") with the second slot shown.
    ASSERT_EQ (processor.session.renameSection (processor.session.targetOfSection (0), "After"),
               EditSession::SectionEditOutcome::done);
    ASSERT_FALSE (processor.session.clickSlot (1).opensBrowser);
    ASSERT_EQ (processor.session.getSelectedSlot(), 1);

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    PimbraAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (restored.session.isStaged());
    ASSERT_TRUE (restored.session.getStagedBaseline().has_value());
    EXPECT_EQ (restored.session.getStagedBaseline()->sections[0].name, "Section 1");
    EXPECT_EQ (restored.liveEngine.getSectionName (0), "After");
    EXPECT_EQ (restored.session.getSelectedSlot(), 1);

    // On the original processor, writing the staged edits ends staging and drops the baseline.
    processor.session.writeStagedEdits();
    EXPECT_FALSE (processor.session.isStaged());
    EXPECT_FALSE (processor.session.getStagedBaseline().has_value());
}
