#include "ScreenInput.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "gui/support/GuiTestBench.h"
#include "integration/HostedBridge.h"
#include "integration/HostedPimbra.h"
#include "kit/services/TelemetryClient.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TestPatterns.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <tuple>

namespace
{
/** A user's whole session with the hosted plug-in's window.

    The window's components live in the plug-in module, behind its own copy of the framework, so the host
    process cannot call them: the test clicks and types at the display (XTest), as a user's mouse and keyboard
    do, and reads what the window shows back from the display. Where each control sits comes from a twin of
    the same editor built in this process from the same code at the same size; the twin is only measured
    and painted, never shown. */
class HostedEditorFlowTest : public HostedPimbraTest
{
protected:
    static constexpr int deadlineMs = 60000; // a loaded machine is no failure

    void SetUp() override
    {
        HostedPimbraTest::SetUp();
        ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";

        // The first-run welcome would cover the window; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();
    }

    void TearDown() override
    {
        twinShown.reset();
        twinEditor.reset();
        twin.reset();
        hostedWindow.reset();
        GuiTestBench::pumpMessages (20);
        HostedPimbraTest::TearDown();
    }

    /** Waits for the condition while the host's messages (and so the plug-in's window events) run. */
    template <typename Condition>
    static bool waitFor (Condition&& condition, int timeoutMs = deadlineMs)
    {
        return HostedBridge::waitUntil (std::forward<Condition> (condition), timeoutMs);
    }

    /** Gives the host's keyboard focus to the component that embeds the plug-in's own window. */
    void focusEmbeddedWindow()
    {
        std::function<juce::Component*(juce::Component&)> findEmbedder =
            [&] (juce::Component& parent) -> juce::Component*
        {
            for (auto* child : parent.getChildren())
            {
                if (dynamic_cast<juce::XEmbedComponent*> (child) != nullptr)
                    return child;

                if (auto* found = findEmbedder (*child))
                    return found;
            }

            return nullptr;
        };

        if (auto* embedder = findEmbedder (*hostedWindow))
            embedder->grabKeyboardFocus();

        waitFor ([] { return false; }, 200);
    }

    /** Clicks the middle of the twin's component at the same place in the hosted window. */
    void clickOn (juce::Component& twinComponent, juce::Point<int> offset = { -1, -1 })
    {
        const auto area = twinEditor->getLocalArea (&twinComponent, twinComponent.getLocalBounds());
        const auto inside = offset.x < 0 ? area.getCentre() : area.getPosition() + offset;
        ScreenInput::click (hostedWindow->getScreenPosition() + inside);
        HostedBridge::handleHostMessages();
    }

    /** The project the hosted plug-in holds now, read from the state it saves. */
    SongMode::SectionedProject hostedProject()
    {
        const auto state = host->getState();
        twin->setStateInformation (state.getData(), (int) state.getSize());
        return twin->liveEngine.getSectionedProject();
    }

    juce::String hostedProjectJson() { return hostedProject().toJson (true); }

    /** The grid cell's centre in the twin's grid. */
    juce::Point<int> cellCentre (int row, int column) const
    {
        const auto& grid = twinEditor->drumGrid;
        const auto columns = grid.getColumnCount();
        const auto cellWidth = (float) grid.getWidth() / (float) columns;
        const auto cellHeight = (float) grid.getHeight() / (float) DrumGridGeometry::rowCount;
        return { (int) ((float) column * cellWidth + cellWidth / 2),
                 (int) ((float) row * cellHeight + cellHeight / 2) };
    }

    /** How many pixels of the status text differ between the display and the twin's picture of it. */
    int statusPixelsDifferingFrom (const juce::Image& expected, const juce::String& captureName)
    {
        const auto area = twinEditor->statusTextBounds;
        const auto shown = GuiTestBench::saveScreenCapture (area + hostedWindow->getScreenPosition(), captureName);
        int differing = 0;

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                if (! GuiTestBench::colourNear (shown.getPixelAt (x, y),
                                                expected.getPixelAt (area.getX() + x, area.getY() + y),
                                                24))
                    ++differing;

        return differing;
    }

