/*
 * Tests the pattern browser panel inside a design-area window on the desktop, driven both by
 * simulated user input and by direct calls. The fixture opens the panel on a fixed set of three
 * categories and records each library index the panel reports as picked. The tests cover which
 * category and highlight a new opening chooses, how search, recent and category modes replace one
 * another, keyboard navigation, right clicks, and a pick hook that reopens the panel. The last
 * test builds categories, recent entries and user categories from a real processor's library,
 * including a saved user pattern.
 */
#include "editor/PatternBrowserData.h"
#include "editor/components/PresetSelectOverlay.h"
#include "gui/support/DesignAreaWindow.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"

namespace
{
// These key presses are shared by the tests. They are sent either through the search box or
// straight to the panel's keyPressed.
const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress enter (juce::KeyPress::returnKey);
const juce::KeyPress down (juce::KeyPress::downKey);
const juce::KeyPress up (juce::KeyPress::upKey);

std::vector<PatternBrowserCategory> sampleCategories()
{
    // Library index 7 (My Funk) appears both in Funk and in User, so a search can list it twice.
    // The true flag marks user patterns, which get the hasUserBadge property.
    return {
        { "Basic Patterns",
          { { -2, "Init / Empty", "Basic Patterns", false }, { 0, "Four On Floor", "Basic Patterns", false } } },
        { "Funk", { { 1, "Pocket", "Funk", false }, { 2, "Ghosts", "Funk", false }, { 7, "My Funk", "Funk", true } } },
        { "User", { { 7, "My Funk", "User", true } } },
    };
}

class PatternBrowserTest : public ::testing::Test
{
protected:
    // The window owns the panel, and browser refers to it. The members shown and user take the
    // window, so the declaration order is the build order.
    DesignAreaWindow<PresetSelectOverlay> window { PanelStart::hiddenOverArea };
    PresetSelectOverlay& browser = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    std::vector<int> picks;

    void SetUp() override
    {
        // The check runs inside the hook, so it fails if the panel is still visible when a pick is
        // reported.
        browser.onPatternChosen = [this] (int index)
        {
            EXPECT_FALSE (browser.isVisible()) << "the panel hides before it reports the pick";
            picks.push_back (index);
        };
    }

    void open (int current, std::vector<PatternBrowserEntry> recent = {})
    {
        // The arguments are the sample categories, the library index of the current pattern, the
        // title and the recent entries.
        browser.show (sampleCategories(), current, "Select Pattern", std::move (recent));
    }

    juce::StringArray buttonTexts() const
    {
        juce::StringArray texts;
        for (auto* button : browser.patternButtons)
            texts.add (button->getButtonText());
        return texts;
    }
};
} // namespace

