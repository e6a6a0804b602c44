/*
 * Drives the plug-in's editor window through gtest and checks its layout at design size and when
 * scaled, how a stored window scale is read and written, the status line's priorities and timing,
 * hover hints, knob labels, mute and export buttons, the profile combo, state reloads, keyboard
 * focus and what the host is told. EditorWindowTest clears the "ui" settings section before each
 * test and builds the editor only when openWindow is called. It hands the editor a manual clock,
 * so each tick (a direct timerCallback) sees exactly the time the test has advanced. User input
 * goes through GuiTestBench helpers. The test pumps the message loop wherever the editor acts
 * later, as when it stores a scale that has rested or receives model changes.
 */
#include "editor/GrooveLabels.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/StatusLinePriority.h"
#include "editor/look/EditorPalette.h"
#include "gui/support/GuiTestBench.h"
#include "kit/services/SettingsStore.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/RestoredSessions.h"
#include "support/TestPatterns.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Each call builds a new store over the same named settings, so a test reads back exactly what the
// editor wrote there.
ambrel::SettingsStore settings() { return ambrel::SettingsStore ("AMBREL/Pimbra"); }

// Takes the value in the parameter's own units and converts it to the 0..1 range that
// setValueNotifyingHost expects, so the host, the attachments and the knobs all see the change at
// once.
void setParameter (PimbraAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    // The streamed id names which parameter was missing when the lookup fails.
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor and its window at the stored scale, with the window's clock in the test's hands. */
class EditorWindowTest : public ::testing::Test
{
protected:
    // The settings file lives as long as the test process: every test starts without a stored scale.
    void SetUp() override { settings().replaceSection ("ui", juce::var (new juce::DynamicObject())); }

    // Must run before any test touches editor; the window reads the stored scale while it is
    // built, so settings must be written first.
    void openWindow()
    {
        // The first-run welcome would cover the window.
        processor.telemetryClient.markWelcomeSeen();
        // createEditor returns the framework's base editor type; the cast gives null for any other
        // type, and the assert below catches that.
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // Set before the first tick, so every time the status line compares comes from
        // clock.advance and not from the wall clock.
        editor->setClock (clock.function());
    }

    // Destroys the window before the fixture's members go, while the processor it listens to still
    // exists.
    void TearDown() override { editor.reset(); }

    /** A child's rectangle in window pixels. */
    juce::Rectangle<int> inWindow (juce::Component& child) const
    {
        // getLocalArea maps through the transform the content wrapper carries when scaled, so the
        // result is in the window's real pixels rather than design units.
        return editor->getLocalArea (&child, child.getLocalBounds());
    }

    // Calls the timer handler directly, so status-line updates happen exactly when a test asks and
    // at the manual clock's time.
    void tick() { editor->timerCallback(); }

    // Declared before editor, so it is built first and destroyed last.
    PimbraAudioProcessor processor;
    GuiTestBench::ManualClock clock;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
};
} // namespace

// With no stored scale the window opens at scale 1, which is its design size of 960 x 512.
TEST_F (EditorWindowTest, ProcessorOpensItsWindow)
{
    EXPECT_TRUE (processor.hasEditor());
    openWindow();
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 512);
}

