/*
 * Tests how the editor saves, renames and deletes user patterns, and how browser picks and
 * chain-slot menu actions reach the song. The fixture builds a processor and its editor on a
 * one-slot song. With storeUserPatterns it can also restart both on a written user pattern file,
 * so user patterns follow the factoryCount factory entries in the library. The tests drive the
 * editor's dialogs and browser directly. They then check the status line, the file read back
 * through PatternEngine::loadUserPatterns, and the library indices that the session keeps in its
 * selection, recent list and undo history.
 */
#include "editor/PatternBrowserData.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"

namespace
{
// Only the first instrument row is set; every other row keeps PatternData's default.
Pimbra::PatternData makePattern (const std::string& name, const std::string& section, const std::string& kick)
{
    Pimbra::PatternData pattern;
    pattern.name = name;
    pattern.section = section;
    pattern.instruments[0] = kick;
    return pattern;
}

// Members are built in declaration order, so the user folders exist before the processor, the
// editor is opened from that processor, and patterns and factoryCount are read from both.
class UserPatternTest : public ::testing::Test
{
protected:
    // Declared first so that it is built before, and destroyed after, the processor and editor
    // that use the user folders.
    TemporaryUserFolders userFolders;
    std::unique_ptr<PimbraAudioProcessor> processor = std::make_unique<PimbraAudioProcessor>();
    // openEditor reads processor, so this member must stay declared after it.
    std::unique_ptr<PimbraAudioProcessorEditor> editor = openEditor();
    // A raw pointer into the editor; storeUserPatterns reassigns it whenever the editor is
    // replaced, since the old one would dangle.
    UserPatternWorkflow* patterns = editor->userPatterns.get();
    // Counted while no user pattern exists (SetUp asserts this), so it is the factory size; index
    // factoryCount is then the first user pattern after storeUserPatterns.
    int factoryCount = (int) processor->liveEngine.getLibrary()->size();

    void SetUp() override
    {
        // Without this, factoryCount could include user entries and every index the tests compute
        // would be off.
        ASSERT_TRUE (processor->liveEngine.getLibrary()->getUserIndices().empty());
        startSong();
    }

    std::unique_ptr<PimbraAudioProcessorEditor> openEditor()
    {
        return std::unique_ptr<PimbraAudioProcessorEditor> (
            dynamic_cast<PimbraAudioProcessorEditor*> (processor->createEditor()));
    }

    void startSong()
    {
        // Slot 0 holds "Groove" with a four-on-the-floor first row; the save tests expect that
        // name in the dialog and that row in the file.
        processor->session.applyChainJson ({ makePattern ("Groove", "Funk and Soul", "x...x...x...x...") }, {});
    }

    /** The user pattern file holds the list, read by an instance (and its window) that starts on it. */
    void storeUserPatterns (const std::vector<Pimbra::PatternData>& list)
    {
        // The editor goes before the processor it was created from.
        editor.reset();
        processor.reset();
        // The file is written while no processor exists, so the new instance below finds it when
        // it starts.
        ASSERT_TRUE (PatternEngine::saveUserPatterns (list));
        processor = std::make_unique<PimbraAudioProcessor>();
        editor = openEditor();
        patterns = editor->userPatterns.get();
        // The fresh processor needs the same starting song as SetUp gives.
        startSong();
    }

    // Reads the file on disk rather than the live library; "name/section" lets one vector compare
    // check names, categories and order together.
    std::vector<std::string> userNames() const
    {
        std::vector<std::string> names;
        for (const auto& pattern : PatternEngine::loadUserPatterns())
            names.push_back (pattern.name + "/" + pattern.section);
        return names;
    }

    juce::String statusText() const { return editor->statusLabel.getText(); }

