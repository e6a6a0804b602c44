#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "support/ProfileRequests.h"

namespace
{
/** Transactions and output-profile operations through the request files of a hosted instance. */
class PluginBridgeOperationsTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        HostedPimbraTest::SetUp();
        ASSERT_TRUE (bridge.attach()) << "the hosted plug-in announced no bridge instance";
    }

    /** The exported project whose first pattern kicks on every quarter note. */
    juce::var fourOnTheFloor()
    {
        const auto current = bridge.send (bridge.make ("get_json"));
        auto project = juce::JSON::parse (juce::JSON::toString (current["project"]));
        auto pattern = project["sections"][0]["sequence"][0];
        pattern.getDynamicObject()->setProperty ("name", "Four On The Floor");
        pattern.getDynamicObject()->setProperty ("instruments",
                                                 ProfileRequests::object ({ { "BD", "x...x...x...x..." } }));
        return project;
    }

    juce::var transactionStep (const char* operation, const juce::String& transactionId)
    {
        auto request = bridge.make (operation);
        request->setProperty ("transactionId", transactionId);
        return bridge.send (request);
    }

    juce::var profileOperation (const char* operation, const juce::var& payload)
    {
        auto request = bridge.make (operation);
        request->setProperty ("payload", payload);
        return bridge.send (request);
    }

    std::vector<HostedMidiEvent> kicks()
    {
        std::vector<HostedMidiEvent> found;

        for (const auto& on : noteOns (playQuarterNotes (4.0)))
            found.push_back (on);

        return found;
    }

    HostedBridge bridge;
};

TEST_F (PluginBridgeOperationsTest, CommitPlaysTheCandidateAndRollbackTakesItBack)
{
    const auto project = fourOnTheFloor();
    auto prepare = bridge.make ("prepare_set");
    prepare->setProperty ("project", project);
    prepare->setProperty ("expectedRevision", bridge.readPresence()["revision"]);
    prepare->setProperty ("transactionId", "tx-1");
    prepare->setProperty ("changeId", "change-1");
    const auto prepared = bridge.send (prepare);
    ASSERT_TRUE ((bool) prepared["ok"]) << prepared["errorMessage"].toString();
    EXPECT_TRUE (kicks().empty());

    const auto committed = transactionStep ("commit", "tx-1");
    ASSERT_TRUE ((bool) committed["ok"]) << committed["errorMessage"].toString();
    EXPECT_TRUE ((bool) committed["contentChanged"]);
    EXPECT_EQ (kicks().size(), 4u);
    EXPECT_EQ (bridge.send (bridge.make ("get_transaction_status"))["payload"]["phase"].toString(), "COMMITTED");

    const auto rolledBack = transactionStep ("rollback", "tx-1");
    ASSERT_TRUE ((bool) rolledBack["ok"]) << rolledBack["errorMessage"].toString();
    EXPECT_TRUE ((bool) rolledBack["contentChanged"]);
    EXPECT_TRUE (kicks().empty());

    prepare = bridge.make ("prepare_set");
    prepare->setProperty ("project", project);
    prepare->setProperty ("expectedRevision", rolledBack["revision"]);
    prepare->setProperty ("transactionId", "tx-2");
    prepare->setProperty ("changeId", "change-2");
    ASSERT_TRUE ((bool) bridge.send (prepare)["ok"]);
    ASSERT_TRUE ((bool) transactionStep ("commit", "tx-2")["ok"]);
    ASSERT_TRUE ((bool) transactionStep ("finalize", "tx-2")["ok"]);
    EXPECT_EQ (bridge.send (bridge.make ("get_transaction_status"))["payload"]["phase"].toString(), "IDLE");
    EXPECT_EQ (kicks().size(), 4u);
    EXPECT_EQ (transactionStep ("prepare_set", "tx-2")["errorCode"].toString(), "INVALID_REQUEST");
}

TEST_F (PluginBridgeOperationsTest, ActivatingAProfileChangesTheNotesPlayed)
{
    auto set = bridge.make ("set_json");
    set->setProperty ("project", fourOnTheFloor());
    set->setProperty ("expectedRevision", bridge.readPresence()["revision"]);
    set->setProperty ("changeId", "groove");
    ASSERT_TRUE ((bool) bridge.send (set)["ok"]);

    for (const auto& on : kicks())
    {
        EXPECT_EQ (on.message.getNoteNumber(), 36);
        EXPECT_EQ (on.message.getChannel(), 1);
    }

    const auto created = profileOperation (
        ProfileRequests::create,
        ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Hosted Kit", 60, 5) } }));
    ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
    const auto profileId = created["payload"]["profile"]["profileId"].toString();
    ASSERT_TRUE (profileId.isNotEmpty());

    // The switch tells the host that its song changed, from the plug-in's own message thread.
    ScopedOffThreadRestartAllowance hostNotifiedOffItsThread;

    const auto activated =
        profileOperation (ProfileRequests::setActive, ProfileRequests::object ({ { "profileId", profileId } }));
    ASSERT_TRUE ((bool) activated["ok"]) << activated["errorMessage"].toString();
    EXPECT_TRUE ((bool) activated["contentChanged"]);

    const auto after = kicks();
    ASSERT_EQ (after.size(), 4u);

    for (const auto& on : after)
    {
        EXPECT_EQ (on.message.getNoteNumber(), 60);
        EXPECT_EQ (on.message.getChannel(), 5);
    }

    EXPECT_GT (hostNotifiedOffItsThread.passedOver.load(), 0); // the host was told
}

TEST_F (PluginBridgeOperationsTest, TwoInstancesShareTheirProfiles)
{
    juce::String error;
    auto second = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    HostedBridge secondBridge;
    ASSERT_TRUE (secondBridge.attach ({ bridge.instanceFolder }));

    const auto created = profileOperation (
        ProfileRequests::create,
        ProfileRequests::object ({ { "profile", ProfileRequests::profileJson ("Shared Kit", 50, 2) } }));
    ASSERT_TRUE ((bool) created["ok"]) << created["errorMessage"].toString();
    const auto profileId = created["payload"]["profile"]["profileId"].toString();

    auto get = secondBridge.make (ProfileRequests::get);
    get->setProperty ("payload", ProfileRequests::object ({ { "profileId", profileId } }));
    const auto seen = secondBridge.send (get);
    ASSERT_TRUE ((bool) seen["ok"]) << seen["errorMessage"].toString();
    EXPECT_EQ (seen["payload"]["profile"]["name"].toString(), "Shared Kit");
}
} // namespace
