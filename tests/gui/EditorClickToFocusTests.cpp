#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/integration/ScreenInput.h"
#include "gui/support/EditorOnDisplay.h"
#include "gui/support/GuiTestBench.h"
#include "gui/support/OpenboxWindowManager.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>
#include <map>
#include <optional>

namespace
{
void runFor (int milliseconds) { EditorOnDisplay::runFor (milliseconds); }

void collectTextFields (juce::Component& parent, std::vector<juce::TextEditor*>& fields)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
            fields.push_back (field);
        collectTextFields (*child, fields);
    }
}

/** Counts the mouse-ups the window's components hear, so that a test can tell when a click from the display has
    arrived: the server queues it, and a window manager may hold it while it moves the focus. */
struct ClickCounter final : juce::MouseListener
{
    void mouseUp (const juce::MouseEvent&) override { ++mouseUps; }
    int mouseUps = 0;
};

enum class Desktop
{
    bare,
    openbox
};

/** The plug-in's window inside a host's top-level window on the tests' display, used through the display's own
    pointer and keyboard (XTest), with or without a click-to-focus window manager. Under openbox every click into
    the window is wrapped in the window losing and regaining the display's focus, as in a DAW on LXDE or LXQt. */
class EditorClickToFocusTest : public ::testing::TestWithParam<Desktop>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenInput::isAvailable());

        if (GetParam() == Desktop::openbox)
        {
            windowManager.emplace();
            ASSERT_TRUE (windowManager->isRunning()) << windowManager->getError();
        }

        processor.telemetryClient.markWelcomeSeen();
        processor.session.openProject (
            TestPatterns::project ({ { TestPatterns::make ("Kick beat", { { 0, "x...x...x...x..." } }) } }));
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);

        shown.emplace (*editor);
        ASSERT_TRUE (shown->isShowing()) << "the host's window was not mapped";
        editor->addMouseListener (&clicks, true);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeMouseListener (&clicks);
        shown.reset();
        editor.reset();
        windowManager.reset();
    }

    juce::Point<int> onScreen (juce::Component& component, juce::Point<int> position) const
    {
        return shown->onScreen (component, position);
    }

    /** A click with the display's pointer; once the window has it, time for the window manager's focus events to
        arrive. A user sees the click land before typing on. */
    void clickOn (juce::Component& component, juce::Point<int> position)
    {
        const auto mouseUpsBefore = clicks.mouseUps;
        ScreenInput::click (onScreen (component, position));
        EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return clicks.mouseUps > mouseUpsBefore; }, 10000))
            << "the click never reached the window";
        letTheWindowManagerCatchUp();
        runFor (300);
    }

    /** A window manager on a busy machine may act on a click or a window's request long after the window did:
        it is waited for, as a user's pace waits for it. */
    void letTheWindowManagerCatchUp()
    {
        if (windowManager.has_value())
        {
            EXPECT_TRUE (windowManager->waitUntilCaughtUp()) << "openbox stopped answering";
        }
    }

    void clickCentre (juce::Component& component) { clickOn (component, component.getLocalBounds().getCentre()); }

    /** The user clicks into the field near its end, as into a name to add to it. */
    void clickInto (juce::TextEditor& field) { clickOn (field, { field.getWidth() - 6, 10 }); }

    std::vector<juce::TextEditor*> textFields() const
    {
        std::vector<juce::TextEditor*> fields;
        collectTextFields (*editor, fields);
        return fields;
    }

    /** Types the text on the display's keyboard and checks that it landed in the field, which shows the caret,
        and that no other text field of the window changed. */
    void typeAndExpectIn (juce::TextEditor& field, const juce::String& text, const juce::String& fieldName)
    {
        SCOPED_TRACE ("typing \"" + text.toStdString() + "\" into " + fieldName.toStdString());
        std::map<juce::TextEditor*, juce::String> before;
        for (auto* each : textFields())
            before[each] = each->getText();

        const auto changed = [&]
        {
            for (auto& [each, earlier] : before)
                if (each->getText() != earlier)
                    return true;
            return false;
        };

        ScreenInput::type (text);
        GuiTestBench::pumpMessagesUntil (changed, 3000);
        runFor (100);

        EXPECT_TRUE (field.getText().contains (text))
            << fieldName << " reads \"" << field.getText() << "\"; " << describeFocus();
        EXPECT_TRUE (field.hasKeyboardFocus (false)) << fieldName << " does not show the caret; " << describeFocus();

        for (auto& [each, earlier] : before)
        {
            if (each != &field)
            {
                EXPECT_EQ (each->getText(), earlier) << "another field took the keys";
            }
        }
    }

    /** Where the keys go now, for a failure's message. */
    std::string describeFocus() const
    {
        auto* peer = editor->getPeer();
        std::string text = peer != nullptr && peer->isFocused() ? "the window has the display's focus"
                                                                : "the window lacks the display's focus";
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr)
            return text + ", no component has the keys";
        if (focused == editor.get())
            return text + ", the window itself has the keys";

        text += std::string (", a ") + typeid (*focused).name();
        if (auto* field = dynamic_cast<juce::TextEditor*> (focused))
            text += " reading \"" + field->getText().toStdString() + "\"";
        if (auto* parent = focused->getParentComponent())
            text += std::string (" inside a ") + typeid (*parent).name();
        return text + " has the keys";
    }

    void clickAndType (juce::TextEditor& field, const juce::String& text, const juce::String& fieldName)
    {
        clickInto (field);
        typeAndExpectIn (field, text, fieldName);
    }

    void openProjectLibrary()
    {
        clickCentre (*editor->projectsButton);
        ASSERT_TRUE (editor->projectLibrary->isVisible());
    }

    void openJsonPanel()
    {
        clickCentre (*editor->jsonButton);
        ASSERT_TRUE (editor->jsonPanel->isVisible());
    }

    /** Chosen from the output menu in the window; the menu's choice calls this on the message thread. */
    void openProfileEditor()
    {
        editor->openProfileEditor();
        runFor (100);
        ASSERT_TRUE (editor->profileEditor->isVisible());
        // A note takes three digits at most: the row's note starts empty so that a typed note fits.
        for (auto& row : editor->profileEditor->rowEditors)
            row->noteEditor.setText ({}, false);
    }

    void openBrowserFromTheChain()
    {
        auto& strip = *editor->chainStrip;
        const auto plus = strip.getSlotBounds ((int) strip.getPatterns().size());
        clickOn (strip, { (int) plus.getX() + SongRowComponent::addSlotWidth / 2, (int) plus.getCentreY() });
        ASSERT_TRUE (editor->patternBrowser->isVisible());
    }

    /** Chosen from the first chain slot's menu with the display's pointer: a right click, the pointer resting on
        the item, the button down and up (a menu takes a release only some time after it opened). */
    void openRenameDialog()
    {
        auto& strip = *editor->chainStrip;
        ScreenInput::rightClick (onScreen (strip, strip.getSlotBounds (0).getCentre().toInt()));
        juce::Component* item = nullptr;
        ASSERT_TRUE (
            GuiTestBench::pumpMessagesUntil ([&] { return (item = GuiTestBench::findOpenMenuItem ("Rename")); }))
            << "no Rename in the slot's menu";
        letTheWindowManagerCatchUp();
        runFor (400);

        const auto centre = item->getScreenBounds().getCentre();
        ScreenInput::moveTo (centre);
        runFor (200);
        ScreenInput::press (centre);
        runFor (200);
        ScreenInput::release (centre);
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([this] { return editor->nameDialog->isVisible(); }));
        letTheWindowManagerCatchUp();
        runFor (500);
    }

    void closeWith (juce::Button& closeButton, juce::Component& panel)
    {
        clickCentre (closeButton);
        ASSERT_FALSE (panel.isVisible());
    }

    std::optional<OpenboxWindowManager> windowManager;
    ClickCounter clicks;
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::optional<EditorOnDisplay> shown;
};
} // namespace

