/*
 * Tests how the edit session saves and deletes user output profiles. A save writes the profile's
 * JSON file into the profiles folder, hands the live engine the new list and adds one
 * playing-reload request. A refused save or delete leaves the files, the engine's list, the reload
 * count and the view announcements as they were, and reports either the store's reason or the
 * session's fixed message. Deleting the active profile falls back to "gm_standard", sends one
 * non-parameter change to the host and empties undo. The fixture registers a listener that stands
 * in for the host and counts those changes.
 */
#include "support/TemporaryUserFolders.h"

#include "model/DeviceProfileStore.h"
#include "processor/PimbraAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Counts only audioProcessorChanged calls whose details flag a non-parameter state change;
// parameter changes are ignored.
struct NonParameterChanges final : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }

    int count = 0;
};

// Builds a user profile, not a built-in one, whose id is also its name; each of the six instrument
// rows plays the one given note on channel 2.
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

    // The listener is added after the processor exists and removed in TearDown, before the members
    // are destroyed, so the processor never keeps a pointer to a listener that is gone.
    void SetUp() override { processor.addListener (&host); }
    void TearDown() override { processor.removeListener (&host); }

    // True when the live engine can find a profile with this id among its output profiles.
    bool inLiveEngine (const juce::String& id) const { return processor.liveEngine.findOutputProfile (id).has_value(); }
};
} // namespace

TEST_F (ProfileFileEditTest, SaveWritesTheFileAndTheLiveEngineTakesTheNewList)
{
    const auto reloads = processor.getPlayingReloadRequestCount();
    ASSERT_TRUE (processor.session.saveOutputProfile (userProfile ("user_a", 40)).wasOk());
    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().getChildFile ("user_a.json").existsAsFile());
    EXPECT_TRUE (inLiveEngine ("user_a"));
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads + 1);
    // Saving the same id again overwrites the file, and the engine then reads the new note, 41
    // instead of 40.
    EXPECT_EQ (processor.session.saveOutputProfile (userProfile ("user_a", 41)).wasOk(), true) << "written over";
    EXPECT_EQ (processor.liveEngine.findOutputProfile ("user_a")->instruments.at (0).notes.front().note, 41);
    // Saving a profile file changes nothing in the state the host stores, so the host hears
    // nothing.
    EXPECT_EQ (host.count, 0) << "nothing the host saves changed";
}

TEST_F (ProfileFileEditTest, RefusedSavesAndDeletesChangeNothing)
{
    const auto reloads = processor.getPlayingReloadRequestCount();
    const auto before = processor.liveEngine.getOutputProfiles()->profiles.size();

    // Refused inputs: an id of a built-in profile, a path-like id and an empty id, followed by
    // deletes of a built-in profile and of an id that does not exist.
    auto factory = userProfile ("gm_standard", 40);
    EXPECT_FALSE (processor.session.saveOutputProfile (factory).wasOk());
    EXPECT_FALSE (processor.session.saveOutputProfile (userProfile ("../escape", 40)).wasOk());
    EXPECT_FALSE (processor.session.saveOutputProfile (userProfile ("", 40)).wasOk());
    EXPECT_FALSE (processor.session.deleteOutputProfile ("gm_standard").wasOk());
    EXPECT_FALSE (processor.session.deleteOutputProfile ("user_missing").wasOk());

    EXPECT_EQ (processor.liveEngine.getOutputProfiles()->profiles.size(), before);
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_TRUE (processor.liveEngine.findOutputProfile ("gm_standard")->builtIn);
}

TEST_F (ProfileFileEditTest, DeletingTheActiveProfileFallsBackTellsTheHostAndStartsUndoAfresh)
{
    ASSERT_TRUE (processor.session.saveOutputProfile (userProfile ("user_live", 50)).wasOk());
    ASSERT_TRUE (processor.session.selectOutputProfile ("user_live"));
    ASSERT_EQ (processor.liveEngine.getActiveOutputProfileId(), "user_live");
    // Selecting the profile changes the profile id in the saved state, which gives exactly one
    // notification.
    EXPECT_EQ (host.count, 1) << "the switch names another profile in the saved state";

    // A grid edit made under the profile: undoing it after the fall-back would bring another routing back.
    ASSERT_TRUE (processor.session.setStep (0, 2, 100));
    processor.session.finishPatternEdit();
    // finishPatternEdit commits the step edit as a single undo entry.
    ASSERT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    // Reset so that only the delete's own notification is counted.
    host.count = 0;

    const auto reloads = processor.getPlayingReloadRequestCount();
    ASSERT_TRUE (processor.session.deleteOutputProfile ("user_live").wasOk());
    EXPECT_FALSE (processor.liveEngine.findOutputProfile ("user_live").has_value());
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_GT (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_EQ (host.count, 1);
    // The undo history is emptied because its entries were made under the deleted profile's
    // routing.
    EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty());

    // Deleting a profile that is not active tells the host nothing and keeps undo.
    ASSERT_TRUE (processor.session.setStep (0, 3, 100));
    processor.session.finishPatternEdit();
    host.count = 0;
    ASSERT_TRUE (processor.session.saveOutputProfile (userProfile ("user_spare", 50)).wasOk());
    ASSERT_TRUE (processor.session.deleteOutputProfile ("user_spare").wasOk());
    EXPECT_EQ (host.count, 0);
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
}

TEST_F (ProfileFileEditTest, RefusedSavesAndDeletesFailWithTheStoresReasonAndTellNobody)
{
    // The name is taken from the live factory profile, so the clash matches whatever that profile
    // is called.
    const auto factoryName = processor.liveEngine.findOutputProfile ("gm_standard")->name;
    auto clashing = userProfile ("user_clash", 40);
    clashing.name = factoryName;

    // storeGivesAReason is true where the error must mention the factory name, and false where it
    // must equal the session's fixed profileRefusedMessage.
    struct Case
    {
        const char* what;
        std::function<juce::Result()> run;
        bool storeGivesAReason;
    };

    const Case cases[] = {
        { "a factory profile's name", [&] { return processor.session.saveOutputProfile (clashing); }, true },
        { "a factory id",
          [this] { return processor.session.saveOutputProfile (userProfile ("gm_standard", 40)); },
          false },
        { "an id against the rule",
          [this] { return processor.session.saveOutputProfile (userProfile ("../escape", 40)); },
          false },
        { "deleting a factory profile",
          [this] { return processor.session.deleteOutputProfile ("gm_standard"); },
          false },
        { "deleting a missing profile",
          [this] { return processor.session.deleteOutputProfile ("user_missing"); },
          false },
    };

    const auto profilesFolder = DeviceProfileStore::getProfilesFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Snapshots are taken before each case, so each case is compared only with its own
        // starting state.
        const auto profiles = processor.liveEngine.getOutputProfiles()->profiles.size();
        const auto announcements = processor.modelChanges.getAnnouncementCount();
        const auto files = profilesFolder.findChildFiles (juce::File::findFiles, false).size();

        const auto result = c.run();
        ASSERT_TRUE (result.failed());

        if (c.storeGivesAReason)
            EXPECT_TRUE (result.getErrorMessage().contains (factoryName)) << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), juce::String (EditSession::profileRefusedMessage));

        EXPECT_EQ (processor.liveEngine.getOutputProfiles()->profiles.size(), profiles);
        EXPECT_EQ (profilesFolder.findChildFiles (juce::File::findFiles, false).size(), files);
        EXPECT_EQ (processor.modelChanges.getAnnouncementCount(), announcements) << "no view hears of nothing";
        EXPECT_EQ (host.count, 0);
    }
}
