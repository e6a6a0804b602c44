#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "gui/support/PaintCounter.h"
#include "kit/services/SettingsStore.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/TestPatterns.h"

#include <functional>

namespace
{
/** A window at scale 1.0 on the desktop with a PaintCounter over it, showing slot 0 of a three-slot chain, and
    the audio thread's display values in the test's hands. */
class EditorRepaintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ambrel::SettingsStore ("AMBREL/Pimbra").replaceSection ("ui", juce::var (new juce::DynamicObject()));
        processor.session.openProject (
            TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x...x...x..." } }),
                                       TestPatterns::make ("Two", { { 1, "....x.......x..." } }),
                                       TestPatterns::make ("Three", { { 4, "x.x.x.x.x.x.x.x." } }) } }));
        processor.telemetryClient.markWelcomeSeen(); // the first-run welcome would cover the window
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setClock (clock.function());
        window = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        GuiTestBench::UserInput pointerInTheCorner (*editor); // the pointer rests away from every control
        counter = std::make_unique<PaintCounter> (*editor);
        settle();
    }

    void TearDown() override
    {
        counter.reset();
        window.reset();
        editor.reset();
    }

    /** Runs the message loop for that long in real time: the window's repaints wait on a timer of their own, so
        a loop that stops when nothing is pending could stop before they come. */
    static void runWindowFor (int milliseconds) { dispatchMessagesFor (milliseconds); }

    /** Lets the window paint what is pending, then counts from nothing. */
    void settle()
    {
        runWindowFor (300);
        counter->reset();
    }

    /** One tick of the window, 33 ms after the last, and the paints it caused. */
    void tick()
    {
        clock.advance (PimbraAudioProcessorEditor::timerIntervalMs);
        editor->timerCallback();
        runWindowFor (40);
    }

    /** What the audio callback publishes for a block played at that host position. */
    void playBlockAt (double quarterNotes)
    {
        processor.playing = true;
        processor.playingSectionIndex = 0;
        processor.playingChainSlot = 0;
        processor.currentPosition = quarterNotes;
        processor.barProgress = (float) std::fmod (quarterNotes / 4.0, 1.0);
        ++processor.audioBlocksProcessed;
    }

    juce::Rectangle<int> inWindow (juce::Component& child) const
    {
        return editor->getLocalArea (&child, child.getLocalBounds());
    }

    /** A grid cell in window pixels. */
    juce::Rectangle<int> gridCellInWindow (int row, int column) const
    {
        auto& grid = editor->drumGrid;
        const auto columns = DrumGridGeometry::computeColumnEdges (grid.getWidth(), grid.getColumnCount());
        const auto rows = DrumGridGeometry::computeColumnEdges (grid.getHeight(), DrumGridGeometry::rowCount);
        const auto cell = juce::Rectangle<float>::leftTopRightBottom (columns[(size_t) column],
                                                                      rows[(size_t) row],
                                                                      columns[(size_t) column + 1],
                                                                      rows[(size_t) row + 1]);
        return editor->getLocalArea (&grid, cell.getSmallestIntegerContainer());
    }

    const juce::RectangleList<int>& painted() const { return counter->getPaintedRegion(); }

    PimbraAudioProcessor processor;
    GuiTestBench::ManualClock clock;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> window;
    std::unique_ptr<PaintCounter> counter;
};

/** The region grown by the counter's tiles and JUCE's rounding of a repaint to whole pixels. */
juce::RectangleList<int> withSlack (juce::RectangleList<int> region)
{
    juce::RectangleList<int> grown;
    for (const auto& r : region)
        grown.add (r.expanded (PaintCounter::tileSize + 1));
    return grown;
}

bool liesWithin (const juce::RectangleList<int>& painted, const juce::RectangleList<int>& allowed)
{
    auto outside = painted;
    outside.subtract (withSlack (allowed));
    return outside.isEmpty();
}
} // namespace

TEST_F (EditorRepaintTest, AnIdleWindowPaintsNothingWhileItsTimerRuns)
{
    for (int i = 0; i < 30; ++i)
        tick();

    // The real timers run as well while the messages are pumped.
    runWindowFor (300);
    EXPECT_EQ (counter->getPaintCount(), 0) << painted().getBounds().toString();
    EXPECT_EQ (counter->getPaintedArea(), 0);
}