// Pins each key control to its design rectangle at scale 1. It then checks that a size set by the
// host scales everything evenly and is not stored, and that the corner's double-click returns to
// design size and stores 1.
TEST_F (EditorWindowTest, KeyRectanglesAtScaleOneAndScaled)
{
    openWindow();
    auto& e = *editor;

    struct Case
    {
        const char* what;
        juce::Component& child;
        juce::Rectangle<int> design;
    };
    // Each entry is a control and its rectangle in design pixels as x, y, width, height.
    const Case cases[] = {
        { "maker", e.makerLabel, { 10, 10, 58, 30 } },
        { "product", e.productLabel, { 72, 10, 108, 30 } },
        { "grid", e.drumGrid, { 181, 132, 733, 268 } },
        { "speed knob", e.speedKnob, { 75, 414, 98, 58 } },
        { "speed caption", e.speedCaption, { 24, 417, 54, 20 } },
        { "humanize value", e.humanizeValueLabel, { 176, 437, 54, 32 } },
        { "drift knob", e.driftKnob, { 379, 414, 98, 58 } },
        { "chaos knob", e.chaosKnob, { 531, 414, 100, 58 } },
        { "voice export toggle", *e.voiceExportToggle, { 913, 420, 22, 14 } },
        { "export all", *e.exportAllButton, { 910, 440, 28, 26 } },
        { "profile combo", e.profileCombo, { 660, 440, 240, 26 } },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ (inWindow (testCase.child), testCase.design) << testCase.what;

    // These are rectangles the editor keeps in fields, not child components, so they are compared
    // as stored.
    EXPECT_EQ (e.statusTextBounds, juce::Rectangle<int> (22, 482, 916, 18));
    EXPECT_EQ (e.gridPanelBounds, juce::Rectangle<int> (10, 126, 940, 280));

    // The six rows split the grid's 268 pixels unevenly: 268 / 6 is about 44.67, so they come out
    // as 45, 44, 45, 45, 44, 45, which add up to 268.
    const int heights[] = { 45, 44, 45, 45, 44, 45 };
    for (int row = 0; row < 6; ++row)
    {
        const auto header = inWindow (*e.instrumentRows[row]);
        EXPECT_EQ (header.getHeight(), heights[row]) << row;
        EXPECT_EQ (header.getX(), 16);
        // Each row's mute and export buttons share one 22-pixel column at x 918 inside the row's
        // band. At start only the mute buttons are shown.
        EXPECT_TRUE (header.withX (918).withWidth (22).contains (inWindow (*e.muteButtons[row]))) << row;
        EXPECT_TRUE (header.withX (918).withWidth (22).contains (inWindow (*e.rowExportButtons[row]))) << row;
        EXPECT_TRUE (e.muteButtons[row]->isVisible());
        EXPECT_FALSE (e.rowExportButtons[row]->isVisible());
    }

    // The host widens the window to 1200: everything is drawn at 1.25 times its design rectangle.
    e.setSize (1200, 640);
    // 1200 x 640 is 960 x 512 times 1.25. The grid's {181, 132, 733, 268}, for example, is
    // expected at {226.25, 165, 916.25, 335}.
    for (const auto& testCase : cases)
    {
        // The framework rounds a transformed area outwards, so each edge may lie one pixel out.
        const auto expected = testCase.design.toFloat() * 1.25f;
        const auto actual = inWindow (testCase.child).toFloat();
        EXPECT_NEAR (actual.getX(), expected.getX(), 1.0f) << testCase.what;
        EXPECT_NEAR (actual.getY(), expected.getY(), 1.0f) << testCase.what;
        EXPECT_NEAR (actual.getRight(), expected.getRight(), 1.0f) << testCase.what;
        EXPECT_NEAR (actual.getBottom(), expected.getBottom(), 1.0f) << testCase.what;
    }
    EXPECT_TRUE (settings().getSection ("ui")["scale"].isVoid()) << "the host's size is shown, not stored";
    // The corner is placed in window pixels, not scaled: 1200 - 18 = 1182 and 640 - 18 = 622.
    EXPECT_EQ (e.scaleResetCorner->getBounds(), juce::Rectangle<int> (1182, 622, 18, 18));

    // A double-click on the corner returns to 960 x 512 and stores 1, once the size rested: the user's own resize.
    GuiTestBench::ShownOnDesktop window (e);
    // The double-click needs a real peer on the desktop and routed mouse events.
    GuiTestBench::UserInput user (e);
    // (9, 9) lies inside the 18 x 18 corner.
    user.doubleClick (*e.scaleResetCorner, { 9, 9 });
    EXPECT_EQ (e.getWidth(), 960);
    EXPECT_EQ (e.getHeight(), 512);
    // The scale is written only after the size has rested, so the test pumps messages until it
    // appears. The default of 0.0 stands for nothing stored yet.
    EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return settings().getDouble ("ui", "scale", 0.0) == 1.0; }));
}

TEST_F (EditorWindowTest, StoredScaleIsReadAndUnusableValuesReadAsOne)
{
    struct Case
    {
        juce::var stored;
        int width;
    };
    // Width is 960 times the accepted scale. Height follows as width * 512 / 960 in integers: 1440
    // gives 768, 480 gives 256 and 1920 gives 1024.
    const Case cases[] = { { juce::var(), 960 },       { 0.4, 960 },  { 0.0, 960 }, { 2.5, 960 },
                           { juce::var ("big"), 960 }, { 1.5, 1440 }, { 0.5, 480 }, { 2.0, 1920 } };

    for (const auto& testCase : cases)
    {
        // Written before openWindow because the window reads the scale only while it is being
        // built.
        settings().setValue ("ui", "scale", testCase.stored);
        openWindow();
        EXPECT_EQ (editor->getWidth(), testCase.width) << testCase.stored.toString();
        EXPECT_EQ (editor->getHeight(), testCase.width * 512 / 960) << testCase.stored.toString();
        // At 1.5, for example, the corner lands at (1422, 750): the window's size minus 18 on each
        // axis.
        EXPECT_EQ (editor->scaleResetCorner->getBounds(),
                   juce::Rectangle<int> (testCase.width - 18, testCase.width * 512 / 960 - 18, 18, 18))
            << testCase.stored.toString() << ": the resize corner is at the window's corner";

        // Building the window never rewrites what was stored.
        EXPECT_EQ (settings().getSection ("ui")["scale"], testCase.stored) << testCase.stored.toString();
        // Drops the window so the next openWindow builds a new one that reads the next stored
        // value.
        editor.reset();
    }
}

