/*
 * Tests the project library overlay inside a 960 x 512 design window: layout, the empty list, row
 * selection, the delete and overwrite questions, keyboard handling, the current-project marker,
 * and descriptions at the project reader's size limit. The fixture wires the overlay's save, load
 * and delete callbacks into vectors, so each test checks what the panel handed on rather than any
 * file work. Projects are given to the panel through setProjects and made visible with show; every
 * test does this before any input. writeProjectAtTheLimit builds a project file whose size equals
 * the reader's byte limit exactly.
 */
#include "editor/components/ProjectLibraryOverlay.h"
#include "gui/support/DesignAreaWindow.h"
#include "gui/support/GuiTestBench.h"
#include "model/JsonGuard.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "support/TemporaryFolder.h"

#include <chrono>

namespace
{
const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress enter (juce::KeyPress::returnKey);

class ProjectLibraryPanelTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the folder and window exist before the panel
    // reference, the desktop wrapper and the input helper that use them, and are destroyed after
    // them.
    TemporaryFolder folder { "pimbra-library-panel" };
    // The panel starts hidden, so no test sees it until it calls show.
    DesignAreaWindow<ProjectLibraryOverlay> window { PanelStart::hidden };
    ProjectLibraryOverlay& panel = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    // Each save records the name and description handed on; loads and deletes record the file the
    // callback was given.
    std::vector<std::pair<juce::String, juce::String>> saves;
    juce::Array<juce::File> loads, deletes;

    void SetUp() override
    {
        panel.onSaveProject = [this] (const juce::String& n, const juce::String& d) { saves.emplace_back (n, d); };
        panel.onLoadProject = [this] (const juce::File& f) { loads.add (f); };
        panel.onDeleteProject = [this] (const juce::File& f) { deletes.add (f); };
    }

    // Only builds the path; nothing is written, so a named file exists only when a test writes it.
    juce::File fileNamed (const juce::String& name) const { return folder.getFile().getChildFile (name + ".json"); }

    void showTwoProjects()
    {
        // The empty second argument marks no project as current.
        panel.setProjects ({ { fileNamed ("Alpha"), "Alpha", "First" }, { fileNamed ("Beta"), "Beta", "Second" } }, {});
        panel.show();
    }

    /** A valid project file of exactly the reader's size limit whose description is the unit, as it stands in the
        file's JSON text (unitBytes long), repeated to fill it. */
    juce::File writeProjectAtTheLimit (const juce::String& name, const juce::String& unit, size_t unitBytes) const
    {
        // A small valid project, serialised inside an envelope whose description is a one-byte "@"
        // placeholder that is later swapped for the filler.
        const auto project = Pimbra::parseGuardedJson (
            R"({"activeSectionIndex": 0, "sections": [{"name": "Verse", "speed": 2, "humanize": 0, "drift": 0,
                "chaos": 0, "sequence": [{"name": "Beat", "instruments": {"BD": "x...x...x...x..."}}]}]})");
        const auto envelope = ProjectFile::createEnvelope ("3f2b8c1e-9a4d-4e6f-8b21-0c5d7e9fa123", name, "@", project);
        const auto text = juce::JSON::toString (envelope, true);
        // Free bytes once the placeholder's single byte is taken out: with a limit of 1000 and 300
        // bytes of text, room is 1000 - 299 = 701, and 299 + 701 makes exactly 1000.
        const auto room = Pimbra::maxJsonTextBytes - (text.getNumBytesAsUTF8() - 1);
        // Whole units fill most of the room and single-byte "a"s fill the rest: 701 bytes of
        // two-byte units is 350 units (700 bytes) and one "a".
        const auto description = juce::String::repeatedString (unit, (int) (room / unitBytes))
                                 + juce::String::repeatedString ("a", (int) (room % unitBytes));

        const auto file = fileNamed (name);
        // Replacing the quoted placeholder puts the filler inside the description's JSON string;
        // this relies on "@" appearing as a quoted value nowhere else in the text.
        EXPECT_TRUE (file.replaceWithText (text.replace ("\"@\"", "\"" + description + "\""), false, false, nullptr));
        return file;
    }
};
} // namespace

