/*
 * Tests the editor's overlay dialogs (the name dialog in its plain and user-pattern forms, the
 * confirmation dialog, the pattern drag ghost and the unsaved-project dialog) by showing each
 * inside a design-area window on the desktop and driving it with simulated clicks and keys. Each
 * check covers what the user would see (bounds, texts, snapshot pixels) and which callbacks ran,
 * in what order, with what arguments. The fixtures build the window first and then bind the panel
 * reference and input helpers to it, since members are constructed in declaration order. Callbacks
 * only append to fixture containers, so each test reads the confirmed results from those
 * containers.
 */
#include "editor/dialogs/ChainNameOverlay.h"
#include "editor/dialogs/ConfirmationOverlay.h"
#include "editor/dialogs/ProjectDirtyOverlay.h"
#include "gui/support/DesignAreaWindow.h"
#include "gui/support/GuiTestBench.h"
#include "model/JsonGuard.h"

#include <chrono>

namespace
{
// Unmodified Escape and Return; tests build Shift, Ctrl and Alt variants inline to check that the
// dialogs leave modified keys alone.
const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress enter (juce::KeyPress::returnKey);

class NameDialogTest : public ::testing::Test
{
protected:
    // The panel starts hidden, so each test's own show call is what makes it visible and gives it
    // focus.
    DesignAreaWindow<ChainNameOverlay> window { PanelStart::hidden };
    ChainNameOverlay& dialog = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    // Receives every name the rename mode confirms, in order; it stays empty when the dialog is
    // closed by Cancel or Escape.
    juce::StringArray names;
    // One (name, category) pair per confirmed user-pattern save, so a test can check both values
    // after trimming.
    std::vector<std::pair<juce::String, juce::String>> userPatterns;

    void showNameOnly (const juce::String& initial)
    {
        // The callback is installed again on every show, so calling showNameOnly a second time
        // keeps appending to the same list.
        dialog.onNameConfirmed = [this] (const juce::String& name) { names.add (name); };
        dialog.show ("Rename Pattern", "Rename", "Pattern name", initial);
    }

    void showUserPattern (std::vector<juce::String> categories)
    {
        dialog.onUserPatternConfirmed = [this] (const juce::String& name, const juce::String& category)
        { userPatterns.emplace_back (name, category); };
        // "User" is the initial category, and the test below expects it to be preselected in the
        // category box.
        dialog.showUserPattern ("Save Pattern", "Save", "Groove", "User", categories);
    }
};
} // namespace

TEST_F (NameDialogTest, NameOnlyCardGrowsWithTheErrorAndPassesTheTrimmedName)
{
    showNameOnly ("Old");
    ASSERT_TRUE (dialog.isVisible());
    // The overlay covers the whole 960x512 window; the card is centred inside it, (960-460)/2 =
    // 250 and (512-162)/2 = 175.
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (0, 0, 960, 512));
    EXPECT_EQ (dialog.getCardBounds(), juce::Rectangle<int> (250, 175, 460, 162));
    EXPECT_TRUE (dialog.nameEditor.hasKeyboardFocus (false));
    EXPECT_FALSE (dialog.categoryBox.isVisible());
    // With no message the error label has empty bounds, so it takes no height from the card.
    EXPECT_EQ (dialog.errorLabel.getBounds(), juce::Rectangle<int>());
    // Buttons at the right end of the header band: row (275, 191, 410, 23).
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (609, 191, 76, 23));
    // Confirm sits 8 px to the left of Cancel: 537 + 64 = 601, and Cancel starts at 609; Cancel's
    // right edge, 609 + 76 = 685, matches the header row's 275 + 410.
    EXPECT_EQ (dialog.confirmButton.getBounds(), juce::Rectangle<int> (537, 191, 64, 23));

    const auto snapshot = GuiTestBench::saveSnapshot (window, "NameDialogNameOnly");
    // Outside the card the pixel is the scrim blended over the window background, computed with
    // the same overlay the dialog paints.
    EXPECT_PIXEL_NEAR (snapshot, 5, 5, juce::Colour (0xff181926).overlaidWith (juce::Colour (0xd8070911)).getARGB());
    EXPECT_PIXEL_NEAR (snapshot, 260, 320, 0xff11111b);
    EXPECT_PIXEL_NEAR (snapshot, 260, 225, 0xff181926) << "header band";

    // A blank name is refused and the card grows by the message line.
    dialog.nameEditor.setText ("   ", false);
    // A name of spaces only counts as blank, so the click is refused and no name is reported.
    user.clickCentre (dialog.confirmButton);
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.errorLabel.getText(), "Name cannot be empty.");
    // The message line adds 30 px to the card, taking it from 162 to 192.
    EXPECT_EQ (dialog.getCardBounds().getHeight(), 192);
    // The error label shares the header row's x and width (275, 410) and sits beneath the name
    // field.
    EXPECT_EQ (dialog.errorLabel.getBounds(), juce::Rectangle<int> (275, 305, 410, 22));
    EXPECT_TRUE (names.isEmpty());
    GuiTestBench::saveSnapshot (window, "NameDialogEmptyNameError");

    dialog.nameEditor.setText ("  New name ", false);
    // setText with false sends no change message, so the error stays until the next confirm or
    // show.
    EXPECT_EQ (dialog.errorLabel.getText(), "Name cannot be empty.") << "typing does not clear the message";
    // Return in the name field confirms; the leading and trailing spaces of "  New name " are
    // trimmed before the callback sees it.
    EXPECT_TRUE (user.pressKey (dialog.nameEditor, enter));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (names, juce::StringArray ("New name"));

    showNameOnly ("Again");
    // Showing the dialog resets the error text, so a stale message never greets the next use.
    EXPECT_TRUE (dialog.errorLabel.getText().isEmpty()) << "showing again clears the message";
}

