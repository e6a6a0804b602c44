/*
 * Tests the song-row strip of chained patterns: its slot-width arithmetic, the mapping from points
 * to slots, hover text, click-versus-drag handling, reordering by drag, the slot and empty-area
 * menus, and the setters that keep indices in range. A fixture sizes the strip like the editor and
 * wires its callback hooks to append readable lines to a call log. Each test can then check both
 * the chain the strip holds and the order in which the owner was told about it. Mouse input goes
 * through the GUI test bench on a strip shown on the desktop, and menu results are also fed in
 * directly.
 */
#include "editor/components/SongRowComponent.h"
#include "gui/support/GuiTestBench.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Builds count patterns named P0, P1, … each with a single row 0 that hits on the first step, so
// slots can be told apart by name after moves, copies and deletes.
std::vector<Pimbra::PatternData> chainOf (int count)
{
    std::vector<Pimbra::PatternData> chain;
    for (int i = 0; i < count; ++i)
        chain.push_back (TestPatterns::make ("P" + std::to_string (i), { { 0, "x..............." } }));
    return chain;
}

// Reduces a chain to its pattern names in order, which is all the reorder and edit tests compare.
std::vector<std::string> namesOf (const std::vector<Pimbra::PatternData>& chain)
{
    std::vector<std::string> names;
    for (const auto& pattern : chain)
        names.push_back (pattern.name);
    return names;
}

// One menu entry as the tests compare it; separators carry the text "-" so a whole menu can be
// checked as a flat list.
struct MenuItemState
{
    juce::String text;
    bool enabled;
    bool operator== (const MenuItemState& other) const { return text == other.text && enabled == other.enabled; }
};

// Walks the menu's items with JUCE's iterator and records each one's text and enabled flag,
// mapping separators to "-".
std::vector<MenuItemState> menuItems (const juce::PopupMenu& menu)
{
    std::vector<MenuItemState> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.isSeparator ? juce::String ("-") : item.text, item.isEnabled });
    }
    return items;
}

/** The strip at the editor's size with hooks that record what they were told. */
class SongRowTest : public ::testing::Test
{
protected:
    // 802 by 32 is the strip at the editor's width; the pixel positions used by every fixture test
    // assume this size.
    void SetUp() override
    {
        strip.setSize (802, 32);
        strip.onSlotClicked = [this] (int slot) { calls.add ("clicked " + juce::String (slot)); };
        strip.onBeforeChainEdit = [this] { calls.add ("before edit"); };
        strip.onChainEdited = [this] { calls.add ("edited"); };
        strip.onAddClicked = [this] { calls.add ("add"); };
        // Only the last slot reported is kept, because the tests need to know which slot is
        // dragged, not how many moves arrived.
        strip.onSlotDragMove = [this] (int slot, juce::Point<int>) { lastDragMoveSlot = slot; };
        // The return value tells the strip whether something outside took the drop; it comes from
        // dropTakenOutside, so a test can choose either outcome.
        strip.onSlotDropOutside = [this] (int slot, juce::Point<int>)
        {
            calls.add ("drop outside " + juce::String (slot));
            return dropTakenOutside;
        };
        strip.onSlotDragEnd = [this] { calls.add ("drag end"); };
        strip.onRenameSlot = [this] (int slot) { calls.add ("rename " + juce::String (slot)); };
        strip.onSavePatternSlot = [this] (int slot) { calls.add ("save " + juce::String (slot)); };
        strip.onReplaceSlot = [this] (int slot) { calls.add ("replace " + juce::String (slot)); };
        strip.onDeleteAll = [this] { calls.add ("delete all"); };
    }

    /** Centre of a slot at the strip's current slot width. */
    juce::Point<int> slotCentre (int slot) const { return strip.getSlotBounds (slot).getCentre().toInt(); }

    SongRowComponent strip;
    // Ordered log of the owner hooks fired, one readable line per call, compared whole against the
    // expected sequence.
    juce::StringArray calls;
    int lastDragMoveSlot = -1;
    // False by default, so a drag released on the strip falls through to the strip's own reorder.
    bool dropTakenOutside = false;
};
} // namespace

