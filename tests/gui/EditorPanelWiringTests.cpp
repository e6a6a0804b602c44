/*
 * Tests of the editor window shown on the desktop and driven through simulated mouse and keyboard
 * input: the top bar, the JSON panel's import and its refusal of oversized projects, the help,
 * support, welcome and profile overlays, their stacking, the update notice, the support snapshot
 * and unloading while a service hangs. The fixture's constructor empties the stored settings
 * sections and the profile folder, `openWindow` builds the editor, shows it and waits for keyboard
 * focus, and `TearDown` releases the input helper, the desktop wrapper and the editor in that
 * order. Tests that need a second window call `TearDown` themselves and then `openWindow` again,
 * so the next editor reads whatever the first one stored.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/SupportSnapshot.h"
#include "gui/support/GuiTestBench.h"
#include "kit/services/ServiceEndpoints.h"
#include "kit/services/SettingsStore.h"
#include "model/DeviceProfileStore.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/ProjectFile.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/HeldSettingsLock.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironmentVariable.h"

#include <chrono>

namespace
{
// Each call builds a new store on the same named settings, so a test always reads through a fresh
// object rather than one the window may share.
ambrel::SettingsStore settings() { return ambrel::SettingsStore ("AMBREL/Pimbra"); }

/** A processor and its window on the desktop, with the panels and dialogs the window owns. */
class EditorPanelWiringTest : public ::testing::Test
{
protected:
    // The body runs after the `processor` member is constructed, so the clearing happens before
    // any window opens and each test starts from empty sections and no saved device profiles.
    EditorPanelWiringTest()
    {
        // Replacing a section with an empty object drops every key in it, so no stored scale,
        // consent or update result from an earlier test leaks into this one.
        settings().replaceSection ("ui", juce::var (new juce::DynamicObject()));
        settings().replaceSection ("telemetry", juce::var (new juce::DynamicObject()));
        settings().replaceSection ("updates", juce::var (new juce::DynamicObject()));
        // Without this, a custom profile saved by an earlier test, such as the one the profile
        // test creates, would still be listed in the window's combo.
        DeviceProfileStore::getProfilesFolder().deleteRecursively();
    }

    // With `firstRun` false the welcome is marked seen before the editor exists, so the welcome
    // dialog stays hidden and cannot become the front overlay that `expectInFront` would find; the
    // first-run tests pass true.
    void openWindow (bool firstRun = false)
    {
        if (! firstRun)
            processor.telemetryClient.markWelcomeSeen();

        // The cast yields null if `createEditor` returns some other editor type; an ASSERT inside
        // this helper only leaves the helper, not the calling test.
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // Both helpers wrap the editor, so they are kept in pointers that `TearDown` can drop
        // before the editor itself.
        shown = std::make_unique<GuiTestBench::ShownOnDesktop> (*editor);
        user = std::make_unique<GuiTestBench::UserInput> (*editor);

        // The display activates the window asynchronously and then hands the focus to the component that last
        // asked for it; once the window is active, focus changes are immediate, as for a user's window.
        editor->grabKeyboardFocus();
        // At most 100 rounds; if focus never arrives the loop simply ends, and the tests that need
        // focus fail at their own checks.
        for (int attempt = 0; attempt < 100 && ! editor->hasKeyboardFocus (true); ++attempt)
        {
            GuiTestBench::pumpMessages (20);
            juce::Thread::sleep (5);
        }
        // A last pump lets the messages queued by the focus change run before the test starts
        // clicking.
        GuiTestBench::pumpMessages (50);
    }

    // The input helper and the desktop wrapper both refer to the editor, so they go first; calling
    // this a second time is harmless because resetting an empty pointer does nothing.
    void TearDown() override
    {
        user.reset();
        shown.reset();
        editor.reset();
    }