TEST_F (PatternBrowserTest, OpensOnTheCurrentPatternsCategoryWithTheSearchBoxFocused)
{
    // Library index 2 is Ghosts, which is in Funk (category 1) at position 1 of the visible list
    // {1, 2, 7}.
    open (2);
    ASSERT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.selectedCategoryIndex, 1);
    EXPECT_EQ (browser.currentCategoryIndex, 1);
    EXPECT_EQ (browser.getVisibleLibraryIndices(), (std::vector<int> { 1, 2, 7 }));
    EXPECT_EQ (browser.highlightedPosition, 1);
    EXPECT_TRUE (browser.searchBox.hasKeyboardFocus (false));
    EXPECT_FALSE (browser.recentButton.isEnabled()) << "no recent picks";
    // Exact bounds pin the panel layout, so any change to the layout must update these numbers.
    EXPECT_EQ (browser.closeButton.getBounds(), juce::Rectangle<int> (831, 56, 64, 23));
    EXPECT_EQ (browser.searchBox.getBounds(), juce::Rectangle<int> (459, 54, 360, 27));
    EXPECT_EQ (browser.recentButton.getBounds(), juce::Rectangle<int> (369, 56, 82, 23));
    EXPECT_EQ (browser.categoryViewport.getBounds(), juce::Rectangle<int> (65, 135, 240, 321));
    EXPECT_EQ (browser.patternViewport.getBounds(), juce::Rectangle<int> (323, 135, 572, 321));
    EXPECT_EQ (browser.patternButtons[1]->getBounds(), juce::Rectangle<int> (281, 0, 273, 28));
    EXPECT_TRUE ((bool) browser.patternButtons[2]->getProperties()["hasUserBadge"]);

    const auto image = GuiTestBench::saveSnapshot (window, "PatternBrowserCategory");
    // The expected colour is the base fill with the translucent backdrop colour overlaid on it.
    EXPECT_PIXEL_NEAR (image, 20, 20, juce::Colour (0xff181926).overlaidWith (juce::Colour (0xd8070911)).getARGB());
    EXPECT_PIXEL_NEAR (image, 50, 300, 0xff11111b);
    EXPECT_PIXEL_NEAR (image, 300, 60, 0xff181926) << "header band";

    // Opening with a current pattern in no category selects the first one and highlights its first button.
    browser.setVisible (false);
    // No category holds 42, so the panel falls back to category 0 and highlights position 0, which
    // is library index -2.
    open (42);
    EXPECT_EQ (browser.selectedCategoryIndex, 0);
    EXPECT_EQ (browser.highlightedPosition, 0);
    EXPECT_EQ (browser.highlightedLibraryIndex, -2);
}

TEST_F (PatternBrowserTest, SearchRecentAndCategoryModesExcludeEachOther)
{
    open (1, { { 2, "Ghosts", "Funk", false }, { 7, "My Funk", "User", true } });
    ASSERT_TRUE (browser.recentButton.isEnabled());

    // The text is trimmed and matched without regard to case, so category names match too. Each
    // button reads "Category - Name".
    user.type (browser.searchBox, "  BASIC ");
    EXPECT_EQ (buttonTexts(), juce::StringArray ("Basic Patterns - Init / Empty", "Basic Patterns - Four On Floor"));

    user.type (browser.searchBox, "zzz");
    EXPECT_TRUE (browser.patternButtons.isEmpty());
    EXPECT_TRUE (browser.noMatchLabel.isVisible());
    // Enter with an empty grid leaves the panel open and reports no pick.
    user.pressKey (browser.searchBox, enter);
    EXPECT_TRUE (picks.empty()) << "Return with an empty grid picks nothing";
    EXPECT_TRUE (browser.isVisible());
    GuiTestBench::saveSnapshot (window, "PatternBrowserNoMatch");

    browser.searchBox.setText ("funk");
    GuiTestBench::pumpMessages();
    // "funk" matches every Funk entry and also My Funk under User, so index 7 appears twice.
    EXPECT_EQ (browser.getVisibleLibraryIndices(), (std::vector<int> { 1, 2, 7, 7 })) << "listed once per category";

    // A search present at the next opening is kept, with the previous highlight.
    browser.moveHighlight (1);
    browser.setVisible (false);
    open (1, { { 2, "Ghosts", "Funk", false } });
    EXPECT_EQ (browser.searchBox.getText(), "funk");
    EXPECT_EQ (browser.highlightedLibraryIndex, 2);

    // Recent mode clears the search, lists only the one recent entry and deselects every category.
    user.clickCentre (browser.recentButton);
    EXPECT_TRUE (browser.recentMode);
    EXPECT_TRUE (browser.searchBox.getText().isEmpty());
    EXPECT_EQ (buttonTexts(), juce::StringArray ("Funk - Ghosts"));
    EXPECT_EQ (browser.selectedCategoryIndex, -1);
    // Moving the pointer away keeps hover out of the probed pixel on the recent button.
    user.moveTo (window, { 5, 5 });
    const auto image = GuiTestBench::saveSnapshot (window, "PatternBrowserRecent");
    EXPECT_PIXEL_NEAR (image, browser.recentButton.getX() + 3, browser.recentButton.getBottom() - 8, 0xff343a50);

    user.clickCentre (*browser.categoryButtons[0]);
    EXPECT_FALSE (browser.recentMode);
    EXPECT_EQ (browser.selectedCategoryIndex, 0);
    EXPECT_EQ (browser.getVisibleLibraryIndices(), (std::vector<int> { -2, 0 }));

    // "funk" does not equal "Funk" exactly, so the selection stays on category 0.
    browser.selectCategory ("funk");
    EXPECT_EQ (browser.selectedCategoryIndex, 0) << "category names compare exactly";
    browser.selectCategory ("User");
    EXPECT_EQ (browser.selectedCategoryIndex, 2);
}

