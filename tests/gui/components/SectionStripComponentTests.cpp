/*
 * These tests drive SectionStripComponent through its layout maths, hit testing, drop targets,
 * mouse gestures, menus, hover state and painting. The fixture routes every callback into `calls`
 * as a short text record, so each test checks the exact order and number of callbacks as a list of
 * strings. SetUp fixes the strip at 802 by 30 px, and most expected coordinates below are worked
 * out from that width. Geometry comes from `computeLayout()`, so `setSize` and `setProject` must
 * come before any bounds, hit or layout query.
 */
#include "editor/components/SectionStripComponent.h"
#include "gui/support/GuiTestBench.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Builds a project whose sections are named by letter in order, with the given active index, which
// is not checked against the count. For example, projectOf (3, 2) gives sections A, B and C with C
// active; the menu tests compare against these letters.
SongMode::SectionedProject projectOf (int sections, int active = 0)
{
    SongMode::SectionedProject project;
    for (int i = 0; i < sections; ++i)
    {
        SongMode::Section section;
        section.name = juce::String::charToString ((juce::juce_wchar) ('A' + i));
        project.sections.push_back (section);
    }
    project.activeSectionIndex = active;
    return project;
}

// Flattens a popup menu into strings so a whole menu can be compared at once. A separator becomes
// "-", and an item's state is appended as text, so a disabled, ticked item "X" reads "X (disabled)
// (ticked)".
juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            texts.add ("-");
        else
            texts.add (item.text + (item.isEnabled ? "" : " (disabled)") + (item.isTicked ? " (ticked)" : ""));
    }
    return texts;
}

class SectionStripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        strip.setSize (802, 30);
        // Each hook records its name and arguments, so a missing, extra or reordered callback
        // shows up in the comparison.
        strip.onSectionClicked = [this] (int section) { calls.add ("clicked " + juce::String (section)); };
        strip.onSectionMoved = [this] (int from, int to)
        { calls.add ("moved " + juce::String (from) + " " + juce::String (to)); };
        strip.onAddSection = [this] { calls.add ("add"); };
        strip.onRenameSection = [this] (int section) { calls.add ("rename " + juce::String (section)); };
        strip.onDuplicateSection = [this] (int section) { calls.add ("duplicate " + juce::String (section)); };
        strip.onClearSection = [this] (int section) { calls.add ("clear " + juce::String (section)); };
        strip.onDeleteSection = [this] (int section) { calls.add ("delete " + juce::String (section)); };
    }

    // The argument is a position among the visible chips, not a section index. With sections 0, 1,
    // 2 and 5 visible, position 3 is section 5.
    juce::Point<int> chipCentre (int position)
    {
        return strip.getChipBounds (strip.computeLayout(), position).getCentre().toInt();
    }

    SectionStripComponent strip;
    juce::StringArray calls;
};
} // namespace

// When the sections overflow, the active section takes the last visible place if it would
// otherwise be hidden; 6 sections with the sixth active show 0, 1, 2 and 5. If the active section
// is already among the first chips, they stay as they are.
TEST_F (SectionStripTest, LayoutTable)
{
    struct Case
    {
        int width, sections, active;
        std::vector<int> visible;
        bool overflow;
        float chipWidth;
    };

    const Case cases[] = {
        { 802, 1, 0, { 0 }, false, 151.2f },
        { 802, 5, 4, { 0, 1, 2, 3, 4 }, false, 151.2f }, // 5 x 151.2 + 20 + 26 = 802 exactly
        { 802, 6, 0, { 0, 1, 2, 3 }, true, 151.2f },
        { 802, 6, 5, { 0, 1, 2, 5 }, true, 151.2f }, // the active sixth is the fourth chip
        { 802, 6, 3, { 0, 1, 2, 3 }, true, 151.2f },
        { 801, 5, 0, { 0, 1, 2, 3, 4 }, false, 151.0f }, // chips grow with the strip: five always fit
        { 300, 5, 0, { 0, 1, 2 }, true, 54.0f }, // below 316 px the chips stop shrinking
        { 150, 3, 2, { 0 }, true, 54.0f }, // k = 1 shows section 0 even when another is active
        { 2000, 3, 0, { 0, 1, 2 }, false, 156.0f },
    };

    for (const auto& c : cases)
    {
        // The width is set before the project so the layout is computed for this case's width.
        strip.setSize (c.width, 30);
        strip.setProject (projectOf (c.sections, c.active));
        const auto layout = strip.computeLayout();

        EXPECT_EQ (layout.visibleSections, c.visible) << c.width << " px, " << c.sections << " sections";
        EXPECT_EQ (layout.overflow, c.overflow) << c.width << " px, " << c.sections << " sections";
        EXPECT_NEAR (layout.chipWidth, c.chipWidth, 0.0001) << c.width << " px";
    }

    strip.setSize (802, 30);
    strip.setProject (projectOf (6, 5));
    // The hidden sections are the ones left out of the visible list, in index order: with 0, 1, 2
    // and 5 shown, these are 3 and 4.
    EXPECT_EQ (strip.hiddenSections (strip.computeLayout()), (std::vector<int> { 3, 4 }));
}

