/*
 * Drives a real editor window on the test display with operating-system pointer and keyboard
 * events: a click on a grid cell stages an edit, section B is dragged before A, and Ctrl+Z and
 * Ctrl+Shift+Z undo and redo the move. After each step sections reads every section's name,
 * Humanize and whether the clicked step is on, straight from the live engine, so a move that split
 * a section from its settings or its pattern would show up. The fixture opens the song before
 * making the editor and puts it on screen in SetUp; TearDown takes it down in the reverse order.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/integration/ScreenInput.h"
#include "gui/support/EditorOnDisplay.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <optional>

namespace
{
// Runs the display's event loop for the given time, giving the window time to see each pointer
// move.
void runFor (int milliseconds) { EditorOnDisplay::runFor (milliseconds); }

/** The window inside a host's top-level window on the tests' display, used through the display's own pointer and
    keyboard (XTest), over a song of A (a1, a2; Humanize 20) and B (b1, b2, b3; Humanize 50) with a1 shown. */
class SectionMoveUndoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every step needs real display input, so the test stops here when the display offers
        // none.
        ASSERT_TRUE (ScreenInput::isAvailable());
        const auto pattern = [] (const char* name) { return TestPatterns::make (name, { { 0, "x...x...x...x..." } }); };
        auto song = TestPatterns::project (
            { { pattern ("a1"), pattern ("a2") }, { pattern ("b1"), pattern ("b2"), pattern ("b3") } });
        song.sections[0].name = "A";
        song.sections[0].humanize = 0.2f;
        song.sections[1].name = "B";
        song.sections[1].humanize = 0.5f;

        processor.telemetryClient.markWelcomeSeen();
        processor.session.openProject (song);
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);

        shown.emplace (*editor);
        ASSERT_TRUE (shown->isShowing()) << "the host's window was not mapped";
    }

    // The display wrapper goes first, then the editor, both before the processor they refer to is
    // destroyed.
    void TearDown() override
    {
        shown.reset();
        editor.reset();
    }

    juce::Point<int> onScreen (juce::Component& component, juce::Point<int> position) const
    {
        return shown->onScreen (component, position);
    }

    /** Each section's name, its Humanize in whole percents, and whether its first pattern holds the click. */
    std::vector<std::tuple<juce::String, int, bool>> sections() const
    {
        std::vector<std::tuple<juce::String, int, bool>> read;

        for (const auto& section : processor.liveEngine.getSectionedProject().sections)
        {
            const auto& rows = section.sequence.front().instruments;
            // Row 3 of the section's first pattern; the flag is true only when that row exists and
            // its first step is not '.'.
            const auto found = rows.find (3);
            read.emplace_back (section.name,
                               juce::roundToInt (section.humanize * 100.0f),
                               found != rows.end() && found->second[0] != '.');
        }

        return read;
    }

    juce::String shownSection() const { return processor.session.getActiveSectionName(); }

    // Declared first, so it exists before the processor is built and outlives it.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::optional<EditorOnDisplay> shown;
};
} // namespace

TEST_F (SectionMoveUndoTest, CtrlZAfterASectionDragUndoesTheMoveAloneAndEachSectionKeepsItsGroove)
{
    // A click on a1's first step of row 3.
    auto& grid = editor->drumGrid;
    // Centre of column 0 and of row 3 of six equal rows: with a 640-wide, 16-column, 300-high grid
    // the point is (20, 175).
    const juce::Point<int> cell ((int) ((0.5f / (float) grid.getColumnCount()) * (float) grid.getWidth()),
                                 (int) ((3.5f / 6.0f) * (float) grid.getHeight()));
    ScreenInput::click (onScreen (grid, cell));
    // Waits until the click has staged an edit in the session, proving it reached the grid.
    ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([this] { return processor.session.isStaged(); }));
    runFor (100);

    // Chip B dragged before chip A.
    auto& strip = *editor->sectionStrip;
    const auto layout = strip.computeLayout();
    const auto chipA = strip.getChipBounds (layout, 0).toNearestInt();
    const auto chipB = strip.getChipBounds (layout, 1).toNearestInt();
    // The pointer hovers before pressing, and each move is given time, so the strip sees the drag
    // as a user makes it.
    ScreenInput::moveTo (onScreen (strip, chipB.getCentre()));
    runFor (100);
    ScreenInput::press (onScreen (strip, chipB.getCentre()));
    runFor (100);

    // Three steps left: 20 pixels off B, onto A's centre, then 3 pixels inside A's left edge,
    // where the drop puts B first.
    for (const auto x : { chipB.getCentreX() - 20, chipA.getCentreX(), chipA.getX() + 3 })
    {
        ScreenInput::moveTo (onScreen (strip, { x, chipA.getCentreY() }));
        runFor (100);
    }

    ScreenInput::release (onScreen (strip, { chipA.getX() + 3, chipA.getCentreY() }));
    ASSERT_TRUE (GuiTestBench::pumpMessagesUntil (
        [this] { return processor.liveEngine.getSectionedProject().sections.front().name == "B"; }));
    // B keeps its 50 and A keeps 20 and the click; the shown section stays A though it is now
    // second.
    const std::vector<std::tuple<juce::String, int, bool>> moved { { "B", 50, false }, { "A", 20, true } };
    EXPECT_EQ (sections(), moved);
    EXPECT_EQ (shownSection(), "A");
    runFor (100);

    // Ctrl+Z undoes the move, the last thing done; the click stays.
    ScreenInput::pressCtrl ('z');
    ASSERT_TRUE (GuiTestBench::pumpMessagesUntil (
        [this] { return processor.liveEngine.getSectionedProject().sections.front().name == "A"; }));
    runFor (100);
    const std::vector<std::tuple<juce::String, int, bool>> back { { "A", 20, true }, { "B", 50, false } };
    EXPECT_EQ (sections(), back);
    EXPECT_EQ (shownSection(), "A");
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Section undone");
    // The section parameter follows the shown section's position: index 0 after the undo, 1 again
    // after the redo.
    EXPECT_EQ (processor.sectionParameter->valueToIndex (processor.sectionParameter->getValue()), 0);

    // Ctrl+Shift+Z brings the move back, each section with its own groove.
    ScreenInput::pressCtrl ('z', true);
    ASSERT_TRUE (GuiTestBench::pumpMessagesUntil (
        [this] { return processor.liveEngine.getSectionedProject().sections.front().name == "B"; }));
    runFor (100);
    EXPECT_EQ (sections(), moved);
    EXPECT_EQ (shownSection(), "A");
    EXPECT_EQ (processor.sectionParameter->valueToIndex (processor.sectionParameter->getValue()), 1);
}
