#include "gui/support/GuiTestBench.h"
#include "integration/HostedPimbra.h"
#include "kit/services/TelemetryClient.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TestPatterns.h"

namespace
{
/** The plug-in loaded through JUCE's VST3 hosting, as a DAW loads it, with its window opened on the test's own
    display while the host keeps running blocks. */
class HostedEditorTest : public HostedPimbraTest
{
protected:
    SongMode::SectionedProject beat()
    {
        return TestPatterns::project ({ { TestPatterns::make ("Beat", { { 0, "x...x...x...x..." } }) } });
    }

    /** Runs host blocks and the message loop in turns, as a host's audio and UI threads would. */
    std::vector<HostedMidiEvent> playWithMessages (double quarterNotes)
    {
        std::vector<HostedMidiEvent> events;
        transport.isPlaying = true;
        const auto blocks = blocksFor (quarterNotes);

        for (int block = 0; block < blocks; ++block)
        {
            host->processBlock (transport, events);
            if (block % 8 == 0)
                GuiTestBench::pumpMessages (5);
        }

        return events;
    }
};

int countNoteOns (const std::vector<HostedMidiEvent>& events)
{
    int count = 0;
    for (const auto& event : events)
        count += event.message.isNoteOn() ? 1 : 0;
    return count;
}
} // namespace

TEST_F (HostedEditorTest, WindowOpensAndClosesWhileThePluginPlays)
{
    PIMBRA_RESTORE_PROJECT (beat());
    EXPECT_TRUE (host->getPlugin().hasEditor());

    // Four hits a bar; a run of four quarter notes may end just past the next bar's first hit.
    EXPECT_GE (countNoteOns (playWithMessages (4.0)), 4);

    // The first-run welcome would cover the window; the settings file is the user's, shared with the plug-in.
    ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
        .markWelcomeSeen();

    for (int opening = 0; opening < 2; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host->getPlugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 960);
        EXPECT_EQ (editor->getHeight(), 512);

        // Shown as a host shows it; deleting the editor detaches the plug-in's view before the host's
        // window goes, the order a host keeps.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        GuiTestBench::pumpMessages (50);

        EXPECT_GE (countNoteOns (playWithMessages (4.0)), 4) << "the window does not disturb playback";
        GuiTestBench::pumpMessages (100); // the window's timers run

        if (opening == 0)
        {
            // The plug-in draws into a window of its own inside the host's: read back what the display shows,
            // once the plug-in has painted (its paint runs from the host's message loop, whenever it gets there).
            const auto background = juce::Colour (0xff181926);
            const auto panel = background.overlaidWith (juce::Colour (0x8524273a));
            const auto area = editor->getScreenBounds();
            GuiTestBench::pumpMessagesUntil (
                [&]
                {
                    const auto shown = GuiTestBench::captureScreen (area);
                    return GuiTestBench::colourNear (shown.getPixelAt (5, 300), background)
                           && GuiTestBench::colourNear (shown.getPixelAt (400, 60), panel);
                });

            const auto image = GuiTestBench::saveScreenCapture (area, "HostedEditorWindow");
            EXPECT_PIXEL_NEAR (image, 5, 300, background.getARGB()) << "the window's background";
            EXPECT_PIXEL_NEAR (image, 400, 60, panel.getARGB()) << "a panel";
        }

        editor.reset();
        GuiTestBench::pumpMessages (20);
        EXPECT_GE (countNoteOns (playWithMessages (4.0)), 4) << "closing the window loses nothing";
    }

    // The saved state still holds the project after the window came and went.
    const auto saved = host->getState();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("Beat"));
}
