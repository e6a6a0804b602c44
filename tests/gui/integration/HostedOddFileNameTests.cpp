#include "ScreenInput.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "integration/HostedBridge.h"
#include "integration/HostedPimbra.h"
#include "kit/services/TelemetryClient.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/OddFileNames.h"

namespace
{
using namespace OddFileNames;

/** The hosted plug-in's window opens its project library on a folder that holds names that are not UTF-8. */
class HostedOddFileNameTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        projects.createDirectory();

        for (const auto& name : notUtf8Names())
            ASSERT_TRUE (writeRawFile (projects, name.bytes, "{}")) << name.escaped;

        ASSERT_TRUE (writeRawFile (projects, validEmojiName(), "{}"));
        before = rawEntries (projects);

        HostedPimbraTest::SetUp();
        ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";

        // The first-run welcome would cover the window; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();
    }

    void TearDown() override
    {
        twinEditor.reset();
        twin.reset();
        hostedWindow.reset();
        GuiTestBench::pumpMessages (20);
        HostedPimbraTest::TearDown();
        removeRawFiles (projects);
    }

    const juce::File projects = ProjectFileList::getProjectsFolder();
    std::set<std::pair<std::string, juce::int64>> before;
    std::unique_ptr<juce::AudioProcessorEditor> hostedWindow;
    std::unique_ptr<PimbraAudioProcessor> twin;
    std::unique_ptr<PimbraAudioProcessorEditor> twinEditor;
};
} // namespace

TEST_F (HostedOddFileNameTest, TheProjectLibraryOpensAndTheOddNamesAreLoggedAndLeft)
{
    // Where the button sits comes from a twin of the same editor, measured only; its library is never opened, so
    // every log line about the folder comes from the hosted plug-in.
    twin = std::make_unique<PimbraAudioProcessor>();
    twinEditor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (twin->createEditor()));
    ASSERT_NE (twinEditor, nullptr);

    // The hosted module logs to the error stream; the test main's logger is not the module's.
    testing::internal::CaptureStderr();
    hostedWindow.reset (host->getPlugin().createEditorIfNeeded());
    ASSERT_NE (hostedWindow, nullptr);
    hostedWindow->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    hostedWindow->setVisible (true);

    const auto painted = HostedBridge::waitUntil (
        [this]
        {
            const auto image = GuiTestBench::saveScreenCapture (hostedWindow->getScreenBounds(), "HostedOddNames");
            return GuiTestBench::colourNear (image.getPixelAt (5, 300), juce::Colour (0xff181926));
        },
        60000);

    const auto button =
        twinEditor->getLocalArea (twinEditor->projectsButton.get(), twinEditor->projectsButton->getLocalBounds());
    const auto logged = [this] (const std::string& text) {
        return text.find (projects.getFullPathName().toStdString() + ": its name is not valid UTF-8")
               != std::string::npos;
    };
    std::string text;

    // A click that a busy display lost is made again, as a user would.
    for (int attempt = 0; attempt < 4 && painted && ! logged (text); ++attempt)
    {
        ScreenInput::click (hostedWindow->getScreenPosition() + button.getCentre());
        HostedBridge::waitUntil ([] { return false; }, 1500);
        text += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
    }

    hostedWindow.reset();
    GuiTestBench::pumpMessages (20);
    host.reset();
    text += testing::internal::GetCapturedStderr();
    std::cerr << text;

    ASSERT_TRUE (painted) << "the hosted window never painted";

    for (const auto& name : notUtf8Names())
        EXPECT_EQ (countOccurrences (text, name.escaped + "\" in " + projects.getFullPathName().toStdString()), 1)
            << name.escaped;

    EXPECT_EQ (rawEntries (projects), before);
}
