#include "ScreenInput.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "integration/HostedBridge.h"
#include "integration/HostedPimbra.h"
#include "kit/services/TelemetryClient.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/ProfileRequests.h"
#include "support/TestPatterns.h"

#include <atomic>
#include <functional>

namespace
{
/** What the host hears from the hosted instance: JUCE's VST3 hosting turns the plug-in's setDirty into a change
    with nonParameterStateChanged, on whichever thread the plug-in calls it. */
struct SongChangeCounter final : public juce::AudioProcessorListener
{
    std::atomic<int> songChanges { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            songChanges.fetch_add (1);
    }
};

/** The hosted plug-in with its window open on the test's display, driven as a user and an assistant tool drive
    it: clicks at the display (XTest) land in the plug-in's own window; where a control sits comes from a twin of
    the editor built in this process at the same size, only measured. */
class HostedSongChangeTest : public HostedPimbraTest
{
protected:
    static constexpr int deadlineMs = 30000; // a loaded machine is no failure
    static constexpr int settleMs = 800; // time for a second notice of the same action to arrive

    void SetUp() override
    {
        HostedPimbraTest::SetUp();
        ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";

        // The first-run welcome would cover the window; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();

        PIMBRA_RESTORE_PROJECT (
            TestPatterns::project ({ { TestPatterns::make ("Groove", { { 0, "x...x...x...x..." } }) } }));
        ASSERT_TRUE (bridge.attach()) << "the hosted instance never showed up in the bridge folder";

        // The twin comes after the bridge found the hosted instance, so that its own bridge folder is not taken.
        twin = std::make_unique<PimbraAudioProcessor>();
        twinEditor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (twin->createEditor()));
        ASSERT_NE (twinEditor, nullptr);

        hostedWindow.reset (host->getPlugin().createEditorIfNeeded());
        ASSERT_NE (hostedWindow, nullptr);
        hostedWindow->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        hostedWindow->setVisible (true);
        ASSERT_EQ (hostedWindow->getWidth(), twinEditor->getWidth());

        ASSERT_TRUE (HostedBridge::waitUntil (
            [this]
            {
                const auto shown = GuiTestBench::captureScreen (hostedWindow->getScreenBounds());
                return GuiTestBench::colourNear (shown.getPixelAt (5, 300), juce::Colour (0xff181926));
            },
            deadlineMs))
            << "the hosted window never painted";

        host->getPlugin().addListener (&counter);
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->getPlugin().removeListener (&counter);

        hostedWindow.reset();
        twinEditor.reset();
        twin.reset();
        GuiTestBench::pumpMessages (20);
        HostedPimbraTest::TearDown();
    }

    /** The grid cell's centre on the display, from the twin's grid. */
    juce::Point<int> gridCellOnScreen (int row, int column) const
    {
        const auto& grid = twinEditor->drumGrid;
        const auto cellWidth = (float) grid.getWidth() / (float) grid.getColumnCount();
        const auto cellHeight = (float) grid.getHeight() / (float) DrumGridGeometry::rowCount;
        const juce::Point<int> inGrid ((int) (((float) column + 0.5f) * cellWidth),
                                       (int) (((float) row + 0.5f) * cellHeight));
        return hostedWindow->getScreenPosition() + twinEditor->getLocalPoint (&grid, inGrid);
    }

    /** The chain slot's centre on the display, from the twin's chain strip. */
    juce::Point<int> chainSlotOnScreen (int slot) const
    {
        const auto& strip = *twinEditor->chainStrip;
        return hostedWindow->getScreenPosition()
               + twinEditor->getLocalPoint (&strip, strip.getSlotBounds (slot).getCentre().roundToInt());
    }

    /** The row's step text in the state the hosted plug-in saves. */
    juce::String savedLivePatternText()
    {
        const auto state = host->getState();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        return xml != nullptr ? xml->toString() : juce::String();
    }

    juce::var profileOperation (const char* operation, const juce::var& payload)
    {
        auto request = bridge.make (operation);
        request->setProperty ("payload", payload);
        return bridge.send (request);
    }