    /** The browser's pick of a library pattern for the slot shown, as the user makes it (it joins the recent
        patterns). */
    void pickIntoShownSlot (int libraryIndex)
    {
        // Places into the slot shown in the active section, as the browser's own pick does, so the
        // index also joins the recent patterns.
        const auto target = processor->session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot);
        ASSERT_EQ (processor->session.placeLibraryPattern (target, libraryIndex),
                   EditSession::PlacementOutcome::placed);
    }
};
} // namespace

TEST_F (UserPatternTest, SaveOffersUserFirstAndReplacesASameNamedPatternInAnyCase)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    // The dialog opens for slot 0 and offers that slot's pattern name.
    patterns->showSavePatternDialog (0);
    auto& dialog = *editor->nameDialog;
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleText, "Save Pattern");
    EXPECT_EQ (dialog.nameEditor.getText(), "Groove");
    // "User" is the first category offered and appears only once.
    EXPECT_EQ (dialog.categoryBox.getItemText (0), "User");
    EXPECT_NE (dialog.categoryBox.getItemText (1), "User");
    dialog.categoryBox.setText ("Techno", juce::dontSendNotification);
    dialog.confirm();

    EXPECT_EQ (statusText(), "Status: User pattern saved - Groove");
    // The typed category becomes the stored section.
    EXPECT_EQ (userNames(), (std::vector<std::string> { "Groove/Techno" }));
    ASSERT_EQ (processor->liveEngine.getLibrary()->getUserIndices().size(), 1u);

    // The same name and category in other letters replaces it in place; the factory library is untouched.
    processor->session.applyChainJson ({ makePattern ("x", "y", "a...a...a...a...") }, {});
    // Trimmed and compared without case, this matches "Groove/Techno", so the entry is
    // overwritten; the stored text takes the new spelling, trimmed.
    patterns->saveUserPatternFromSlot (0, " groove ", "TECHNO");
    EXPECT_EQ (userNames(), (std::vector<std::string> { "groove/TECHNO" }));
    // The replacement takes its rows from the slot's current pattern, not from the old entry.
    EXPECT_EQ (PatternEngine::loadUserPatterns()[0].instruments.at (0), "a...a...a...a...");
    // Still one user entry after the library is reloaded.
    EXPECT_EQ ((int) processor->liveEngine.getLibrary()->size(), factoryCount + 1);

    // A name of only spaces is refused before anything is written; so is a blank category below.
    patterns->saveUserPatternFromSlot (0, "  ", "User");
    EXPECT_EQ (statusText(), "Status: User pattern name required");
    patterns->saveUserPatternFromSlot (0, "Name", " ");
    EXPECT_EQ (statusText(), "Status: User pattern category required");
}

TEST_F (UserPatternTest, AFailedWriteReportsAndLeavesTheLibrary)
{
    const auto file = PatternEngine::getUserPatternsFile();
    // A folder at the file's path makes the write fail.
    ASSERT_TRUE (file.createDirectory()) << "a folder where the file should be cannot be replaced";
    patterns->saveUserPatternFromSlot (0, "Groove", "User");
    EXPECT_EQ (statusText(), "Status: Could not save user pattern");
    // On a failed write the library is not grown.
    EXPECT_EQ ((int) processor->liveEngine.getLibrary()->size(), factoryCount);
}