TEST_F (ProjectLibraryPanelTest, EmptyListShowsItsLabelAndRefusesLoadAndDelete)
{
    panel.setProjects ({}, {});
    panel.show();
    // Every expected rectangle below is a fixed layout position inside the 960 x 512 window.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 960, 512));
    EXPECT_TRUE (panel.emptyLabel.isVisible());
    EXPECT_FALSE (panel.listViewport.isVisible());
    EXPECT_FALSE (panel.loadButton.isEnabled());
    EXPECT_FALSE (panel.deleteButton.isEnabled());
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (741, 56, 64, 23));
    EXPECT_EQ (panel.saveButton.getBounds(), juce::Rectangle<int> (529, 56, 60, 23));
    EXPECT_EQ (panel.listViewport.getBounds(), juce::Rectangle<int> (152, 137, 220, 317));
    EXPECT_EQ (panel.descriptionEditor.getBounds(), juce::Rectangle<int> (392, 203, 416, 221));

    // With an empty name the save is refused at the panel, so the callback never runs.
    user.clickCentre (panel.saveButton);
    EXPECT_EQ (panel.statusLabel.getText(), "Name cannot be empty.");
    EXPECT_TRUE (saves.empty());

    const auto image = GuiTestBench::saveSnapshot (window, "ProjectLibraryEmpty");
    EXPECT_PIXEL_NEAR (image, 140, 300, 0xff11111b);
    // The divider is a translucent colour drawn over the background, so the expected pixel is that
    // blend, not either colour alone.
    EXPECT_PIXEL_NEAR (image, 382, 300, juce::Colour (0xff11111b).overlaidWith (juce::Colour (0x475b6078)).getARGB())
        << "column divider";
}