// Checks the pure choice function for the status line. The cases show this order: held message,
// then the assistant's notice, hover hint, section-strip hint, chain-strip hint, staged notice,
// and finally hidden. Times are 32-bit millisecond counters that wrap, so elapsed time and
// deadlines must hold across the wrap.
TEST (StatusLinePriority, FirstMatchWinsAndTimesCompareAcrossTheCounterWrap)
{
    // 500 below the counter's maximum, so adding 1000 wraps now around to 499.
    const juce::uint32 nearWrap = 0xffffffffu - 500u;
    // Every case starts from a copy of this state, with nothing set but the time.
    StatusLineState base;
    base.now = nearWrap;

    struct Case
    {
        const char* what;
        std::function<void (StatusLineState&)> change;
        StatusLineChoice expected;
    };
    // Each later case sets the higher-priority field together with a lower one, which shows that
    // the first match wins.
    const Case cases[] = {
        { "nothing", [] (StatusLineState&) {}, StatusLineChoice::hidden },
        { "staged", [] (StatusLineState& s) { s.stagedEdits = true; }, StatusLineChoice::stagedNotice },
        { "chain hint over staged",
          [] (StatusLineState& s)
          {
              s.stagedEdits = true;
              s.chainStripHint = "slot";
          },
          StatusLineChoice::chainStripHint },
        { "section hint over chain hint",
          [] (StatusLineState& s)
          {
              s.chainStripHint = "slot";
              s.sectionStripHint = "chip";
          },
          StatusLineChoice::sectionStripHint },
        { "hover over strips",
          [] (StatusLineState& s)
          {
              s.sectionStripHint = "chip";
              s.hoverHint = "knob";
          },
          StatusLineChoice::hoverHint },
        { "assistant edit 2499 ms ago, across the wrap",
          [] (StatusLineState& s)
          {
              s.hoverHint = "knob";
              // The edit time ends up at 2^32 - 2000 and now wraps to 499. Their unsigned
              // difference is 499 + 2000 = 2499, under 2500, so the notice shows and beats the
              // hover hint.
              s.lastMcpEditMs = s.now - 2499u + 1000u;
              s.now += 1000u;
          },
          StatusLineChoice::mcpNotice },
        { "assistant edit 2500 ms ago",
          [] (StatusLineState& s)
          {
              // Exactly 2500 ms later the notice is gone, so it lasts only while elapsed time is
              // under 2500.
              s.lastMcpEditMs = s.now;
              s.now += 2500u;
          },
          StatusLineChoice::hidden },
        { "held message over everything, its deadline past the wrap",
          [] (StatusLineState& s)
          {
              // holdUntil wraps to 1499 and now to 1498, one millisecond before the deadline. The
              // hold still outranks a fresh assistant edit and a hover hint.
              s.holdActive = true;
              s.holdUntil = s.now + 2000u;
              s.now += 1999u;
              s.lastMcpEditMs = s.now;
              s.hoverHint = "knob";
          },
          StatusLineChoice::heldMessage },
        { "hold ended",
          [] (StatusLineState& s)
          {
              // now equals holdUntil, so the hold has ended: it shows only while now is before the
              // deadline.
              s.holdActive = true;
              s.holdUntil = s.now + 2000u;
              s.now += 2000u;
          },
          StatusLineChoice::hidden },
        { "a finished hold is not revived by the wrap",
          [] (StatusLineState& s)
          {
              // A deadline still ahead shows nothing while holdActive is false. The flag gates the
              // hold, whatever the times say.
              s.holdActive = false;
              s.holdUntil = s.now + 100u;
          },
          StatusLineChoice::hidden },
    };

    for (const auto& testCase : cases)
    {
        auto state = base;
        testCase.change (state);
        EXPECT_EQ (chooseStatusLine (state), testCase.expected) << testCase.what;
    }
}

// Runs the same priorities through the real window and manual clock: a message held for 2000 ms,
// then the staged notice, the assistant's notice for under 2500 ms, and hover hints, until nothing
// is left and the line hides.
TEST_F (EditorWindowTest, StatusLineHoldsMessagesThenFallsBackByPriority)
{
    openWindow();
    auto& e = *editor;

    tick();
    // A hidden line is given empty bounds rather than just emptied text.
    EXPECT_TRUE (e.statusLabel.getBounds().isEmpty()) << "nothing to show: the line hides";

    // Stages edits so the staged notice is what remains once the held message ends.
    RestoredSessions::stageAgainst (processor, processor.liveEngine.getSectionedProject());
    e.showStatusMessage ("Status: Chain is full", EditorPalette::warning);
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Status: Chain is full");
    // A shown line takes the full text rectangle that the layout test checks.
    EXPECT_EQ (e.statusLabel.getBounds(), e.statusTextBounds);

    // 1999 ms into the 2000 ms hold, the message still shows.
    clock.advance (1999); // across the counter's wrap
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Status: Chain is full");

    // At 2000 ms the hold ends and the line falls back to the staged notice, in the staged colour.
    clock.advance (1);
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Status: Project edited - Write or Revert");
    EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId).getARGB(), 0xfff5a97fu);

    // Takes the clock's own time, so the 2499 ms below is measured on the same counter the editor
    // reads.
    processor.lastMcpEditMs = clock.now();
    clock.advance (2499);
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Status: Updated by Ambrel MCP");
    EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId).getARGB(), 0xff8bd5cau);

    // A held message beats the assistant's notice.
    e.showStatusMessage ("Status: MIDI clip saved.", EditorPalette::accent);
    // A new held message replaces the assistant's notice at once.
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Status: MIDI clip saved.");

    // By now the hold is 2000 ms old and the assistant's edit 4499 ms old, so both have lapsed and
    // the hover hint is the only thing left to show.
    clock.advance (2000);
    e.setHoverHint ("Drag to export");
    tick();
    EXPECT_EQ (e.statusLabel.getText(), "Drag to export");
    EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId).getARGB(), 0xffa5adcbu);

    e.setHoverHint ({});
    // With the hint cleared and the staged edits written, no source remains and the line empties
    // and hides.
    processor.session.writeStagedEdits();
    tick();
    EXPECT_TRUE (e.statusLabel.getBounds().isEmpty());
    EXPECT_TRUE (e.statusLabel.getText().isEmpty());
}

