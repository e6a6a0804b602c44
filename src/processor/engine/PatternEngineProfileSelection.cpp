#include "processor/engine/PatternEngine.h"

// Capturing and restoring the profile selection around a switch that may be undone.

PatternEngine::ProfileSelection PatternEngine::captureProfileSelection() const
{
    const ScopedLock lock (engineLock);
    return { profileStore.selectedId, noteLayerMasks, referenceNoteLayerMasks, savedNoteLayers };
}

bool PatternEngine::restoreProfileSelection (const ProfileSelection& selection)
{
    auto restored = selection;

    const ScopedLock lock (engineLock);

    if (! profileStore.selectProfile (restored.profileId))
        return false;

    std::swap (noteLayerMasks, restored.current);
    std::swap (referenceNoteLayerMasks, restored.reference);
    std::swap (savedNoteLayers, restored.savedNoteLayers);
    return true;
}
