#include "processor/OutputProfileOperations.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
/** The next block reloads the playing engine from the live project, so that a changed routing sounds with the
    current pattern's own note layers compiled against it. */
void requestPlayingReload (PimbraAudioProcessor& processor)
{
    processor.playingSectionIndex.store (-1);
    processor.playingChainSlot.store (-1);
}
} // namespace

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
    operations.requestPlayingReload = [this] { requestPlayingReload (*this); };

    const auto result = operations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

    // A created, changed or deleted profile may be the one that plays.
    if (contentChangedOut)
        requestPlayingReload (*this);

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
    requestPlayingReload (*this);
    return switched;
}

void PimbraAudioProcessor::markLiveStateChanged (bool notifyHost)
{
    liveChangeCounter.fetch_add (1);
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());

    if (notifyHost)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void PimbraAudioProcessor::reloadOutputProfilesIfChanged()
{
    bool routingChanged = false;

    if (! OutputProfileOperations::reloadBothEnginesIfChanged (liveEngine, playingEngine, routingChanged))
        return;

    markLiveStateChanged (routingChanged);

    if (routingChanged)
        requestPlayingReload (*this);
}