    /** The overlay covers the design area and is the front-most child of the wrapper but the drag ghost. */
    void expectInFront (juce::Component& overlay)
    {
        // Bounds are in the wrapper's own coordinates, so the check holds independently of where
        // the window sits on screen.
        EXPECT_TRUE (overlay.isVisible());
        EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 960, 512));
        auto& wrapper = editor->contentWrapper;
        // JUCE paints later children on top, so the last visible index found is the front-most; if
        // nothing is visible it stays -1, `getChildComponent` returns null and the comparison
        // fails.
        int frontMost = -1;
        for (int index = 0; index < wrapper.getNumChildComponents(); ++index)
            if (wrapper.getChildComponent (index)->isVisible()
                && wrapper.getChildComponent (index) != editor->dragGhost.get())
                frontMost = index;
        EXPECT_EQ (wrapper.getChildComponent (frontMost), &overlay);
    }

    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> shown;
    std::unique_ptr<GuiTestBench::UserInput> user;
};
} // namespace

TEST_F (EditorPanelWiringTest, TopBarButtonsAndHiddenPanels)
{
    openWindow();
    auto& e = *editor;
    ASSERT_NE (e.helpButton, nullptr);
    ASSERT_NE (e.jsonButton, nullptr);
    // The two buttons sit side by side with a gap: the JSON button ends at 888 + 30 = 918 and the
    // help button starts at 922.
    EXPECT_EQ (e.helpButton->getBounds(), juce::Rectangle<int> (922, 12, 28, 26));
    EXPECT_EQ (e.jsonButton->getBounds(), juce::Rectangle<int> (888, 12, 30, 26));
    EXPECT_EQ (e.helpButton->getButtonText(), "?") << "no update known";
    EXPECT_EQ (e.helpButton->getTooltip(), "Open Help & Privacy dialog");

    // Every overlay starts hidden; the loop reports the name of any one that is not.
    for (juce::Component* overlay : e.getOverlaysInStackingOrder())
    {
        ASSERT_NE (overlay, nullptr);
        EXPECT_FALSE (overlay->isVisible()) << overlay->getName();
    }

    // Hovering elsewhere first makes each move onto a button a fresh mouse-enter, which is what
    // updates the status line.
    user->moveTo (e.productLabel, { 5, 5 });
    user->moveTo (*e.jsonButton, { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Import or export pattern and chain JSON");
    user->moveTo (*e.helpButton, { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Open Help & Privacy dialog");
}

TEST_F (EditorPanelWiringTest, JsonButtonOpensTheCurrentProjectAndApplyReachesTheLiveModel)
{
    openWindow();
    auto& e = *editor;
    auto& panel = *e.jsonPanel;

    // Earlier text and an error are replaced by the current project.
    panel.jsonEditor.setText ("{ stale", false);
    panel.showError ("Invalid JSON syntax.");
    user->clickCentre (*e.jsonButton);
    expectInFront (panel);

    // The window's own grab on the click moves the display's focus, which the display reports late; the
    // panel's grab is checked once that has settled.
    GuiTestBench::pumpMessages (100);
    // Filling the panel again here repeats its focus grab after the display's late focus report
    // has arrived, and rewrites the same project text checked below.
    e.exportSongJson();
    EXPECT_TRUE (panel.jsonEditor.hasKeyboardFocus (false));
    EXPECT_TRUE (panel.statusLabel.getText().isEmpty());
    EXPECT_EQ (panel.jsonEditor.findColour (juce::TextEditor::outlineColourId), juce::Colour (0xff5b6078));

    // The panel shows the normalised project, and carriage returns are stripped on both sides so
    // line endings cannot decide the comparison.
    auto expected = processor.liveEngine.getSectionedProject();
    expected.normalise();
    EXPECT_EQ (panel.jsonEditor.getText().removeCharacters ("\r"), expected.toJson (false).removeCharacters ("\r"));

    const auto snapshot = GuiTestBench::saveSnapshot (e, "EditorWithJsonPanel");
    EXPECT_PIXEL_NEAR (snapshot, 50, 300, 0xff11111b) << "the panel's card covers the window";

    // A chain typed in goes to the active section through the window's apply hook.
    SongMode::SongChain chain;
    for (const auto* name : { "Verse A", "Verse B" })
    {
        Pimbra::PatternData pattern;
        pattern.name = name;
        pattern.section = "Tests";
        pattern.instruments[0] = "x...x...x...x...";
        chain.sequence.push_back (pattern);
    }
    auto chainJson = juce::JSON::parse (chain.toJson());
    // The extra `section` property names the section the chain lands in, which is why the active
    // section is called "Verse" afterwards.
    chainJson.getDynamicObject()->setProperty ("section", "Verse");
    panel.jsonEditor.setText (juce::JSON::toString (chainJson), false);
    user->clickCentre (panel.applyButton);

    EXPECT_FALSE (panel.isVisible());
    const auto active = processor.liveEngine.getActiveSection();
    EXPECT_EQ (active.name, "Verse");
    ASSERT_EQ (active.sequence.size(), 2u);
    EXPECT_EQ (active.sequence[1].name, "Verse B");
    EXPECT_TRUE (e.statusHoldActive) << "the window holds its \"Status: JSON applied\" message";

    // Escape in the field closes without applying.
    user->clickCentre (*e.jsonButton);
    panel.jsonEditor.setText ("{}", false);
    // The key goes to the text field itself, so Escape has to reach the panel while the editor
    // holds focus; the sequence still has the two patterns applied above.
    user->pressKey (panel.jsonEditor, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (processor.liveEngine.getActiveSection().sequence.size(), 2u);
}

namespace
{
/** A project of patterns with 128 note layers on every row, about 800 JSON values each: five sections of sixteen
    hold nearly all the JSON values a saved song may hold. The values are spaced as a person would type them: the
    text field lays out one unbroken word of that size very slowly. */
juce::String projectWithHeavyPatterns (int sections, int slots)
{
    // Six rows of 128 numbers give 768 note values per pattern; the ", " separator keeps the text
    // in many short words.
    juce::StringArray layers;

    for (const auto* row : { "BD", "SN", "D1", "D2", "CH", "OH" })
    {
        juce::StringArray notes;
        for (int note = 0; note < 128; ++note)
            notes.add (juce::String (note));
        layers.add ("\"" + juce::String (row) + "\":[" + notes.joinIntoString (", ") + "]");
    }

    juce::StringArray sequence, parts;

    // Every slot gets the same layers and a name from P0 up to P(slots - 1).
    for (int slot = 0; slot < slots; ++slot)
        sequence.add ("{\"name\":\"P" + juce::String (slot) + "\",\"instruments\":{\"BD\":\"x...\"},\"note_layers\":{"
                      + layers.joinIntoString (",") + "}}");

    // With 5 sections of 16 slots this is 80 patterns, about 61,440 note values in all.
    for (int section = 0; section < sections; ++section)
        parts.add ("{\"name\":\"S" + juce::String (section) + "\",\"sequence\":[" + sequence.joinIntoString (",")
                   + "]}");

    return "{\"activeSectionIndex\":0,\"sections\":[" + parts.joinIntoString (",") + "]}";
}
} // namespace

TEST_F (EditorPanelWiringTest, JsonPanelRefusesAProjectTheSongCouldNotSave)
{
    // With the active chain and the pattern on screen beside them, the song would not save whole.
    openWindow();
    auto& e = *editor;
    auto& panel = *e.jsonPanel;
    const auto before = processor.liveEngine.getSectionedProject();

    user->clickCentre (*e.jsonButton);
    panel.jsonEditor.setText (projectWithHeavyPatterns (5, 16), false);
    user->clickCentre (panel.applyButton);

    // A refusal keeps the panel open with the error and the error outline colour, leaves the live
    // project as it was and leaves nothing staged in the session.
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.statusLabel.getText(),
               "Project Error: " + juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));
    EXPECT_EQ (panel.jsonEditor.findColour (juce::TextEditor::outlineColourId), juce::Colour (0xffed8796));
    EXPECT_EQ (processor.liveEngine.getSectionedProject(), before);
    EXPECT_FALSE (processor.session.isStaged());

    // A project without note layers fits, and is applied.
    panel.jsonEditor.setText ("{\"activeSectionIndex\":0,\"sections\":[{\"name\":\"Small\",\"sequence\":"
                              "[{\"name\":\"P\",\"instruments\":{\"BD\":\"x...\"}}]}]}",
                              false);
    user->clickCentre (panel.applyButton);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (processor.liveEngine.getSectionName (0), "Small");
}

TEST_F (EditorPanelWiringTest, AProjectRefusedAsTooLargeKeepsUndoAndRedo)
{
    openWindow();
    auto& e = *editor;
    auto& panel = *e.jsonPanel;

    // Two steps edited, the second undone: one step to undo and one to redo.
    for (const auto step : { 2, 6 })
    {
        ASSERT_TRUE (processor.session.setStep (0, step, 110));
        processor.session.finishPatternEdit();
    }

    ASSERT_TRUE (processor.session.undo());
    // The pump lets the window handle the change notice from the undo before the history is read.
    GuiTestBench::pumpMessages();
    const auto history = processor.session.getUndoHistory();
    ASSERT_EQ (history.undoStack.size(), 1u);
    ASSERT_EQ (history.redoStack.size(), 1u);

    user->clickCentre (*e.jsonButton);
    panel.jsonEditor.setText (projectWithHeavyPatterns (5, 16), false);
    user->clickCentre (panel.applyButton);
    ASSERT_EQ (panel.statusLabel.getText(),
               "Project Error: " + juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));

    // The window hears of the rollback as of any change it did not make, and only reads.
    GuiTestBench::pumpMessages();
    const auto after = processor.session.getUndoHistory();
    EXPECT_EQ (after.undoStack.size(), 1u);
    EXPECT_EQ (after.redoStack.size(), 1u);

    // Redo brings step 6 back and two undos then clear steps 6 and 2, which shows both original
    // entries survived the refused apply.
    EXPECT_TRUE (processor.session.redo());
    EXPECT_GT (processor.liveEngine.getStepRow (0).velocities[6], 0);
    EXPECT_TRUE (processor.session.undo());
    EXPECT_TRUE (processor.session.undo());
    EXPECT_EQ (processor.liveEngine.getStepRow (0).velocities[2], 0);
}

TEST_F (EditorPanelWiringTest, HelpSupportRoundTripAndConsent)
{
    openWindow();
    auto& e = *editor;
    ASSERT_NE (e.helpPanel, nullptr);
    ASSERT_NE (e.supportDialog, nullptr);
    EXPECT_FALSE (e.helpPanel->consentToggle.getToggleState());

    user->clickCentre (*e.helpButton);
    expectInFront (*e.helpPanel);
    GuiTestBench::pumpMessages();
    const auto helpShot = GuiTestBench::saveSnapshot (e, "EditorWithHelpPanel");
    EXPECT_PIXEL_NEAR (helpShot, 45, 300, 0xff11111b);

    // Consent: stored, and the toggle shows what was stored. The text takes its full height once painted.
    GuiTestBench::pumpMessages();
    // Until the content has its full height the toggle's Y position is not final, and the scroll
    // below would miss it.
    ASSERT_EQ (e.helpPanel->content.getHeight(), e.helpPanel->content.neededHeight);
    // Scrolling so the toggle sits 40 pixels below the top of the view lets the centre click land
    // on it.
    e.helpPanel->viewport.setViewPosition (0, e.helpPanel->consentToggle.getY() - 40);
    GuiTestBench::pumpMessages();
    user->clickCentre (e.helpPanel->consentToggle);
    EXPECT_TRUE (processor.telemetryClient.isTelemetryEnabled());
    EXPECT_TRUE (e.helpPanel->consentToggle.getToggleState());
    user->clickCentre (e.helpPanel->consentToggle);
    EXPECT_FALSE (processor.telemetryClient.isTelemetryEnabled());
    EXPECT_FALSE (e.helpPanel->consentToggle.getToggleState());

    // The support link swaps the help panel for the support form; closing the form brings help back.
    user->clickCentre (e.helpPanel->emailButton);
    EXPECT_FALSE (e.helpPanel->isVisible());
    expectInFront (*e.supportDialog);
    const auto supportShot = GuiTestBench::saveSnapshot (e, "EditorWithSupportDialog");
    // The expected corner pixel is the window background with the dialog's partly transparent
    // backdrop colour laid over it.
    EXPECT_PIXEL_NEAR (supportShot, 5, 5, juce::Colour (0xff181926).overlaidWith (juce::Colour (0xd8070911)).getARGB());

    user->clickCentre (e.supportDialog->cancelButton);
    EXPECT_FALSE (e.supportDialog->isVisible());
    expectInFront (*e.helpPanel);

    user->clickCentre (e.helpPanel->closeButton);
    EXPECT_FALSE (e.helpPanel->isVisible());
}

TEST_F (EditorPanelWiringTest, EscapeClosesTheSupportFormWhileATextFieldHasTheFocus)
{
    openWindow();
    auto& e = *editor;
    ASSERT_NE (e.supportDialog, nullptr);

    // Escape closes the form each round, so help and the support link are opened again for every
    // field.
    for (auto* field : { &e.supportDialog->emailField, &e.supportDialog->descriptionField })
    {
        user->clickCentre (*e.helpButton);
        user->clickCentre (e.helpPanel->emailButton);
        expectInFront (*e.supportDialog);

        user->clickCentre (*field);
        user->type (*field, "abc");
        ASSERT_TRUE (field->hasKeyboardFocus (false)) << field->getName();
        ASSERT_EQ (field->getText(), "abc");

        // `pressKey` returns true only when some component consumed the key.
        EXPECT_TRUE (user->pressKey (*field, juce::KeyPress (juce::KeyPress::escapeKey))) << field->getName();
        EXPECT_FALSE (e.supportDialog->isVisible()) << field->getName();
        expectInFront (*e.helpPanel);
        user->clickCentre (e.helpPanel->closeButton);
    }
}

TEST_F (EditorPanelWiringTest, SettingsThatCannotBeReadShowNoWelcome)
{
    // A user who declined before this welcome version, while another program holds the settings' lock.
    ASSERT_TRUE (settings().replaceSection (
        "telemetry",
        juce::JSON::parse (R"({"telemetry_enabled": false, "consent_version": "2026-07-10"})")));

    {
        // The lock is held only while the window opens; leaving this scope releases it before the
        // help panel reads again.
        const HeldSettingsLock otherInstance (settings());
        ASSERT_TRUE (otherInstance.isHeld());
        openWindow (true);
        EXPECT_FALSE (editor->welcomeDialog->isVisible());
        EXPECT_FALSE (editor->helpPanel->consentToggle.isEnabled()) << "no choice can be made from a guess";
    }

    // Opening the help panel reads again.
    editor->openHelpPanel();
    EXPECT_TRUE (editor->helpPanel->consentToggle.isEnabled());
    EXPECT_FALSE (editor->helpPanel->consentToggle.getToggleState());

    // The next window asks again, and starts from the stored choice.
    TearDown();
    openWindow (true);
    EXPECT_TRUE (editor->welcomeDialog->isVisible());
    EXPECT_FALSE (editor->welcomeDialog->consentToggle.getToggleState());
}

TEST (EditorHeartbeat, OpeningTheWindowAsksForAHeartbeatAndUnloadingNeverWaitsForAnUnreachableService)
{
    // Connections to this server hang instead of failing fast, and the environment variable points
    // the service endpoints at it for this test only.
    const LocalHttpServer::HandshakeNeverCompletes unreachable;
    ASSERT_NE (unreachable.getPort(), 0);
    const ScopedEnvironmentVariable service (ambrel::ServiceEndpoints::environmentVariable,
                                             unreachable.getBaseUrl().toStdString());

    auto processor = std::make_unique<PimbraAudioProcessor>();
    // Consent on and the welcome marked seen, so opening the window asks for a heartbeat with no
    // welcome in the way.
    processor->telemetryClient.setTelemetryEnabled (true);
    processor->telemetryClient.markWelcomeSeen();
    ASSERT_FALSE (processor->telemetryClient.isSendRunning());

    {
        // The editor and its desktop wrapper are destroyed at the end of this block, before the
        // processor is released.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        const GuiTestBench::ShownOnDesktop shown (*editor);
        EXPECT_TRUE (
            GuiTestBench::pumpMessagesUntil ([&] { return processor->telemetryClient.isSendRunning(); }, 5000));
    }

    // The window closed, the update check is still connecting and the heartbeat waits to be sent.
    const auto start = std::chrono::steady_clock::now();
    // Releasing the processor while the connection still hangs must return within one second.
    processor.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1000));
}