    std::unique_ptr<juce::AudioProcessorEditor> hostedWindow;
    std::unique_ptr<PimbraAudioProcessor> twin;
    std::unique_ptr<PimbraAudioProcessorEditor> twinEditor;
    std::unique_ptr<GuiTestBench::ShownOnDesktop> twinShown;
};
} // namespace

// Held back from the regular runs: the name typed into the hosted window's project panel travels as X key
// events through the host's embedding window, and on a busy machine they sometimes never reach the plug-in's
// text field, so the save step fails for reasons outside the plug-in. Run it with
// --gtest_also_run_disabled_tests; it passes on a quiet machine.
TEST_F (HostedEditorFlowTest, WriteSaveBridgeChangeLoadAndExportThroughTheWindow)
{
    // A kick on every beat; the user adds snares on the backbeat.
    PIMBRA_RESTORE_PROJECT (TestPatterns::project (
        { { TestPatterns::make ("Groove", { { 0, "x...x...x...x..." }, { 1, "................" } }) } }));

    const ScopedOffThreadRestartAllowance restarts;
    HostedBridge bridge;
    ASSERT_TRUE (bridge.attach()) << "the hosted instance never showed up in the bridge folder";

    twin = std::make_unique<PimbraAudioProcessor>();
    hostedWindow.reset (host->getPlugin().createEditorIfNeeded());
    ASSERT_NE (hostedWindow, nullptr);
    hostedWindow->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    hostedWindow->setVisible (true);

    twinEditor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (twin->createEditor()));
    ASSERT_NE (twinEditor, nullptr);
    ASSERT_EQ (hostedWindow->getBounds().getWidth(), twinEditor->getWidth());
    ASSERT_EQ (hostedWindow->getBounds().getHeight(), twinEditor->getHeight());

    // Off the screen, where no click of the test lands, but showing, so that its panels lay out and take the
    // focus as the hosted window's do.
    twinShown = std::make_unique<GuiTestBench::ShownOnDesktop> (*twinEditor, juce::Point<int> { 4000, 0 });

    // The window is up once the display shows its background.
    ASSERT_TRUE (waitFor (
        [this]
        {
            const auto image = GuiTestBench::saveScreenCapture (hostedWindow->getScreenBounds(), "HostedFlowOpening");
            return GuiTestBench::colourNear (image.getPixelAt (5, 300), juce::Colour (0xff181926));
        }))
        << "the hosted window never painted";

    // 1. Snares on beats two and four through the grid, then Write.
    twin->setStateInformation (host->getState().getData(), (int) host->getState().getSize());
    twinEditor->refreshAll();
    clickOn (twinEditor->drumGrid, cellCentre (1, 4));
    clickOn (twinEditor->drumGrid, cellCentre (1, 12));
    clickOn (*twinEditor->writeButton);

    const auto snaresWritten = [this]
    {
        const auto project = hostedProject();
        const auto& rows = project.sections[0].sequence[0].instruments;
        const auto snare = rows.find (1);
        return snare != rows.end() && snare->second.size() > 12 && snare->second[4] != '.' && snare->second[12] != '.'
               && snare->second[0] == '.' && snare->second[8] == '.';
    };
    ASSERT_TRUE (waitFor (snaresWritten)) << "the grid clicks and Write never reached the project:\n"
                                          << hostedProjectJson();

    // 2. Save it as a named project through the Projects panel.
    const auto writtenProject = hostedProject();
    const auto written = writtenProject.toJson (true);
    twinEditor->openProjectLibrary();
    auto& twinLibrary = *twinEditor->projectLibrary;
    const auto savedFile = ProjectFileList::getProjectsFolder().getChildFile ("Backbeat.json");

    // Keys reach an embedded plug-in window through its host's embedding component, which must hold the host's
    // keyboard focus, as it does in a DAW once the user has clicked into the plug-in. A user whose typing still
    // went astray tries again, and so does this.
    for (int attempt = 0; attempt < 4 && ! savedFile.existsAsFile(); ++attempt)
    {
        if (attempt > 0)
        {
            clickOn (twinLibrary.closeButton);
            waitFor ([] { return false; }, 500);
        }

        clickOn (*twinEditor->projectsButton);
        clickOn (twinLibrary.nameEditor);
        focusEmbeddedWindow();
        ScreenInput::pressCtrl ('a');
        ScreenInput::type ("Backbeat");
        HostedBridge::handleHostMessages();
        clickOn (twinLibrary.saveButton);
        waitFor ([&savedFile] { return savedFile.existsAsFile(); }, 15000);
    }

    ASSERT_TRUE (savedFile.existsAsFile())
        << "no project file; the folder holds: "
        << ProjectFileList::getProjectsFolder().findChildFiles (juce::File::findFiles, false).size() << " files";
    EXPECT_TRUE (savedFile.loadFileAsString().contains ("Backbeat"));
    EXPECT_EQ (hostedProjectJson(), written) << "saving changes nothing in the project";

    // The panel closes after a save as the user would: Close.
    clickOn (twinLibrary.closeButton);
    twinLibrary.setVisible (false);

    // 3. The assistant replaces the project through the bridge; the status line says so.
    const auto current = bridge.send (bridge.make ("get_json"));
    ASSERT_TRUE ((bool) current["ok"]) << juce::JSON::toString (current);
    auto changed = juce::JSON::parse (juce::JSON::toString (current["project"]));
    auto pattern = changed["sections"][0]["sequence"][0];
    ASSERT_NE (pattern.getDynamicObject(), nullptr);
    pattern.getDynamicObject()->setProperty ("name", "Assistant");
    auto hats = std::make_unique<juce::DynamicObject>();
    hats->setProperty ("CH", "x.x.x.x.x.x.x.x.");
    pattern.getDynamicObject()->setProperty ("instruments", juce::var (hats.release()));

    auto set = bridge.make ("set_json");
    set->setProperty ("project", changed);
    set->setProperty ("changeId", "assistant");

    // The tool asks again with the revision a conflict names (the window's edits may land in between).
    auto revision = current["revision"];
    juce::var answer;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        set->setProperty ("requestId", "assistant-" + juce::String (attempt));
        set->setProperty ("expectedRevision", revision);
        answer = bridge.send (set);
        if (answer["errorCode"].toString() != "REVISION_CONFLICT")
            break;
        revision = answer["revision"];
    }
    ASSERT_TRUE ((bool) answer["ok"]) << juce::JSON::toString (answer);
    EXPECT_TRUE (hostedProjectJson().contains ("Assistant"));

    twinEditor->showStatusLine ("Status: Updated by Ambrel MCP", EditorPalette::accent);
    const auto expectedStatus = GuiTestBench::saveSnapshot (*twinEditor, "HostedFlowExpectedStatus");
    const auto statusArea = twinEditor->statusTextBounds.getWidth() * twinEditor->statusTextBounds.getHeight();
    ASSERT_GT (statusArea, 0);
    EXPECT_TRUE (
        waitFor ([&] { return statusPixelsDifferingFrom (expectedStatus, "HostedFlowStatus") < statusArea / 50; }))
        << "the status line never showed the assistant's update (see HostedFlowStatus.png)";
    GuiTestBench::saveScreenCapture (hostedWindow->getScreenBounds(), "HostedFlowAfterAssistant");

    // 4. Load the saved project back: the list holds it alone; the changed project asks first.
    twinEditor->openProjectLibrary();
    ASSERT_EQ (twinLibrary.rowButtons.size(), 1);
    clickOn (*twinEditor->projectsButton);
    clickOn (*twinLibrary.rowButtons[0]);
    clickOn (twinLibrary.loadButton);

    auto& twinDialog = *twinEditor->unsavedProjectDialog;
    twinDialog.show (
        "Backbeat",
        true,
        "Backbeat Copy",
        {},
        [] { return juce::String(); },
        nullptr,
        [] {});
    twinEditor->resized();
    clickOn (twinDialog.discardAndLoadButton);
    twinDialog.dismiss();

    SongMode::SectionedProject saved;
    juce::String error;
    ASSERT_TRUE (
        saved.parseJson (juce::JSON::toString (juce::JSON::parse (savedFile.loadFileAsString())["project"]), error))
        << error;
    ASSERT_TRUE (waitFor ([&] { return hostedProjectJson() == saved.toJson (true); }))
        << "the saved project never came back:\n"
        << hostedProjectJson() << "\nfile:\n"
        << savedFile.loadFileAsString();

    // The file keeps what plays: the chain of the written project, its rows and groove.
    const auto loaded = hostedProject();
    ASSERT_EQ (loaded.sections.size(), 1u);
    ASSERT_EQ (loaded.sections[0].sequence.size(), 1u);
    EXPECT_EQ (loaded.sections[0].sequence[0].name, writtenProject.sections[0].sequence[0].name);
    EXPECT_EQ (loaded.sections[0].sequence[0].instruments, writtenProject.sections[0].sequence[0].instruments);
    EXPECT_EQ (loaded.sections[0].humanize, writtenProject.sections[0].humanize);

    // 5. The chain's MIDI file, made by the processor's export from the project the plug-in holds, plays what
    //    the plug-in plays in one pass of the chain.
    hostedProject();
    const auto exportFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("chain-export");
    ASSERT_TRUE (exportFolder.createDirectory());
    const auto midiFile = twin->writeMidiFile (exportFolder, -2, false);
    ASSERT_TRUE (midiFile.existsAsFile());

    juce::FileInputStream stream (midiFile);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (stream));
    const auto ticksPerQuarter = file.getTimeFormat();
    ASSERT_GT (ticksPerQuarter, 0);

    std::vector<std::tuple<int, int, int>> exported; // tick, note, velocity
    for (int track = 0; track < file.getNumTracks(); ++track)
        for (const auto* event : *file.getTrack (track))
            if (event->message.isNoteOn())
                exported.emplace_back ((int) event->message.getTimeStamp(),
                                       event->message.getNoteNumber(),
                                       (int) event->message.getVelocity());
    std::sort (exported.begin(), exported.end());

    // One pass of the chain from its start: one bar per pattern, at the host's quarter-note position.
    const auto chainQuarterNotes = 4.0 * (double) loaded.sections[0].sequence.size();
    std::vector<std::tuple<int, int, int>> played;
    transport.positionQuarterNotes = 0.0;
    transport.timeInSamples = 0;
    const auto chainTicks = (int) std::lround (chainQuarterNotes * ticksPerQuarter);
    for (const auto& on : noteOns (playQuarterNotes (chainQuarterNotes)))
    {
        // Rounded to the file's resolution, so that the next pass's first note, at the bar line, stays out.
        const auto tick = (int) std::lround (on.quarterNotes * ticksPerQuarter);
        if (tick < chainTicks)
            played.emplace_back (tick, on.message.getNoteNumber(), (int) on.message.getVelocity());
    }
    std::sort (played.begin(), played.end());

    EXPECT_EQ (exported.size(), 6u) << "four kicks and two snares";
    EXPECT_EQ (exported, played);

    // The window at the end of the flow: the panel and the dialog closed with the load (the display follows
    // once the plug-in has painted).
    ASSERT_TRUE (waitFor (
        [this]
        {
            const auto last = GuiTestBench::saveScreenCapture (hostedWindow->getScreenBounds(), "HostedEditorFlowEnd");
            return GuiTestBench::colourNear (last.getPixelAt (5, 300), juce::Colour (0xff181926));
        }))
        << "a panel or dialog stayed over the window (see HostedEditorFlowEnd.png)";
}
