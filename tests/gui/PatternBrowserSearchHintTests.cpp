#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/integration/ScreenInput.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>

namespace
{
const auto kick = TestPatterns::make ("Kick beat", { { 0, "x...x...x...x..." } });
const auto snare = TestPatterns::make ("Snare beat", { { 1, "....x.......x..." } });

/** Runs the message loop for the whole time, timers included, however little is pending: a menu polls the
    pointer and its buttons on a timer. */
void runFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        GuiTestBench::pumpMessages (10);
        juce::Thread::sleep (5);
    }
}

/** The pixels of the image near the colour: the hint's text where it is drawn. */
int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += GuiTestBench::colourNear (image.getPixelAt (x, y), colour, 24) ? 1 : 0;

    return count;
}

/** The window of a processor holding one section of Kick beat and Snare beat, on the desktop, used through the
    display's own pointer and keyboard (XTest): a popup menu follows the real pointer and its buttons, and the
    window hears of the system's focus as it moves between the menu and the window. */
class PatternBrowserSearchHintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenInput::isAvailable());
        processor.telemetryClient.markWelcomeSeen();
        processor.session.openProject (TestPatterns::project ({ { kick, snare } }));
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        shown = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        editor->grabKeyboardFocus();
        runFor (100);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        runFor (100);
        shown.reset();
        editor.reset();
    }

    /** A right click on the chain strip there, then the menu's item clicked: the pointer rests on it, the button
        goes down and comes up. */
    void chooseWithThePointer (juce::Point<int> stripPosition, const juce::String& itemText)
    {
        ScreenInput::rightClick (editor->chainStrip->localPointToGlobal (stripPosition));
        juce::Component* item = nullptr;
        ASSERT_TRUE (
            GuiTestBench::pumpMessagesUntil ([&] { return (item = GuiTestBench::findOpenMenuItem (itemText)); }))
            << itemText;
        runFor (400); // a menu ignores a release just after it opened

        const auto centre = item->getScreenBounds().getCentre();
        ScreenInput::moveTo (centre);
        runFor (200);
        ScreenInput::press (centre);
        runFor (200);
        ScreenInput::release (centre);
    }

    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> shown;
};
} // namespace

TEST_F (PatternBrowserSearchHintTest, TheBrowserOpenedFromAChainMenuKeepsTheKeysAndShowsNoHint)
{
    const auto hint = juce::Colour (0xff8087a2);
    auto& browser = *editor->patternBrowser;
    auto& strip = *editor->chainStrip;
    const auto slotCentre = strip.getSlotBounds (0).getCentre().toInt();
    const auto plus = strip.getSlotBounds ((int) strip.getPatterns().size());
    const juce::Point<int> emptyArea ((int) plus.getRight() + 40, (int) plus.getCentreY());

    struct Case
    {
        const char* name;
        juce::Point<int> position;
        const char* item;
    };
    const Case cases[] = {
        { "a slot's Delete All", slotCentre, "Delete All" },
        { "the empty area's Delete All", emptyArea, "Delete All" },
        { "a slot's Replace", slotCentre, "Replace" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        chooseWithThePointer (c.position, c.item);

        if (HasFatalFailure())
            return;

        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return browser.isVisible(); }));

        // The window hears late that the menu gave the system's focus back, and the caret blinks meanwhile.
        runFor (800);
        EXPECT_TRUE (browser.searchBox.hasKeyboardFocus (false));

        // What the display shows of the focused, empty box: no part of the hint.
        const auto box = GuiTestBench::saveScreenCapture (browser.searchBox.getScreenBounds(),
                                                          "PatternBrowserSearchBoxFrom"
                                                              + juce::String (c.name).removeCharacters ("' "));
        EXPECT_EQ (pixelsNear (box, hint), 0);

        // The keys go to the box: typing searches.
        ScreenInput::type ("Disco");
        runFor (300);
        EXPECT_EQ (browser.searchBox.getText(), "Disco");

        // The browser keeps a search between openings: the next case starts from an empty box.
        browser.searchBox.clear();

        ScreenInput::click (browser.closeButton.getScreenBounds().getCentre());
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return ! browser.isVisible(); }));
        runFor (100);
    }

    // The measure sees the hint where the box shows it: unfocused and empty.
    browser.show ({}, -1, "Select Pattern", {});
    browser.searchBox.setText ({}, false);
    editor->grabKeyboardFocus();
    runFor (300);
    ASSERT_FALSE (browser.searchBox.hasKeyboardFocus (false));
    EXPECT_GT (pixelsNear (GuiTestBench::captureScreen (browser.searchBox.getScreenBounds()), hint), 20);
}
