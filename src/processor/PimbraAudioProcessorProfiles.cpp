#include "processor/OutputProfileOperations.h"
#include "processor/PimbraAudioProcessor.h"

#include <optional>
#include <vector>

namespace
{
/** Re-reads changed profile files into both engines; when the selected profile's routing changed, the next
    block reloads the playing slot so that the current pattern is compiled against it. Returns whether the host
    should hear of the change, or nothing when the folder was unchanged. The caller holds modelLock.
*/
std::optional<bool> reloadChangedProfiles (PimbraAudioProcessor& processor)
{
    bool routingChanged = false;

    if (! OutputProfileOperations::reloadBothEnginesIfChanged (processor.liveEngine,
                                                               processor.playingEngine,
                                                               routingChanged))
        return std::nullopt;

    if (routingChanged)
        processor.requestPlayingReload();

    return routingChanged;
}
} // namespace

juce::Result PimbraAudioProcessor::handleProductResource (const juce::String& operation,
                                                          const juce::var& payload,
                                                          juce::var& payloadOut,
                                                          juce::String& errorCodeOut,
                                                          bool& contentChangedOut)
{
    // Changes are announced after the model lock is released, since the host may call back when told.
    std::vector<bool> liveChanges; // notifyHost of each
    auto result = juce::Result::ok();

    {
        // Held across the whole operation, so that a state restore on a host thread cannot fall between a
        // switch to a replacement profile and the switch back after a failed delete.
        const juce::ScopedLock modelScope (modelLock);

        OutputProfileOperations operations (liveEngine, playingEngine);

        operations.setActiveOutputProfile = [this] (const juce::String& profileId, bool preserve, bool restore)
        { return setActiveOutputProfile (profileId, preserve, restore); };
        operations.markLiveStateChanged = [&liveChanges] (bool notifyHost) { liveChanges.push_back (notifyHost); };
        operations.requestPlayingReload = [this] { requestPlayingReload(); };
        operations.reloadOutputProfilesIfChanged = [this, &liveChanges]
        {
            if (const auto notifyHost = reloadChangedProfiles (*this))
                liveChanges.push_back (*notifyHost);
        };

        result = operations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

        // A created, changed or deleted profile may be the one that plays.
        if (contentChangedOut)
            requestPlayingReload();
    }

    for (const auto notifyHost : liveChanges)
        markLiveStateChanged (notifyHost);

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
    std::optional<bool> notifyHost;

    {
        const juce::ScopedLock modelScope (modelLock);
        notifyHost = reloadChangedProfiles (*this);
    }

    if (notifyHost.has_value())
        markLiveStateChanged (*notifyHost);
}