TEST_F (EditorRepaintTest, EachKindOfChangeRepaintsWhatShowsIt)
{
    struct Case
    {
        const char* change;
        std::function<void (PimbraAudioProcessor&)> make;
        std::function<juce::Component&(PimbraAudioProcessorEditor&)> shownBy;
        bool onlyThat; // nothing else in the window repaints
    };

    const Case cases[] = {
        { "a step written from outside the window",
          [] (PimbraAudioProcessor& p) { p.session.setStep (1, 6, 127); },
          [] (PimbraAudioProcessorEditor& e) -> juce::Component& { return e.drumGrid; },
          false }, // a step is a staged edit: the strip's mark and the status show it too
        { "the fill turned on by the host",
          [] (PimbraAudioProcessor& p)
          {
              auto* fill = p.parameters.getParameter ("fillMode");
              fill->setValueNotifyingHost (fill->convertTo0to1 (1.0f));
          },
          [] (PimbraAudioProcessorEditor& e) -> juce::Component& { return e.drumGrid; },
          false },
        { "the routing changed",
          [] (PimbraAudioProcessor& p) {
              p.session.changeRouting (RoutingChange::withChannels ({ { 0, 7 } }));
          },
          [] (PimbraAudioProcessorEditor& e) -> juce::Component& { return *e.instrumentRows[0]; },
          false },
        { "a host state restored",
          [] (PimbraAudioProcessor& p)
          {
              juce::MemoryBlock state;
              p.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize());
          },
          [] (PimbraAudioProcessorEditor& e) -> juce::Component& { return *e.chainStrip; },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        settle();
        c.make (processor);
        auto& shown = c.shownBy (*editor);

        // The repaint waits on the window's own timer, which a loaded machine may run late; what else it paints
        // comes with it.
        dispatchMessagesUntil ([&] { return painted().containsRectangle (inWindow (shown)); }, 3000);
        runWindowFor (150);

        EXPECT_TRUE (painted().containsRectangle (inWindow (shown))) << painted().getBounds().toString();

        if (c.onlyThat)
        {
            EXPECT_TRUE (liesWithin (painted(), inWindow (shown))) << painted().getBounds().toString();
        }

        // Once shown, the change leaves nothing behind to paint.
        settle();
        tick();
        tick();
        EXPECT_EQ (counter->getPaintCount(), 0);
    }
}

TEST_F (EditorRepaintTest, WhileTheHostPlaysOnlyThePlayheadCellsAndThePlayingSlotRepaint)
{
    auto& grid = editor->drumGrid;
    auto& chain = *editor->chainStrip;
    const auto playingSlot = editor->getLocalArea (&chain, chain.getSlotBounds (0).getSmallestIntegerContainer());

    playBlockAt (0.1);
    tick();
    ASSERT_EQ (grid.getPlayheadStep (0), 0);
    settle();

    for (int step = 1; step < 8; ++step)
    {
        SCOPED_TRACE (step);
        counter->reset();
        playBlockAt (step * 0.25 + 0.1);
        tick();

        EXPECT_EQ (grid.getPlayheadStep (0), step);
        EXPECT_EQ (chain.getPlayingSlot(), 0);

        juce::RectangleList<int> allowed (playingSlot);
        for (int row = 0; row < DrumGridGeometry::rowCount; ++row)
        {
            allowed.add (gridCellInWindow (row, step - 1));
            allowed.add (gridCellInWindow (row, step));
        }

        EXPECT_GT (counter->getPaintCount(), 0);
        EXPECT_TRUE (painted().containsRectangle (gridCellInWindow (0, step)));
        EXPECT_TRUE (liesWithin (painted(), allowed)) << painted().getBounds().toString();
    }
}

TEST_F (EditorRepaintTest, PlayheadsShowStoppedOnceTheHostCallsNoMoreBlocks)
{
    auto& grid = editor->drumGrid;
    auto& chain = *editor->chainStrip;
    // An empty step of the kick row, which the playhead at step 5 lights.
    const juce::Point<int> probe (gridCellInWindow (0, 5).getCentre().x, gridCellInWindow (0, 5).getY() + 4);
    const juce::Point<int> plainStep (gridCellInWindow (0, 9).getCentre().x, probe.y);

    // The host plays, a block every tick, at step 5 of every row.
    for (int i = 0; i < 3; ++i)
    {
        playBlockAt (1.35);
        tick();
    }

    ASSERT_EQ (grid.getPlayheadStep (0), 5);
    ASSERT_EQ (chain.getPlayingSlot(), 0);
    const auto whilePlaying = GuiTestBench::saveSnapshot (*editor, "EditorPlayheadWhilePlaying");

    // The host releases its audio resources: no block comes any more, and the last one said "playing".
    for (int i = 0; i < 10; ++i)
        tick();

    EXPECT_EQ (grid.getPlayheadStep (0), 5) << "a pause shorter than any host's block is not a stop";

    clock.advance (TransportActivity::stalledAfterMs);
    tick();

    EXPECT_TRUE (processor.playing.load());
    EXPECT_FALSE (grid.isPlayheadShown());
    EXPECT_EQ (grid.getPlayheadStep (0), -1);
    EXPECT_EQ (chain.getPlayingSlot(), -1);

    const auto stopped = GuiTestBench::saveSnapshot (*editor, "EditorPlayheadAfterTheHostStopped");
    EXPECT_NE (whilePlaying.getPixelAt (probe.x, probe.y), stopped.getPixelAt (probe.x, probe.y));
    EXPECT_PIXEL_NEAR (stopped, probe.x, probe.y, stopped.getPixelAt (plainStep.x, plainStep.y).getARGB());

    // Blocks come again: the playheads follow at once.
    playBlockAt (1.6);
    tick();
    EXPECT_EQ (grid.getPlayheadStep (0), 6);
    EXPECT_EQ (chain.getPlayingSlot(), 0);
}