TEST_F (ProjectLibraryPanelTest, ConfirmationStateMachine)
{
    showTwoProjects();
    // Selecting a row copies its name and description into the editors.
    user.clickCentre (*panel.rowButtons[1]);
    EXPECT_EQ (panel.getSelectedIndex(), 1);
    EXPECT_EQ (panel.nameEditor.getText(), "Beta");
    EXPECT_EQ (panel.descriptionEditor.getText(), "Second");

    // Delete asks first: the question replaces the save controls and disables the name field until
    // it is answered.
    user.clickCentre (panel.deleteButton);
    ASSERT_TRUE (panel.isConfirming());
    EXPECT_EQ (panel.confirmLabel.getText(), "Delete \"Beta\" from the local project library?");
    EXPECT_FALSE (panel.saveButton.isVisible());
    EXPECT_FALSE (panel.nameEditor.isEnabled());
    EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (392, 389, 203, 30));
    EXPECT_EQ (panel.confirmButton.getBounds(), juce::Rectangle<int> (605, 389, 203, 30));
    EXPECT_EQ (panel.confirmButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffed8796));
    GuiTestBench::saveSnapshot (window, "ProjectLibraryConfirmDelete");

    // A row click ends the question without running it; the selection survives a cancelled question.
    user.clickCentre (*panel.rowButtons[0]);
    EXPECT_FALSE (panel.isConfirming());
    EXPECT_TRUE (deletes.isEmpty());

    user.clickCentre (panel.deleteButton);
    // pressKey returns whether the panel used the key; Escape is taken in both steps.
    EXPECT_TRUE (user.pressKey (panel, escape));
    EXPECT_FALSE (panel.isConfirming());
    EXPECT_TRUE (panel.isVisible()) << "the first Escape only cancels the question";
    // The row click above moved the selection to Alpha, and the cancelled question left it there.
    EXPECT_EQ (panel.getSelectedIndex(), 0);
    EXPECT_TRUE (user.pressKey (panel, escape));
    EXPECT_FALSE (panel.isVisible()) << "the second Escape closes";
    EXPECT_TRUE (deletes.isEmpty());

    panel.show();
    user.clickCentre (panel.deleteButton);
    // Alpha is still selected after the panel is hidden and shown again, so Return confirms
    // deleting Alpha.
    EXPECT_TRUE (user.pressKey (panel, enter));
    EXPECT_EQ (deletes, juce::Array<juce::File> (fileNamed ("Alpha")));
    EXPECT_FALSE (panel.isConfirming());
    EXPECT_FALSE (user.pressKey (panel, enter)) << "Return outside a question does nothing";
    EXPECT_EQ (deletes.size(), 1);

    // The action runs once, and may hide the panel.
    int runs = 0;
    // The false last argument gives the confirm button the plain text colour checked below instead
    // of the red used for delete.
    panel.showConfirmation (
        "Overwrite existing project \"Alpha\"?",
        "Overwrite",
        [&]
        {
            ++runs;
            panel.hide();
        },
        false);
    EXPECT_EQ (panel.confirmButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffcad3f5));
    user.clickCentre (panel.confirmButton);
    // A second run after the click finds nothing to do: the action is used up once it runs, and
    // runs stays at 1.
    panel.runConfirmedAction();
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (ProjectLibraryPanelTest, ReturnInTheNameFieldSavesAndLoadNeedsASelection)
{
    showTwoProjects();
    // No row is selected, so the button is switched on by hand to reach the handler's own check
    // for a selection.
    panel.loadButton.setEnabled (true);
    user.clickCentre (panel.loadButton);
    EXPECT_EQ (panel.statusLabel.getText(), "Choose a project first.");
    EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), juce::Colour (0xffed8796));

    // Both texts are trimmed before they are handed on, as the expected pair shows.
    panel.nameEditor.setText ("  New Song ", false);
    panel.descriptionEditor.setText (" words ", false);
    user.pressKey (panel.nameEditor, enter);
    ASSERT_EQ (saves.size(), 1u);
    EXPECT_EQ (saves[0], std::make_pair (juce::String ("New Song"), juce::String ("words")));

    user.clickCentre (*panel.rowButtons[0]);
    user.clickCentre (panel.loadButton);
    EXPECT_EQ (loads, juce::Array<juce::File> (fileNamed ("Alpha")));

    // Escape from the description field closes the whole panel when no question is open.
    user.pressKey (panel.descriptionEditor, escape);
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (ProjectLibraryPanelTest, CurrentProjectRowAndUnsavedMarker)
{
    const auto alpha = fileNamed ("Alpha");
    // Only Alpha is written, so it exists on disk; Beta stays a path with no file.
    ASSERT_TRUE (alpha.replaceWithText ("{}"));
    // Passing Alpha as the current project also makes it the selected row.
    panel.setProjects ({ { alpha, "Alpha", "" }, { fileNamed ("Beta"), "Beta", "" } }, alpha);
    panel.show();
    EXPECT_EQ (panel.getSelectedIndex(), 0);

    // The second argument marks the current project as unsaved, which shows the row's marker.
    panel.setCurrentProject (alpha, true);
    EXPECT_TRUE (panel.rowMarkers[0]->isVisible());
    EXPECT_FALSE (panel.rowMarkers[1]->isVisible());
    EXPECT_EQ (panel.rowButtons[0]->findColour (juce::TextButton::buttonColourId), juce::Colour (0x4d8bd5ca));
    GuiTestBench::saveSnapshot (window, "ProjectLibraryUnsavedCurrent");

    panel.setCurrentProject (alpha, false);
    EXPECT_FALSE (panel.rowMarkers[0]->isVisible());

    panel.setCurrentProject (fileNamed ("Beta"), true);
    EXPECT_FALSE (panel.rowMarkers[1]->isVisible()) << "a file that does not exist is never current";
    // Row 0 loses its current-row colour as soon as the current file moves elsewhere, even to a
    // file that does not exist.
    EXPECT_EQ (panel.rowButtons[0]->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff343a50));
}