// Hover hints are set the moment the pointer enters a control, with no tick needed. A spot with no
// hint clears the line at the next tick.
TEST_F (EditorWindowTest, HoverHintsShowAtOnceAndGoOnTheNextTick)
{
    openWindow();
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);

    user.moveTo (e.drumGrid, { 100, 100 });
    EXPECT_TRUE (e.statusLabel.getText().startsWith ("Click Normal \xc2\xb7 Ctrl Calm"));
    EXPECT_EQ (e.statusLabel.getBounds(), e.statusTextBounds);

    user.moveTo (*e.muteButtons[0], { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Kick - click to mute");
    // The mute hint reads the parameter when the pointer enters, so the pointer leaves by way of
    // the humanize knob and comes back to see the muted text.
    setParameter (processor, "muteBD", 1.0f);
    user.moveTo (e.humanizeKnob, { 5, 5 });
    user.moveTo (*e.muteButtons[0], { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Kick [MUTED]");

    user.moveTo (e.profileCombo, { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Select drum machine MIDI notes, or create custom profiles");

    // Moving onto the window itself carries no hint, and only the tick that follows hides the
    // line.
    user.moveTo (e, { 5, 5 }); // the window's own top bar: no hint
    tick();
    EXPECT_TRUE (e.statusLabel.getBounds().isEmpty());
}

TEST (GrooveLabels, WordsNamesAndColoursAtTheirThresholds)
{
    EXPECT_EQ (GrooveLabels::humanizeWord (0.149f), "Robot");
    EXPECT_EQ (GrooveLabels::humanizeWord (0.15f), "Tight");
    EXPECT_EQ (GrooveLabels::humanizeWord (0.4f), "Human");
    EXPECT_EQ (GrooveLabels::humanizeWord (0.6f), "Loose");
    EXPECT_EQ (GrooveLabels::humanizeWord (0.85f), "Drunk");

    EXPECT_EQ (GrooveLabels::speedDivisionName (GrooveLabels::speedIndexFor (3.0)), "1/16T");
    EXPECT_EQ (GrooveLabels::speedDivisionName (GrooveLabels::speedIndexFor (0.0)), "1/8");
    // 2.5 rounds to 3, not to the even 2.
    EXPECT_EQ (GrooveLabels::speedIndexFor (2.5), 3) << "half away from zero";
    EXPECT_EQ (GrooveLabels::speedIndexFor (9.0), 4);

    EXPECT_EQ (GrooveLabels::percentText (1.0f), "100%");
    // 0.999 becomes 99 and not 100, so the value is cut rather than rounded.
    EXPECT_EQ (GrooveLabels::percentText (0.999f), "99%") << "truncated, not rounded";
    EXPECT_EQ (GrooveLabels::percentText (0.0f), "0%");

    EXPECT_EQ (GrooveLabels::driftColour (1.0f).getARGB(), 0xfff5a97fu);
    EXPECT_EQ (GrooveLabels::driftColour (0.0f).getARGB(), 0xff8bd5cau);
    EXPECT_EQ (GrooveLabels::chaosColour (0.65f).getARGB(), 0xfff5a97fu);
    EXPECT_EQ (GrooveLabels::chaosColour (1.0f).getARGB(), 0xffed8796u);
    EXPECT_EQ (GrooveLabels::chaosColour (0.0f).getARGB(), 0xffb7bdf8u);
    EXPECT_EQ (GrooveLabels::chaosColour (-1.0f).getARGB(), 0xffb7bdf8u);
}

// A parameter set before the window opens is shown once it is built. Each later host change
// reaches the value label synchronously, through the knob's attachment and then the knob's
// handler, with the text and colour checked case by case.
TEST_F (EditorWindowTest, KnobsShowTheirParametersInWordsAndColours)
{
    setParameter (processor, "humanize", 0.5f);
    openWindow();
    auto& e = *editor;
    EXPECT_EQ (e.humanizeValueLabel.getText(), "Human");
    EXPECT_EQ (e.speedValueLabel.getText(), "1/16");

    struct Case
    {
        const char* parameter;
        float value;
        juce::Label& label;
        const char* text;
        juce::uint32 colour;
    };
    // The humanize label keeps one colour whatever its word, and so does the speed label. Drift
    // between its ends takes blendColour's value, which the 0.57 case checks.
    const Case cases[] = {
        { "humanize", 0.85f, e.humanizeValueLabel, "Drunk", 0xff8bd5ca },
        { "humanize", 0.14f, e.humanizeValueLabel, "Robot", 0xff8bd5ca },
        { "humanize", 0.15f, e.humanizeValueLabel, "Tight", 0xff8bd5ca },
        { "humanize", 0.6f, e.humanizeValueLabel, "Loose", 0xff8bd5ca },
        { "drift", 0.57f, e.driftValueLabel, "57%", blendColour (0.57f).getARGB() },
        { "speed", 3.0f, e.speedValueLabel, "1/16T", 0xffb7bdf8 },
        { "speed", 0.0f, e.speedValueLabel, "1/8", 0xffb7bdf8 },
        { "drift", 1.0f, e.driftValueLabel, "100%", 0xfff5a97f },
        { "drift", 0.0f, e.driftValueLabel, "0%", 0xff8bd5ca },
        { "chaos", 0.65f, e.chaosValueLabel, "65%", 0xfff5a97f },
        { "chaos", 1.0f, e.chaosValueLabel, "100%", 0xffed8796 },
    };

    // A host automation move reaches the knob through its attachment, and the knob's handler the label.
    for (const auto& testCase : cases)
    {
        setParameter (processor, testCase.parameter, testCase.value);
        EXPECT_EQ (testCase.label.getText(), testCase.text) << testCase.parameter << " " << testCase.value;
        EXPECT_EQ (testCase.label.findColour (juce::Label::textColourId).getARGB(), testCase.colour)
            << testCase.parameter << " " << testCase.value;
    }
    // The chaos knob's thumb follows the last chaos value set, which is 1.0.
    EXPECT_EQ (e.chaosKnob.findColour (juce::Slider::thumbColourId).getARGB(), 0xffed8796u);
}

// Mute icon states follow the parameters only at a tick, while the buttons' toggles follow at
// once. A click on the voice-export toggle swaps every row's mute button for its export button and
// flips the toggle's tooltip.
TEST_F (EditorWindowTest, MuteIconsFollowTheParametersAndTheToggleSwapsMuteForExportButtons)
{
    openWindow();
    auto& e = *editor;
    // Row 2 is driven by "muteD1". Its state is 1 while unmuted and 2 once muted, as the checks
    // below show.
    EXPECT_EQ (e.muteIconStates[2], 1);

    setParameter (processor, "muteD1", 1.0f);
    tick();
    EXPECT_EQ (e.muteIconStates[2], 2);
    // The toggle state comes straight from the attachment, without waiting for the tick that
    // updates the icon.
    EXPECT_TRUE (e.muteButtons[2]->getToggleState());

    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);
    user.clickCentre (*e.muteButtons[2]);
    EXPECT_LT (processor.muteParams[2]->load(), 0.5f) << "a click unmutes through the attachment";
    tick();
    EXPECT_EQ (e.muteIconStates[2], 1);

    user.clickCentre (*e.voiceExportToggle);
    EXPECT_TRUE (e.voiceExportsShown);
    EXPECT_EQ (e.voiceExportToggle->getTooltip(), "Hide individual voice exports");
    for (int row = 0; row < 6; ++row)
    {
        EXPECT_TRUE (e.rowExportButtons[row]->isVisible());
        EXPECT_FALSE (e.muteButtons[row]->isVisible());
    }
    tick();
    // The pointer still rests on the toggle after the click, so the next tick shows its new
    // tooltip as the hover hint.
    EXPECT_EQ (e.statusLabel.getText(), "Hide individual voice exports");

    user.clickCentre (*e.voiceExportToggle);
    EXPECT_FALSE (e.voiceExportsShown);
    EXPECT_EQ (e.voiceExportToggle->getTooltip(), "Show individual voice exports");
    EXPECT_TRUE (e.muteButtons[0]->isVisible());
    EXPECT_FALSE (e.rowExportButtons[0]->isVisible());
}

// The combo's item ids are profile positions plus 1, with one extra last item for editing
// profiles. A choice from the list switches the engine's routing at once. A change from outside
// shows only after the pending model changes are delivered.
TEST_F (EditorWindowTest, ChoosingAProfileSwitchesTheLiveRouting)
{
    openWindow();
    auto& e = *editor;
    // A copy of the profile list as it was, so later switches cannot change the ids the test
    // compares against.
    const auto store = *processor.liveEngine.getOutputProfiles();
    ASSERT_GT (store.profiles.size(), 2u);
    EXPECT_EQ (e.profileCombo.getSelectedId(), 1) << store.selectedId;
    EXPECT_EQ (e.profileCombo.getNumItems(), (int) store.profiles.size() + 1) << "and \"Edit Custom Profiles...\"";
    EXPECT_EQ (e.profileCombo.getItemText (e.profileCombo.getNumItems() - 1), "Edit Custom Profiles...");
    EXPECT_EQ (e.profileCombo.getItemId (e.profileCombo.getNumItems() - 1),
               PimbraAudioProcessorEditor::editProfilesItemId);

    const auto target = store.profiles[2].id;
    // Id 3 is profile position 2. Synchronous notification runs the combo's change handler before
    // the next line.
    e.profileCombo.setSelectedId (3, juce::sendNotificationSync); // as a choice from the list does
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), target);

    // A change from outside (the assistant) refills the combo when its announcement arrives.
    processor.session.selectOutputProfile (store.profiles[1].id);
    // Marks the live state changed, which queues the announcement that the delivery below hands to
    // the window.
    processor.markLiveStateChanged (false);
    processor.modelChanges.deliverPendingChanges();
    EXPECT_EQ (e.profileCombo.getSelectedId(), 2);
}

// The window keeps the load counter it last handled. A state load moves the processor's counter at
// once, but the window catches up only when model changes are delivered, so it refreshes once per
// load.
TEST_F (EditorWindowTest, StateLoadedWhileOpenRefreshesOnce)
{
    openWindow();
    auto& e = *editor;
    processor.modelChanges.deliverPendingChanges();
    EXPECT_EQ (e.lastStateLoadCounter, processor.stateLoadCounter.load()) << "opening the window loads nothing";

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // Right after the load and before delivery, the window's counter still lags.
    EXPECT_NE (e.lastStateLoadCounter, processor.stateLoadCounter.load());
    processor.modelChanges.deliverPendingChanges();
    EXPECT_EQ (e.lastStateLoadCounter, processor.stateLoadCounter.load());
}

// Saves snapshots of a fresh window and checks two pixels: the bare background at (5, 300), and a
// panel at (400, 60) whose translucent fill lies over that background.
TEST_F (EditorWindowTest, ScreenshotOfTheWholeWindowAfterAFreshStart)
{
    openWindow();
    tick();
    const auto image = GuiTestBench::saveSnapshot (*editor, "EditorWindow");
    EXPECT_EQ (image.getWidth(), 960);

    // Window background between the panels, and a panel's translucent fill over it.
    EXPECT_PIXEL_NEAR (image, 5, 300, 0xff181926);
    // overlaidWith composites the translucent fill over the background, giving the colour a panel
    // should show.
    const auto panel = juce::Colour (0xff181926).overlaidWith (juce::Colour (0x8524273a));
    EXPECT_PIXEL_NEAR (image, 400, 60, panel.getARGB());

    // The 1.5-scale snapshot is saved only, with no pixel checks.
    GuiTestBench::saveSnapshot (*editor, "EditorWindowAt1.5", 1.5f);
}

// A click on a text field leaves the keyboard with the field, while a click on any other control
// hands it to the window itself.
TEST_F (EditorWindowTest, AClickOnAnyControlGivesTheKeyboardBackToTheWindow)
{
    openWindow();
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);

    juce::TextEditor field;
    // A field the window has no controls like, placed in the content so the click routes through
    // the window's own handling.
    e.contentWrapper.addAndMakeVisible (field);
    field.setBounds (200, 20, 200, 24);

    user.clickCentre (field);
    EXPECT_TRUE (field.hasKeyboardFocus (false)) << "a text field keeps its focus";

    user.clickCentre (e.humanizeKnob);
    EXPECT_TRUE (e.hasKeyboardFocus (false)) << "the window takes the keyboard back";
    e.contentWrapper.removeChildComponent (&field);
}

// Builds a saved state that has slot 1 selected but no LivePattern element, and restores it over a
// different project. The window must then open on slot 1's pattern, and a click in the grid must
// edit that pattern without touching the other slot.
TEST_F (EditorWindowTest, AStateWithoutALivePatternOpensOnTheSelectedSlotsPattern)
{
    // A hand-made song: slot 1 (snares on beats two and four) selected, no current pattern saved.
    const auto kicks = TestPatterns::make ("Kicks", { { 0, "x...x...x...x..." } });
    // In these strings x is a hit and . is empty, on the given instrument row. The snares sit on
    // row 1 at steps 4 and 12.
    const auto snares = TestPatterns::make ("Snares", { { 1, "....x.......x..." } });
    processor.session.openProject (TestPatterns::project ({ { kicks, snares } }));
    processor.session.clickSlot (1);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // The state is framework XML wrapped in binary, so it is unwrapped, edited and wrapped again.
    auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (document, nullptr);
    document->deleteAllChildElementsWithTagName ("LivePattern");
    juce::MemoryBlock handMade;
    juce::AudioProcessor::copyXmlToBinary (*document, handMade);
    // Opens a different project first, so only the restore can bring back the two-slot song.
    processor.session.openProject (TestPatterns::project ({ { TestPatterns::make ("Other", {}) } }));
    processor.setStateInformation (handMade.getData(), (int) handMade.getSize());

    openWindow();
    GuiTestBench::ShownOnDesktop window (*editor);
    GuiTestBench::UserInput user (*editor);
    auto& grid = editor->drumGrid;
    const auto cellCentre = [&grid] (int row, int column)
    {
        // With the grid's 733 design pixels and 16 columns, for example, a cell is about 45.8 wide
        // and column 4's centre lies near x = 206.
        const auto cellWidth = (float) grid.getWidth() / (float) grid.getColumnCount();
        const auto cellHeight = (float) grid.getHeight() / 6.0f;
        return juce::Point<int> ((int) (((float) column + 0.5f) * cellWidth),
                                 (int) (((float) row + 0.5f) * cellHeight));
    };

    // The grid shows the slot's snares: a hit cell looks unlike the empty cell beside it.
    const auto image = GuiTestBench::saveSnapshot (grid, "GridOfTheSelectedSlotAfterRestore");
    // Step 4 on row 1 holds a snare and step 5 does not, so their centre pixels must differ by
    // more than the tolerance of 30.
    const auto hit = cellCentre (1, 4), empty = cellCentre (1, 5);
    EXPECT_FALSE (GuiTestBench::colourNear (image.getPixelAt (hit.x, hit.y), image.getPixelAt (empty.x, empty.y), 30));
    EXPECT_EQ (editor->chainStrip->getSelectedSlot(), 1);

    // One click adds a snare to that pattern; the slot keeps the two it had.
    user.click (grid, cellCentre (1, 0));
    // The chain is read after the click, so it shows whether the click added a hit at step 0 to
    // slot 1 and left steps 4 and 12 and slot 0 alone.
    const auto chain = processor.liveEngine.getActiveChain();
    ASSERT_EQ (chain.size(), 2u);
    const auto snareRow = chain[1].instruments.at (1);
    ASSERT_GE (snareRow.size(), 16u);
    EXPECT_NE (snareRow[0], '.');
    EXPECT_NE (snareRow[4], '.');
    EXPECT_NE (snareRow[12], '.');
    EXPECT_EQ (chain[0].instruments, kicks.instruments) << "the other slot is untouched";
}

// Whatever size the host sets, the design is scaled by the smaller of width / 960 and height / 512
// and centred, every visible control stays inside the window, the corner follows the window's
// corner, and nothing is stored.
TEST_F (EditorWindowTest, AnyWindowShapeShowsTheWholeDesignCentredAtTheSmallerScale)
{
    openWindow();
    auto& e = *editor;

    struct Case
    {
        int width, height;
        float scale;
    };
    // 1500 x 600 gives the smaller of 1.5625 and 1.171875, so the design is 1125 wide and starts
    // at x = (1500 - 1125) / 2 = 187.5. 960 x 900 stays at 1 with y = (900 - 512) / 2 = 194.
    const Case cases[] = { { 1500, 600, 600.0f / 512.0f },
                           { 960, 900, 1.0f },
                           { 480, 256, 0.5f },
                           { 1920, 1024, 2.0f } };

    for (const auto& testCase : cases)
    {
        // As a host sets the size, without asking the window's constraint.
        e.setSize (testCase.width, testCase.height);
        const auto what = juce::String (testCase.width) + " x " + juce::String (testCase.height);

        // The content wrapper's rectangle mapped into the window is the scaled design area.
        const auto design = e.getLocalArea (&e.contentWrapper, e.contentWrapper.getLocalBounds()).toFloat();
        EXPECT_NEAR (design.getWidth(), 960.0f * testCase.scale, 1.0f) << what;
        EXPECT_NEAR (design.getX(), ((float) testCase.width - design.getWidth()) / 2.0f, 1.0f) << what << ": centred";
        EXPECT_NEAR (design.getY(), ((float) testCase.height - design.getHeight()) / 2.0f, 1.0f) << what;
        EXPECT_TRUE (settings().getSection ("ui")["scale"].isVoid()) << what << ": shown, not stored";

        // Only visible children are checked, so hidden ones such as the row export buttons are not
        // counted.
        for (auto* child : e.contentWrapper.getChildren())
        {
            if (child->isVisible())
            {
                EXPECT_TRUE (e.getLocalBounds().contains (inWindow (*child)))
                    << what << ": " << child->getName() << " at " << inWindow (*child).toString();
            }
        }

        EXPECT_EQ (e.scaleResetCorner->getBounds(),
                   juce::Rectangle<int> (testCase.width - 18, testCase.height - 18, 18, 18))
            << what << ": the corner stays at the window's corner";
    }

    // Wide and low: empty margins left and right, the status line's panel on screen.
    e.setSize (1500, 600);
    // At 1500 x 600 the design spans x 187.5 to 1312.5, so x 40 and x 1460 fall in the empty
    // margins.
    const auto image = GuiTestBench::saveSnapshot (e, "EditorWindowWideAndLow");
    EXPECT_PIXEL_NEAR (image, 40, 300, EditorPalette::windowBackground);
    EXPECT_PIXEL_NEAR (image, 1460, 300, EditorPalette::windowBackground);
    // The status panel's rectangle is in design units, so it is mapped into the window before a
    // pixel is sampled 12 pixels inside its left edge.
    const auto status = e.getLocalArea (&e.contentWrapper, e.statusPanelBounds);
    const auto panel = juce::Colour (EditorPalette::windowBackground).overlaidWith (juce::Colour (0x8524273a));
    EXPECT_PIXEL_NEAR (image, status.getX() + 12, status.getCentreY(), panel.getARGB());
}

// Dragging the corner far in either direction stops at half and at twice the design size, and each
// user resize is stored once it rests. A press that moves nothing stores nothing.
TEST_F (EditorWindowTest, TheCornerShrinksTheWindowToHalfSizeAndGrowsItToTwice)
{
    openWindow();
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e, { 100, 100 });
    GuiTestBench::UserInput user (e);
    auto& corner = *e.scaleResetCorner;

    const auto storedScale = [] { return settings().getDouble ("ui", "scale", 0.0); };

    user.press (corner, { 9, 9 });
    // A drag of -900 would leave a size far under half, and the window holds at 480 x 256.
    user.dragTo (corner, { 9 - 900, 9 - 900 });
    user.release (corner, { 9 - 900, 9 - 900 });
    EXPECT_EQ (e.getWidth(), 480);
    EXPECT_EQ (e.getHeight(), 256);
    EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return storedScale() == 0.5; })) << storedScale();

    user.press (corner, { 9, 9 });
    // A drag of +2000 holds at twice the design size, 1920 x 1024.
    user.dragTo (corner, { 9 + 2000, 9 + 2000 });
    user.release (corner, { 9 + 2000, 9 + 2000 });
    EXPECT_EQ (e.getWidth(), 1920);
    EXPECT_EQ (e.getHeight(), 1024);
    EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return storedScale() == 2.0; })) << storedScale();

    // The host then shows its own size; a press on the corner that moves nothing is no resize of the user's.
    e.setSize (960, 512);
    // The press starts from the host's size of 960 x 512 and releases where it began.
    user.press (corner, { 9, 9 });
    user.release (corner, { 9, 9 });
    EXPECT_EQ (e.getWidth(), 960);
    // Twice the settle time gives any pending store the chance to run, and the stored 2.0 must
    // survive it.
    GuiTestBench::pumpMessages (UserScaleStore::settleMs * 2);
    EXPECT_DOUBLE_EQ (storedScale(), 2.0);
}

