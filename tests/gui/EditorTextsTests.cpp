#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

namespace
{
const juce::KeyPress selectAll ('a', juce::ModifierKeys::ctrlModifier, 'a');

/** True when the label's text fits its width less its border, at its font. */
bool textFits (const juce::Label& label)
{
    const auto room = label.getWidth() - label.getBorderSize().getLeftAndRight();
    return label.getFont().getStringWidthFloat (label.getText()) <= (float) room;
}

/** The label a combo box shows its text in. */
const juce::Label* findTextLabel (const juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<const juce::Label*> (child))
            return label;
    return nullptr;
}

/** Pixels of the area whose colour is near the colour. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (GuiTestBench::colourNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

/** A processor and its window on the desktop, with the user's folders of its own and the window's clock in the
    test's hands. */
class EditorTextsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.telemetryClient.markWelcomeSeen();
        processor.session.openProject (
            TestPatterns::project ({ { TestPatterns::make ("Kicks", { { 0, "x...x...x...x..." } }) } }));
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setClock (clock.function());
        shown = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        user = std::make_unique<GuiTestBench::UserInput> (*editor);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        GuiTestBench::pumpMessages();
        user.reset();
        shown.reset();
        editor.reset();
    }

    /** Opens the popup menu by clicking the component, then chooses its item. */
    void chooseFromMenu (juce::Component& opener, const juce::String& itemText)
    {
        user->clickCentre (opener);
        ASSERT_TRUE (GuiTestBench::chooseOpenMenuItem (itemText)) << itemText;
    }

    /** Two ticks (66 ms) after every held message ended: what the status line shows by itself. */
    juce::String settledStatus()
    {
        clock.advance (3000);
        editor->timerCallback();
        editor->timerCallback();
        return editor->statusLabel.getText();
    }

    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    GuiTestBench::ManualClock clock;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> shown;
    std::unique_ptr<GuiTestBench::UserInput> user;
};
} // namespace

TEST_F (EditorTextsTest, TheUnsavedProjectMarkerIsAWholeDot)
{
    // Saved as "Song", then changed in the grid: the project list marks it unsaved.
    user->clickCentre (*editor->projectsButton);
    auto& panel = *editor->projectLibrary;
    user->type (panel.nameEditor, "Song");
    user->clickCentre (panel.saveButton);
    ASSERT_EQ (panel.statusLabel.getText(), "Saved: Song");
    user->clickCentre (panel.closeButton);
    user->click (editor->drumGrid, { 5, 60 });
    clock.advance (600);
    editor->timerCallback();
    user->clickCentre (*editor->projectsButton);

    ASSERT_GE (panel.rowMarkers.size(), 1);
    auto& marker = *panel.rowMarkers[0];
    ASSERT_TRUE (marker.isVisible());
    EXPECT_TRUE (textFits (marker)) << "the dot, not an ellipsis";

    const auto image = GuiTestBench::saveSnapshot (*editor, "ProjectLibraryUnsavedMarker");
    const auto centre = editor->getLocalArea (&marker, marker.getLocalBounds()).getCentre();
    EXPECT_PIXEL_NEAR (image, centre.x, centre.y, 0xfff5a97f) << "the dot's middle is filled";
}

TEST_F (EditorTextsTest, TheProfileEditorShowsMixedAndTheNoteItSaved)
{
    chooseFromMenu (editor->profileCombo, "Edit Custom Profiles...");
    if (HasFatalFailure())
        return;
    auto& profiles = *editor->profileEditor;
    ASSERT_TRUE (profiles.isVisible());

    // A profile whose rows play on six channels: "All Ch:" reads "Mixed", whole.
    ASSERT_TRUE (profiles.selectProfileById ("multi_channel"));
    // With no channel shared by every row, the box's text field draws "Mixed" in its own place, at its own font.
    const auto* shownText = findTextLabel (profiles.allChannelsBox);
    ASSERT_NE (shownText, nullptr);
    EXPECT_EQ (profiles.allChannelsBox.getSelectedId(), 0);
    const auto room = shownText->getWidth() - shownText->getBorderSize().getLeftAndRight();
    EXPECT_LE (shownText->getFont().getStringWidthFloat (profiles.allChannelsBox.getTextWhenNothingSelected()),
               (float) room);

    // A note typed beyond MIDI's range is saved as 127, and the field then shows 127.
    auto& kickNote = profiles.rowEditors[0]->noteEditor;
    user->pressKey (kickNote, selectAll);
    user->type (kickNote, "999");
    user->pressKey (profiles.nameEditor, selectAll);
    user->type (profiles.nameEditor, "Wide Notes");
    user->clickCentre (profiles.saveAsNewButton);
    EXPECT_EQ (profiles.statusLabel.getText(), "Created: Wide Notes");
    EXPECT_EQ (kickNote.getText(), "127");
    GuiTestBench::saveSnapshot (*editor, "ProfileEditorMixedAndSavedNote");
}