TEST_F (UserPatternTest, RenameOntoAnotherPatternKeepsOneAtTheRenamedPositionAndRemapsIndices)
{
    // A, B and C land at factoryCount, factoryCount + 1 and factoryCount + 2.
    storeUserPatterns ({ makePattern ("A", "User", "x..............."),
                         makePattern ("B", "User", ".x.............."),
                         makePattern ("C", "User", "..x.............") });
    // Fills the recent list with a factory pattern and with A, so its clearing can be checked
    // later.
    pickIntoShownSlot (3);
    pickIntoShownSlot (factoryCount);
    RestoredSessions::select (*processor, processor->session.getSelectedSlot(), factoryCount + 1); // B

    // A sentinel that the reopened browser's index replaces.
    int reopenedWith = -99;
    GuiTestBench::ShownOnDesktop shown (*editor);
    editor->openPatternBrowser (-1, -1, "Select Pattern");
    // Renames C, the third user pattern.
    editor->patternBrowser->onRenameUserPattern (factoryCount + 2);
    auto& dialog = *editor->nameDialog;
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleText, "Rename User Pattern");
    EXPECT_EQ (dialog.nameEditor.getText(), "C");
    EXPECT_EQ (dialog.categoryBox.getItemText (0), "User");
    // " a " and " user " match A/User once trimmed and compared without case, so this renames C
    // onto A.
    dialog.nameEditor.setText (" a ", false);
    dialog.categoryBox.setText (" user ", juce::dontSendNotification);
    dialog.confirm();

    EXPECT_EQ (statusText(), "Status: User pattern renamed - a");
    // A is gone and C, renamed, keeps its place after B: one entry remains at the renamed
    // pattern's position.
    EXPECT_EQ (userNames(), (std::vector<std::string> { "B/User", "a/user" }));
    EXPECT_EQ (PatternEngine::loadUserPatterns()[1].instruments.at (0), "..x.............") << "the renamed pattern";
    // The whole recent list is emptied, its factory entry included.
    EXPECT_TRUE (processor->session.getRecentPatterns().empty());
    // B was at factoryCount + 1; removing A ahead of it moves it to factoryCount.
    EXPECT_EQ (processor->session.getSelectedPatternIndex(), factoryCount) << "B moved up one place";

    auto& browser = *editor->patternBrowser;
    ASSERT_TRUE (browser.isVisible());
    reopenedWith = browser.currentLibraryIndex;
    // The browser reopens on the renamed pattern, now second among the user patterns.
    EXPECT_EQ (reopenedWith, factoryCount + 1);
    // The category keeps the letters as typed, only trimmed.
    EXPECT_EQ (browser.categories[(size_t) browser.selectedCategoryIndex].name, "user") << "the new category, as typed";
    // With no recent patterns left, the recent button is disabled.
    EXPECT_FALSE (browser.recentButton.isEnabled());

    // Only the letter case changes: still a rename.
    patterns->renameUserPattern ("a",
                                 "user",
                                 { editor->patternPlacement.targetFor (-1), "Select Pattern" },
                                 "A",
                                 "User");
    // A pattern matching itself is not a clash: a change of case alone is accepted as a rename.
    EXPECT_EQ (userNames(), (std::vector<std::string> { "B/User", "A/User" }));

    // No entry "Missing/User" exists, so the rename fails and the file is left as it was.
    patterns->renameUserPattern ("Missing",
                                 "User",
                                 { editor->patternPlacement.targetFor (-1), "Select Pattern" },
                                 "X",
                                 "User");
    EXPECT_EQ (statusText(), "Status: Could not rename user pattern");
}

