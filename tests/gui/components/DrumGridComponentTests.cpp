#include "editor/components/DrumGridComponent.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/RestoredSessions.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// 480 x 240 with 16 columns: cells of 30 x 40 pixels.
constexpr int gridWidth = 480;
constexpr int gridHeight = 240;

juce::Point<int> cellCentre (int row, int column, int columnWidth = 30)
{
    return { column * columnWidth + columnWidth / 2, row * 40 + 20 };
}

class DrumGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grid.setSize (gridWidth, gridHeight);
        grid.onPatternEdited = [this] { ++editedCalls; };
        // Kick: plain hit on 0, accent on 1, ghost on 2; snare: plain hit on 4.
        show (TestPatterns::make ("Grid", { { 0, "xag............." }, { 1, "....x..........." } }));
    }

    const PatternEngine& engine() const { return processor.liveEngine; }

    /** Opens a song of the pattern alone: the grid shows it, compared with itself. */
    void show (const Pimbra::PatternData& pattern)
    {
        processor.session.openProject (TestPatterns::project ({ { pattern } }));
    }
    int velocityAt (int row, int step) { return engine().getStepRow (row).velocities[step]; }
    size_t subHitsAt (int row, int step) { return engine().getStepRow (row).ratchets[step].size(); }

    PimbraAudioProcessor processor;
    DrumGridComponent grid { processor };
    int editedCalls = 0;
};

const juce::ModifierKeys noKeys;
const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys shiftCtrl (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
} // namespace

TEST (DrumGridGeometry, EdgesRoundHalvesAwayFromZeroAndCellsTruncate)
{
    EXPECT_EQ (
        DrumGridGeometry::computeColumnEdges (733, 16),
        (std::vector<float> { 0, 46, 92, 137, 183, 229, 275, 321, 367, 412, 458, 504, 550, 596, 641, 687, 733 }));
    EXPECT_EQ (DrumGridGeometry::computeColumnEdges (268, 6), (std::vector<float> { 0, 45, 89, 134, 179, 223, 268 }));
    EXPECT_EQ (DrumGridGeometry::computeColumnEdges (30, 4), (std::vector<float> { 0, 8, 15, 23, 30 })); // 7.5 -> 8
    EXPECT_TRUE (DrumGridGeometry::computeColumnEdges (100, 0).empty());

    struct Case
    {
        float x, y;
        int width, height, columns;
        DrumGridGeometry::Cell expected;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 480, 240, 16, { 0, 0 } },   { 29.9f, 39.9f, 480, 240, 16, { 0, 0 } },
        { 30.0f, 40.0f, 480, 240, 16, { 1, 1 } }, { 479.9f, 239.9f, 480, 240, 16, { 5, 15 } },
        { 480.0f, 10.0f, 480, 240, 16, {} }, // right of the last column
        { 10.0f, 240.0f, 480, 240, 16, {} }, // below the last row
        { -31.0f, 10.0f, 480, 240, 16, {} },      { 479.0f, 10.0f, 480, 240, 32, { 0, 31 } },
        { 10.0f, 10.0f, 0, 240, 16, {} }, // no area
    };

    for (const auto& c : cases)
        EXPECT_EQ (DrumGridGeometry::cellAt (c.x, c.y, c.width, c.height, c.columns), c.expected)
            << c.x << ", " << c.y << " in " << c.width << " x " << c.height << " / " << c.columns;
}

TEST_F (DrumGridTest, ColumnsFollowTheLongestRowAndStayAtLeastSixteen)
{
    EXPECT_EQ (grid.getColumnCount(), 16);

    show (TestPatterns::make ("Long", { { 0, "x..............." }, { 3, std::string (24, '.') } }));
    EXPECT_EQ (grid.getColumnCount(), 24);

    show (TestPatterns::make ("Longest", { { 5, std::string (32, 'x') } }));
    EXPECT_EQ (grid.getColumnCount(), 32);

    show (TestPatterns::make ("Empty", {}));
    EXPECT_EQ (grid.getColumnCount(), 16);
}