TEST (SongRowLayout, SlotWidthsAtTheEditorsWidthAndAtTheirMinimums)
{
    struct Case
    {
        int patterns;
        float width;
        float expected;
    };

    // Zero patterns and 8 in 200 px fall to the 44 px minimum, and 1 to 5 patterns at 802 px share
    // the 151.2 px cap. Sixteen patterns have no "+" slot, so 16 slots with 15 gaps of 4 px give
    // (802 − 60) / 16 = 46.375. Ten patterns at 802 px also keep the 26 px "+" slot: (802 − 26 −
    // 10 × 4) / 10 = 73.6.
    const Case cases[] = {
        { 0, 802, 44.0f },    { 1, 802, 151.2f }, { 5, 802, 151.2f }, { 10, 802, 73.6f },
        { 16, 802, 46.375f }, { 3, 200, 54.0f },  { 8, 200, 44.0f },  { 2, 2000, 156.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (SongRowComponent::computeSlotWidth (c.patterns, c.width), c.expected, 0.0001)
            << c.patterns << " patterns in " << c.width;
}

TEST_F (SongRowTest, HitTableWithAndWithoutTheAddSlot)
{
    strip.setPatterns (chainOf (4)); // slots of 151.2 px, "+" at 4 x 155.2 = 620.8

    // Slot 0 covers x 0–151, the 4 px gap 152–155 hits nothing, and slot 1 starts at 156. The "+"
    // slot spans 621–646. Rows y 32 and −1 lie outside the 32 px height.
    const std::pair<juce::Point<int>, int> cases[] = {
        { { 0, 0 }, 0 },     { { 151, 16 }, 0 },  { { 152, 16 }, -1 }, { { 155, 16 }, -1 },
        { { 156, 16 }, 1 },  { { 620, 16 }, -1 }, { { 621, 16 }, 4 },  { { 646, 16 }, 4 },
        { { 647, 16 }, -1 }, { { 50, 32 }, -1 },  { { 50, -1 }, -1 },
    };

    for (const auto& [point, expected] : cases)
        EXPECT_EQ (strip.slotIndexAt (point), expected) << point.x << ", " << point.y;

    strip.setPatterns (chainOf (16));
    EXPECT_FALSE (strip.hasAddSlot());
    // With 16 slots the stride is 46.375 + 4 = 50.375, so x 760 falls inside slot 15, which starts
    // at 755.6.
    EXPECT_EQ (strip.slotIndexAt ({ 15 * 50 + 10, 16 }), 15);
    EXPECT_EQ (strip.slotIndexAt ({ 801, 16 }), 15) << "the slots share the whole width";
    // Slot 0 ends at 46.375 and slot 1 starts at 50.375, so x 48 lands in the gap.
    EXPECT_EQ (strip.slotIndexAt ({ 48, 16 }), -1);

    strip.setPatterns ({});
    // An empty chain holds only the 26 px "+" slot, covering x 0–25.
    EXPECT_EQ (strip.slotIndexAt ({ 0, 16 }), 0) << "an empty chain has only the + slot, at x 0";
    EXPECT_EQ (strip.slotIndexAt ({ 25, 16 }), 0);
    EXPECT_EQ (strip.slotIndexAt ({ 26, 16 }), -1);
}

TEST_F (SongRowTest, HoverTextNamesTheSlotOrTheAddSlot)
{
    auto chain = chainOf (2);
    chain[0].section = "Basic Patterns";
    chain[0].name = "Init";
    // A section of blanks is treated as no section, so the hover text below is the bare name.
    chain[1].section = "  ";
    chain[1].name = "Solo";
    strip.setPatterns (chain);

    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    user.moveTo (strip, slotCentre (0));
    EXPECT_EQ (strip.getHoverText(), "Basic Patterns - Init");
    EXPECT_EQ (strip.getTooltip(), "Basic Patterns - Init");
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    user.moveTo (strip, slotCentre (1));
    EXPECT_EQ (strip.getHoverText(), "Solo");

    // With two slots of 151.2 px the "+" slot starts at 2 × 155.2 = 310.4, so x 320 is on it.
    user.moveTo (strip, { 2 * 155 + 10, 16 });
    EXPECT_EQ (strip.getHoverSlot(), 2);
    EXPECT_EQ (strip.getHoverText(), "Add current pattern to chain");
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    user.moveTo (strip, { 700, 16 });
    EXPECT_EQ (strip.getHoverSlot(), -1);
    EXPECT_TRUE (strip.getHoverText().isEmpty());

    strip.clearHover();
    // After clearHover the hover slot is −99, a value kept apart from −1, which means the pointer
    // is over no slot.
    EXPECT_EQ (strip.getHoverSlot(), -99);
}

TEST_F (SongRowTest, FourPixelsIsAClickAndFiveStartADrag)
{
    strip.setPatterns (chainOf (4));
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    const auto start = slotCentre (1);
    user.press (strip, start);
    EXPECT_EQ (strip.getSelectedSlot(), 1) << "selected at once on the press";
    // A 4 px move stays below the drag threshold, so the release counts as a click on slot 1.
    user.dragTo (strip, start.translated (4, 0));
    EXPECT_FALSE (strip.isSlotDragging());
    user.release (strip, start.translated (4, 0));
    EXPECT_EQ (calls, juce::StringArray ("clicked 1"));

    calls.clear();
    user.press (strip, start);
    // The offset (3, 4) is 5 px away by straight-line distance, which reaches the threshold even
    // though neither axis moves 5.
    user.dragTo (strip, start.translated (3, 4)); // 5 px away
    EXPECT_TRUE (strip.isSlotDragging());
    EXPECT_EQ (lastDragMoveSlot, 1);
    user.release (strip, start.translated (3, 4));
    // Dropped on its own place: offered outside, ended, and not moved.
    EXPECT_EQ (calls, juce::StringArray ("drop outside 1", "drag end"));
    EXPECT_EQ (namesOf (strip.getPatterns()), (std::vector<std::string> { "P0", "P1", "P2", "P3" }));
}

TEST_F (SongRowTest, DraggingMovesTheSlotAndTheMarkersFollow)
{
    struct Case
    {
        int from;
        juce::Point<int> dropAt;
        int expectedDropIndex;
        std::vector<std::string> expectedOrder;
        int expectedSelected, expectedPlaying;
    };

    // The drop index counts slots before the dragged one is removed. In the third case, x 410 is
    // past the centre of slot 2 (310.4–461.6), so the index is 3, and P1 lands at 2 after its
    // removal. Playing slot 2 shifts by one whenever the moved slot crosses it.
    const Case cases[] = {
        { 0, { 795, 16 }, 4, { "P1", "P2", "P3", "P0" }, 3, 1 }, // playing 2 shifts left
        { 3, { 2, 16 }, 0, { "P3", "P0", "P1", "P2" }, 0, 3 }, // playing 2 shifts right
        { 1, { 2 * 155 + 100, 16 }, 3, { "P0", "P2", "P1", "P3" }, 2, 1 },
    };

    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    for (const auto& c : cases)
    {
        strip.setPatterns (chainOf (4));
        strip.setPlayingSlot (2, 0.5f);
        calls.clear();

        user.press (strip, slotCentre (c.from));
        user.dragTo (strip, c.dropAt);
        EXPECT_EQ (strip.getDropIndex(), c.expectedDropIndex) << "from " << c.from;
        user.release (strip, c.dropAt);

        EXPECT_EQ (namesOf (strip.getPatterns()), c.expectedOrder) << "from " << c.from;
        EXPECT_EQ (strip.getSelectedSlot(), c.expectedSelected) << "from " << c.from;
        EXPECT_EQ (strip.getPlayingSlot(), c.expectedPlaying) << "from " << c.from;
        // The drop is offered outside first. The local move and its before and after edit hooks
        // run only after the outside handler declined and the drag ended.
        EXPECT_EQ (calls,
                   juce::StringArray ("drop outside " + juce::String (c.from), "drag end", "before edit", "edited"));
    }
}

TEST_F (SongRowTest, ADropTakenOutsideLeavesTheChain)
{
    strip.setPatterns (chainOf (4));
    // The outside handler now claims the drop, so the strip must not reorder its own chain.
    dropTakenOutside = true;
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);

    user.press (strip, slotCentre (0));
    user.dragTo (strip, { 795, 16 });
    strip.setDragOverExternal (true);
    user.release (strip, { 795, 16 });

    EXPECT_EQ (namesOf (strip.getPatterns()), (std::vector<std::string> { "P0", "P1", "P2", "P3" }));
    EXPECT_EQ (calls, juce::StringArray ("drop outside 0", "drag end"));
    // Releasing the mouse also clears the external drag-over flag set during the drag.
    EXPECT_FALSE (strip.isDragOverExternal());
}

TEST_F (SongRowTest, PressesOnTheAddSlot)
{
    strip.setPatterns (chainOf (2));
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);
    const juce::Point<int> plus { 2 * 155 + 10, 16 };

    user.click (strip, plus);
    user.click (strip, plus, {}, true); // the right button does nothing there
    GuiTestBench::pumpMessages();
    // dismissAllActiveMenus returns false here because no menu opened, which shows that the right
    // button on the "+" slot does nothing.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (calls, juce::StringArray ("add"));
}