TEST_F (NameDialogTest, EscapeAndCancelCloseWithoutACallAndModifiedKeysAreLeftAlone)
{
    showNameOnly ("Kept");
    user.pressKey (dialog.nameEditor, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (dialog.isVisible()) << "Shift+Escape does not close";
    // keyPressed returns false for Ctrl+Return and Alt+Escape, leaving those keys for the window's
    // other handlers.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_TRUE (dialog.isVisible());

    user.pressKey (dialog.nameEditor, escape);
    EXPECT_FALSE (dialog.isVisible());

    showNameOnly ("Kept");
    user.clickCentre (dialog.cancelButton);
    EXPECT_FALSE (dialog.isVisible());

    showNameOnly ("Kept");
    // Escape sent to the dialog itself reports the key as handled and closes the dialog just as
    // Escape from the editor does.
    EXPECT_TRUE (dialog.keyPressed (escape));
    EXPECT_FALSE (dialog.isVisible());
    // None of the three ways of closing called onNameConfirmed.
    EXPECT_TRUE (names.isEmpty());
}

TEST_F (NameDialogTest, UserPatternModeListsCategoriesConsecutivelyAndRequiresBoth)
{
    // Blank entries are dropped and the rest are trimmed: the five inputs leave "User", "Funk" and
    // "Rock", three items in all.
    showUserPattern ({ "User", "  ", "Funk ", "", " Rock" });
    // The category row makes the card 265 high, and it stays centred: (512-265)/2 = 123.5, which
    // becomes 123.
    EXPECT_EQ (dialog.getCardBounds(), juce::Rectangle<int> (250, 123, 460, 265));
    EXPECT_TRUE (dialog.categoryBox.isVisible());
    EXPECT_EQ (dialog.captionText, "USER PATTERN");
    ASSERT_EQ (dialog.categoryBox.getNumItems(), 3);
    EXPECT_EQ (dialog.categoryBox.getItemText (1), "Funk");
    // Item ids count only kept entries: "Rock", the third item, gets id 3, not the id its position
    // 5 in the input would suggest.
    EXPECT_EQ (dialog.categoryBox.getItemId (2), 3) << "ids stay consecutive past blank entries";
    EXPECT_EQ (dialog.categoryBox.getText(), "User");
    EXPECT_LT (dialog.categoryBox.getY(), dialog.nameEditor.getY()) << "category above the name";
    GuiTestBench::saveSnapshot (window, "NameDialogUserPattern");

    // A category of spaces is refused with its own message even though the name is still valid.
    dialog.categoryBox.setText ("   ", juce::dontSendNotification);
    user.clickCentre (dialog.confirmButton);
    EXPECT_EQ (dialog.errorLabel.getText(), "Category cannot be empty.");
    EXPECT_TRUE (dialog.isVisible());

    // "  Breaks " is not in the list, yet the typed text is accepted and trimmed, like the name "
    // Mine ".
    dialog.categoryBox.setText ("  Breaks ", juce::dontSendNotification);
    dialog.nameEditor.setText (" Mine ", false);
    user.clickCentre (dialog.confirmButton);
    EXPECT_FALSE (dialog.isVisible());
    ASSERT_EQ (userPatterns.size(), 1u);
    EXPECT_EQ (userPatterns[0].first, "Mine");
    EXPECT_EQ (userPatterns[0].second, "Breaks") << "a typed category is accepted";
}

TEST_F (NameDialogTest, ACallbackMayShowTheDialogAgain)
{
    // The first callback replaces itself and shows the dialog again from inside the confirm, which
    // checks that confirm does not hide or clear what the callback just set up.
    dialog.onNameConfirmed = [this] (const juce::String& name)
    {
        names.add (name);
        dialog.onNameConfirmed = [this] (const juce::String& second) { names.add ("second " + second); };
        dialog.show ("Again", "OK", "Name", name + " 2");
    };
    dialog.show ("First", "OK", "Name", "One");
    dialog.confirm();
    // After the first confirm the dialog is open again with the initial name "One 2".
    EXPECT_TRUE (dialog.isVisible());
    dialog.confirm();
    // The second confirm runs the newly installed callback, and the first one never runs twice.
    EXPECT_EQ (names, juce::StringArray ("One", "second One 2"));
}

TEST (ConfirmationDialog, ConfirmRunsTheActionAfterClosingAndDismissForgetsIt)
{
    DesignAreaWindow<ConfirmationOverlay> window { PanelStart::hidden };
    auto& dialog = window.panel;
    GuiTestBench::ShownOnDesktop shown (window);
    GuiTestBench::UserInput user (window);

    int runs = 0;
    dialog.show ("Delete Section", "Delete section \"Verse\"?", "Delete Section", [&] { ++runs; });
    // The card is centred in 960x512: (960-500)/2 = 230 and (512-190)/2 = 161; Cancel ends at 623
    // + 82 = 705, 25 px inside the card's right edge of 730.
    EXPECT_EQ (dialog.getCardBounds(), juce::Rectangle<int> (230, 161, 500, 190));
    EXPECT_EQ (dialog.messageLabel.getBounds(), juce::Rectangle<int> (255, 252, 450, 54));
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (623, 177, 82, 23));
    // The wide confirm button ends at 465 + 150 = 615, 8 px before Cancel.
    EXPECT_EQ (dialog.confirmButton.getBounds(), juce::Rectangle<int> (465, 177, 150, 23));
    const auto snapshot = GuiTestBench::saveSnapshot (window, "ConfirmationDialog");
    EXPECT_PIXEL_NEAR (snapshot, 470, 188, 0xffed8796) << "red confirm button";

    user.clickCentre (dialog.cancelButton);
    EXPECT_FALSE (dialog.isVisible());
    // Cancel drops the stored action, so nothing can run it later.
    EXPECT_EQ (dialog.onConfirm, nullptr);
    EXPECT_EQ (runs, 0);

    // The action sees the dialog closed and may open it again with a new action.
    dialog.show ("A",
                 "first?",
                 "Yes",
                 [&]
                 {
                     ++runs;
                     // The action runs after the dialog has closed, which is why it can open the
                     // dialog again with a new action.
                     EXPECT_FALSE (dialog.isVisible());
                     dialog.show ("B", "second?", "Yes", [&] { runs += 10; });
                 });
    EXPECT_TRUE (user.pressKey (dialog, enter));
    EXPECT_EQ (runs, 1);
    // The re-shown dialog stays open with the second action's title after the first action
    // returns.
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleText, "B");

    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    // Escape dismisses "B" without running its +10 action, so the count stays at 1.
    EXPECT_TRUE (user.pressKey (dialog, escape));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (runs, 1);
}