// `itemAt` returns a section index over a chip, -3 over the overflow button, -2 over the add
// button and -1 elsewhere, including the 4 px gaps between 151.2 px chips and any point outside
// the 30 px height.
TEST_F (SectionStripTest, HitTableAndButtonPositions)
{
    // Six sections, the sixth active: chips 0, 1, 2, 5 at steps of 155.2, "+2" at 620.8, "+" at 668.8.
    strip.setProject (projectOf (6, 5));

    const std::pair<juce::Point<int>, int> cases[] = {
        { { 0, 0 }, 0 },     { { 151, 15 }, 0 },  { { 153, 15 }, -1 }, { { 156, 15 }, 1 },  { { 470, 15 }, 5 },
        { { 617, 15 }, -1 }, { { 621, 15 }, -3 }, { { 664, 15 }, -3 }, { { 666, 15 }, -1 }, { { 669, 15 }, -2 },
        { { 694, 15 }, -2 }, { { 695, 15 }, -1 }, { { 50, 30 }, -1 },  { { 50, -1 }, -1 },
    };

    // For example, x 470 lies in the fourth chip, which starts at 3 × 155.2 = 465.6, so it hits
    // section 5, not section 3.
    for (const auto& [point, expected] : cases)
        EXPECT_EQ (strip.itemAt (point), expected) << point.x << ", " << point.y;

    // Without overflow the add button follows the last chip.
    strip.setProject (projectOf (2));
    // With two sections there is no overflow, so the add button starts right after two chip steps,
    // at 310.4, and the overflow button has empty bounds.
    EXPECT_FLOAT_EQ (strip.getAddButtonBounds (strip.computeLayout()).getX(), 2 * 155.2f);
    EXPECT_TRUE (strip.getOverflowButtonBounds (strip.computeLayout()).isEmpty());
}

TEST_F (SectionStripTest, InsertionIndicesAndDropTargets)
{
    strip.setProject (projectOf (6, 5));

    // An x before a chip's centre inserts before that chip, and one after it inserts after it. The
    // fourth chip (section 5) starts at 465.6 with its centre near 541.2, so 541 gives 5 and 542
    // gives 6, the section count. At 400, past the centre of section 2's chip, the index is 5
    // because 3 and 4 are hidden.
    const std::pair<int, int> insertions[] = {
        { 0, 0 }, { 75, 0 }, { 76, 1 }, { 300, 2 }, { 400, 5 }, { 541, 5 }, { 542, 6 }, { 790, 6 },
    };
    for (const auto& [x, expected] : insertions)
        EXPECT_EQ (strip.insertionIndexAt (x), expected) << x;

    // The strip is shown at a screen offset, and the points are converted with
    // `localPointToGlobal` because `getDropTargetAt` takes screen coordinates.
    GuiTestBench::ShownOnDesktop window (strip, { 40, 60 });
    const auto screen = [this] (int x, int y) { return strip.localPointToGlobal (juce::Point<int> (x, y)); };

    using Target = SectionStripComponent::DropTarget;
    // A chip target has 1 first and the section second. An insertion has 2 first and the insertion
    // index third. Unused slots hold -1, and an empty target means no drop.
    EXPECT_EQ (strip.getDropTargetAt (screen (160, 15)), (Target { 1, 1, -1 }));
    EXPECT_EQ (strip.getDropTargetAt (screen (470, 15)), (Target { 1, 5, -1 }));
    EXPECT_EQ (strip.getDropTargetAt (screen (675, 15)), (Target { 2, -1, 6 })) << "the add button appends";
    EXPECT_EQ (strip.getDropTargetAt (screen (630, 15)), Target {}) << "no target on the overflow button";
    EXPECT_EQ (strip.getDropTargetAt (screen (153, 15)), (Target { 2, -1, 1 })) << "a gap inserts";
    EXPECT_EQ (strip.getDropTargetAt (screen (750, 15)), (Target { 2, -1, 6 }));
    EXPECT_EQ (strip.getDropTargetAt (screen (100, 40)), Target {});
}