TEST_P (EditorClickToFocusTest, TypingLandsInTheFieldClickedOrOpenedLast)
{
    struct Case
    {
        const char* sequence;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "project library: Name, then Description, then Name again",
          [this]
          {
              openProjectLibrary();
              auto& library = *editor->projectLibrary;
              clickAndType (library.nameEditor, "name1", "Name");
              clickAndType (library.descriptionEditor, "desc1", "Description");
              clickAndType (library.descriptionEditor, "desc2", "Description");
              clickAndType (library.nameEditor, "name2", "Name");
          } },
        { "project library: its Name takes the keys as it opens",
          [this]
          {
              openProjectLibrary();
              typeAndExpectIn (editor->projectLibrary->nameEditor, "opened", "Name");
          } },
        { "profile editor: Name, BD's note, SN's label",
          [this]
          {
              openProfileEditor();
              auto& profiles = *editor->profileEditor;
              clickAndType (profiles.nameEditor, "X", "Name");
              clickAndType (profiles.rowEditors[0]->noteEditor, "9", "BD's note");
              clickAndType (profiles.rowEditors[1]->labelEditor, "Z", "SN's label");
              clickAndType (profiles.rowEditors[0]->noteEditor, "8", "BD's note");
          } },
        { "profile editor: closed and reopened",
          [this]
          {
              openProfileEditor();
              auto& profiles = *editor->profileEditor;
              clickAndType (profiles.rowEditors[2]->labelEditor, "first", "HH's label");
              closeWith (profiles.closeButton, profiles);
              openProfileEditor();
              clickAndType (profiles.nameEditor, "again", "Name");
              clickAndType (profiles.rowEditors[3]->noteEditor, "42", "the fourth row's note");
          } },
        { "pattern browser opened twice",
          [this]
          {
              auto& browser = *editor->patternBrowser;
              openBrowserFromTheChain();
              typeAndExpectIn (browser.searchBox, "kick", "the search box");
              ScreenInput::pressEscape();
              GuiTestBench::pumpMessagesUntil ([&] { return ! browser.isVisible(); }, 3000);
              ASSERT_FALSE (browser.isVisible()) << "Escape did not close the first opening";

              openBrowserFromTheChain();
              typeAndExpectIn (browser.searchBox, "beat", "the search box");
              ScreenInput::pressEscape();
              GuiTestBench::pumpMessagesUntil ([&] { return ! browser.isVisible(); }, 3000);
              EXPECT_FALSE (browser.isVisible()) << "Escape did not close the second opening";
          } },
        { "pattern browser after the JSON panel",
          [this]
          {
              openJsonPanel();
              clickAndType (editor->jsonPanel->jsonEditor, "json1", "the JSON text");
              closeWith (editor->jsonPanel->closeButton, *editor->jsonPanel);
              openBrowserFromTheChain();
              typeAndExpectIn (editor->patternBrowser->searchBox, "four", "the search box");
          } },
        { "JSON panel closed and reopened",
          [this]
          {
              openJsonPanel();
              typeAndExpectIn (editor->jsonPanel->jsonEditor, "opened1", "the JSON text");
              clickAndType (editor->jsonPanel->jsonEditor, "clicked1", "the JSON text");
              closeWith (editor->jsonPanel->closeButton, *editor->jsonPanel);
              openJsonPanel();
              typeAndExpectIn (editor->jsonPanel->jsonEditor, "opened2", "the JSON text");
              clickAndType (editor->jsonPanel->jsonEditor, "clicked2", "the JSON text");
          } },
        { "rename dialog first",
          [this]
          {
              openRenameDialog();
              typeAndExpectIn (editor->nameDialog->nameEditor, "solo", "the dialog's name");
          } },
        { "rename dialog after the project library",
          [this]
          {
              openProjectLibrary();
              clickAndType (editor->projectLibrary->descriptionEditor, "notes", "Description");
              closeWith (editor->projectLibrary->closeButton, *editor->projectLibrary);
              openRenameDialog();
              typeAndExpectIn (editor->nameDialog->nameEditor, "after", "the dialog's name");
              clickAndType (editor->nameDialog->nameEditor, "more", "the dialog's name");
          } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.sequence);
        TearDown();
        SetUp();
        if (HasFatalFailure())
            return;

        testCase.run();
        GuiTestBench::saveScreenCapture (
            editor->getScreenBounds().withPosition (onScreen (*editor, {})),
            juce::String ("ClickToFocus") + (GetParam() == Desktop::openbox ? "Openbox_" : "Bare_")
                + juce::String (testCase.sequence)
                      .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                      .substring (0, 40));
    }
}

INSTANTIATE_TEST_SUITE_P (Desktops,
                          EditorClickToFocusTest,
                          ::testing::Values (Desktop::bare, Desktop::openbox),
                          [] (const ::testing::TestParamInfo<Desktop>& desktop)
                          { return desktop.param == Desktop::openbox ? "Openbox" : "NoWindowManager"; });