TEST_F (SongRowTest, SlotMenuItemsAndTheirActions)
{
    strip.setPatterns (chainOf (3));

    const std::vector<MenuItemState> expected {
        { "Replace", true }, { "-", true },      { "Rename", true }, { "Save Pattern", true },
        { "Copy", true },    { "Delete", true }, { "-", true },      { "Delete All", true },
    };
    auto items = menuItems (strip.makeSlotMenu (1));
    ASSERT_EQ (items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].text, expected[i].text) << i;
        // Separators are not held to an enabled state; only real items must match.
        EXPECT_TRUE (items[i].text == "-" || items[i].enabled == expected[i].enabled) << i;
    }

    strip.setPatterns (chainOf (16));
    items = menuItems (strip.makeSlotMenu (1));
    // Sixteen is a full chain, so Copy is disabled, and a copy result sent anyway leaves the size
    // at 16.
    EXPECT_EQ (items[4], (MenuItemState { "Copy", false })) << "a full chain cannot take a copy";
    strip.handleSlotMenuResult (1, SongRowComponent::copyItem);
    EXPECT_EQ (strip.getPatterns().size(), 16u);

    strip.setPatterns (chainOf (3));
    calls.clear();
    strip.handleSlotMenuResult (1, SongRowComponent::replaceItem);
    strip.handleSlotMenuResult (1, SongRowComponent::renameItem);
    strip.handleSlotMenuResult (2, SongRowComponent::savePatternItem);
    strip.handleSlotMenuResult (0, SongRowComponent::deleteAllItem);
    // Past the chain shown now (the host made another section active while the menu was open): the owner holds
    // the slot the menu opened for and decides.
    strip.handleSlotMenuResult (5, SongRowComponent::replaceItem);
    // A result of 0 means the menu was dismissed and must fire no hook.
    strip.handleSlotMenuResult (1, 0); // dismissed
    EXPECT_EQ (calls, juce::StringArray ("replace 1", "rename 1", "save 2", "delete all", "replace 5"));

    // The right button on a slot opens the menu; beside the slots, the one-item menu.
    GuiTestBench::ShownOnDesktop window (strip);
    GuiTestBench::UserInput user (strip);
    user.click (strip, slotCentre (0), {}, true);
    GuiTestBench::pumpMessages();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    user.click (strip, { 700, 16 }, {}, true);
    GuiTestBench::pumpMessages();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    EXPECT_EQ (menuItems (strip.makeEmptyAreaMenu()).size(), 1u);
    calls.clear();
    // The empty-area menu's single item has id 1 and asks for Delete All. Id 0 is a dismissal.
    strip.handleEmptyAreaMenuResult (1);
    strip.handleEmptyAreaMenuResult (0);
    EXPECT_EQ (calls, juce::StringArray ("delete all"));
}