TEST_F (UserPatternTest, DeleteRemovesEveryMatchAndClearsIndicesThatPointedAtThem)
{
    // "Dup"/"User" and " dup "/"user" match each other once trimmed and compared without case;
    // "Keep"/"Mine" matches neither.
    storeUserPatterns ({ makePattern ("Dup", "User", "x..............."),
                         makePattern ("Keep", "Mine", ".x.............."),
                         makePattern (" dup ", "user", "..x.............") });
    // Keep joins the recent list, so its clearing can be checked below.
    pickIntoShownSlot (factoryCount + 1);
    RestoredSessions::select (*processor, processor->session.getSelectedSlot(), factoryCount + 2); // the second "dup"

    GuiTestBench::ShownOnDesktop shown (*editor);
    // The browser's arguments and title are kept; after the delete it reopens with the same title.
    editor->openPatternBrowser (-3, -1, "Choose One Pattern");
    auto& browser = *editor->patternBrowser;
    ASSERT_TRUE (static_cast<bool> (browser.onDeleteUserPattern));
    // Deletes by the first "Dup" entry, at factoryCount.
    browser.onDeleteUserPattern (factoryCount);

    auto& confirm = *editor->confirmDialog;
    ASSERT_TRUE (confirm.isVisible());
    EXPECT_EQ (confirm.messageLabel.getText(), "Delete \"Dup\" from saved patterns?");
    // Dismissing the confirmation leaves the file unchanged.
    confirm.dismiss();
    EXPECT_EQ (userNames().size(), 3u) << "cancel deletes nothing";

    browser.onDeleteUserPattern (factoryCount);
    confirm.confirm();
    EXPECT_EQ (statusText(), "Status: User pattern deleted - Dup");
    // Every match is removed, not only the entry chosen.
    EXPECT_EQ (userNames(), (std::vector<std::string> { "Keep/Mine" }));
    // The recent list is emptied even though its only entry, Keep, survives.
    EXPECT_TRUE (processor->session.getRecentPatterns().empty());
    // The selection pointed at the removed " dup ", so no pattern is selected now.
    EXPECT_EQ (processor->session.getSelectedPatternIndex(), -1) << "its pattern is gone";
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.title, "Choose One Pattern");

    // No match is left, so this delete reports failure.
    patterns->deleteUserPattern ("Dup", "User", { editor->patternPlacement.targetFor (-3), "Choose One Pattern" });
    EXPECT_EQ (statusText(), "Status: Could not delete user pattern");
}

TEST_F (UserPatternTest, BrowserPickFromTheWindowLoadsAndRemembersThePattern)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    // Presses and keys go through the real component event path, so focus handling is exercised.
    GuiTestBench::UserInput user (*editor);

    editor->openPatternBrowser (-1, -1, "Select Pattern");
    auto& browser = *editor->patternBrowser;
    ASSERT_TRUE (browser.isVisible());
    // The browser gives its search box the keys when it opens.
    EXPECT_TRUE (browser.searchBox.hasKeyboardFocus (false));

    // A click on a category leaves the keys with the panel, not the window under it. (Checked as the press is
    // handled: the private display may move the window's focus later on its own.)
    auto& category = *browser.categoryButtons[0];
    user.press (category, category.getLocalBounds().getCentre());
    EXPECT_TRUE (browser.searchBox.hasKeyboardFocus (false));
    user.release (category, category.getLocalBounds().getCentre());
    GuiTestBench::saveSnapshot (*editor, "PatternBrowserInWindow");

    EXPECT_EQ (browser.selectedCategoryIndex, 0);
    // The first pattern the first category shows; Return in the search box must pick exactly this
    // one.
    const auto index = browser.getVisibleLibraryIndices().front();
    ASSERT_GE (index, 0);
    // pressKey returns whether the key was handled; the pick hides the browser, loads the pattern
    // and records it first in the recent list.
    EXPECT_TRUE (user.pressKey (browser.searchBox, juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (processor->session.getRecentPatterns().front(), index);
    EXPECT_EQ (processor->liveEngine.getCurrentPattern().name,
               (*processor->liveEngine.getLibrary())[(size_t) index].name);

    // Saving a single project gives the project library exactly one row.
    editor->projectFiles->saveProjectAsWithConfirmation ("Listed", "");
    editor->openProjectLibrary();
    ASSERT_EQ (editor->projectLibrary->rowButtons.size(), 1);
    auto& row = *editor->projectLibrary->rowButtons[0];
    user.press (row, row.getLocalBounds().getCentre());
    EXPECT_TRUE (editor->projectLibrary->hasKeyboardFocus (false)) << "the panel keeps the keys after a click";
    user.release (row, row.getLocalBounds().getCentre());
    EXPECT_EQ (editor->projectLibrary->getSelectedIndex(), 0);
    GuiTestBench::saveSnapshot (*editor, "ProjectLibraryInWindow");
    // Escape, sent to the panel itself, closes it.
    EXPECT_TRUE (user.pressKey (*editor->projectLibrary, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->projectLibrary->isVisible());
}

TEST_F (UserPatternTest, SavePatternFromTheChainStripsMenuKeepsTheGridsEdits)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    editor->refreshAll();
    // Edits row 1 at step 4; this appears as "....x" at the start of the saved row below.
    processor->session.setStep (1, 4, 100);
    processor->session.finishPatternEdit();
    // The edit is staged, not applied, which is the state the menu must still save from.
    ASSERT_TRUE (processor->session.isStaged());

    auto& strip = *editor->chainStrip;
    bool listed = false;
    // The loop leaves listed false if no "Save Pattern" item exists, and takes its enabled flag if
    // one does.
    const auto menu = strip.makeSlotMenu (0);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Save Pattern")
            listed = it.getItem().isEnabled;
    EXPECT_TRUE (listed);

    // Chooses the menu's save item for slot 0, which opens the same dialog as the save command.
    strip.handleSlotMenuResult (0, SongRowComponent::savePatternItem);
    auto& dialog = *editor->nameDialog;
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleText, "Save Pattern");
    EXPECT_EQ (dialog.nameEditor.getText(), "Groove");
    // Confirms the offered name and the default category.
    dialog.confirm();

    EXPECT_EQ (statusText(), "Status: User pattern saved - Groove");
    const auto saved = PatternEngine::loadUserPatterns();
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].instruments.at (0), "x...x...x...x...");
    // The grid's staged edit is included in what is saved.
    EXPECT_EQ (saved[0].instruments.at (1).substr (0, 5), "....x") << "saved with the grid's edit";
    EXPECT_TRUE (processor->session.isStaged()) << "saving a pattern does not end the staged edit";
}

