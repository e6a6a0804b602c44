/*
 * Checks that the pattern browser, and dialogs chosen from a right-click menu, receive the user's
 * typing at once, without a click into them. The fixture owns the processor. openWindow loads the
 * same two-section project, creates and shows the editor, and gives it focus. closeWindow
 * dismisses menus and releases the input driver, the desktop window and the editor, in that order.
 * Each case opens and closes its own window, so every case starts from the same project.
 * chainNames and the library are read from the live engine, so each check sees what the session
 * committed, not what the window shows.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>

namespace
{
const auto kick = TestPatterns::make ("Kick beat", { { 0, "x...x...x...x..." } });
const auto snare = TestPatterns::make ("Snare beat", { { 1, "....x.......x..." } });

/** A processor with two sections ("Section 1": Kick beat, Snare beat; "Section 2": Snare beat) and its window on
    the desktop, where the keyboard goes to whatever holds the window's focus, as a user's typing does. */
class EditorKeyboardFocusTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.telemetryClient.markWelcomeSeen(); }
    // Running closeWindow in TearDown also clears menus and the window when an ASSERT ends a test
    // while a case is still open.
    void TearDown() override { closeWindow(); }

    void openWindow()
    {
        // Reopening the project for each case undoes whatever the previous case added, renamed or
        // deleted.
        processor.session.openProject (TestPatterns::project ({ { kick, snare }, { snare } }));
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        shown = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        user = std::make_unique<GuiTestBench::UserInput> (*editor);
        // Focus starts on the editor, so any move into the browser or a dialog has to come from
        // the editor's own handling.
        editor->grabKeyboardFocus();
        GuiTestBench::pumpMessages();
    }

    void closeWindow()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        GuiTestBench::pumpMessages();
        // The input driver and the desktop wrapper both refer to the editor, so they are released
        // before it.
        user.reset();
        shown.reset();
        editor.reset();
    }

    /** A right click at the point of the strip, then the menu's item chosen. */
    void chooseFromMenu (juce::Component& strip, juce::Point<int> position, const juce::String& itemText)
    {
        // The trailing true marks this click as a right-click, per the comment above. The ASSERT
        // only leaves this helper, which is why callers check HasFatalFailure.
        user->click (strip, position, {}, true);
        ASSERT_TRUE (GuiTestBench::chooseOpenMenuItem (itemText)) << itemText;
    }

    juce::Point<int> chainSlotCentre (int slot) const
    {
        return editor->chainStrip->getSlotBounds (slot).getCentre().toInt();
    }

    juce::Point<int> sectionChipCentre (int position) const
    {
        auto& strip = *editor->sectionStrip;
        // Chip bounds come from the strip's current layout, so the probe follows whatever chip
        // sizes the names produce.
        return strip.getChipBounds (strip.computeLayout(), position).getCentre().toInt();
    }

    std::vector<std::string> chainNames (int section) const
    {
        const auto project = processor.liveEngine.getSectionedProject();
        std::vector<std::string> names;
        // Names come from the engine's project, so they reflect only committed changes.
        for (const auto& pattern : project.sections[(size_t) section].sequence)
            names.push_back (pattern.name);
        return names;
    }

    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> shown;
    std::unique_ptr<GuiTestBench::UserInput> user;
};
} // namespace

