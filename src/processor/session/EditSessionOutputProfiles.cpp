// The output profiles changed from outside the window: the assistant bridge's operations and the shared profiles
// folder that other instances write.
#include "processor/session/EditSession.h"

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

juce::Result EditSession::runOutputProfileOperation (const juce::String& operation,
                                                     const juce::var& payload,
                                                     juce::var& payloadOut,
                                                     juce::String& errorCodeOut,
                                                     bool& contentChangedOut)
{
    // One transaction for the whole operation: a state restore on a host thread cannot fall between a switch to a
    // replacement profile and the switch back after a failed delete, and the host hears once.
    EditTransaction transaction (processor);
    const auto activeBefore = processor.liveEngine.getActiveOutputProfileId();
    auto result = writer.runOutputProfileOperation (operation, payload, payloadOut, errorCodeOut, contentChangedOut);
    noteOutsideRoutingChanges (transaction, writer.takeOutsideRoutingChanges());

    if (processor.liveEngine.getActiveOutputProfileId() != activeBefore)
        outputProfileSwitched (transaction);

    return result;
}

void EditSession::lookAgainAtGoneSelectedProfile()
{
    if (writer.lookAgainAtGoneSelectedFile())
        reloadOutputProfilesIfChanged();
}

void EditSession::reloadOutputProfilesIfChanged()
{
    EditTransaction transaction (processor);
    const auto activeBefore = processor.liveEngine.getActiveOutputProfileId();
    const auto routingChanged = writer.reloadChangedProfiles();

    if (! routingChanged.has_value())
        return;

    // The saved state holds the selected profile's routing; other profiles' files are not the song's.
    if (*routingChanged)
        transaction.markSongChanged();

    noteOutsideRoutingChanges (transaction, 1);

    if (processor.liveEngine.getActiveOutputProfileId() != activeBefore)
        outputProfileSwitched (transaction);
}