TEST_F (PatternBrowserTest, KeysMoveTheHighlightPickAndClose)
{
    open (0);
    // Clears the highlight so the next move starts from no highlight.
    browser.highlightedPosition = -1;
    browser.moveHighlight (1);
    EXPECT_EQ (browser.highlightedPosition, 0) << "Down from no highlight goes to the first";
    EXPECT_TRUE (user.pressKey (browser.searchBox, up));
    EXPECT_EQ (browser.highlightedPosition, 0) << "Up on the first stays";
    EXPECT_TRUE (user.pressKey (browser.searchBox, down));
    EXPECT_TRUE (user.pressKey (browser.searchBox, down));
    EXPECT_EQ (browser.highlightedPosition, 1) << "Down on the last stays";
    EXPECT_TRUE (browser.searchBox.getText().isEmpty()) << "arrows never reach the text";

    EXPECT_FALSE (browser.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (browser.keyPressed (juce::KeyPress ('a')));

    // After the two Down presses, position 1 of Basic Patterns is library index 0, which is the
    // pick.
    user.pressKey (browser.searchBox, enter);
    EXPECT_EQ (picks, (std::vector<int> { 0 }));

    open (0);
    // Escape, the close button and Escape sent through the search box all hide the panel without a
    // pick, so picks still holds one entry.
    EXPECT_TRUE (browser.keyPressed (escape));
    EXPECT_FALSE (browser.isVisible());

    open (0);
    user.pressKey (browser.searchBox, escape);
    EXPECT_FALSE (browser.isVisible());

    open (0);
    user.clickCentre (browser.closeButton);
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (picks.size(), 1u);
}

TEST_F (PatternBrowserTest, RightClickOnlyOnUserPatternsAndNeverPicks)
{
    int menus = 0;
    browser.onRenameUserPattern = [&] (int) { ++menus; };
    open (1);

    // The final true makes it a right click. Button 0 is the factory pattern Pocket, so the
    // highlight stays on the current pattern, index 1.
    user.clickCentre (*browser.patternButtons[0], {}, true);
    EXPECT_EQ (browser.highlightedLibraryIndex, 1) << "a right click on a factory pattern does nothing";

    // Button 2 is the user pattern My Funk. A right click moves the highlight to it and opens a
    // menu without picking.
    user.clickCentre (*browser.patternButtons[2], {}, true);
    EXPECT_EQ (browser.highlightedLibraryIndex, 7);
    EXPECT_EQ (browser.highlightedPosition, 2);
    EXPECT_TRUE (browser.isVisible());
    EXPECT_TRUE (picks.empty());
    juce::PopupMenu::dismissAllActiveMenus();
    GuiTestBench::pumpMessages();
    EXPECT_EQ (menus, 0) << "a dismissed menu does nothing";
}

TEST_F (PatternBrowserTest, APickWhoseHookReopensThePanelIsSafe)
{
    int reopened = 0;
    // The hook reopens the panel only on its first call, from inside the pick itself.
    browser.onPatternChosen = [&] (int index)
    {
        picks.push_back (index);
        if (reopened++ == 0)
            browser.show (sampleCategories(), index, "Choose One Pattern", {});
    };
    open (1);
    // Button 1 of Funk is Ghosts, library index 2, which becomes both the pick and the reopened
    // panel's highlight.
    user.clickCentre (*browser.patternButtons[1]);
    GuiTestBench::pumpMessages();
    EXPECT_EQ (picks, (std::vector<int> { 2 }));
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.title, "Choose One Pattern");
    EXPECT_EQ (browser.highlightedLibraryIndex, 2);
}