TEST_F (DrumGridTest, PressesEditAsTheirButtonAndKeysSay)
{
    struct Case
    {
        const char* what;
        int row, column;
        juce::ModifierKeys keys;
        bool right;
        int expectedVelocity;
        int expectedEditedCalls;
    };

    // Kick: 0 = 110, 1 = 127, 2 = 70; step 0 of the snare row is empty.
    const Case cases[] = {
        { "plain click on an empty step paints 110", 1, 0, noKeys, false, 110, 1 },
        { "plain click on a 110 hit changes nothing", 0, 0, noKeys, false, 110, 0 },
        { "plain click on a 127 hit makes it 110", 0, 1, noKeys, false, 110, 1 },
        { "plain click on a 70 hit makes it 110", 0, 2, noKeys, false, 110, 1 },
        { "Shift-click on a 127 hit changes nothing", 0, 1, shift, false, 127, 0 },
        { "Ctrl-click paints 70", 1, 0, ctrl, false, 70, 1 },
        { "Shift wins over Ctrl", 1, 0, shiftCtrl, false, 127, 1 },
        { "right click clears a hit", 0, 1, noKeys, true, 0, 1 },
        { "right click on an empty step changes nothing", 1, 0, noKeys, true, 0, 0 },
        { "Ctrl+right click on a step equal to the reference reports nothing", 0, 1, ctrl, true, 127, 0 },
    };

    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    for (const auto& c : cases)
    {
        SetUp();
        editedCalls = 0;
        user.click (grid, cellCentre (c.row, c.column), c.keys, c.right);

        EXPECT_EQ (velocityAt (c.row, c.column), c.expectedVelocity) << c.what;
        EXPECT_EQ (editedCalls, c.expectedEditedCalls) << c.what;
    }
}

TEST_F (DrumGridTest, CtrlRightClickRestoresTheReferenceStep)
{
    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    user.click (grid, cellCentre (0, 1), noKeys, true); // clear the accent
    ASSERT_EQ (velocityAt (0, 1), 0);

    editedCalls = 0;
    user.click (grid, cellCentre (0, 1), ctrl, true);
    EXPECT_EQ (velocityAt (0, 1), 127);
    EXPECT_EQ (editedCalls, 1);
}

TEST_F (DrumGridTest, DragPaintsEachColumnOfThePressedRowOnce)
{
    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    user.press (grid, cellCentre (2, 3));
    user.dragTo (grid, cellCentre (2, 4));
    user.dragTo (grid, cellCentre (2, 6)); // skips 5: only cells the pointer reaches are written
    user.dragTo (grid, cellCentre (3, 7)); // another row writes nothing

    // Something else clears column 4; moving back over it must not write it again.
    processor.session.setStep (2, 4, 0);
    user.dragTo (grid, cellCentre (2, 4));
    user.release (grid, cellCentre (2, 4));

    EXPECT_EQ (velocityAt (2, 3), 110);
    EXPECT_EQ (velocityAt (2, 4), 0);
    EXPECT_EQ (velocityAt (2, 5), 0);
    EXPECT_EQ (velocityAt (2, 6), 110);
    EXPECT_EQ (velocityAt (3, 7), 0);
    EXPECT_EQ (editedCalls, 1) << "one report per gesture, on release";
}

TEST_F (DrumGridTest, RightDragClearsAndCtrlRightDragReverts)
{
    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    user.press (grid, cellCentre (0, 0), noKeys, true);
    user.dragTo (grid, cellCentre (0, 1));
    user.dragTo (grid, cellCentre (0, 2));
    user.release (grid, cellCentre (0, 2));
    EXPECT_EQ (velocityAt (0, 0), 0);
    EXPECT_EQ (velocityAt (0, 1), 0);
    EXPECT_EQ (velocityAt (0, 2), 0);
    EXPECT_EQ (editedCalls, 1);

    user.press (grid, cellCentre (0, 1), ctrl, true);
    user.dragTo (grid, cellCentre (0, 2));
    user.release (grid, cellCentre (0, 2));
    EXPECT_EQ (velocityAt (0, 0), 0);
    EXPECT_EQ (velocityAt (0, 1), 127);
    EXPECT_EQ (velocityAt (0, 2), 70);
    EXPECT_EQ (editedCalls, 2);
}

TEST_F (DrumGridTest, VerticalDragInThePressedColumnChangesSubHits)
{
    struct Case
    {
        const char* what;
        int travelUp; // pixels above the press point (negative: below)
        int expectedVelocity;
        size_t expectedSubHits;
    };

    const Case cases[] = {
        { "14 px up changes nothing", 14, 110, 0 },
        { "30 px up gives three sub-hits", 30, 110, 3 },
        { "15 px down clears a plain hit", -15, 0, 0 },
        { "far up stops at nine sub-hits", 200, 110, 9 },
    };

    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    for (const auto& c : cases)
    {
        SetUp();
        editedCalls = 0;
        // Kick step 0 is a plain 110 hit; a plain press on it writes nothing.
        const auto start = juce::Point<int> (15, 30);
        user.press (grid, start);
        user.dragTo (grid, start.translated (0, -c.travelUp / 2));
        user.dragTo (grid, start.translated (0, -c.travelUp));
        user.release (grid, start.translated (0, -c.travelUp));

        EXPECT_EQ (velocityAt (0, 0), c.expectedVelocity) << c.what;
        EXPECT_EQ (subHitsAt (0, 0), c.expectedSubHits) << c.what;
        EXPECT_EQ (editedCalls, c.travelUp == 14 ? 0 : 1) << c.what;
    }
}

