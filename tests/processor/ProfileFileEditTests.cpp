#include "support/TemporaryUserFolders.h"

#include "model/DeviceProfileStore.h"
#include "processor/PimbraAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct NonParameterChanges final : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }

    int count = 0;
};

DeviceProfile userProfile (const juce::String& id, int note)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = id;
    profile.vendor = "User";
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
    {
        InstrumentMapping mapping;
        mapping.notes.push_back ({ note, "N", true });
        mapping.channel = 2;
        profile.instruments[row] = mapping;
    }

    return profile;
}

class ProfileFileEditTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    NonParameterChanges host;

    void SetUp() override { processor.addListener (&host); }
    void TearDown() override { processor.removeListener (&host); }

    bool inLiveEngine (const juce::String& id) const { return processor.liveEngine.findOutputProfile (id).has_value(); }
};
} // namespace

TEST_F (ProfileFileEditTest, SaveWritesTheFileAndTheLiveEngineTakesTheNewList)
{
    const auto reloads = processor.getPlayingReloadRequestCount();
    ASSERT_TRUE (processor.edits.saveUserOutputProfile (userProfile ("user_a", 40)));
    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().getChildFile ("user_a.json").existsAsFile());
    EXPECT_TRUE (inLiveEngine ("user_a"));
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads + 1);
    EXPECT_EQ (processor.edits.saveUserOutputProfile (userProfile ("user_a", 41)), true) << "written over";
    EXPECT_EQ (processor.liveEngine.findOutputProfile ("user_a")->instruments.at (0).notes.front().note, 41);
    EXPECT_EQ (host.count, 0) << "nothing the host saves changed";
}

TEST_F (ProfileFileEditTest, RefusedSavesAndDeletesChangeNothing)
{
    const auto reloads = processor.getPlayingReloadRequestCount();
    const auto before = processor.liveEngine.getOutputProfiles()->profiles.size();

    auto factory = userProfile ("gm_standard", 40);
    EXPECT_FALSE (processor.edits.saveUserOutputProfile (factory));
    EXPECT_FALSE (processor.edits.saveUserOutputProfile (userProfile ("../escape", 40)));
    EXPECT_FALSE (processor.edits.saveUserOutputProfile (userProfile ("", 40)));
    EXPECT_FALSE (processor.edits.deleteUserOutputProfile ("gm_standard"));
    EXPECT_FALSE (processor.edits.deleteUserOutputProfile ("user_missing"));

    EXPECT_EQ (processor.liveEngine.getOutputProfiles()->profiles.size(), before);
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_TRUE (processor.liveEngine.findOutputProfile ("gm_standard")->builtIn);
}

TEST_F (ProfileFileEditTest, DeletingTheActiveProfileFallsBackAndTellsTheHost)
{
    ASSERT_TRUE (processor.edits.saveUserOutputProfile (userProfile ("user_live", 50)));
    ASSERT_TRUE (processor.setActiveOutputProfile ("user_live", false, false));
    ASSERT_EQ (processor.liveEngine.getActiveOutputProfileId(), "user_live");
    EXPECT_EQ (host.count, 1) << "the switch names another profile in the saved state";

    const auto reloads = processor.getPlayingReloadRequestCount();
    ASSERT_TRUE (processor.edits.deleteUserOutputProfile ("user_live"));
    EXPECT_FALSE (processor.liveEngine.findOutputProfile ("user_live").has_value());
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_GT (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_EQ (host.count, 2);

    // Deleting a profile that is not active tells the host nothing.
    ASSERT_TRUE (processor.edits.saveUserOutputProfile (userProfile ("user_spare", 50)));
    ASSERT_TRUE (processor.edits.deleteUserOutputProfile ("user_spare"));
    EXPECT_EQ (host.count, 2);
}