TEST (PatternDragGhost, ShowsTheNameOrPatternAndTakesNoClicks)
{
    // The ghost follows the pointer during a pattern drag, so it must pass clicks through to
    // whatever is under it.
    PatternDragGhost ghost;
    bool clicksSelf = true, clicksChildren = true;
    ghost.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    EXPECT_FALSE (clicksChildren);
    ghost.pattern.name = "   ";
    // A blank pattern name falls back to "Pattern"; a non-blank one is shown trimmed.
    EXPECT_EQ (ghost.getLabelText(), "Pattern");
    ghost.pattern.name = " Funky Drummer ";
    EXPECT_EQ (ghost.getLabelText(), "Funky Drummer");

    // Snapshots at two widths check that the grip bar is centred horizontally and the body fills
    // to the left edge at each size.
    for (const auto width : { 60, 120 })
    {
        ghost.setSize (width, 30);
        const auto image = GuiTestBench::saveSnapshot (ghost, "PatternDragGhost" + juce::String (width));
        const auto body = juce::Colour (0xe01a1c20);
        EXPECT_PIXEL_NEAR (image, width / 2, 26, body.overlaidWith (juce::Colour (0xf28bd5ca)).getARGB()) << "grip bar";
        EXPECT_PIXEL_NEAR (image, 3, 15, 0xe01a1c20) << "translucent body";
    }
}

