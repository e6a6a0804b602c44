#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "model/DeviceProfileStore.h"
#include "model/UserDataFolder.h"
#include "support/OddFileNames.h"
#include "support/ProfileRequests.h"

#include <map>

// A host loads the plug-in with file names that are not UTF-8 in every folder the plug-in lists or keeps:
// the host lives, the other files are used, each odd name is logged once and no file is touched.

namespace
{
using namespace OddFileNames;

constexpr const char* profileText =
    R"({"id":"emoji_kit","name":"Emoji Kit","vendor":"Tests","instruments":{"BD":{"notes":[36]}}})";

/** A hosted instance and its bridge, as the outside tool sees them. */
class HostedInstanceTest : public HostedPimbraTest
{
protected:
    ScopedOffThreadRestartAllowance hostToldOffItsThread;
    HostedBridge bridge;
};

/** The same, loaded with the table's names in each folder it lists or keeps. */
class PluginOddFileNameTest : public HostedInstanceTest
{
protected:
    void SetUp() override
    {
        const auto pimbraFolder = Pimbra::getUserAmbrelFolder().getChildFile ("Pimbra");
        filled.push_back (std::make_unique<OddNamesInFolder> (DeviceProfileStore::getProfilesFolder(), profileText));
        filled.push_back (std::make_unique<OddNamesInFolder> (pimbraFolder.getChildFile ("projects"), "{}"));
        filled.push_back (std::make_unique<OddNamesInFolder> (pimbraFolder, "{}"));

        // The plug-in logs to the error stream; the test main's logger is not the hosted module's.
        testing::internal::CaptureStderr();
        capturing = true;
        HostedPimbraTest::SetUp();
    }

    void TearDown() override
    {
        HostedPimbraTest::TearDown();
        stopCapturing();
    }

    const std::string& stopCapturing()
    {
        if (capturing)
        {
            log = testing::internal::GetCapturedStderr();
            capturing = false;
            std::cerr << log;
        }

        return log;
    }

    /** How often the log names the file and says why it was skipped. */
    static int countSkipLines (const std::string& text, const OddName& name, const juce::File& folder)
    {
        return countOccurrences (text,
                                 name.escaped + "\" in " + folder.getFullPathName().toStdString()
                                     + ": its name is not valid UTF-8");
    }

    juce::var listProfiles()
    {
        auto request = bridge.make (ProfileRequests::list);
        request->setProperty ("payload", ProfileRequests::object ({}));
        return bridge.send (request);
    }

    std::vector<std::unique_ptr<OddNamesInFolder>> filled;
    bool capturing = false;
    std::string log;
};
} // namespace

TEST_F (PluginOddFileNameTest, TheHostLivesTheOtherFilesAreUsedAndTheOddOnesAreLoggedAndLeft)
{
    ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";

    // Requests named so are never answered, under their own id or any other, and stay where they are.
    const auto requests = bridge.instanceFolder.getChildFile ("requests");
    std::map<std::string, juce::String> oddRequestIds;

    for (const auto& name : notUtf8Names())
    {
        const auto id = "odd-" + juce::String ((int) oddRequestIds.size() + 1);
        oddRequestIds[name.bytes] = id;
        const auto request = bridge.make ("get_json");
        request->setProperty ("requestId", id);
        ASSERT_TRUE (
            writeRawFile (requests, name.bytes, juce::JSON::toString (juce::var (request.get())).toStdString()));
    }

    const auto requestsBefore = rawEntries (requests);

    // The profile whose file has a valid name is among the profiles; the plug-in answers as ever.
    const auto listed = listProfiles();
    ASSERT_TRUE ((bool) listed["ok"]) << listed["errorMessage"].toString();
    EXPECT_TRUE (juce::JSON::toString (listed["payload"]).contains ("emoji_kit"));
    EXPECT_TRUE ((bool) bridge.send (bridge.make ("get_json"))["ok"]);
    playQuarterNotes (4.0);

    // An answered request's file goes just after its answer is out, so the last one may still be on its way.
    HostedBridge::waitUntil ([&] { return rawEntries (requests) == requestsBefore; });
    EXPECT_EQ (rawEntries (requests), requestsBefore);

    for (const auto& [bytes, id] : oddRequestIds)
        EXPECT_FALSE (bridge.responseFile (id).exists()) << id;

    const auto responses = rawEntries (bridge.instanceFolder.getChildFile ("responses"));
    EXPECT_EQ (responses.size(), 2u) << "only the two requests with valid names are answered";

    for (const auto& folder : filled)
        EXPECT_TRUE (folder->isAsItWas()) << folder->folder.getFullPathName();

    // The instance's own folder goes whole when the host unloads the plug-in.
    const auto instanceFolder = bridge.instanceFolder;
    host.reset();
    EXPECT_FALSE (instanceFolder.exists());

    const auto& text = stopCapturing();

    for (const auto& name : notUtf8Names())
    {
        EXPECT_EQ (countSkipLines (text, name, DeviceProfileStore::getProfilesFolder()), 1) << name.escaped;
        EXPECT_EQ (countSkipLines (text, name, requests), 1) << name.escaped;
    }
}

TEST_F (HostedInstanceTest, AnInstancesFolderIsRemovedWholeWhateverTheNamesInIt)
{
    ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";
    const auto instanceFolder = bridge.instanceFolder;
    const auto responses = instanceFolder.getChildFile ("responses");

    for (const auto& folder : { instanceFolder, responses })
    {
        for (const auto& name : notUtf8Names())
            ASSERT_TRUE (writeRawFile (folder, name.bytes, "{}")) << name.escaped;

        ASSERT_TRUE (writeRawFile (folder, "caf\xC3\xA9.json", "{}"));
        ASSERT_TRUE (writeRawFile (folder, validEmojiName(), "{}"));
    }

    host.reset();

    EXPECT_FALSE (instanceFolder.exists());

    for (const auto& folder : { responses, instanceFolder })
        removeRawFiles (folder);
}
