// What the selection keeps by itself; the recent patterns' rule and what a pick selects are tested through the
// session's intents.
#include "processor/session/Selection.h"

#include <gtest/gtest.h>

#include <functional>

// Each case starts from slot 2 with library index 7 and then selects the case's pair. select is
// expected to return true when either value differs. Afterwards both getters report exactly the
// pair passed in, including -1 for none.
TEST (SelectionTest, SelectReportsWhetherSlotOrLibraryIndexChanged)
{
    struct Case
    {
        const char* what;
        int slot, libraryIndex;
        bool changed;
    };
    const Case cases[] = {
        { "same slot and index", 2, 7, false },
        { "another slot", 3, 7, true },
        { "another index", 2, 8, true },
        { "no slot", -1, 7, true },
        { "no index", 2, -1, true },
    };

    for (const auto& c : cases)
    {
        Selection selection;
        selection.select (2, 7);
        EXPECT_EQ (selection.select (c.slot, c.libraryIndex), c.changed) << c.what;
        EXPECT_EQ (selection.getSlot(), c.slot) << c.what;
        EXPECT_EQ (selection.getLibraryIndex(), c.libraryIndex) << c.what;
    }
}

TEST (SelectionTest, FollowingTheLibraryRemapsTheSelectedIndexAndForgetsTheRecentOnes)
{
    struct Case
    {
        const char* what;
        int selectedBefore;
        // The remap maps an old library index to its new one, with -1 meaning the pattern is gone.
        std::function<int (int)> remap;
        int selectedAfter;
        bool changed;
    };
    const Case cases[] = {
        { "moved down", 205, [] (int index) { return index == 205 ? 204 : index; }, 204, true },
        { "gone", 205, [] (int) { return -1; }, -1, true },
        { "stays where it was", 12, [] (int index) { return index; }, 12, false },
        { "none selected", -1, [] (int index) { return index; }, -1, false },
    };

    for (const auto& c : cases)
    {
        Selection selection;
        selection.select (3, c.selectedBefore);
        // The recent list holds 12 and 205 before the remap. Every case expects it to be empty
        // afterwards, even when the selected index does not change.
        selection.addRecentPattern (12);
        selection.addRecentPattern (205);

        // The return value is expected to be true only when the selected index changes; -1 mapped
        // to -1 counts as no change.
        EXPECT_EQ (selection.followLibraryIndices (c.remap), c.changed) << c.what;
        EXPECT_EQ (selection.getLibraryIndex(), c.selectedAfter) << c.what;
        EXPECT_EQ (selection.getSlot(), 3) << c.what << ": the slot is no library index";
        EXPECT_TRUE (selection.getRecentPatterns().empty()) << c.what;
    }
}