namespace
{
class UnsavedProjectDialogTest : public ::testing::Test
{
protected:
    // Same arrangement as the name fixture: the window is built first, then the panel reference
    // and helpers that use it.
    DesignAreaWindow<ProjectDirtyOverlay> window { PanelStart::hidden };
    ProjectDirtyOverlay& dialog = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };

    // Callbacks append "save", "copy name|description" or "discard" here, so a test sees the order
    // and arguments of every call.
    juce::StringArray calls;
    // Returned by the save and copy callbacks: an empty answer lets the dialog close, and a
    // non-empty one is shown as its error and keeps it open.
    juce::String saveAnswer, copyAnswer;

    void showDialog (const juce::String& displayName, bool canSave, const juce::String& projectDescription = "About it")
    {
        // "Song Copy" is the name the save-as form starts with, and the description defaults to
        // "About it".
        dialog.show (
            displayName,
            canSave,
            "Song Copy",
            projectDescription,
            [this]
            {
                calls.add ("save");
                return saveAnswer;
            },
            [this] (const juce::String& name, const juce::String& description)
            {
                calls.add ("copy " + name + "|" + description);
                return copyAnswer;
            },
            [this] { calls.add ("discard"); });
    }
};
} // namespace

TEST_F (UnsavedProjectDialogTest, ChoiceModeShowsItsButtonsFromTheRight)
{
    showDialog (" Song ", true);
    const auto card = dialog.getCardBounds();
    // Centred card: (960-690)/2 = 135 and (512-220)/2 = 146.
    EXPECT_EQ (card, juce::Rectangle<int> (135, 146, 690, 220));
    // The display name is quoted exactly as given, spaces included.
    EXPECT_EQ (dialog.messageLabel.getText(), "Save changes to \" Song \" before loading another project?");

    // With the card's right edge at 825, right = 800 and top = 146 + 135 = 281.
    const auto right = card.getRight() - 25;
    const auto top = card.getY() + 135;
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (right - 82, top, 82, 32));
    // Buttons are laid out leftward with 10 px gaps: Cancel 718..800, Discard 572..708, Save As
    // 458..562, Save & Load 330..448.
    EXPECT_EQ (dialog.discardAndLoadButton.getBounds(), juce::Rectangle<int> (right - 228, top, 136, 32));
    EXPECT_EQ (dialog.saveAsButton.getBounds(), juce::Rectangle<int> (right - 342, top, 104, 32));
    EXPECT_EQ (dialog.saveAndLoadButton.getBounds(), juce::Rectangle<int> (right - 470, top, 118, 32));
    EXPECT_TRUE (dialog.saveAndLoadButton.isVisible());
    EXPECT_FALSE (dialog.nameEditor.isVisible());
    EXPECT_EQ (dialog.errorLabel.getY(), card.getY() + 180);
    const auto snapshot = GuiTestBench::saveSnapshot (window, "UnsavedProjectDialogChoice");
    EXPECT_PIXEL_NEAR (snapshot, right - 220, top + 4, 0xffed8796) << "Discard & Load is red";

    // A failed save keeps the dialog open with the answer; Return does nothing in this mode.
    saveAnswer = "Could not save project.";
    user.clickCentre (dialog.saveAndLoadButton);
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.errorLabel.getText(), "Could not save project.");
    // In choice mode Return is not handled, so it cannot pick one of the four actions by accident.
    EXPECT_FALSE (dialog.keyPressed (enter));

    saveAnswer = {};
    user.clickCentre (dialog.saveAndLoadButton);
    EXPECT_FALSE (dialog.isVisible());
    // Each click calls the save callback once; only the second, with an empty answer, closed the
    // dialog.
    EXPECT_EQ (calls, juce::StringArray ("save", "save"));
    // Closing clears the stored callbacks.
    EXPECT_EQ (dialog.onSaveAndLoad, nullptr);
}

