// The output profiles changed from outside the window: the assistant bridge's operations and the shared profiles
// folder that other instances write.
#include "processor/session/EditSession.h"

#include "processor/OutputProfileOperations.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

void EditSession::noteOutsideRoutingChanges (EditTransaction& transaction, int changes)
{
    if (changes <= 0)
        return;

    processor.liveChangeCounter.fetch_add (changes);
    processor.lastMcpEditMs.store (juce::Time::getMillisecondCounter());
    transaction.announce (ModelChange::outputRouting);
}

std::optional<bool> EditSession::reloadChangedProfiles()
{
    bool routingChanged = false;

    if (! OutputProfileOperations::reloadIfChanged (processor.liveEngine, routingChanged))
        return std::nullopt;

    if (routingChanged)
        processor.requestPlayingReload();

    return routingChanged;
}

juce::Result EditSession::runOutputProfileOperation (const juce::String& operation,
                                                     const juce::var& payload,
                                                     juce::var& payloadOut,
                                                     juce::String& errorCodeOut,
                                                     bool& contentChangedOut)
{
    // One transaction for the whole operation: a state restore on a host thread cannot fall between a switch to a
    // replacement profile and the switch back after a failed delete, and the host hears once.
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    const auto activeBefore = live.getActiveOutputProfileId();
    int liveChanges = 0;

    OutputProfileOperations operations (live);

    operations.setActiveOutputProfile = [this, &live] (const juce::String& profileId, bool preserve, bool restore)
    {
        const bool switched = OutputProfileOperations::switchOutputProfile (live, profileId, preserve, restore);
        processor.requestPlayingReload();
        return switched;
    };
    operations.markLiveStateChanged = [&liveChanges, &transaction] (bool notifyHost)
    {
        ++liveChanges;

        if (notifyHost)
            transaction.markSongChanged();
    };
    operations.requestPlayingReload = [this] { processor.requestPlayingReload(); };
    operations.reloadOutputProfilesIfChanged = [this, &operations]
    {
        if (const auto routingChanged = reloadChangedProfiles())
            operations.markLiveStateChanged (*routingChanged);
    };

    auto result = operations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

    // A created, changed or deleted profile may be the one that plays.
    if (contentChangedOut)
        processor.requestPlayingReload();

    noteOutsideRoutingChanges (transaction, liveChanges);

    if (live.getActiveOutputProfileId() != activeBefore)
        outputProfileSwitched (transaction);

    return result;
}

void EditSession::lookAgainAtGoneSelectedProfile()
{
    if (processor.liveEngine.lookAgainAtGoneSelectedFile())
        reloadOutputProfilesIfChanged();
}

void EditSession::reloadOutputProfilesIfChanged()
{
    EditTransaction transaction (processor);
    const auto activeBefore = processor.liveEngine.getActiveOutputProfileId();
    const auto routingChanged = reloadChangedProfiles();

    if (! routingChanged.has_value())
        return;

    // The saved state holds the selected profile's routing; other profiles' files are not the song's.
    if (*routingChanged)
        transaction.markSongChanged();

    noteOutsideRoutingChanges (transaction, 1);

    if (processor.liveEngine.getActiveOutputProfileId() != activeBefore)
        outputProfileSwitched (transaction);
}
