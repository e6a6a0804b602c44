// The pattern engine's output profiles: selection, user profile save, delete and reload, selection capture.
#include "processor/engine/PatternEngine.h"

#include "model/InstrumentTables.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

namespace
{
using Pimbra::numInstrumentRows;

// The folder fingerprint of a store that holds only the selected profile begins with this (no real
// fingerprint does), followed by the fingerprint of the folder the profile was copied from.
const char* const selectedProfileOnlyPrefix = "selected profile only:";

// The folder fingerprint of a store that kept the selected profile although its file was gone at that look
// begins with this (no real fingerprint does), so that the next reload looks again even when the folder is
// unchanged.
const char* const goneAtLastLookPrefix = "selected file gone:";

/** What a fresh load makes of the selected user profile that it no longer holds.

    While the profile's file is there but cannot be used (half-written, truncated, invalid JSON, refused), the
    last good copy stays selected: its file is taken up as soon as it is whole again, because its content hash
    then differs from the copy's. A file that is gone (deleted, or renamed to a name that is no profile file)
    ends the selection only once it has stayed gone for PatternEngine::selectedFileStaysGoneMs without a break,
    counted from the first look that found it gone after the last look that found it (goneSinceMs, 0 when the
    last look found it). While it is gone the engine looks at the one file at least once a second
    (lookAgainAtGoneSelectedFile), so an editor or a sync client that replaces the file by deleting and writing
    it never ends the selection, however many looks fall into its gaps. Returns whether the selection is kept. */
bool keepSelectedProfile (DeviceProfileStore& fresh,
                          const DeviceProfile& lastGood,
                          juce::int64 goneSinceMs,
                          juce::int64 nowMs)
{
    if (lastGood.builtIn || lastGood.fileName.isEmpty())
        return false;

    const auto fileName = juce::String ("\"") + lastGood.fileName + "\"";
    const auto unreadable = std::any_of (fresh.skippedFiles.begin(),
                                         fresh.skippedFiles.end(),
                                         [&lastGood] (const DeviceProfileStore::SkippedFile& skipped)
                                         { return skipped.fileName == lastGood.fileName; });

    const auto goneSince = goneSinceMs != 0 ? goneSinceMs : nowMs;

    if (! unreadable && nowMs - goneSince >= PatternEngine::selectedFileStaysGoneMs)
    {
        fresh.selectionNotice =
            "The output profile \"" + lastGood.name + "\" is no longer selected: its file " + fileName + " is gone";
        return false;
    }

    fresh.keepLastGoodCopy (lastGood);
    fresh.selectProfile (lastGood.id);

    if (unreadable)
    {
        fresh.selectionNotice = "The output profile \"" + lastGood.name + "\" plays as it was while its file "
                                + fileName + " cannot be used";
    }
    else
    {
        fresh.selectionNotice = "The output profile \"" + lastGood.name + "\" plays as it was, but its file " + fileName
                                + " is gone; it stays selected unless the file stays gone for "
                                + juce::String (PatternEngine::selectedFileStaysGoneMs / 1000) + " seconds";
        fresh.folderFingerprint = goneAtLastLookPrefix + fresh.folderFingerprint;
        fresh.selectedFileGoneSinceMs = goneSince;
    }

    return true;
}

juce::int64 systemSteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

/** Whether the file behind the selected profile holds other bytes in the re-read store than it did when the
    current store read it. */
bool selectedFileChanged (const DeviceProfileStore& current, const DeviceProfileStore& reread)
{
    const auto& before = current.getActiveProfile();
    const auto& after = reread.getActiveProfile();
    return before.fileName != after.fileName || before.fileContentHash != after.fileContentHash;
}
} // namespace

void PatternEngine::setSteadyClock (SteadyClock clock)
{
    steadyClock = clock ? std::move (clock) : SteadyClock (&systemSteadyMs);
}

std::shared_ptr<const DeviceProfileStore> PatternEngine::getOutputProfiles() const
{
    const ScopedLock lock (engineLock);
    return profileStore;
}

void PatternEngine::replaceOutputProfiles (DeviceProfileStore store)
{
    std::shared_ptr<const DeviceProfileStore> replaced = std::make_shared<const DeviceProfileStore> (std::move (store));

    {
        const ScopedLock lock (engineLock);
        std::swap (profileStore, replaced);
    }

    markPlaybackChanged();
}