TEST_F (UnsavedProjectDialogTest, NeverSavedProjectOffersNoSaveAndLoad)
{
    // With canSave false and a blank display name, the message speaks of an unsaved project and
    // the Save & Load button is removed from the layout.
    showDialog ("   ", false);
    EXPECT_EQ (dialog.messageLabel.getText(), "Save this unsaved project before loading another project?");
    EXPECT_FALSE (dialog.saveAndLoadButton.isVisible());
    EXPECT_TRUE (dialog.saveAndLoadButton.getBounds().isEmpty());
    // Without Save & Load, the remaining buttons still line up from the same right edge.
    EXPECT_EQ (dialog.cancelButton.getRight(), dialog.getCardBounds().getRight() - 25);
    GuiTestBench::saveSnapshot (window, "UnsavedProjectDialogNeverSaved");

    user.clickCentre (dialog.discardAndLoadButton);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (calls, juce::StringArray ("discard"));
    // The discard path also clears the copy callback, so no callback outlives the dialog.
    EXPECT_EQ (dialog.onSaveCopyAndLoad, nullptr);
}

TEST_F (UnsavedProjectDialogTest, SaveAsFormValidatesAndClearsItsErrorOnEdit)
{
    showDialog ("Song", true);
    user.clickCentre (dialog.saveAsButton);
    // Mode 1 is the save-as form; mode 0 is the choice.
    ASSERT_EQ (dialog.mode, 1);
    const auto card = dialog.getCardBounds();
    // The form's card is larger and still centred: (960-560)/2 = 200 and (512-380)/2 = 66.
    EXPECT_EQ (card, juce::Rectangle<int> (200, 66, 560, 380));
    EXPECT_EQ (dialog.titleText, "Save Project As");
    EXPECT_EQ (dialog.nameEditor.getText(), "Song Copy");
    // The whole proposed name is selected, so typing replaces it instead of adding to it.
    EXPECT_EQ (dialog.nameEditor.getHighlightedText(), "Song Copy");
    EXPECT_EQ (dialog.descriptionEditor.getText(), "About it");
    EXPECT_EQ (dialog.nameEditor.getY(), card.getY() + 95);
    EXPECT_EQ (dialog.descriptionEditor.getY(), card.getY() + 163);
    EXPECT_EQ (dialog.errorLabel.getY(), card.getY() + 287);
    EXPECT_EQ (dialog.saveCopyAndLoadButton.getY(), card.getY() + 329);
    EXPECT_FALSE (dialog.saveAsButton.isVisible());
    GuiTestBench::saveSnapshot (window, "UnsavedProjectDialogSaveAs");

    // Return in the description is a new line, not a save.
    user.pressKey (dialog.descriptionEditor, enter);
    EXPECT_TRUE (calls.isEmpty());
    EXPECT_TRUE (dialog.descriptionEditor.getText().contains ("\n"));

    dialog.nameEditor.setText ("   ", false);
    user.clickCentre (dialog.saveCopyAndLoadButton);
    EXPECT_EQ (dialog.errorLabel.getText(), "Project name required.");
    // In this form a typed character clears the error, unlike the name dialog, where a silent
    // setText keeps it.
    user.type (dialog.nameEditor, "X");
    EXPECT_TRUE (dialog.errorLabel.getText().isEmpty()) << "typing clears the error in the form";

    copyAnswer = "Project already exists.";
    dialog.nameEditor.setText (" Taken ", false);
    dialog.descriptionEditor.setText (" Words ", false);
    // Return in the name field submits; both fields are trimmed before the copy callback, giving
    // "Taken|Words".
    EXPECT_TRUE (user.pressKey (dialog.nameEditor, enter));
    EXPECT_EQ (dialog.errorLabel.getText(), "Project already exists.");
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (calls, juce::StringArray ("copy Taken|Words"));

    // Escape from the form closes the whole dialog and clears its callbacks.
    user.pressKey (dialog.nameEditor, escape);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (dialog.onDiscardAndLoad, nullptr);

    showDialog ("Song", true);
    // Each show returns to the choice mode with an empty error, whatever mode the previous use
    // ended in.
    EXPECT_EQ (dialog.mode, 0) << "show always starts with the choice";
    EXPECT_TRUE (dialog.errorLabel.getText().isEmpty());
}