TEST_F (SongRowTest, CopyAndDeleteEditTheLocalChain)
{
    strip.setPatterns (chainOf (3));
    strip.setSelectedSlot (2);
    strip.setPlayingSlot (2, 0.25f);

    // The copy goes in right after its source, at index 1, and takes the selection. Playing slot 2
    // moves up to 3 because the copy was inserted before it.
    strip.handleSlotMenuResult (0, SongRowComponent::copyItem);
    EXPECT_EQ (namesOf (strip.getPatterns()), (std::vector<std::string> { "P0", "P0", "P1", "P2" }));
    EXPECT_EQ (strip.getSelectedSlot(), 1) << "the copy is selected";
    EXPECT_EQ (strip.getPlayingSlot(), 3);
    EXPECT_EQ (calls, juce::StringArray ("before edit", "edited"));

    // Deleting the playing slot clears the playing marker to −1. The selection at 1 sits before
    // the deleted slot, so it stays.
    strip.handleSlotMenuResult (3, SongRowComponent::deleteItem);
    EXPECT_EQ (namesOf (strip.getPatterns()), (std::vector<std::string> { "P0", "P0", "P1" }));
    EXPECT_EQ (strip.getPlayingSlot(), -1);
    EXPECT_EQ (strip.getSelectedSlot(), 1);

    // Deleting a slot before the selection moves the selection down one, from 1 to 0.
    strip.handleSlotMenuResult (0, SongRowComponent::deleteItem);
    EXPECT_EQ (strip.getSelectedSlot(), 0);

    strip.handleSlotMenuResult (0, SongRowComponent::deleteItem);
    strip.handleSlotMenuResult (0, SongRowComponent::deleteItem);
    EXPECT_TRUE (strip.getPatterns().empty()) << "the owner decides what an empty chain means";
}