bool PatternEngine::changeOutputProfiles (const std::function<bool (DeviceProfileStore&)>& change,
                                          const std::function<void (const ScopedLock&)>& afterSwap)
{
    jassert (! engineLock.isHeldByCurrentThread());

    // Readers may hold the current store on any thread, so it is never written: a changed copy replaces it.
    // The copy is made outside the lock; a change that lands meanwhile makes it again from the newer store.
    for (;;)
    {
        const auto base = getOutputProfiles();
        auto changed = std::make_shared<DeviceProfileStore> (*base);

        if (! change (*changed))
            return false;

        std::shared_ptr<const DeviceProfileStore> replaced = std::move (changed);

        {
            const ScopedLock lock (engineLock);

            if (profileStore == base)
            {
                std::swap (profileStore, replaced);

                if (afterSwap)
                    afterSwap (lock);

                return true; // the old store is freed after the lock is released, unless a reader holds it
            }
        }
    }
}

void PatternEngine::switchNoteLayersUnlocked (const ScopedLock& lock,
                                              const juce::String& oldId,
                                              const juce::String& profileId,
                                              bool preserveForRollback,
                                              bool restoreSavedNoteLayers)
{
    checkHeld (lock);

    if (preserveForRollback)
        savedNoteLayers[oldId] = SavedNoteLayers { noteLayerMasks, referenceNoteLayerMasks };

    noteLayerMasks = makeDefaultNoteLayerMasks (lock);
    referenceNoteLayerMasks = noteLayerMasks;

    if (restoreSavedNoteLayers)
    {
        const auto saved = savedNoteLayers.find (profileId);

        if (saved != savedNoteLayers.end())
        {
            noteLayerMasks = std::move (saved->second.current);
            referenceNoteLayerMasks = std::move (saved->second.reference);
            savedNoteLayers.erase (saved);
        }
    }
}

bool PatternEngine::setActiveOutputProfile (const juce::String& profileId,
                                            bool preserveForRollback,
                                            bool restoreSavedNoteLayers)
{
    juce::String oldId;

    const auto selected = changeOutputProfiles (
        [&] (DeviceProfileStore& store)
        {
            oldId = store.selectedId;
            return store.selectProfile (profileId);
        },
        [&] (const ScopedLock& lock)
        { switchNoteLayersUnlocked (lock, oldId, profileId, preserveForRollback, restoreSavedNoteLayers); });

    if (selected)
        markPlaybackChanged();

    return selected;
}

DeviceProfileStore PatternEngine::copySelectedOutputProfile() const
{
    const ScopedLock lock (engineLock);

    // A store can only be made by loading, so the first call keeps an emptied copy of this one to start
    // every later store from (the process's profiles folder is then never read for it again).
    static const DeviceProfileStore emptyStore = [this]
    {
        auto store = *profileStore;
        store.profiles.clear();
        return store;
    }();

    auto store = emptyStore;
    store.profiles.push_back (profileStore->getActiveProfile());
    store.selectedId = store.profiles.front().id;
    store.folderFingerprint = selectedProfileOnlyPrefix + profileStore->folderFingerprint;
    store.selectedFileGoneSinceMs = profileStore->selectedFileGoneSinceMs;
    return store;
}

juce::String PatternEngine::getActiveOutputProfileId() const
{
    const ScopedLock lock (engineLock);
    return profileStore->selectedId;
}

std::optional<DeviceProfile> PatternEngine::findOutputProfile (const juce::String& profileId) const
{
    const auto store = getOutputProfiles();

    for (const auto& profile : store->profiles)
        if (profile.id == profileId)
            return profile;

    return std::nullopt;
}

bool PatternEngine::saveUserOutputProfile (const DeviceProfile& profile,
                                           const juce::String& expectedRevision,
                                           bool* revisionConflict,
                                           juce::String* failure)
{
    return writeUserProfileAndReload (
        profile.id,
        revisionConflict,
        false,
        [&] (DeviceProfileStore& writer)
        { return writer.saveUserProfile (profile, expectedRevision, revisionConflict, failure); });
}

bool PatternEngine::deleteUserOutputProfile (const juce::String& profileId,
                                             const juce::String& expectedRevision,
                                             bool* revisionConflict,
                                             juce::String* failure)
{
    return writeUserProfileAndReload (
        profileId,
        revisionConflict,
        true,
        [&] (DeviceProfileStore& writer)
        { return writer.deleteUserProfile (profileId, expectedRevision, revisionConflict, failure); });
}