TEST_F (UserPatternTest, RenamingAndDeletingMoveTheUndoHistorysLibraryIndices)
{
    // First is at factoryCount and Second at factoryCount + 1.
    storeUserPatterns (
        { makePattern ("First", "User", "x..............."), makePattern ("Second", "User", ".x..............") });
    const auto first = factoryCount, second = factoryCount + 1;
    ASSERT_EQ ((*processor->liveEngine.getLibrary())[(size_t) second].name, "Second");
    editor->refreshAll();
    // Opening the live song resets the undo history, so the stack holds only the two choices
    // below.
    processor->session.openProject (processor->liveEngine.getSectionedProject()); // undo starts from this song

    editor->applyPatternChoice (second, 0);
    // Each choice stores the library index it came from in the undo snapshots.
    ASSERT_EQ (processor->session.getUndoHistory().lastSnapshot.libraryIndex, second);
    ASSERT_EQ (processor->session.getUndoHistory().undoStack.size(), 1u);
    editor->applyPatternChoice (first, 0);
    ASSERT_EQ (processor->session.getUndoHistory().undoStack.back().before.libraryIndex, second);

    // "First" goes: "Second" moves down one place, and the state that held "First" no longer names a pattern.
    patterns->deleteUserPattern ("First", "User", { editor->patternPlacement.targetFor (0), "Select Pattern" });
    // Deleting First moves Second down, and the undo entry that named Second follows it to
    // factoryCount.
    EXPECT_EQ (processor->session.getUndoHistory().undoStack.back().before.libraryIndex, first);
    EXPECT_EQ ((*processor->liveEngine.getLibrary())[(size_t) first].name, "Second");
    // The current snapshot named First, which no longer exists, so it becomes -1.
    EXPECT_EQ (processor->session.getUndoHistory().lastSnapshot.libraryIndex, -1);
    EXPECT_EQ (processor->session.getSelectedPatternIndex(), -1);

    editor->undo();
    // Undo selects the remapped index, which now holds Second.
    EXPECT_EQ (processor->session.getSelectedPatternIndex(), first)
        << "undo selects the pattern the state was picked from";
    EXPECT_EQ (processor->liveEngine.getCurrentPattern().name, "Second");
}

