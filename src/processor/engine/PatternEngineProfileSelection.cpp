#include "processor/engine/PatternEngine.h"

// Capturing and restoring the profile selection around a switch that may be undone.

PatternEngine::ProfileSelection PatternEngine::captureProfileSelection() const
{
    ProfileSelection selection;
    DeviceProfile selectedProfile;

    {
        const ScopedLock lock (engineLock);
        selection = { profileStore.selectedId, {}, noteLayerMasks, referenceNoteLayerMasks, savedNoteLayers };
        selectedProfile = profileStore.getActiveProfile();
    }

    // A JSON text, so built outside the lock.
    selection.routingSignature = selectedProfile.routingSignature();
    return selection;
}

bool PatternEngine::restoreProfileSelection (const ProfileSelection& selection)
{
    jassert (! engineLock.isHeldByCurrentThread());

    // Only the message thread replaces the store, so the profile checked here is still the one swapped to.
    const auto profile = findOutputProfile (selection.profileId);

    if (! profile.has_value() || profile->routingSignature() != selection.routingSignature)
        return false;

    auto restored = selection;

    const ScopedLock lock (engineLock);

    if (! profileStore.selectProfile (restored.profileId))
        return false;

    std::swap (noteLayerMasks, restored.current);
    std::swap (referenceNoteLayerMasks, restored.reference);
    std::swap (savedNoteLayers, restored.savedNoteLayers);
    return true;
}