bool PatternEngine::writeUserProfileAndReload (const juce::String& profileId,
                                               bool* revisionConflict,
                                               bool deletes,
                                               const std::function<bool (DeviceProfileStore&)>& write)
{
    jassert (! engineLock.isHeldByCurrentThread());

    if (revisionConflict != nullptr)
        *revisionConflict = false;

    const bool keepChannelOverrides = profileId != getActiveOutputProfileId();

    // The write waits on the cross-instance lock and touches the disk, so it runs on a store of its own,
    // never under the spin lock.
    {
        auto writer = DeviceProfileStore::loadAll();

        if (! write (writer))
            return false;
    }

    if (swapInReloadedProfiles (nullptr, keepChannelOverrides, deletes ? profileId : juce::String()))
        markPlaybackChanged();

    return true;
}

int PatternEngine::carriedChannelUnlocked (const ScopedLock& lock, int row) const
{
    checkHeld (lock);

    const auto& profile = profileStore->getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    if (mapping == profile.instruments.end() || mapping->second.channel > 16)
        return 1;

    return mapping->second.channel;
}

bool PatternEngine::lookAgainAtGoneSelectedFile()
{
    jassert (! engineLock.isHeldByCurrentThread());

    std::shared_ptr<const DeviceProfileStore> store;

    {
        const ScopedLock lock (engineLock);

        if (! profileStore->folderFingerprint.startsWith (goneAtLastLookPrefix))
            return false;

        store = profileStore;
    }

    const auto& profile = store->getActiveProfile();

    if (profile.builtIn || profile.fileName.isEmpty())
        return false;

    // A link there is no profile file to a listing either, so it does not count as found.
    const auto file = DeviceProfileStore::getProfilesFolder().getChildFile (profile.fileName);
    const auto found = file.existsAsFile() && ! file.isSymbolicLink();
    const auto nowMs = steadyClock();
    const auto goneSince = found ? 0 : (store->selectedFileGoneSinceMs != 0 ? store->selectedFileGoneSinceMs : nowMs);

    if (goneSince != store->selectedFileGoneSinceMs)
    {
        // The gone mark of the folder fingerprint stays: the next reload looks at the whole folder again.
        auto copy = std::make_shared<DeviceProfileStore> (*store);
        copy->selectedFileGoneSinceMs = goneSince;
        std::shared_ptr<const DeviceProfileStore> updated = std::move (copy);

        const ScopedLock lock (engineLock);

        if (profileStore == store)
            std::swap (profileStore, updated); // the store this replaced is freed after the release
    }

    return ! found && nowMs - goneSince >= selectedFileStaysGoneMs;
}

bool PatternEngine::reloadOutputProfiles (bool* routingChanged, bool keepChannelOverrides)
{
    const auto replaced = swapInReloadedProfiles (routingChanged, keepChannelOverrides);

    if (replaced)
        markPlaybackChanged();

    return replaced;
}