TEST_F (UserPatternTest, TheSlotMenuAndItsDialogsActOnTheSlotTheyOpenedFor)
{
    // Shadows the file's makePattern: each pattern fills one chosen row, so every slot's rows
    // differ.
    const auto makePattern = [] (const char* name, int row)
    {
        Pimbra::PatternData pattern;
        pattern.name = name;
        pattern.section = "Tests";
        pattern.instruments[row] = "x.x.x.x.x.x.x.x.";
        return pattern;
    };

    // One menu action paired with what the host does while the menu or its dialog is open.
    struct Case
    {
        const char* name;
        int item;
        bool restore; // else the host switches "Section" to the first section
    };

    // Each of the five slot actions is run once against each of the two host actions.
    const Case cases[] = {
        { "rename, host switch", SongRowComponent::renameItem, false },
        { "rename, host restore", SongRowComponent::renameItem, true },
        { "save pattern, host switch", SongRowComponent::savePatternItem, false },
        { "save pattern, host restore", SongRowComponent::savePatternItem, true },
        { "menu delete, host switch", SongRowComponent::deleteItem, false },
        { "menu delete, host restore", SongRowComponent::deleteItem, true },
        { "menu replace, host switch", SongRowComponent::replaceItem, false },
        { "menu replace, host restore", SongRowComponent::replaceItem, true },
        { "menu copy, host switch", SongRowComponent::copyItem, false },
        { "menu copy, host restore", SongRowComponent::copyItem, true },
    };

    GuiTestBench::ShownOnDesktop shown (*editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case rebuilds the song: section A holds a1 and a2, section B holds b1 and b2.
        SongMode::SectionedProject song;
        song.sections.resize (2);
        song.sections[0].name = "A";
        song.sections[0].sequence = { makePattern ("a1", 0), makePattern ("a2", 1) };
        song.sections[1].name = "B";
        song.sections[1].sequence = { makePattern ("b1", 2), makePattern ("b2", 3) };
        processor->session.openProject (song);
        editor->selectSection (1);
        // Lets the section change be handled before it is asserted.
        GuiTestBench::pumpMessages (50);
        ASSERT_EQ (processor->liveEngine.getActiveSectionIndex(), 1);
        juce::MemoryBlock saved;
        // Captured while B is active; the restore case reloads exactly this state.
        processor->getStateInformation (saved);

        // A right-click on B's b2 opens its menu; the host acts before the choice (the menu's) or before the
        // dialog's confirm.
        auto& strip = *editor->chainStrip;
        // Marks b2, the second slot of B, as the slot the menu is for.
        strip.onSlotMenuOpened (1); // as the strip's right-click on b2 does when it shows the menu

        // Either reloads the saved state, or sets the section parameter to 0 and lets the session
        // follow it, which makes A active.
        const auto hostActs = [&]
        {
            if (c.restore)
                processor->setStateInformation (saved.getData(), (int) saved.getSize());
            else
            {
                processor->sectionParameter->setValueNotifyingHost (0.0f);
                processor->session.followHostParameters(); // as the processor's follower does at its next tick
            }

            GuiTestBench::pumpMessages (100);
        };

        // Delete, replace and copy act on the menu choice itself, so the host acts first; rename
        // and save open a dialog, and the host acts before its confirm.
        const auto choiceIsTheAction =
            c.item != SongRowComponent::renameItem && c.item != SongRowComponent::savePatternItem;

        if (choiceIsTheAction)
            hostActs();

        strip.handleSlotMenuResult (1, c.item);

        // Replace opens the browser on b2's place; the pick lands there.
        if (c.item == SongRowComponent::replaceItem && ! c.restore)
        {
            ASSERT_TRUE (editor->patternBrowser->isVisible());
            editor->patternBrowser->onPatternChosen (0);
            editor->patternBrowser->setVisible (false); // as the browser hides itself at a pick
        }

        if (c.item == SongRowComponent::replaceItem && c.restore)
        {
            // After a restore the menu's slot is treated as gone, so no browser opens.
            EXPECT_FALSE (editor->patternBrowser->isVisible()) << "nothing left to replace";
        }

        if (! choiceIsTheAction)
        {
            auto& dialog = *editor->nameDialog;
            ASSERT_TRUE (dialog.isVisible());
            // The dialog is filled from b2, the slot the menu opened for.
            EXPECT_EQ (dialog.nameEditor.getText(), "b2");
            dialog.nameEditor.setText (c.item == SongRowComponent::renameItem ? "renamed" : "mine");
            hostActs();
            dialog.confirm();
        }

        const auto project = processor->liveEngine.getSectionedProject();
        ASSERT_EQ (project.sections.size(), 2u);
        const auto& a = project.sections[0].sequence;
        const auto& b = project.sections[1].sequence;
        ASSERT_EQ (a.size(), 2u);
        // In every case the action never lands on A's second slot, although A can be active by
        // then.
        EXPECT_EQ (a[1].name, "a2") << "the section the host made active is untouched";

        if (c.restore)
        {
            // After a restore the action is refused with this message; the song stays as saved and
            // nothing is written to the user file.
            EXPECT_EQ (statusText(), EditSession::slotGoneMessage);
            for (size_t section = 0; section < 2; ++section)
            {
                const auto& chain = project.sections[section].sequence;
                ASSERT_EQ (chain.size(), 2u) << "the restored song stays as saved";

                for (size_t slot = 0; slot < 2; ++slot)
                {
                    EXPECT_EQ (chain[slot].name, song.sections[section].sequence[slot].name);
                    EXPECT_EQ (chain[slot].instruments, song.sections[section].sequence[slot].instruments);
                }
            }

            EXPECT_TRUE (PatternEngine::loadUserPatterns().empty());
            continue;
        }

        // The action did not switch the active section back to B.
        EXPECT_EQ (processor->liveEngine.getActiveSectionIndex(), 0) << "the host's switch holds";

        if (c.item == SongRowComponent::renameItem)
        {
            ASSERT_EQ (b.size(), 2u);
            // The rename reached b2 in B.
            EXPECT_EQ (b[1].name, "renamed");
        }
        else if (c.item == SongRowComponent::savePatternItem)
        {
            const auto mine = PatternEngine::loadUserPatterns();
            ASSERT_EQ (mine.size(), 1u);
            // The file holds b2's rows, not those of the active section's slot.
            EXPECT_EQ (mine[0].instruments, song.sections[1].sequence[1].instruments) << "b2 was saved";
            // Deleted again, as the browser deletes one, so that the next case starts without it.
            EXPECT_TRUE (processor->session
                             .deleteUserPattern (juce::String::fromUTF8 (mine[0].name.c_str()),
                                                 juce::String::fromUTF8 (mine[0].section.c_str()))
                             .wasOk());
            // The restore cases check that the file is empty, so each case must leave it that way.
            EXPECT_TRUE (PatternEngine::loadUserPatterns().empty());
        }
        else if (c.item == SongRowComponent::replaceItem)
        {
            ASSERT_EQ (b.size(), 2u);
            // b2 was replaced by library entry 0, the pick made above.
            EXPECT_EQ (b[1].name, (*processor->liveEngine.getLibrary())[0].name) << "b2 replaced by the pick";
            EXPECT_EQ (b[0].name, "b1");
        }
        else if (c.item == SongRowComponent::copyItem)
        {
            ASSERT_EQ (b.size(), 3u);
            EXPECT_EQ (b[1].name, "b2");
            // The copy is inserted right after b2 with the same rows.
            EXPECT_EQ (b[2].name, "b2") << "the copy follows its original";
            EXPECT_EQ (b[2].instruments, song.sections[1].sequence[1].instruments);
        }
        else
        {
            // Only the delete case reaches here, and b2 is gone from B.
            ASSERT_EQ (b.size(), 1u);
            EXPECT_EQ (b[0].name, "b1");
        }
    }
}
