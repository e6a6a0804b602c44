/*
 * Checks that a song saved with a staged pattern edit, restored into an instance whose editor is
 * already on screen, draws the grid's change marks at once. The state comes from a separate
 * processor; the restored grid is captured, then the slot is clicked away and back and captured
 * again, and the two images must match pixel for pixel.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// False on a size mismatch, otherwise on the first differing pixel; true only when every pixel
// matches.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST (ReopenedStagedEditTest, TheGridDrawsTheChangeMarksAtOnce)
{
    // A song saved with slot 1 ("Two") edited and staged.
    const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
    const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
    PimbraAudioProcessor saver;
    // Two patterns in one section, slot 0 "One" and slot 1 "Two".
    saver.session.openProject (TestPatterns::project ({ { one, two } }));
    saver.session.clickSlot (1);
    // Changes step 4 of row 0 in slot 1; finishPatternEdit then leaves that change staged.
    ASSERT_TRUE (saver.session.setStep (0, 4, 110));
    saver.session.finishPatternEdit();
    juce::MemoryBlock saved;
    // The saved state is what a host would store and hand back on reopening.
    saver.getStateInformation (saved);

    // The host reopens it into an instance whose window is open.
    PimbraAudioProcessor processor;
    processor.telemetryClient.markWelcomeSeen();
    std::unique_ptr<PimbraAudioProcessorEditor> editor (
        dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    // The editor is shown before the state arrives, so the restore lands in a window that is
    // already open.
    GuiTestBench::ShownOnDesktop window (*editor);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // The restore's effects reach the editor through messages, so they are pumped before the grid
    // is captured.
    GuiTestBench::pumpMessages();
    ASSERT_TRUE (processor.session.isStaged());
    ASSERT_EQ (processor.session.getSelectedSlot(), 1);
    const auto reopened = GuiTestBench::saveSnapshot (editor->drumGrid, "ReopenedStagedEditGrid");

    // Clicking away and back shows the slot as the session compares it: the grid looked so from the start.
    processor.session.clickSlot (0);
    processor.session.clickSlot (1);
    // The slot clicks go through the session directly, not through the editor, so the editor's
    // views are refreshed by hand before the second capture.
    editor->refreshEditingViews();
    GuiTestBench::pumpMessages();
    const auto clicked = GuiTestBench::saveSnapshot (editor->drumGrid, "ReopenedStagedEditGridClicked");

    // The engine reports step 4 of row 0 as added, so the marks both images show come from a real
    // staged change.
    EXPECT_EQ (processor.liveEngine.getRowView (0).addedSteps.count (4), 1u) << "the edited step is marked";
    EXPECT_TRUE (sameImages (reopened, clicked));
}
