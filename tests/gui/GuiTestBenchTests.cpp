/*
 * Exercises the GUI test bench through a recording component that holds a button, a text field and
 * a painted area, with counters and lists that show which events reached it. ShownOnDesktop puts
 * the component on the desktop and UserInput sends clicks, drags, wheel, hover and keys to it or
 * to its children. Snapshot tests render it to PNG files and probe the pixels drawn by paint. A
 * separate test checks that ManualClock moves only when advanced and that isBeforeMilliseconds
 * still orders times across the counter's wrap.
 */
#include "gui/support/GuiTestBench.h"

namespace
{
/** A window with one button, one text field and a plain area that records what reaches it. */
struct RecordingComponent : public juce::Component
{
    // Keyboard focus is wanted so that keys the text field passes on can land here. The 300 by 200
    // size is the snapshot width checked below.
    RecordingComponent()
    {
        addAndMakeVisible (button);
        addAndMakeVisible (field);
        button.onClick = [this] { ++buttonClicks; };
        setWantsKeyboardFocus (true);
        setSize (300, 200);
    }

    void resized() override
    {
        // The button covers x 10 to 90 and y 10 to 40, so test points such as (50, 120) fall on
        // the component itself and not on a child.
        button.setBounds (10, 10, 80, 30);
        field.setBounds (100, 10, 180, 30);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff181926));
        g.setColour (juce::Colour (0xff8bd5ca));
        // This rectangle spans x 200 to 250 and y 150 to 180. The snapshot probes (220, 160)
        // inside it and (5, 190) on the background, and at scale 2 it probes (440, 320).
        g.fillRect (200, 150, 50, 30);
    }

    void mouseDown (const juce::MouseEvent& event) override
    {
        // The position is in this component's coordinates, and the modifiers carry which mouse
        // button was used.
        downs.add (event.getPosition());
        lastMods = event.mods;
    }

    void mouseDrag (const juce::MouseEvent& event) override { drags.add (event.getPosition()); }
    void mouseUp (const juce::MouseEvent&) override { ++ups; }
    void mouseEnter (const juce::MouseEvent&) override { ++enters; }
    void mouseExit (const juce::MouseEvent&) override { ++exits; }
    void mouseDoubleClick (const juce::MouseEvent&) override { ++doubleClicks; }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override
    {
        wheelDelta += wheel.deltaY;
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key);
        // Only F5 counts as handled, so pressKey reports true for it. Every other key is recorded
        // but passed on.
        return key == juce::KeyPress::F5Key;
    }

    juce::TextButton button { "Press" };
    juce::TextEditor field;
    int buttonClicks = 0, ups = 0, enters = 0, exits = 0, doubleClicks = 0;
    float wheelDelta = 0.0f;
    juce::Array<juce::Point<int>> downs, drags;
    juce::Array<juce::KeyPress> keys;
    juce::ModifierKeys lastMods;
};

class GuiTestBenchTest : public ::testing::Test
{
protected:
    // Declared before window and user because both take it by reference, so it must be built first
    // and destroyed last.
    RecordingComponent component;
    GuiTestBench::ShownOnDesktop window { component };
    GuiTestBench::UserInput user { component };
};
} // namespace

TEST_F (GuiTestBenchTest, ClicksReachTheComponentUnderThePointerWithTheirModifiers)
{
    user.clickCentre (component.button);
    EXPECT_EQ (component.buttonClicks, 1);
    // The button consumes the click, so the parent's mouseDown never runs.
    EXPECT_TRUE (component.downs.isEmpty()) << "the button took the click, not its parent";

    // The shift modifier and the final true give a right-button click at (50, 120), as the checks
    // below confirm.
    user.click (component, { 50, 120 }, juce::ModifierKeys::shiftModifier, true);
    ASSERT_EQ (component.downs.size(), 1);
    EXPECT_EQ (component.downs[0], juce::Point<int> (50, 120));
    EXPECT_TRUE (component.lastMods.isShiftDown());
    EXPECT_TRUE (component.lastMods.isRightButtonDown());
    EXPECT_EQ (component.ups, 1);
    EXPECT_EQ (component.doubleClicks, 0) << "separate clicks are never a double click";

    user.doubleClick (component, { 60, 120 });
    EXPECT_EQ (component.doubleClicks, 1);
}

TEST_F (GuiTestBenchTest, DragsWheelAndHoverFollowThePointer)
{
    // Press at (20, 100), two drag steps, then release. Each dragTo adds one entry, so there are
    // two drags and the last one is at (90, 120).
    user.press (component, { 20, 100 });
    user.dragTo (component, { 60, 110 });
    user.dragTo (component, { 90, 120 });
    user.release (component, { 90, 120 });
    ASSERT_EQ (component.drags.size(), 2);
    EXPECT_EQ (component.drags[1], juce::Point<int> (90, 120));

    user.wheel (component, { 30, 150 }, -1.0f);
    EXPECT_FLOAT_EQ (component.wheelDelta, -1.0f);

    const auto entersBefore = component.enters;
    // Hovering the button makes the pointer leave the parent, and moving back enters it again.
    user.moveTo (component.button, { 5, 5 });
    user.moveTo (component, { 30, 150 });
    EXPECT_GE (component.exits, 1);
    EXPECT_GT (component.enters, entersBefore);
}

TEST_F (GuiTestBenchTest, KeysGoToTheFocusedComponentThenItsParents)
{
    user.type (component.field, "abc");
    EXPECT_EQ (component.field.getText(), "abc");

    // The text field has no use for F5, so the key reaches its parent.
    EXPECT_TRUE (user.pressKey (component.field, juce::KeyPress (juce::KeyPress::F5Key)));
    ASSERT_FALSE (component.keys.isEmpty());
    EXPECT_EQ (component.keys.getLast(), juce::KeyPress (juce::KeyPress::F5Key));
    EXPECT_TRUE (component.field.hasKeyboardFocus (false)) << "the window took the focus";
}

TEST_F (GuiTestBenchTest, SnapshotsArePngFilesInTheBuildFolderWithProbeablePixels)
{
    const auto image = GuiTestBench::saveSnapshot (component, "GuiTestBenchRecordingComponent");
    EXPECT_TRUE (GuiTestBench::getSnapshotFolder().getChildFile ("GuiTestBenchRecordingComponent.png").existsAsFile());
    EXPECT_EQ (image.getWidth(), 300);
    EXPECT_PIXEL_NEAR (image, 5, 190, 0xff181926);
    EXPECT_PIXEL_NEAR (image, 220, 160, 0xff8bd5ca);

    const auto doubled = GuiTestBench::saveSnapshot (component, "GuiTestBenchRecordingComponentAt2", 2.0f);
    EXPECT_EQ (doubled.getWidth(), 600);
    EXPECT_PIXEL_NEAR (doubled, 440, 320, 0xff8bd5ca);
}

TEST (GuiTestBenchClock, ManualClockMovesOnlyWhenToldAndWraps)
{
    GuiTestBench::ManualClock clock;
    const auto clockFunction = clock.function();
    const auto start = clockFunction();
    const auto deadline = start + 2000u; // wraps past zero

    // The deadline is exclusive: after 1999 ms the time is still before it, and after 2000 ms it
    // is not.
    EXPECT_TRUE (isBeforeMilliseconds (clockFunction(), deadline));
    clock.advance (1999);
    EXPECT_TRUE (isBeforeMilliseconds (clockFunction(), deadline));
    clock.advance (1);
    EXPECT_FALSE (isBeforeMilliseconds (clockFunction(), deadline));
    EXPECT_LT (clockFunction(), start) << "the counter wrapped";
}
