/*
 * Tests that keystrokes reach the right component after the display's focus leaves the window for
 * a host window and comes back. The fixture shows the editor on the desktop with user folders of
 * its own. A SystemFocus on a second display connection plays the host: hostTakesTheFocus makes
 * the display refuse the window's requests and takes its focus away, and hostGivesTheFocusBack
 * hands the focus back. Each test calls these in that order around a click, then checks by typing
 * or by asking for keyboard focus where the keys went.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "gui/support/SystemFocus.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>

namespace
{
/** The window on the desktop while the display's focus moves between it and a window of the host's, as in a DAW:
    the user clicks into a field while the host holds the focus, the window's own focus request is refused, and
    the host then hands the focus to the window. */
class EditorWindowFocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a second connection the host's side cannot be played, so the fatal failure here
        // skips the test body instead of letting it pass.
        ASSERT_TRUE (systemFocus.isAvailable()) << "no second connection to the display";
        processor.telemetryClient.markWelcomeSeen();
        processor.session.openProject (
            TestPatterns::project ({ { TestPatterns::make ("Kick beat", { { 0, "x...x...x...x..." } }) } }));
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        shown = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        user = std::make_unique<GuiTestBench::UserInput> (*editor);
        // The editor holds the keys at the start, so only a later click can move them into a
        // field.
        editor->grabKeyboardFocus();
        GuiTestBench::pumpMessages();
    }

    void TearDown() override
    {
        user.reset();
        shown.reset();
        editor.reset();
    }

    // Valid only while the window is on the desktop, since getPeer has no peer to return before
    // ShownOnDesktop shows it.
    void* windowHandle() const { return editor->getPeer()->getNativeHandle(); }

    /** The host takes the display's focus; from then on the window's own requests are refused. */
    void hostTakesTheFocus()
    {
        // Refusal is set before the focus is taken away, so a request the window makes while it
        // loses the focus is already refused.
        systemFocus.refuseRequestsOf (windowHandle());
        systemFocus.takeAway();
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([this] { return ! editor->getPeer()->isFocused(); }))
            << "the window kept the display's focus";
        // The extra 50 ms lets focus messages that arrive after the peer reports itself unfocused
        // be handled before the test goes on.
        GuiTestBench::pumpMessages (50);
    }

    /** The host gives the display's focus back to the window. */
    void hostGivesTheFocusBack()
    {
        systemFocus.giveTo (windowHandle());
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([this] { return editor->getPeer()->isFocused(); }))
            << "the window never got the display's focus back";
        GuiTestBench::pumpMessages (50);
    }

    SystemFocus systemFocus;
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> shown;
    std::unique_ptr<GuiTestBench::UserInput> user;
};
} // namespace

TEST_F (EditorWindowFocusTest, EveryTextFieldClickedIntoGetsTheTypingOnceTheWindowHasTheFocusAgain)
{
    struct Case
    {
        const char* field;
        std::function<void()> open;
        std::function<juce::TextEditor&()> textField;
    };
    const Case cases[] = {
        { "the JSON panel's text",
          [this] { editor->exportSongJson(); },
          [this]() -> juce::TextEditor& { return editor->jsonPanel->jsonEditor; } },
        { "the pattern browser's search box",
          [this] { editor->addToChainWithBrowser(); },
          [this]() -> juce::TextEditor& { return editor->patternBrowser->searchBox; } },
        { "the rename dialog's name",
          [this] { editor->nameDialog->show ("Rename", "Rename", "Name", "Kick beat"); },
          [this]() -> juce::TextEditor& { return editor->nameDialog->nameEditor; } },
        { "the project panel's name",
          [this] { editor->openProjectLibrary(); },
          [this]() -> juce::TextEditor& { return editor->projectLibrary->nameEditor; } },
        { "the project panel's description",
          [this] { editor->openProjectLibrary(); },
          [this]() -> juce::TextEditor& { return editor->projectLibrary->descriptionEditor; } },
        { "the profile editor's name",
          [this] { editor->openProfileEditor(); },
          [this]() -> juce::TextEditor& { return editor->profileEditor->nameEditor; } },
        { "the profile editor's first note",
          [this] { editor->openProfileEditor(); },
          [this]() -> juce::TextEditor& { return editor->profileEditor->rowEditors[0]->noteEditor; } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.field);
        // Each case rebuilds the fixture by hand so that it starts from a fresh processor, editor
        // and focus state; the framework's own TearDown still runs once after the last case.
        TearDown();
        SetUp();
        hostTakesTheFocus();
        if (HasFatalFailure())
            return;

        testCase.open();
        auto& field = testCase.textField();
        ASSERT_TRUE (field.isShowing());
        ASSERT_FALSE (field.isReadOnly());
        // The click lands 4 px inside the right edge, in the field's text, while the host holds
        // the focus; the next line checks that the click did not take the display's focus by
        // itself.
        user->click (field, { field.getWidth() - 4, field.getHeight() / 2 });
        EXPECT_FALSE (editor->getPeer()->isFocused()) << "the click took the display's focus by itself";

        hostGivesTheFocusBack();
        if (HasFatalFailure())
            return;

        EXPECT_TRUE (field.hasKeyboardFocus (false));
        // Ctrl+End puts the caret after any text the field already shows, so a name field holding
        // "Kick beat" reads "Kick beat7" and endsWith holds whatever the field started with.
        user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::endKey, juce::ModifierKeys::ctrlModifier, 0));
        user->typeAsFocused ("7");
        EXPECT_TRUE (field.getText().endsWith ("7")) << field.getText();
    }
}

TEST_F (EditorWindowFocusTest, ThePatternBrowserTakesItsKeysOnceTheWindowHasTheFocusAgain)
{
    hostTakesTheFocus();
    if (HasFatalFailure())
        return;

    editor->addToChainWithBrowser();
    auto& browser = *editor->patternBrowser;
    ASSERT_TRUE (browser.isVisible());
    user->click (browser.searchBox, { 10, browser.searchBox.getHeight() / 2 });

    hostGivesTheFocusBack();
    if (HasFatalFailure())
        return;

    // The arrows move the highlight, typing searches, Escape closes.
    const auto before = browser.highlightedPosition;
    user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_NE (browser.highlightedPosition, before);
    // The text lands in the search box only if the browser, and not the editor's shortcuts,
    // receives the keys.
    user->typeAsFocused ("Four");
    EXPECT_EQ (browser.searchBox.getText(), "Four");
    user->pressKeyAsFocused (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (browser.isVisible());
}

TEST_F (EditorWindowFocusTest, AClickOnTheWindowItselfKeepsTheKeysWithTheWindowAfterTheFocusReturns)
{
    editor->exportSongJson();
    ASSERT_TRUE (editor->jsonPanel->jsonEditor.hasKeyboardFocus (false));
    // Hiding the panel takes the field off the screen, so the click on the background below
    // decides where the keys go.
    editor->jsonPanel->setVisible (false);

    // The user clicks the window's background after the field had the keys: the window's shortcuts own them.
    user->click (*editor, { 5, editor->getHeight() - 5 });
    ASSERT_TRUE (editor->hasKeyboardFocus (false));

    hostTakesTheFocus();
    if (HasFatalFailure())
        return;
    hostGivesTheFocusBack();
    if (HasFatalFailure())
        return;

    // The focus that returns must go back to the component that last had the keys, not to the
    // field that had them earlier.
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
}