TEST (PatternBrowserData, FactoryCategoriesSortByteWiseAndUserPatternsGetTheirOwnCategory)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor processor;
    const auto categories = buildBrowserCategories (processor.liveEngine);

    juce::StringArray names;
    for (const auto& category : categories)
        names.add (category.name);

    // The order is byte-wise: "Drum Rolls" comes before "Drum and Bass" because uppercase R sorts
    // before lowercase a.
    EXPECT_EQ (names,
               juce::StringArray ({ "Ambient and Cinematic",
                                    "Basic Patterns",
                                    "Breakbeats",
                                    "Dark Ambient",
                                    "Disco",
                                    "Drum Rolls",
                                    "Drum and Bass",
                                    "Electro and Synthwave",
                                    "Endings",
                                    "Funk and Soul",
                                    "Glitch and IDM",
                                    "Hip Hop and Trap",
                                    "House",
                                    "Industrial",
                                    "Kick and Snare",
                                    "Legendary",
                                    "Pattern Studies",
                                    "Reggae and Dub",
                                    "Rock and Pop",
                                    "Techno",
                                    "Tribal and World" }));
    EXPECT_EQ (categories[1].entries.front().libraryIndex, -2);
    EXPECT_EQ (categories[1].entries.front().name, "Init / Empty");

    // A user pattern in section Techno with the tag User, used to check both the User category and
    // its section's category.
    Pimbra::PatternData mine;
    mine.name = "Mine";
    mine.section = "Techno";
    mine.tags = { "User" };
    mine.instruments[0] = "x...x...x...x...";
    ASSERT_TRUE (PatternEngine::saveUserPatterns ({ mine }));
    PimbraAudioProcessor withUserPattern; // reads the user pattern file as it starts
    const auto& live = withUserPattern.liveEngine;
    // The test takes the user pattern to be the last entry of the library.
    const auto userIndex = (int) live.getLibrary()->size() - 1;

    const auto withUser = buildBrowserCategories (live);
    // The 21 factory categories plus User make 22.
    ASSERT_EQ (withUser.size(), 22u) << "the tag \"User\" adds no category of its own";
    EXPECT_EQ (withUser.back().name, "User");
    EXPECT_TRUE (withUser.back().entries.front().isUser);
    const auto techno = std::find_if (withUser.begin(), withUser.end(), [] (auto& c) { return c.name == "Techno"; });
    ASSERT_NE (techno, withUser.end());
    EXPECT_EQ (techno->entries.back().libraryIndex, userIndex);
    EXPECT_TRUE (techno->entries.back().isUser);

    // Out-of-range 100000, negative -1 and the repeated userIndex are dropped, leaving userIndex
    // and then 3 in their given order.
    const auto recent = buildRecentEntries (live, { userIndex, 100000, 3, userIndex, -1 });
    ASSERT_EQ (recent.size(), 2u);
    EXPECT_EQ (recent[0].section, "Techno");
    EXPECT_EQ (recent[1].libraryIndex, 3);

    EXPECT_EQ (userPatternCategories (live, "User").front(), "User");
    // The name is trimmed and keeps its case. It comes first, then User, and an existing Techno is
    // not listed a second time.
    const auto forTechno = userPatternCategories (live, " techno ");
    EXPECT_EQ (forTechno[0], "techno");
    EXPECT_EQ (forTechno[1], "User");
    EXPECT_EQ (
        std::count_if (forTechno.begin(), forTechno.end(), [] (auto& n) { return n.equalsIgnoreCase ("Techno"); }),
        1);
}