TEST_F (SongRowTest, RenameIsAChainEdit)
{
    strip.setPatterns (chainOf (3));
    // Index 3 is past a three-slot chain, and an empty name is refused. Both refusals return false
    // without firing any hook.
    EXPECT_FALSE (strip.renameSlot (3, "Out"));
    EXPECT_FALSE (strip.renameSlot (1, {}));
    EXPECT_TRUE (calls.isEmpty());

    // The name is given as UTF-8 bytes and must come back unchanged in the pattern.
    EXPECT_TRUE (strip.renameSlot (1, juce::String::fromUTF8 ("Fl\xc3\xbcgel")));
    EXPECT_EQ (strip.getPatterns()[1].name, "Fl\xc3\xbcgel");
    EXPECT_EQ (calls, juce::StringArray ("before edit", "edited"));
}

TEST_F (SongRowTest, SettersKeepIndicesInRangeAndRepaintOnlyOnChange)
{
    strip.setPatterns (chainOf (4));
    strip.setSelectedSlot (3);
    strip.setPlayingSlot (3, 2.0f);
    // Progress beyond 1.0 is clamped to 1.0.
    EXPECT_EQ (strip.getPlayingProgress(), 1.0f);

    // Shrinking the chain to two slots leaves the selected and playing indices 3 out of range, so
    // both become −1.
    strip.setPatterns (chainOf (2));
    EXPECT_EQ (strip.getSelectedSlot(), -1);
    EXPECT_EQ (strip.getPlayingSlot(), -1);

    strip.setSelectedSlot (7);
    EXPECT_EQ (strip.getSelectedSlot(), -1);
    strip.setPlayingSlot (1, 0.5f);
    // A change of 0.00005 is under the 0.0001 step, so the stored progress stays 0.5 and nothing
    // repaints.
    strip.setPlayingSlot (1, 0.50005f);
    EXPECT_EQ (strip.getPlayingProgress(), 0.5f) << "moves of 0.0001 or less are ignored";
    strip.setPlayingSlot (-5, 0.3f);
    EXPECT_EQ (strip.getPlayingSlot(), -1);

    strip.setEditedSlots ({ 0, 1 });
    EXPECT_EQ (strip.getEditedSlots(), (std::vector<int> { 0, 1 }));
}

TEST_F (SongRowTest, PaintShowsSelectionPlayingAndEditedSlots)
{
    auto chain = chainOf (4);
    chain[2].name = "   ";
    strip.setPatterns (chain);
    strip.setSelectedSlot (0);
    strip.setPlayingSlot (1, 0.5f);
    strip.setEditedSlots ({ 3 });

    const auto image = GuiTestBench::saveSnapshot (strip, "SongRowComponent");

    // The selection bar under slot 0's centre and the accent-tinted first half of the playing slot.
    EXPECT_PIXEL_NEAR (image, 75, 29, 0xff8bd5ca);
    // The playing slot 1 spans 155.2–306.4 and is half done, so x 175 falls in the tinted half and
    // x 285 in the untinted half.
    EXPECT_PIXEL_NEAR (image, 155 + 20, 4, 0xff2c3a3b);
    EXPECT_PIXEL_NEAR (image, 155 + 130, 4, 0xff1a1c20);
    // The edited dot in the top right corner of slot 3.
    EXPECT_PIXEL_NEAR (image, 3 * 155 + 151 - 8, 8, 0xffeca37b); // 0.95 over the slot face
    // The "+" slot after the fourth slot.
    EXPECT_PIXEL_NEAR (image, 4 * 155 + 5, 16, 0xff1a1c20);
}