TEST_F (DrumGridTest, WheelOverACellAddsOrRemovesOneSubHitPerNotch)
{
    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    user.wheel (grid, cellCentre (0, 0), 1.0f);
    EXPECT_EQ (subHitsAt (0, 0), 2u);
    user.wheel (grid, cellCentre (0, 0), 1.0f);
    EXPECT_EQ (subHitsAt (0, 0), 3u);
    user.wheel (grid, cellCentre (0, 0), -1.0f);
    EXPECT_EQ (subHitsAt (0, 0), 2u);
    EXPECT_EQ (editedCalls, 3);

    // On an empty step a notch up makes a plain 110 hit, and every notch reports.
    user.wheel (grid, cellCentre (4, 9), 1.0f);
    EXPECT_EQ (velocityAt (4, 9), 110);
    EXPECT_EQ (editedCalls, 4);
}

TEST_F (DrumGridTest, HoverFollowsThePointerAndClearsOnExit)
{
    GuiTestBench::ShownOnDesktop window (grid);
    GuiTestBench::UserInput user (grid);

    user.moveTo (grid, cellCentre (2, 5));
    EXPECT_EQ (grid.getHoverCell(), (DrumGridGeometry::Cell { 2, 5 }));

    user.moveTo (grid, { gridWidth + 40, 10 }); // off the window
    EXPECT_FALSE (grid.getHoverCell().isValid());
}

TEST_F (DrumGridTest, PlayheadShowsOnlyWhileTheShownSlotSounds)
{
    RestoredSessions::select (processor, 0, processor.session.getSelectedPatternIndex());
    grid.followPlayhead (false);
    EXPECT_FALSE (grid.isPlayheadShown());

    processor.playingChainSlot = -1;
    grid.followPlayhead (true);
    EXPECT_TRUE (grid.isPlayheadShown());

    processor.playingChainSlot = 0;
    EXPECT_TRUE (grid.isPlayheadShown());

    processor.playingChainSlot = 2;
    EXPECT_FALSE (grid.isPlayheadShown());
}

TEST_F (DrumGridTest, PaintShowsHitsByVelocityRowLengthsAndThePlayhead)
{
    show (TestPatterns::make (
        "Paint",
        { { 0, "xag............." }, { 1, "3..............." }, { 2, std::string (31, '.') + "x" } }));
    grid.setSize (960, 240); // 32 columns of 30 px

    processor.session.setStep (1, 8, 110); // a hit the reference does not have
    processor.playingChainSlot = -1;
    processor.currentPosition = 1.0; // step 4 of every row
    grid.followPlayhead (true);
    const auto image = GuiTestBench::saveSnapshot (grid, "DrumGridComponent");

    // Hit bodies by velocity (centre of each cell, away from the dot in the top right corner).
    EXPECT_PIXEL_NEAR (image, 10, 30, 0xff25d7e7); // 110
    EXPECT_PIXEL_NEAR (image, 40, 30, 0xffc6a0f6); // 127
    EXPECT_PIXEL_NEAR (image, 70, 30, 0xff8bd5ca); // 70

    // An empty step inside the row: 0xff1e2030 at 0.84 over the grid background.
    EXPECT_PIXEL_NEAR (image, 100, 25, 0xff1d1f2f);
    // Columns 16..31 of a 16-step row: the outside-length background.
    EXPECT_PIXEL_NEAR (image, 17 * 30 + 10, 25, 0xff181926);
    // The 32-step row's last step is a hit.
    EXPECT_PIXEL_NEAR (image, 31 * 30 + 10, 2 * 40 + 25, 0xff25d7e7);
    // The playhead cell of a row (step 4) is lighter than its neighbours.
    EXPECT_PIXEL_NEAR (image, 4 * 30 + 15, 5 * 40 + 25, 0xff253144);
    // A step that differs from the reference carries an orange dot in its top right corner, and an added
    // hit an outline; a step equal to the reference has neither.
    EXPECT_PIXEL_NEAR (image, 9 * 30 - 8, 40 + 7, 0xffedab82);
    EXPECT_PIXEL_NEAR (image, 8 * 30 + 2, 40 + 20, 0xff88b5f0); // the purple outline at 158 over a 110 hit
    EXPECT_PIXEL_NEAR (image, 30 - 8, 7, 0xff25d7e7);
    // A ratchet step shows its band of dots at the bottom of the cell.
    EXPECT_NE (image.getPixelAt (15, 40 + 36), image.getPixelAt (15, 40 + 20));
}