    /** Sends the hosted project with its first pattern renamed, as the assistant would, at the revision it read. */
    juce::var setJson (const juce::String& name, const juce::String& changeId)
    {
        const auto current = bridge.send (bridge.make ("get_json"));
        auto project = juce::JSON::parse (juce::JSON::toString (current["project"]));
        project["sections"][0]["sequence"][0].getDynamicObject()->setProperty ("name", name);

        auto set = bridge.make ("set_json");
        set->setProperty ("project", project);
        set->setProperty ("expectedRevision", current["revision"]);
        set->setProperty ("changeId", changeId);
        return bridge.send (set);
    }

    /** Waits until the count reaches at least expected, then a while longer, so that a second notice of the same
        action is seen too; the count since start. */
    int songChangesAfter (int start, int expected)
    {
        HostedBridge::waitUntil ([&] { return counter.songChanges.load() - start >= expected; }, deadlineMs);
        HostedBridge::waitUntil ([] { return false; }, settleMs);
        return counter.songChanges.load() - start;
    }

    HostedBridge bridge;
    SongChangeCounter counter;
    std::unique_ptr<juce::AudioProcessorEditor> hostedWindow;
    std::unique_ptr<PimbraAudioProcessor> twin;
    std::unique_ptr<PimbraAudioProcessorEditor> twinEditor;
};
} // namespace