bool PatternEngine::swapInReloadedProfiles (bool* routingChanged,
                                            bool keepChannelOverrides,
                                            const juce::String& deletedProfileId)
{
    jassert (! engineLock.isHeldByCurrentThread());

    // Declared before any hold of the lock, so that the replaced store is freed after its release.
    std::shared_ptr<const DeviceProfileStore> replaced;

    // Reading the folder (and hashing every file) happens here, without the lock. The new store is made from
    // the loaded one, and changed, only until it is swapped in.
    const auto loaded = DeviceProfileStore::loadAll();
    const auto freshStore = std::make_shared<DeviceProfileStore> (loaded);
    auto& fresh = *freshStore;

    const auto nowMs = steadyClock();

    auto prepareFresh = [&] (const juce::String& oldId, const DeviceProfile& oldProfile, juce::int64 oldGoneSinceMs)
    {
        fresh = loaded;
        bool keepsSelection = fresh.selectProfile (oldId);

        if (! keepsSelection && oldProfile.id == oldId && oldId != deletedProfileId)
            keepsSelection = keepSelectedProfile (fresh, oldProfile, oldGoneSinceMs, nowMs);

        const bool changed =
            ! keepsSelection || fresh.getActiveProfile().routingSignature() != oldProfile.routingSignature();
        return std::make_pair (keepsSelection, changed);
    };

    auto swapInUnlocked = [&] (const ScopedLock& lock, bool keepsSelection, bool changed)
    {
        // A stored channel below 1 is carried as itself, so the store refuses it and the file's channel
        // stays; reading it through getInstrumentChannelUnlocked would turn it into a 1. When the selected
        // profile's own file changed (another instance saved it), the file wins, channels included.
        if (keepsSelection && keepChannelOverrides && ! selectedFileChanged (*profileStore, fresh))
            for (int row = 0; row < numInstrumentRows; ++row)
                fresh.setInstrumentChannel (row, carriedChannelUnlocked (lock, row));

        replaced = std::exchange (profileStore, freshStore);

        if (routingChanged != nullptr)
            *routingChanged = changed;

        if (changed)
        {
            noteLayerMasks = makeDefaultNoteLayerMasks (lock);
            referenceNoteLayerMasks = noteLayerMasks;
        }
    };

    auto reportUnchanged = [&]
    {
        if (routingChanged != nullptr)
            *routingChanged = false;

        return false;
    };

    // A store made from one selected profile takes in the whole set at its first reload. When the folder is
    // still the one the profile was copied from, the engine's routing is what it was: no change to report.
    {
        const ScopedLock lock (engineLock);
        const auto& fingerprint = profileStore->folderFingerprint;

        if (fingerprint.startsWith (selectedProfileOnlyPrefix)
            && fingerprint.substring ((int) std::strlen (selectedProfileOnlyPrefix)) == loaded.folderFingerprint)
        {
            const auto [keepsSelection, changed] = prepareFresh (profileStore->selectedId,
                                                                 profileStore->getActiveProfile(),
                                                                 profileStore->selectedFileGoneSinceMs);

            if (keepsSelection && ! changed)
            {
                swapInUnlocked (lock, keepsSelection, false);
                return reportUnchanged();
            }
        }
    }

    // The routing signatures are JSON texts, so they are built between two short holds of the lock. Another
    // thread may change the selection in between; the second hold checks that the snapshot still describes the
    // store and otherwise tries again. The profiles' note lists change only
    // when the whole store is replaced, so a profile copied under the first hold stays valid as long as
    // the selected id and the fingerprint do.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        juce::String oldFingerprint, oldId;
        DeviceProfile oldProfile;
        juce::int64 oldGoneSinceMs = 0;

        {
            const ScopedLock lock (engineLock);

            if (loaded.folderFingerprint == profileStore->folderFingerprint)
                return reportUnchanged();

            oldFingerprint = profileStore->folderFingerprint;
            oldId = profileStore->selectedId;
            oldProfile = profileStore->getActiveProfile();
            oldGoneSinceMs = profileStore->selectedFileGoneSinceMs;
        }

        const auto [keepsSelection, changed] = prepareFresh (oldId, oldProfile, oldGoneSinceMs);

        {
            const ScopedLock lock (engineLock);

            if (profileStore->selectedId == oldId && profileStore->folderFingerprint == oldFingerprint)
            {
                swapInUnlocked (lock, keepsSelection, changed);
                return true; // the replaced store is freed when this returns, after the lock is released
            }
        }
    }

    // The selection kept moving: do the whole comparison in one hold.
    const ScopedLock lock (engineLock);

    if (loaded.folderFingerprint == profileStore->folderFingerprint)
        return reportUnchanged();

    const auto [keepsSelection, changed] = prepareFresh (profileStore->selectedId,
                                                         profileStore->getActiveProfile(),
                                                         profileStore->selectedFileGoneSinceMs);
    swapInUnlocked (lock, keepsSelection, changed);
    return true;
}

//==============================================================================
// Capturing and restoring the profile selection around a switch that may be undone.

PatternEngine::ProfileSelection PatternEngine::captureProfileSelection() const
{
    ProfileSelection selection;
    DeviceProfile selectedProfile;

    {
        const ScopedLock lock (engineLock);
        selection = { profileStore->selectedId, {}, noteLayerMasks, referenceNoteLayerMasks, savedNoteLayers };
        selectedProfile = profileStore->getActiveProfile();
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

    return changeOutputProfiles ([&restored] (DeviceProfileStore& store)
                                 { return store.selectProfile (restored.profileId); },
                                 [this, &restored] (const ScopedLock& lock)
                                 {
                                     checkHeld (lock);
                                     std::swap (noteLayerMasks, restored.current);
                                     std::swap (referenceNoteLayerMasks, restored.reference);
                                     std::swap (savedNoteLayers, restored.savedNoteLayers);
                                 });
}