TEST_F (UnsavedProjectDialogTest, SaveAsFormShowsADescriptionAtTheReadersLimitCutAndSavesItWhole)
{
    using Clock = std::chrono::steady_clock;
    const auto accented = juce::String::fromUTF8 ("\xc3\xa9");
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    // The longest description the field lets the user edit; longer text is only shown as a
    // preview.
    const auto limit = DescriptionField::maxEditableLength;

    // As many bytes of two-byte text as the project reader takes, neither end blank: one long word, and short lines.
    const struct
    {
        const char* what;
        juce::String unit;
    } cases[] = { { "one long word", accented }, { "line breaks", accented + "\n" + accented } };

    for (const auto& [what, unit] : cases)
    {
        SCOPED_TRACE (what);
        calls.clear();
        const auto description =
            juce::String::repeatedString (unit, (int) (Pimbra::maxJsonTextBytes / unit.getNumBytesAsUTF8()));
        ASSERT_GT (description.length(), 1000000);
        showDialog ("Song", true, description);

        // A message posted before the click is answered, and the window painted. What keeps this within the message
        // thread's bound of a second is the field's length, checked below (its layout takes about 20 ms, 0.2 s when the
        // field had no width yet); the clock catches a field that lays out the whole text, which takes hours.
        const auto start = Clock::now();
        bool answered = false;
        // A message posted before the click; once it has run, every message queued ahead of it has
        // been handled too.
        juce::MessageManager::callAsync ([&answered] { answered = true; });
        user.clickCentre (dialog.saveAsButton);
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([&answered] { return answered; }));
        // Painting the whole window forces the description field to lay out its visible text.
        window.createComponentSnapshot (window.getLocalBounds());
        const auto elapsed = Clock::now() - start;
        EXPECT_LT (elapsed, std::chrono::seconds (60))
            << std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count() << " ms";

        ASSERT_EQ (dialog.mode, 1);
        EXPECT_TRUE (dialog.descriptionField.isShowingPreview());
        EXPECT_TRUE (dialog.descriptionEditor.isReadOnly());
        // The preview holds the first limit characters followed by an ellipsis, and the editor is
        // read-only.
        EXPECT_TRUE (dialog.descriptionEditor.getText() == description.substring (0, limit) + ellipsis);
        EXPECT_EQ (dialog.descriptionLabel.getText(), "Description (shown cut: too long to edit here; saved whole)");

        // Typing into the preview changes nothing; the copy is saved with the whole description.
        user.type (dialog.descriptionEditor, "xyz");
        user.clickCentre (dialog.saveCopyAndLoadButton);
        ASSERT_EQ (calls.size(), 1);
        // The copy callback receives the original text whole, not the preview's cut or anything
        // typed into it.
        EXPECT_TRUE (calls[0] == "copy Song Copy|" + description) << "the copy's description was cut or changed";
        EXPECT_FALSE (dialog.isVisible());

        // The next project's short description is editable again, and a paste stops at the field's limit.
        showDialog ("Song", true, "About it");
        user.clickCentre (dialog.saveAsButton);
        // Preview state does not carry over: a short description is editable again in the next
        // dialog.
        EXPECT_FALSE (dialog.descriptionField.isShowingPreview());
        EXPECT_FALSE (dialog.descriptionEditor.isReadOnly());
        EXPECT_EQ (dialog.descriptionEditor.getText(), "About it");
        EXPECT_EQ (dialog.descriptionLabel.getText(), "Description");
        dialog.descriptionEditor.setText ({}, false);
        dialog.descriptionEditor.insertTextAtCaret (description);
        // A paste longer than the limit is cut at the limit, with no ellipsis because this is
        // editable text.
        EXPECT_TRUE (dialog.descriptionEditor.getText() == description.substring (0, limit));
        // Closes the dialog so the next case starts from a hidden panel.
        dialog.dismiss();
    }
}