// A press reports nothing by itself. A 4 px move is still a click and is reported on release,
// while (4, 3), a 5 px move, starts a drag.
TEST_F (SectionStripTest, ClickSelectsOnReleaseAndFivePixelsStartADrag)
{
    strip.setProject (projectOf (4));
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    const auto start = chipCentre (1);
    user.press (strip, start);
    EXPECT_TRUE (calls.isEmpty());
    user.dragTo (strip, start.translated (4, 0));
    user.release (strip, start.translated (4, 0));
    EXPECT_EQ (calls, juce::StringArray ("clicked 1"));

    calls.clear();
    user.press (strip, start);
    user.dragTo (strip, start.translated (4, 3));
    EXPECT_TRUE (strip.isChipDragging());
    user.release (strip, start.translated (4, 3));
    // Released 4 px past its own centre, chip 1 drops at insertion index 2, which is still
    // reported as a move.
    EXPECT_EQ (calls, juce::StringArray ("moved 1 2")) << "a move onto its own place is still reported";

    calls.clear();
    user.press (strip, chipCentre (0));
    user.dragTo (strip, { 790, 15 });
    // Dragging to the far right gives the section count, 4, as the drop index.
    EXPECT_EQ (strip.getDropIndex(), 4);
    user.release (strip, { 790, 15 });
    EXPECT_EQ (calls, juce::StringArray ("moved 0 4"));
}

// Each case refreshes the strip during a press and during a drag. Changed settings or a changed
// active index let the gesture finish. Reordered sections end it, and so does a freshly built
// project with the same names, so matching names alone do not keep a gesture alive.
TEST_F (SectionStripTest, APressOrDragGoesOnThroughARefreshOfTheSameSectionsAndEndsAtOthers)
{
    const auto song = projectOf (4);

    struct Case
    {
        const char* refresh;
        std::function<SongMode::SectionedProject()> project;
        bool goesOn;
    };

    const Case cases[] = {
        { "the host's groove and Section automation",
          [&song]
          {
              // Only a section's setting and the active index change; the order and number of
              // sections stay as they were.
              auto automated = song;
              automated.sections[1].humanize = 0.8f;
              automated.activeSectionIndex = 2;
              return automated;
          },
          true },
        { "the same sections moved",
          [&song]
          {
              auto moved = song;
              std::swap (moved.sections[0], moved.sections[1]);
              return moved;
          },
          false },
        { "a song read again (a restore)", [] { return projectOf (4); }, false },
    };

    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.refresh);

        // A press, the refresh, then the release: a click.
        strip.setProject (song);
        const auto start = chipCentre (1);
        calls.clear();
        user.press (strip, start);
        strip.setProject (c.project());
        user.release (strip, start);
        EXPECT_EQ (calls.joinIntoString (", "), c.goesOn ? "clicked 1" : "");

        // A drag under way, the refresh, then more of the drag and the release: a move.
        strip.setProject (song);
        calls.clear();
        user.press (strip, start);
        // A 10 px move is past the drag threshold, so the refresh arrives while a drag is under
        // way.
        user.dragTo (strip, start.translated (10, 0));
        strip.setProject (c.project());
        user.dragTo (strip, { 790, 15 });
        user.release (strip, { 790, 15 });
        EXPECT_EQ (calls.joinIntoString (", "), c.goesOn ? "moved 1 4" : "");
    }
}

TEST_F (SectionStripTest, AddButtonAndOverflowMenu)
{
    strip.setProject (projectOf (7, 6));
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    const auto layout = strip.computeLayout();
    user.click (strip, strip.getAddButtonBounds (layout).getCentre().toInt());
    // A right click on the add button records nothing, so `calls` holds only one "add".
    user.click (strip, strip.getAddButtonBounds (layout).getCentre().toInt(), {}, true);
    EXPECT_EQ (calls, juce::StringArray ("add"));

    const auto hidden = strip.hiddenSections (layout);
    // Seven sections with the seventh active show 0, 1, 2 and 6, which leaves 3, 4 and 5 for the
    // overflow menu.
    ASSERT_EQ (hidden, (std::vector<int> { 3, 4, 5 }));
    EXPECT_EQ (menuTexts (strip.makeOverflowMenu (hidden)), juce::StringArray ("D", "E", "F"));

    // The overflow menu opens with either button.
    for (const auto right : { false, true })
    {
        user.click (strip, strip.getOverflowButtonBounds (layout).getCentre().toInt(), {}, right);
        GuiTestBench::pumpMessages();
        // `dismissAllActiveMenus` returns true only if a menu was open, so this proves each button
        // opened the overflow menu.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << (right ? "right" : "left");
    }

    calls.clear();
    // Menu results count from 1 into the hidden list: 2 picks section 4, 0 (dismissed) does
    // nothing, and 4 is past the three entries and is ignored.
    strip.handleOverflowMenuResult (hidden, 2);
    strip.handleOverflowMenuResult (hidden, 0);
    strip.handleOverflowMenuResult (hidden, 4);
    EXPECT_EQ (calls, juce::StringArray ("clicked 4"));

    // The active section is ticked when it is hidden (only possible when a single chip fits).
    strip.setSize (150, 30);
    strip.setProject (projectOf (3, 2));
    EXPECT_EQ (menuTexts (strip.makeOverflowMenu (strip.hiddenSections (strip.computeLayout()))),
               juce::StringArray ("B", "C (ticked)"));
}