TEST_F (EditorKeyboardFocusTest, ThePatternBrowserTakesTheKeysHoweverItWasOpened)
{
    // Pattern 0 of the library is the expected pick, since typing its full name and pressing
    // Return must select it.
    const auto firstFactoryName = juce::String ((*processor.liveEngine.getLibrary())[0].name);

    struct Case
    {
        const char* opening;
        std::function<void()> open;
        std::function<bool()> picked;
    };
    const Case cases[] = {
        { "the chain's +",
          [this]
          {
              auto& strip = *editor->chainStrip;
              // The slot bounds at index size(), one past the last pattern, hold the add button.
              // The click goes to addSlotWidth / 2 from its left edge, at its vertical centre.
              const auto plus = strip.getSlotBounds ((int) strip.getPatterns().size());
              user->click (strip, { (int) plus.getX() + SongRowComponent::addSlotWidth / 2, (int) plus.getCentreY() });
          },
          [this, firstFactoryName]
          {
              const auto names = chainNames (0);
              // Adding to section 1's two patterns gives three, with the pick last.
              return names.size() == 3 && juce::String (names.back()) == firstFactoryName;
          } },
        { "the sections' +",
          [this]
          {
              auto& strip = *editor->sectionStrip;
              user->click (strip, strip.getAddButtonBounds (strip.computeLayout()).getCentre().toInt());
          },
          [this, firstFactoryName]
          {
              const auto project = processor.liveEngine.getSectionedProject();
              // The added section is the third, at index 2, and holds only the picked pattern.
              return project.sections.size() == 3 && chainNames (2).size() == 1
                     && juce::String (chainNames (2).front()) == firstFactoryName;
          } },
        { "the selected chain slot",
          [this] { user->click (*editor->chainStrip, chainSlotCentre (0)); },
          [this, firstFactoryName] { return juce::String (chainNames (0)[0]) == firstFactoryName; } },
    };

    for (const auto& testCase : cases)
    {
        openWindow();
        auto& browser = *editor->patternBrowser;
        testCase.open();
        ASSERT_TRUE (browser.isVisible()) << testCase.opening;
        // Passing false checks the search box itself, not a child of it.
        EXPECT_TRUE (browser.searchBox.hasKeyboardFocus (false)) << testCase.opening;

        // Typing searches, the arrows move the highlight, Return picks.
        user->typeAsFocused (firstFactoryName);
        EXPECT_EQ (browser.searchBox.getText(), firstFactoryName) << testCase.opening;
        // Moving down and then back up must return the highlight to the first match, which shows
        // the arrows reach the browser while the search box has focus.
        const auto firstMatch = browser.highlightedPosition;
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::downKey));
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_EQ (browser.highlightedPosition, firstMatch) << testCase.opening;
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_FALSE (browser.isVisible()) << testCase.opening;
        EXPECT_TRUE (testCase.picked()) << testCase.opening;

        // Escape closes it again.
        testCase.open();
        ASSERT_TRUE (browser.isVisible()) << testCase.opening;
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_FALSE (browser.isVisible()) << testCase.opening;
        closeWindow();
    }
}

TEST_F (EditorKeyboardFocusTest, DialogsOpenedFromAMenuTakeTheTypingAtOnce)
{
    struct Case
    {
        const char* item;
        std::function<void()> choose;
        const char* typed;
        std::function<bool()> done;
    };
    // Each case types a name into the dialog its item opens. Delete Section types nothing, so
    // Return only confirms the deletion.
    const Case cases[] = {
        { "Rename (chain slot)",
          [this] { chooseFromMenu (*editor->chainStrip, chainSlotCentre (1), "Rename"); },
          "Backbeat",
          [this] { return chainNames (0).size() == 2 && chainNames (0)[1] == "Backbeat"; } },
        { "Save Pattern",
          [this] { chooseFromMenu (*editor->chainStrip, chainSlotCentre (0), "Save Pattern"); },
          "My kick",
          [this]
          {
              const auto library = processor.liveEngine.getLibrary();

              for (const auto& pattern : *library)
                  if (pattern.name == "My kick")
                      return true;
              return false;
          } },
        { "Rename (section)",
          [this] { chooseFromMenu (*editor->sectionStrip, sectionChipCentre (1), "Rename"); },
          "Chorus",
          [this] { return processor.liveEngine.getSectionedProject().sections[1].name == "Chorus"; } },
        { "Delete Section",
          [this] { chooseFromMenu (*editor->sectionStrip, sectionChipCentre (1), "Delete Section"); },
          "",
          [this] { return processor.liveEngine.getSectionedProject().sections.size() == 1; } },
    };

    for (const auto& testCase : cases)
    {
        openWindow();
        testCase.choose();
        // A failed ASSERT inside chooseFromMenu returns only from that helper, so the test stops
        // here instead of typing into no dialog.
        if (HasFatalFailure())
            return;

        // No click into the dialog: the keys go where the focus went when the menu closed.
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil (
            [this] { return editor->nameDialog->isVisible() || editor->confirmDialog->isVisible(); }))
            << testCase.item;
        GuiTestBench::pumpMessages (200);
        // Ctrl+A selects any prefilled text, so the typed name replaces it instead of being added
        // to it.
        user->pressKeyAsFocused (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 'a'));
        user->typeAsFocused (testCase.typed);
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::returnKey));
        // On failure, the song's JSON is printed, showing what the keys did change.
        EXPECT_TRUE (testCase.done()) << testCase.item << ": "
                                      << processor.liveEngine.getSectionedProject().toJson (true);
        EXPECT_FALSE (editor->nameDialog->isVisible()) << testCase.item;
        EXPECT_FALSE (editor->confirmDialog->isVisible()) << testCase.item;
        closeWindow();
    }
}