// The corner stores the size the window shows once it has rested, even when the host answers late
// or overrides the size asked for, and later sizes set by the host are not stored.
TEST_F (EditorWindowTest, TheCornerStoresWhatTheWindowShowsOnceTheHostHasAnswered)
{
    openWindow();
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e, { 100, 100 });
    GuiTestBench::UserInput user (e);
    auto& corner = *e.scaleResetCorner;
    // Pumps for up to 3000 ms. The tolerance lets a float ratio such as 1104.0f / 960.0f match the
    // stored double.
    const auto storedIs = [] (double scale)
    {
        return GuiTestBench::pumpMessagesUntil (
            [&] { return std::abs (settings().getDouble ("ui", "scale", 0.0) - scale) < 1.0e-6; },
            3000);
    };

    // A host that answers late, within the time the size takes to rest: the window is back at the size of the
    // press when the button comes up, and takes the dragged size after that. The host answers before the message
    // loop runs again, so that a slow machine's loop cannot stretch the answer past that time.
    user.press (corner, { 9, 9 });
    // +120 on 960 is a scale of 1.125, so the width is 1080 and the height 576.
    user.dragTo (corner, { 9 + 120, 9 + 64 });
    ASSERT_EQ (e.getWidth(), 1080);
    // The host snaps back to the press size before the release, and then takes the dragged size
    // without the loop running in between.
    e.setSize (960, 512);
    user.releaseWithoutWaiting (corner, { 9, 9 });
    e.setSize (1080, 576);
    // The store reads what the window shows once it has rested, which is 1080 / 960 = 1.125.
    EXPECT_TRUE (storedIs (1.125)) << settings().getDouble ("ui", "scale", 0.0);

    // A host that keeps the window at 115% when the double-click asks for the design size: 115% is stored.
    user.moveTo (corner, { 9, 9 });
    // Two press and release pairs on the corner make the double-click that asks for the design
    // size.
    user.press (corner, { 9, 9 });
    user.release (corner, { 9, 9 });
    user.press (corner, { 9, 9 });
    user.releaseWithoutWaiting (corner, { 9, 9 });
    EXPECT_EQ (e.getWidth(), 960);
    e.setSize (1104, 589);
    // The host keeps 1104 x 589 instead, about 1.15 times the design, and that is what gets
    // stored.
    EXPECT_TRUE (storedIs (1104.0f / 960.0f)) << settings().getDouble ("ui", "scale", 0.0);

    // The host's own sizes after that are shown, not stored.
    e.setSize (480, 256);
    // No user gesture comes before this host size, so even after twice the settle time the earlier
    // value stands.
    GuiTestBench::pumpMessages (UserScaleStore::settleMs * 2);
    EXPECT_TRUE (storedIs (1104.0f / 960.0f)) << settings().getDouble ("ui", "scale", 0.0);
}