TEST_F (EditorPanelWiringTest, TheSupportSnapshotIsAValidEnvelopeOfTheCurrentProject)
{
    openWindow();
    const auto text = editor->buildSupportSnapshot();
    ASSERT_TRUE (text.isNotEmpty());
    EXPECT_FALSE (text.containsChar ('\n')) << "one line";

    // The snapshot is read back through the same guarded parser and envelope checks a saved
    // project file goes through.
    const auto envelope = Pimbra::parseGuardedJson (text);
    EXPECT_TRUE (ProjectFile::validateEnvelope (envelope).wasOk());
    EXPECT_EQ (envelope["name"].toString(), "Pimbra Support Snapshot");
    EXPECT_EQ (envelope["plugin"].toString(), "Pimbra");
    const auto id = envelope["projectId"].toString();
    EXPECT_TRUE (ProjectFile::isValidUuid (id));
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_TRUE (PimbraAudioProcessor::validatePortableProject (envelope["project"]).wasOk());
    // A second call gives a different text because each snapshot draws a new project id.
    EXPECT_NE (editor->buildSupportSnapshot(), text) << "a fresh project id each time";

    // A project that the portable form refuses gives no snapshot.
    auto project = processor.liveEngine.getSectionedProject();
    // Copies of the first section are added until there are 33, a project the portable form
    // refuses, so no snapshot is built.
    while (project.sections.size() < 33)
        project.sections.push_back (project.sections.front());
    processor.session.openProject (project);
    EXPECT_TRUE (editor->buildSupportSnapshot().isEmpty());
}

