// The output routing and the output profiles, whoever changes them: the row headers, the profile editor, the
// profile choice, the assistant bridge.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

bool EditSession::changeRouting (const RoutingChange& change)
{
    EditTransaction transaction (processor);

    // The pattern on screen carries its routing: it goes into its slot as a grid edit's does, in the same action.
    const auto changed = changeSong (StepBegins::withThisMove,
                                     [this, &change]() -> std::optional<SongChange>
                                     {
                                         if (! writer.changeRouting (change))
                                             return std::nullopt;

                                         return SongChange::ofGridPattern (StepKind::routing);
                                     });

    // Whoever asked, every view shows the routing from this one notice (the row headers' choices among them).
    if (changed)
        transaction.announce (ModelChange::outputRouting);

    return changed;
}

void EditSession::outputProfileSwitched (EditTransaction& transaction)
{
    // The profile brings its own note layers: the steps recorded before it would undo into another routing.
    resetHistory (transaction);
    transaction.announce (ModelChange::outputRouting);
}

bool EditSession::selectOutputProfile (const juce::String& profileId)
{
    EditTransaction transaction (processor);

    if (processor.liveEngine.getActiveOutputProfileId() == profileId || ! writer.selectOutputProfile (profileId))
        return false;

    outputProfileSwitched (transaction);
    return true;
}

juce::Result EditSession::saveOutputProfile (const DeviceProfile& profile)
{
    EditTransaction transaction (processor);
    juce::String failure;

    if (! writer.saveUserOutputProfile (profile, &failure))
        return juce::Result::fail (failure.isNotEmpty() ? failure : juce::String (profileRefusedMessage));

    transaction.announce (ModelChange::outputRouting);
    return juce::Result::ok();
}

juce::Result EditSession::deleteOutputProfile (const juce::String& profileId)
{
    EditTransaction transaction (processor);
    const auto activeBefore = processor.liveEngine.getActiveOutputProfileId();
    juce::String failure;

    if (! writer.deleteUserOutputProfile (profileId, &failure))
        return juce::Result::fail (failure.isNotEmpty() ? failure : juce::String (profileRefusedMessage));

    if (processor.liveEngine.getActiveOutputProfileId() != activeBefore)
        outputProfileSwitched (transaction);
    else
        transaction.announce (ModelChange::outputRouting);

    return juce::Result::ok();
}

void EditSession::instanceStarted()
{
    EditTransaction transaction (processor);
    resetHistory (transaction);
}