TEST_F (HostedSongChangeTest, EveryActionThatChangesTheSongMarksItOnceAndARestoreMarksNothing)
{
    // The plug-in may tell the host from its own message thread, which JUCE's hosting allows with an assertion.
    const ScopedOffThreadRestartAllowance restarts;
    const auto restoredState = host->getState();
    juce::String activeUserProfile;

    struct Action
    {
        const char* what;
        std::function<void()> run;
        int songChanges;
    };

    const Action actions[] = {
        { "the window, open and idle", [] {}, 0 },
        { "a click on the selected chain slot, the browser it opens closed with Escape",
          [&]
          {
              ScreenInput::click (chainSlotOnScreen (0));
              HostedBridge::waitUntil ([] { return false; }, settleMs);
              ScreenInput::pressEscape();
          },
          0 },
        { "the mouse wheel towards the user on a cell of a row the pattern lacks",
          [&] { ScreenInput::wheel (gridCellOnScreen (2, 3), false); },
          0 },
        { "a grid click in the window",
          [&]
          {
              ScreenInput::click (gridCellOnScreen (1, 4));
              EXPECT_TRUE (HostedBridge::waitUntil ([&]
                                                    { return savedLivePatternText().contains ("....x..........."); },
                                                    deadlineMs))
                  << "the click never reached the pattern";
          },
          1 },
        { "a second grid click, on another cell", [&] { ScreenInput::click (gridCellOnScreen (1, 12)); }, 1 },
        { "the mouse wheel towards the user on an empty cell",
          [&] { ScreenInput::wheel (gridCellOnScreen (1, 6), false); },
          0 },
        { "a project read by the assistant",
          [&] { EXPECT_TRUE ((bool) bridge.send (bridge.make ("get_json"))["ok"]); },
          0 },
        { "a project applied by the assistant",
          [&]
          {
              const auto answer = setJson ("From The Assistant", "apply-1");
              EXPECT_TRUE ((bool) answer["ok"]) << juce::JSON::toString (answer);
          },
          1 },
        { "the assistant's undo",
          [&]
          {
              auto undo = bridge.make ("undo");
              undo->setProperty ("changeId", "undo-1");
              undo->setProperty ("expectedRevision", bridge.send (bridge.make ("get_json"))["revision"]);
              const auto answer = bridge.send (undo);
              EXPECT_TRUE ((bool) answer["ok"]) << juce::JSON::toString (answer);
          },
          1 },
        { "a new output profile, not made active",
          [&]
          {
              const auto answer = profileOperation (
                  ProfileRequests::create,
                  ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Song Kit", 60, 5) } }));
              EXPECT_TRUE ((bool) answer["ok"]) << juce::JSON::toString (answer);
              activeUserProfile = answer["payload"]["profile"]["profileId"].toString();
          },
          0 },
        { "an output profile switch",
          [&]
          {
              const auto answer = profileOperation (ProfileRequests::setActive,
                                                    ProfileRequests::object ({ { "profileId", activeUserProfile } }));
              EXPECT_TRUE ((bool) answer["contentChanged"]) << juce::JSON::toString (answer);
          },
          1 },
        { "a switch to the profile already active",
          [&]
          {
              const auto answer = profileOperation (ProfileRequests::setActive,
                                                    ProfileRequests::object ({ { "profileId", activeUserProfile } }));
              EXPECT_FALSE ((bool) answer["contentChanged"]) << juce::JSON::toString (answer);
          },
          0 },
        { "a switch with the profile created and made active at once",
          [&]
          {
              const auto answer = profileOperation (
                  ProfileRequests::create,
                  ProfileRequests::object (
                      { { "profile", ProfileRequests::profileJson ("Other Kit", 40, 9) }, { "activate", true } }));
              EXPECT_TRUE ((bool) answer["ok"]) << juce::JSON::toString (answer);
          },
          1 },
        { "the host restoring its song", [&] { host->setState (restoredState); }, 0 },
        { "the host restoring a song of its own twice",
          [&]
          {
              host->setState (restoredState);
              host->setState (restoredState);
          },
          0 },
    };

    for (const auto& action : actions)
    {
        SCOPED_TRACE (action.what);
        const auto start = counter.songChanges.load();
        action.run();
        EXPECT_EQ (songChangesAfter (start, action.songChanges), action.songChanges);
    }
}

TEST_F (HostedSongChangeTest, GrooveAutomationPlayedAfterAGridEditLeavesTheEditToUndoAndRedo)
{
    // The plug-in may tell the host from its own message thread, which JUCE's hosting allows with an assertion.
    const ScopedOffThreadRestartAllowance restarts;
    const juce::String hit ("....x...........");

    ScreenInput::click (gridCellOnScreen (1, 4));
    ASSERT_TRUE (HostedBridge::waitUntil ([&] { return savedLivePatternText().contains (hit); }, deadlineMs))
        << "the click never reached the pattern";

    // Two seconds of playback with the host's automation over Humanize, Drift and Chaos, a move every 10 ms.
    auto& plugin = host->getPlugin();
    const auto humanize = plugin.getParameters()[host->findParameter ("Humanize")];
    ASSERT_NE (humanize, nullptr);
    transport.isPlaying = true;
    std::vector<HostedMidiEvent> events;

    for (int move = 1; move <= 200; ++move)
    {
        const auto value = (float) (move % 40 + 5) / 50.0f;
        ASSERT_TRUE (host->setParameter ("Humanize", value));
        ASSERT_TRUE (host->setParameter ("Drift", 1.0f - value));
        ASSERT_TRUE (host->setParameter ("Chaos", value * 0.5f));
        host->processBlock (transport, events);
        HostedBridge::handleHostMessages();
        juce::Thread::sleep (10);
    }

    transport.isPlaying = false;
    const auto automated = humanize->getValue();
    HostedBridge::waitUntil ([] { return false; }, settleMs);

    ScreenInput::pressCtrl ('z');
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return ! savedLivePatternText().contains (hit); }, deadlineMs))
        << "the first undo never removed the user's hit";
    EXPECT_FLOAT_EQ (humanize->getValue(), automated) << "the undo rolled back what the host automates";

    ScreenInput::pressCtrl ('z', true);
    EXPECT_TRUE (HostedBridge::waitUntil ([&] { return savedLivePatternText().contains (hit); }, deadlineMs))
        << "the redo never brought the hit back";
    EXPECT_FLOAT_EQ (humanize->getValue(), automated);
}

TEST_F (HostedSongChangeTest, AGridClickDuringTheHostsFillStaysWhenTheFillEnds)
{
    const ScopedOffThreadRestartAllowance restarts;
    const juce::String hit ("....x...........");

    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 1.0f));
    ASSERT_TRUE (
        HostedBridge::waitUntil ([&] { return savedLivePatternText().contains ("Groove - Chaos"); }, deadlineMs))
        << "the fill never started";

    ScreenInput::click (gridCellOnScreen (1, 4));
    ASSERT_TRUE (HostedBridge::waitUntil ([&] { return savedLivePatternText().contains (hit); }, deadlineMs))
        << "the click never reached the pattern";

    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 0.0f));
    ASSERT_TRUE (
        HostedBridge::waitUntil ([&] { return ! savedLivePatternText().contains ("Groove - Chaos"); }, deadlineMs))
        << "the fill never ended";
    EXPECT_TRUE (savedLivePatternText().contains (hit)) << "the click made during the fill is lost";
}