TEST_F (ProjectLibraryPanelTest, ADescriptionAtTheReadersLimitShowsAsACutPreviewAndIsSavedWhole)
{
    using Clock = std::chrono::steady_clock;
    const auto accented = juce::String::fromUTF8 ("\xc3\xa9");
    // The preview ends in this ellipsis character after the cut text.
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

    // Both took the text field minutes to lay out: one word of two-byte characters, and short lines.
    const struct
    {
        const char* what;
        juce::String unit;
        size_t unitBytes;
    } cases[] = { { "one long word", accented, 2 }, { "line breaks", accented + "\\n", 4 } };

    for (const auto& [what, unit, unitBytes] : cases)
    {
        SCOPED_TRACE (what);
        saves.clear();
        const auto file = writeProjectAtTheLimit ("Big", unit, unitBytes);
        juce::MemoryBlock before;
        ASSERT_TRUE (file.loadFileAsData (before));
        // The file must be exactly at the limit, and the reader must still accept it, for the rest
        // of the case to mean anything.
        ASSERT_EQ (before.getSize(), Pimbra::maxJsonTextBytes);
        juce::var envelope;
        ASSERT_TRUE (ProjectFileList::readProjectEnvelope (before, envelope).wasOk()) << "the reader takes the file";

        const auto stored = ProjectFileList::readProjectDescription (file);
        // More than a million characters shows that the description came back whole, not cut by
        // the reader.
        ASSERT_GT (stored.length(), 1000000);

        // The last that fits is still shown whole and can be edited.
        auto entries = ProjectFileList::buildProjectEntries ({ file });
        // A second row with the longest description the field still edits, to check the boundary
        // from the other side.
        const auto fits = juce::String::repeatedString (accented, ProjectLibraryOverlay::maxEditableDescriptionLength);
        entries.push_back ({ fileNamed ("Small"), "Small", fits });
        panel.setProjects (entries, {});
        panel.show();

        // A message posted before the click is answered, and the window painted. What keeps this within the message
        // thread's bound of a second is the field's length, checked below (its layout takes about 30 ms); the clock
        // catches a field that lays out the whole text, which takes hours.
        const auto start = Clock::now();
        bool answered = false;
        // The posted message can only run once the click's handling has returned to the message
        // loop, so seeing it run shows the click was fully handled.
        juce::MessageManager::callAsync ([&answered] { answered = true; });
        user.clickCentre (*panel.rowButtons[0]);
        ASSERT_TRUE (GuiTestBench::pumpMessagesUntil ([&answered] { return answered; }));
        // A snapshot forces a full paint of the window, laying out the description field.
        window.createComponentSnapshot (window.getLocalBounds());
        const auto elapsed = Clock::now() - start;
        EXPECT_LT (elapsed, std::chrono::seconds (60))
            << std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count() << " ms";

        ASSERT_EQ (panel.getSelectedIndex(), 0);
        EXPECT_TRUE (panel.isShowingDescriptionPreview());
        EXPECT_TRUE (panel.descriptionEditor.isReadOnly());
        // The preview is the first maxEditableDescriptionLength characters followed by the
        // ellipsis.
        EXPECT_EQ (panel.descriptionEditor.getText(),
                   stored.substring (0, ProjectLibraryOverlay::maxEditableDescriptionLength) + ellipsis);
        EXPECT_EQ (panel.descriptionLabel.getText(), "Description (shown cut: too long to edit here; saved whole)");

        // Typing into the preview changes nothing; Save hands on the whole description, under any name.
        user.type (panel.descriptionEditor, "xyz");
        // With the row's name unchanged, the first save goes under the row name; the second uses
        // the typed name and still carries the full stored description.
        user.clickCentre (panel.saveButton);
        panel.nameEditor.setText ("Copy", false);
        user.clickCentre (panel.saveButton);
        ASSERT_EQ (saves.size(), 2u);
        EXPECT_EQ (saves[0], std::make_pair (juce::String ("Big"), stored));
        EXPECT_EQ (saves[1], std::make_pair (juce::String ("Copy"), stored));

        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == before) << "showing the description leaves its file as it was";
        EXPECT_EQ (ProjectFileList::readProjectDescription (file), stored);

        // The row at exactly the limit is shown whole and editable, with the plain label.
        user.clickCentre (*panel.rowButtons[1]);
        EXPECT_FALSE (panel.isShowingDescriptionPreview());
        EXPECT_FALSE (panel.descriptionEditor.isReadOnly());
        EXPECT_EQ (panel.descriptionEditor.getText(), fits);
        EXPECT_EQ (panel.descriptionLabel.getText(), "Description");

        // Nor can a paste make the field's text longer than it lays out in time.
        panel.descriptionEditor.setText ({}, false);
        // The paste is cut at the editable length, so the field never holds the multi-megabyte
        // text.
        panel.descriptionEditor.insertTextAtCaret (stored);
        EXPECT_EQ (panel.descriptionEditor.getText(),
                   stored.substring (0, ProjectLibraryOverlay::maxEditableDescriptionLength));
    }
}
