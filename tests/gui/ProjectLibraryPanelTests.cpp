#include "editor/components/ProjectLibraryOverlay.h"
#include "editor/look/EditorButtonLookAndFeel.h"
#include "gui/support/GuiTestBench.h"
#include "support/TemporaryFolder.h"

namespace
{
const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress enter (juce::KeyPress::returnKey);

struct LibraryWindow : public juce::Component
{
    LibraryWindow()
    {
        setLookAndFeel (&look);
        addChildComponent (panel);
        setSize (960, 512);
    }
    ~LibraryWindow() override { setLookAndFeel (nullptr); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181926)); }

    EditorButtonLookAndFeel look;
    ProjectLibraryOverlay panel;
};

class ProjectLibraryPanelTest : public ::testing::Test
{
protected:
    TemporaryFolder folder { "pimbra-library-panel" };
    LibraryWindow window;
    ProjectLibraryOverlay& panel = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    std::vector<std::pair<juce::String, juce::String>> saves;
    juce::Array<juce::File> loads, deletes;

    void SetUp() override
    {
        panel.onSaveProject = [this] (const juce::String& n, const juce::String& d) { saves.emplace_back (n, d); };
        panel.onLoadProject = [this] (const juce::File& f) { loads.add (f); };
        panel.onDeleteProject = [this] (const juce::File& f) { deletes.add (f); };
    }

    juce::File fileNamed (const juce::String& name) const { return folder.getFile().getChildFile (name + ".json"); }

    void showTwoProjects()
    {
        panel.setProjects ({ { fileNamed ("Alpha"), "Alpha", "First" }, { fileNamed ("Beta"), "Beta", "Second" } }, {});
        panel.show();
    }
};
} // namespace

TEST_F (ProjectLibraryPanelTest, EmptyListShowsItsLabelAndRefusesLoadAndDelete)
{
    panel.setProjects ({}, {});
    panel.show();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 960, 512));
    EXPECT_TRUE (panel.emptyLabel.isVisible());
    EXPECT_FALSE (panel.listViewport.isVisible());
    EXPECT_FALSE (panel.loadButton.isEnabled());
    EXPECT_FALSE (panel.deleteButton.isEnabled());
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (741, 56, 64, 23));
    EXPECT_EQ (panel.saveButton.getBounds(), juce::Rectangle<int> (529, 56, 60, 23));
    EXPECT_EQ (panel.listViewport.getBounds(), juce::Rectangle<int> (152, 137, 220, 317));
    EXPECT_EQ (panel.descriptionEditor.getBounds(), juce::Rectangle<int> (392, 203, 416, 221));

    user.clickCentre (panel.saveButton);
    EXPECT_EQ (panel.statusLabel.getText(), "Name cannot be empty.");
    EXPECT_TRUE (saves.empty());

    const auto image = GuiTestBench::saveSnapshot (window, "ProjectLibraryEmpty");
    EXPECT_PIXEL_NEAR (image, 140, 300, 0xff11111b);
    EXPECT_PIXEL_NEAR (image, 382, 300, juce::Colour (0xff11111b).overlaidWith (juce::Colour (0x475b6078)).getARGB())
        << "column divider";
}

TEST_F (ProjectLibraryPanelTest, ConfirmationStateMachine)
{
    showTwoProjects();
    user.clickCentre (*panel.rowButtons[1]);
    EXPECT_EQ (panel.getSelectedIndex(), 1);
    EXPECT_EQ (panel.nameEditor.getText(), "Beta");
    EXPECT_EQ (panel.descriptionEditor.getText(), "Second");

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
    EXPECT_TRUE (user.pressKey (panel, escape));
    EXPECT_FALSE (panel.isConfirming());
    EXPECT_TRUE (panel.isVisible()) << "the first Escape only cancels the question";
    EXPECT_EQ (panel.getSelectedIndex(), 0);
    EXPECT_TRUE (user.pressKey (panel, escape));
    EXPECT_FALSE (panel.isVisible()) << "the second Escape closes";
    EXPECT_TRUE (deletes.isEmpty());

    panel.show();
    user.clickCentre (panel.deleteButton);
    EXPECT_TRUE (user.pressKey (panel, enter));
    EXPECT_EQ (deletes, juce::Array<juce::File> (fileNamed ("Alpha")));
    EXPECT_FALSE (panel.isConfirming());
    EXPECT_FALSE (user.pressKey (panel, enter)) << "Return outside a question does nothing";
    EXPECT_EQ (deletes.size(), 1);

    // The action runs once, and may hide the panel.
    int runs = 0;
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
    panel.runConfirmedAction();
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (ProjectLibraryPanelTest, ReturnInTheNameFieldSavesAndLoadNeedsASelection)
{
    showTwoProjects();
    panel.loadButton.setEnabled (true);
    user.clickCentre (panel.loadButton);
    EXPECT_EQ (panel.statusLabel.getText(), "Choose a project first.");
    EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), juce::Colour (0xffed8796));

    panel.nameEditor.setText ("  New Song ", false);
    panel.descriptionEditor.setText (" words ", false);
    user.pressKey (panel.nameEditor, enter);
    ASSERT_EQ (saves.size(), 1u);
    EXPECT_EQ (saves[0], std::make_pair (juce::String ("New Song"), juce::String ("words")));

    user.clickCentre (*panel.rowButtons[0]);
    user.clickCentre (panel.loadButton);
    EXPECT_EQ (loads, juce::Array<juce::File> (fileNamed ("Alpha")));

    user.pressKey (panel.descriptionEditor, escape);
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (ProjectLibraryPanelTest, CurrentProjectRowAndUnsavedMarker)
{
    const auto alpha = fileNamed ("Alpha");
    ASSERT_TRUE (alpha.replaceWithText ("{}"));
    panel.setProjects ({ { alpha, "Alpha", "" }, { fileNamed ("Beta"), "Beta", "" } }, alpha);
    panel.show();
    EXPECT_EQ (panel.getSelectedIndex(), 0);

    panel.setCurrentProject (alpha, true);
    EXPECT_TRUE (panel.rowMarkers[0]->isVisible());
    EXPECT_FALSE (panel.rowMarkers[1]->isVisible());
    EXPECT_EQ (panel.rowButtons[0]->findColour (juce::TextButton::buttonColourId), juce::Colour (0x4d8bd5ca));
    GuiTestBench::saveSnapshot (window, "ProjectLibraryUnsavedCurrent");

    panel.setCurrentProject (alpha, false);
    EXPECT_FALSE (panel.rowMarkers[0]->isVisible());

    panel.setCurrentProject (fileNamed ("Beta"), true);
    EXPECT_FALSE (panel.rowMarkers[1]->isVisible()) << "a file that does not exist is never current";
    EXPECT_EQ (panel.rowButtons[0]->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff343a50));
}