TEST_F (EditorTextsTest, TheDeleteConfirmationTitleStaysLeftOfItsButtons)
{
    editor->userPatterns->saveUserPatternFromSlot (0, "Mine", "User");

    // The browser from the selected slot, the user pattern found by typing, its menu's Delete.
    user->click (*editor->chainStrip, editor->chainStrip->getSlotBounds (0).getCentre().toInt());
    auto& browser = *editor->patternBrowser;
    ASSERT_TRUE (browser.isVisible());
    user->type (browser.searchBox, "Mine");
    ASSERT_EQ (browser.patternButtons.size(), 1);
    user->clickCentre (*browser.patternButtons[0], {}, true);
    ASSERT_TRUE (GuiTestBench::chooseOpenMenuItem ("Delete"));
    GuiTestBench::pumpMessagesUntil ([this] { return editor->confirmDialog->isVisible(); });

    auto& dialog = *editor->confirmDialog;
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleText, "Delete User Pattern");

    // The gap left of the red button holds no letter of the title, while the title's start does.
    const auto image = GuiTestBench::saveSnapshot (*editor, "DeleteUserPatternConfirmation");
    const auto button = editor->getLocalArea (&dialog, dialog.confirmButton.getBounds());
    const auto card = editor->getLocalArea (&dialog, dialog.getCardBounds());
    const juce::Colour titleColour (0xffcad3f5);
    const juce::Rectangle<int> gap (button.getX() - 10, card.getY() + 8, 9, 40);
    const juce::Rectangle<int> titleStart (card.getX() + 25, card.getY() + 8, 60, 40);
    EXPECT_EQ (countPixelsNear (image, gap, titleColour, 60), 0);
    EXPECT_GT (countPixelsNear (image, titleStart, titleColour, 60), 0);
}

TEST_F (EditorTextsTest, ChannelItemsOfTheRowHeaderNameTheirChannelOnce)
{
    ASSERT_TRUE (processor.session.selectOutputProfile ("multi_channel"));
    auto& snareHeader = *editor->instrumentRows[1];
    snareHeader.refreshChoices();
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    user->clickCentre (snareHeader.getSelector());
    ASSERT_TRUE (GuiTestBench::pumpMessagesUntil (
        [&] { return GuiTestBench::findOpenMenuItem ("SN" + dash + "Ch 10 (60)") != nullptr; }))
        << "the snare's items name channel 10 once";
    EXPECT_EQ (GuiTestBench::findOpenMenuItem ("SN" + dash + "Ch 2 Ch 10 (60)"), nullptr);
}

TEST_F (EditorTextsTest, RatchetCountsAreWholeInAThirtyTwoColumnGrid)
{
    // The same five-hit step in a grid of 16 columns and of 32: its count reads "x5" in both.
    auto& grid = editor->drumGrid;
    const juce::Colour lavender (0xffb7bdf8);

    const auto litPixelsOfFirstCell = [&] (const std::string& row, const char* name)
    {
        processor.session.applyPatternJson (TestPatterns::make (name, { { 0, row } }), {});
        grid.repaint();
        const auto image = GuiTestBench::saveSnapshot (grid, name);
        // The first cell's lower half, inside its outline: where the count is drawn.
        const auto cellWidth = grid.getWidth() / grid.getColumnCount();
        const auto cellHeight = grid.getHeight() / 6;
        return countPixelsNear (image, { 4, cellHeight / 2, cellWidth - 8, cellHeight / 2 - 4 }, lavender, 40);
    };

    const auto inSixteen = litPixelsOfFirstCell ("5...............", "RatchetCountSixteenColumns");
    const auto inThirtyTwo = litPixelsOfFirstCell ("5..............................x", "RatchetCountThirtyTwoColumns");
    ASSERT_EQ (grid.getColumnCount(), 32);
    EXPECT_GT (inSixteen, 0);
    EXPECT_GE (inThirtyTwo * 4, inSixteen * 3) << inThirtyTwo << " lit pixels against " << inSixteen;
}

TEST_F (EditorTextsTest, TheMuteHintFollowsTheClickWhileThePointerStays)
{
    auto& kickMute = *editor->muteButtons[0];
    user->moveTo (kickMute, { 5, 5 });
    EXPECT_EQ (settledStatus(), "Kick - click to mute");

    user->click (kickMute, { 5, 5 });
    EXPECT_EQ (settledStatus(), "Kick [MUTED]");

    user->click (kickMute, { 5, 5 });
    EXPECT_EQ (settledStatus(), "Kick - click to mute");
}

TEST_F (EditorTextsTest, DisabledWriteAndRevertShowTheirOwnAlphaOnly)
{
    // Nothing staged: both buttons are disabled at alpha 0.45. They look as an enabled button at alpha 0.45 does.
    for (auto* button : { editor->writeButton.get(), editor->revertButton.get() })
    {
        ASSERT_FALSE (button->isEnabled());
        EXPECT_NEAR (button->getAlpha(), 0.45f, 0.005f);
        const auto area = editor->getLocalArea (button, button->getLocalBounds());
        const auto disabled = GuiTestBench::saveSnapshot (*editor, "StagingButtonsDisabled").getClippedImage (area);

        button->setEnabled (true);
        const auto enabledAtThatAlpha =
            GuiTestBench::saveSnapshot (*editor, "StagingButtonEnabledAtItsAlpha").getClippedImage (area);
        button->setEnabled (false);

        int differing = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                if (! GuiTestBench::colourNear (disabled.getPixelAt (x, y), enabledAtThatAlpha.getPixelAt (x, y), 3))
                    ++differing;
        EXPECT_EQ (differing, 0) << button->getButtonText();
    }

    // Staged by a click in the grid: full alpha.
    user->click (editor->drumGrid, { 5, 60 });
    EXPECT_TRUE (editor->writeButton->isEnabled());
    EXPECT_NEAR (editor->writeButton->getAlpha(), 1.0f, 0.005f);
}