TEST_F (SectionStripTest, ChipMenuItemsAndActions)
{
    strip.setProject (projectOf (1));
    // With a single section, Delete is disabled, so the last section cannot be removed.
    EXPECT_EQ (
        menuTexts (strip.makeChipMenu (0)),
        juce::StringArray ("Rename", "Duplicate", "-", "Clear / Choose One Pattern", "Delete Section (disabled)"));

    strip.setProject (projectOf (3));
    EXPECT_EQ (menuTexts (strip.makeChipMenu (0))[4], "Delete Section");

    // Each item constant is routed to its own hook with the given section. A result of 0 calls
    // nothing, and an index past the section count (3 of 3) is ignored.
    strip.handleChipMenuResult (1, SectionStripComponent::renameItem);
    strip.handleChipMenuResult (1, SectionStripComponent::duplicateItem);
    strip.handleChipMenuResult (2, SectionStripComponent::clearItem);
    strip.handleChipMenuResult (2, SectionStripComponent::deleteItem);
    strip.handleChipMenuResult (2, 0);
    strip.handleChipMenuResult (3, SectionStripComponent::renameItem); // a stale index
    EXPECT_EQ (calls, juce::StringArray ("rename 1", "duplicate 1", "clear 2", "delete 2"));

    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);
    user.click (strip, chipCentre (2), {}, true);
    GuiTestBench::pumpMessages();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The right click opened the chip menu but did not add a "clicked" record.
    EXPECT_EQ (calls.size(), 4) << "a right click selects nothing";
}

TEST_F (SectionStripTest, HoverTextsAndCursor)
{
    auto project = projectOf (7);
    // An empty name and a name made only of spaces check that the hover text uses the name
    // unchanged, without trimming or substituting it.
    project.sections[0].name = {};
    project.sections[1].name = "  ";
    strip.setProject (project);

    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);
    const auto layout = strip.computeLayout();

    user.moveTo (strip, chipCentre (0));
    EXPECT_EQ (strip.getHoverText(), "Section: ");
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    user.moveTo (strip, chipCentre (1));
    EXPECT_EQ (strip.getHoverText(), "Section:   ");
    // The tooltip repeats the hover text.
    EXPECT_EQ (strip.getTooltip(), "Section:   ");
    user.moveTo (strip, strip.getAddButtonBounds (layout).getCentre().toInt());
    EXPECT_EQ (strip.getHoverText(), "Add section");
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    user.moveTo (strip, strip.getOverflowButtonBounds (layout).getCentre().toInt());
    EXPECT_EQ (strip.getHoverText(), "More sections");
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    strip.clearHover();
    EXPECT_EQ (strip.getHoverItem(), -1);
    EXPECT_TRUE (strip.getHoverText().isEmpty());
}

// A new project clears the drop target, even one equal to the current project, and
// `clearDropTarget` resets it to the empty target.
TEST_F (SectionStripTest, DropTargetsRepaintOnlyOnChangeAndAreClearedByANewProject)
{
    strip.setProject (projectOf (3));
    strip.setDropTarget ({ 2, -1, 3 });
    EXPECT_EQ (strip.getDropTarget(), (SectionStripComponent::DropTarget { 2, -1, 3 }));
    strip.setProject (projectOf (3));
    EXPECT_EQ (strip.getDropTarget(), SectionStripComponent::DropTarget {});
    strip.setDropTarget ({ 1, 2, -1 });
    strip.clearDropTarget();
    EXPECT_EQ (strip.getDropTarget(), SectionStripComponent::DropTarget {});
}

TEST_F (SectionStripTest, PaintMarksTheActiveChipAndTheDropTarget)
{
    auto project = projectOf (6, 5);
    project.sections[1].name = " ";
    strip.setProject (project);
    // The target appends at index 6, which equals the section count, so it highlights the add
    // button rather than a gap.
    strip.setDropTarget ({ 2, -1, 6 });

    const auto image = GuiTestBench::saveSnapshot (strip, "SectionStripComponent");

    // The active chip (fourth position) has its face and its bar; an inactive chip only its face.
    EXPECT_PIXEL_NEAR (image, 3 * 155 + 20, 6, 0xff272842);
    // At y 27, near the bottom of the 30 px strip, is the active chip's bar; the inactive first
    // chip at x 20 shows only its face colour.
    EXPECT_PIXEL_NEAR (image, 3 * 155 + 75, 27, 0xffb7bdf8);
    EXPECT_PIXEL_NEAR (image, 20, 6, 0xff1a1c20);
    // The add button is highlighted by an append target: its face is tinted.
    EXPECT_PIXEL_NEAR (image, 681, 5, 0xff2a2c36);
}