TEST (SupportSnapshotName, ComesFromTheRecordThenTheFileThenTheDefault)
{
    // An existing file named "Night Drive.json"; its sibling "Gone.json" is never created.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Night Drive.json");
    ASSERT_TRUE (file.replaceWithText ("{}"));
    const auto missing = file.getSiblingFile ("Gone.json");

    struct Case
    {
        SupportSnapshot::ProjectRecord record;
        juce::String name;
    };

    // A trimmed record name wins; a blank name falls back to the file's name without extension; a
    // missing file and no name give the default, as does a record with only its third field set.
    const Case cases[] = {
        { { "  Live Set ", file, {} }, "Live Set" },
        { { "   ", file, {} }, "Night Drive" },
        { { {}, missing, {} }, "Pimbra Support Snapshot" },
        { { {}, {}, "desc" }, "Pimbra Support Snapshot" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SupportSnapshot::chooseName (c.record), c.name);
}

TEST_F (EditorPanelWiringTest, WelcomeShowsOnFirstRunAndItsChoiceReachesHelp)
{
    openWindow (true);
    auto& e = *editor;
    ASSERT_NE (e.welcomeDialog, nullptr);
    expectInFront (*e.welcomeDialog);
    const auto shot = GuiTestBench::saveSnapshot (e, "EditorWithWelcomeDialog");
    EXPECT_PIXEL_NEAR (shot, 5, 5, juce::Colour (0xff181926).overlaidWith (juce::Colour (0xd8070911)).getARGB());

    ASSERT_TRUE (e.welcomeDialog->consentToggle.getToggleState()) << "on at the first start";
    user->clickCentre (e.welcomeDialog->continueButton);
    EXPECT_FALSE (e.welcomeDialog->isVisible());
    EXPECT_TRUE (processor.telemetryClient.isTelemetryEnabled());
    EXPECT_TRUE (e.helpPanel->consentToggle.getToggleState()) << "the help panel shows the stored consent";
    EXPECT_FALSE (processor.telemetryClient.isWelcomeNeeded());

    // The next window does not show it again.
    TearDown();
    openWindow (true);
    EXPECT_FALSE (editor->welcomeDialog->isVisible());
}

TEST_F (EditorPanelWiringTest, EditCustomProfilesOpensTheEditorOnTheActiveProfile)
{
    openWindow();
    auto& e = *editor;
    ASSERT_NE (e.profileEditor, nullptr);

    const auto activeItem = e.profileCombo.getSelectedId();
    // Choosing the edit item opens the profile editor, but the combo goes back to the profile that
    // was active.
    e.profileCombo.setSelectedId (PimbraAudioProcessorEditor::editProfilesItemId, juce::sendNotificationSync);
    expectInFront (*e.profileEditor);
    EXPECT_EQ (e.profileCombo.getSelectedId(), activeItem) << "the combo keeps showing the active profile";
    EXPECT_EQ (e.profileEditor->getSelectedListedId(), processor.liveEngine.getActiveOutputProfileId());
    EXPECT_FALSE (e.profileEditor->saveButton.isEnabled()) << "General MIDI is a factory profile";
    const auto shot = GuiTestBench::saveSnapshot (e, "EditorWithProfileEditor");
    EXPECT_PIXEL_NEAR (shot, 240, 300, 0xff11111b);

    // A new profile appears in the combo; made active and deleted, the combo falls back to General MIDI.
    e.profileEditor->nameEditor.setText ("Stage Kit", false);
    user->clickCentre (e.profileEditor->saveAsNewButton);
    EXPECT_EQ (e.profileEditor->statusLabel.getText(), "Created: Stage Kit");
    bool listed = false;
    for (int index = 0; index < e.profileCombo.getNumItems(); ++index)
        listed = listed || e.profileCombo.getItemText (index) == "Stage Kit";
    EXPECT_TRUE (listed);

    // The test relies on the saved profile having this id.
    ASSERT_TRUE (processor.session.selectOutputProfile ("user_stage_kit"));
    // The profile was selected through the session, not the window, so the combo and the editor's
    // list are refreshed by hand.
    e.refreshProfileCombo();
    e.profileEditor->refreshProfileList();
    ASSERT_TRUE (e.profileEditor->selectProfileById ("user_stage_kit"));
    user->clickCentre (e.profileEditor->deleteButton);
    EXPECT_EQ (e.profileEditor->statusLabel.getText(), "Deleted.");
    // Deleting the active profile leaves `gm_standard` active, and the combo shows that profile's
    // name.
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (e.profileCombo.getText(), processor.liveEngine.findOutputProfile ("gm_standard")->name);

    user->clickCentre (e.profileEditor->closeButton);
    EXPECT_FALSE (e.profileEditor->isVisible());
}

TEST_F (EditorPanelWiringTest, EveryOverlayComesToTheFrontOnLayoutInItsOrder)
{
    openWindow();
    auto& e = *editor;
    // Opening the JSON panel and then help, a layout pass stacks help in front; the profile editor
    // opened afterwards goes in front of both.
    e.exportSongJson();
    e.openHelpPanel();
    e.layoutContent();
    expectInFront (*e.helpPanel); // help comes after the JSON panel

    e.openProfileEditor();
    e.layoutContent();
    expectInFront (*e.profileEditor);
    // Opening another overlay does not close the JSON panel; it stays visible beneath.
    EXPECT_TRUE (e.jsonPanel->isVisible());
}

TEST_F (EditorPanelWiringTest, AnUpdateTurnsTheHelpButtonAndFillsTheHelpPanel)
{
    openWindow();
    auto& e = *editor;

    // A cached result announces itself as a finished check would: a change message on the message thread.
    ambrel::UpdateChecker::Result result;
    result.latestVersion = "9.9.9";
    result.downloadUrl = "https://downloads.example.com/pimbra-9.9.9.zip";
    // Saving alone is not enough: loading the cached result is what announces it, and the pump
    // delivers that change message to the window.
    processor.updateChecker.saveCachedResult (result);
    processor.updateChecker.loadCachedResult();
    GuiTestBench::pumpMessages();
    ASSERT_TRUE (processor.updateChecker.isUpdateAvailable());

    EXPECT_EQ (e.helpButton->getButtonText(), "!");
    EXPECT_EQ (e.helpButton->findColour (juce::TextButton::buttonColourId), juce::Colour (0xfff5bde6));
    EXPECT_EQ (e.helpButton->findColour (juce::TextButton::textColourOffId), juce::Colour (0xff181926));
    EXPECT_EQ (e.helpButton->getTooltip(), "Update available - open Help & Privacy");
    EXPECT_EQ (e.helpPanel->content.latestVersion, "9.9.9");
    EXPECT_TRUE (e.helpPanel->content.downloadLink.isVisible());

    user->moveTo (e.productLabel, { 5, 5 });
    user->moveTo (*e.helpButton, { 5, 5 });
    EXPECT_EQ (e.statusLabel.getText(), "Update available - open Help & Privacy");

    user->clickCentre (*e.helpButton);
    expectInFront (*e.helpPanel);
    GuiTestBench::pumpMessages();
    const auto shot = GuiTestBench::saveSnapshot (e, "EditorWithHelpPanelAndUpdate");
    EXPECT_PIXEL_NEAR (shot, 50 + 24, 105 + 60, 0xff24273a) << "the update notice's box";
}
