#include "processor/OutputProfileOperations.h"
#include "processor/PimbraAudioProcessor.h"

juce::Result PimbraAudioProcessor::handleProductResource (const juce::String& operation,
                                                          const juce::var& payload,
                                                          juce::var& payloadOut,
                                                          juce::String& errorCodeOut,
                                                          bool& contentChangedOut)
{
    // Held across the whole operation, so that a state restore on a host thread cannot fall between a switch
    // to a replacement profile and the switch back after a failed delete.
    const juce::ScopedLock modelScope (modelLock);

    OutputProfileOperations operations (liveEngine, playingEngine);

    operations.setActiveOutputProfile = [this] (const juce::String& profileId, bool preserve, bool restore)
    { return setActiveOutputProfile (profileId, preserve, restore); };
    operations.markLiveStateChanged = [this] (bool notifyHost) { markLiveStateChanged (notifyHost); };
    operations.reloadOutputProfilesIfChanged = [this] { reloadOutputProfilesIfChanged(); };
    operations.requestPlayingReload = [this] { requestPlayingReload(); };

    const auto result = operations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

    // A created, changed or deleted profile may be the one that plays.
    if (contentChangedOut)
        requestPlayingReload();

    return result;
}

bool PimbraAudioProcessor::setActiveOutputProfile (const juce::String& profileId,
                                                   bool preserveForRollback,
                                                   bool restoreSavedNoteLayers)
{
    const juce::ScopedLock modelScope (modelLock);

    const bool switched = OutputProfileOperations::switchBothEngines (liveEngine,
                                                                      playingEngine,
                                                                      profileId,
                                                                      preserveForRollback,
                                                                      restoreSavedNoteLayers);
    requestPlayingReload();
    return switched;
}

void PimbraAudioProcessor::reloadOutputProfilesIfChanged()
{
    bool routingChanged = false;

    if (! OutputProfileOperations::reloadBothEnginesIfChanged (liveEngine, playingEngine, routingChanged))
        return;

    markLiveStateChanged (routingChanged);

    if (routingChanged)
        requestPlayingReload();
}