namespace
{
/** Counts what the processor tells its host that its song changed. */
struct SongChangeCounter : public juce::AudioProcessorListener
{
    // Atomic, so the test thread reads the right count whichever thread the listener is called on.
    std::atomic<int> songChanges { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Counts only notices of a non-parameter state change. Parameter moves reach the empty
    // override above and are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++songChanges;
    }
};
} // namespace

// JUCE's Linux plug-in wrapper makes and destroys the window on the host's thread while holding the message
// manager's lock, before that thread becomes the message thread. Opening or closing a window is no change to save.
TEST_F (EditorWindowTest, AHostMayOpenAndCloseTheWindowFromItsOwnThreadAndNothingIsToSave)
{
    // openWindow is not used on the host's thread, so the welcome is marked here directly.
    processor.telemetryClient.markWelcomeSeen();
    processor.session.openProject (TestPatterns::project ({ { TestPatterns::make ("A", { { 0, "x...x..........." } }),
                                                              TestPatterns::make ("B", { { 1, "....x..." } }) } }));
    // Lets the notices from opening the project pass before the counter is attached.
    GuiTestBench::pumpMessages (50);

    SongChangeCounter host;
    processor.addListener (&host);
    std::atomic<bool> done { false };

    // Builds and destroys the window on a second thread, as the host does.
    std::thread hostThread (
        [&]
        {
            {
                // The lock is granted only while the message thread runs its loop. The test thread
                // therefore pumps messages below rather than joining at once.
                const juce::MessageManagerLock lock;
                editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
            }
            {
                const juce::MessageManagerLock lock;
                editor.reset();
            }
            done = true;
        });

    // Pumps until the host thread is done. Joining before that would leave the thread waiting for
    // a lock that is never granted.
    EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return done.load(); }));
    hostThread.join();
    GuiTestBench::pumpMessages (100);

    // Opening, ticking and closing on the message thread must also tell the host nothing.
    openWindow();
    GuiTestBench::pumpMessages (100);
    tick();
    editor.reset();
    GuiTestBench::pumpMessages (100);

    processor.removeListener (&host);
    EXPECT_EQ (host.songChanges.load(), 0);
}

// Dragging a knob sends no song-change notice during the drag and exactly one after the release.
TEST_F (EditorWindowTest, AKnobDragTellsTheHostOnceThatItsSongChanged)
{
    openWindow();
    auto& e = *editor;
    GuiTestBench::ShownOnDesktop window (e);
    GuiTestBench::UserInput user (e);
    GuiTestBench::pumpMessages (50);

    SongChangeCounter host;
    processor.addListener (&host);
    const auto before = processor.humanizeParam->load();
    const auto centre = e.humanizeKnob.getLocalBounds().getCentre();

    user.press (e.humanizeKnob, centre);

    // Six upward steps of 6 pixels move the pointer 36 pixels above the centre, which raises the
    // value.
    for (int step = 1; step <= 6; ++step)
        user.dragTo (e.humanizeKnob, centre.translated (0, -6 * step));

    EXPECT_EQ (host.songChanges.load(), 0) << "nothing is told before the release";
    user.release (e.humanizeKnob, centre.translated (0, -36));
    GuiTestBench::pumpMessages (100);

    processor.removeListener (&host);
    EXPECT_GT (processor.humanizeParam->load(), before);
    EXPECT_EQ (host.songChanges.load(), 1);
}
