#include "processor/engine/PatternEngine.h"

#include "model/FactoryPatterns.h"
#include "processor/playback/NoteLayerMaskRules.h"

#include <algorithm>
#include <cstring>

// Pattern loading and building, and the output-profile operations. Step editing, sections and the fill
// live in PatternEngineEditing.cpp, PatternEngineSections.cpp and PatternEngineFill.cpp.

namespace
{
constexpr int numInstrumentRows = 6;
constexpr int plainRowDivision = 2; // "1/16": the step length of a plain row

const char* const customPatternName = "Custom Pattern";

// The folder fingerprint of a store that holds only the selected profile begins with this (no real
// fingerprint does), followed by the fingerprint of the folder the profile was copied from.
const char* const selectedProfileOnlyPrefix = "selected profile only:";
} // namespace

PatternEngine::PatternEngine() : profileStore (DeviceProfileStore::loadAll())
{
    reloadPatternLibrary();
    startOnInitPattern();
}

PatternEngine::PatternEngine (const DeviceProfileStore& outputProfiles)
    : profileStore (outputProfiles), library (Pimbra::getSharedFactoryPatterns())
{
    startOnInitPattern();
}

void PatternEngine::startOnInitPattern()
{
    {
        const ScopedLock lock (engineLock);
        noteLayerMasks = makeDefaultNoteLayerMasks (lock);
    }

    Pimbra::PatternData initPattern;
    initPattern.name = "Init";
    initPattern.section = "Basic Patterns";
    loadPattern (initPattern);

    SongMode::Section firstSection;
    firstSection.name = "Section 1";
    firstSection.speed = 2;
    firstSection.sequence.push_back (initPattern);

    auto firstProject = std::make_shared<SongMode::SectionedProject>();
    firstProject->sections.push_back (std::move (firstSection));
    firstProject->activeSectionIndex = 0;

    const ScopedLock lock (engineLock);
    project = std::move (firstProject);
}

void PatternEngine::markPlaybackChanged (bool projectChanged)
{
    jassert (! engineLock.isHeldByCurrentThread());

    if (projectChanged)
        projectRevision.fetch_add (1);

    playbackRevision.fetch_add (1);

    if (onPlaybackChanged != nullptr)
        onPlaybackChanged();
}

PatternEngine::~PatternEngine()
{
    // Destroying an engine whose lock someone still holds would leave them spinning on freed memory.
    jassert (! engineLock.isHeldByCurrentThread());
}

//==============================================================================
NoteLayerMasks PatternEngine::makeDefaultNoteLayerMasks (const ScopedLock& lock) const
{
    checkHeld (lock);
    return NoteLayerMaskRules::makeDefaultMasks ([this] (int row) -> const std::vector<NoteOption>&
                                                 { return profileStore.getNoteOptions (row); });
}

void PatternEngine::setNoteLayerMaskFromNotes (const ScopedLock& lock,
                                               NoteLayerMasks& masks,
                                               int row,
                                               const std::vector<int>& notes) const
{
    checkHeld (lock);
    NoteLayerMaskRules::setMaskFromNotes (masks, row, profileStore.getNoteOptions (row), notes);
}

void PatternEngine::compilePattern (const ScopedLock& lock,
                                    const Pimbra::PatternData& pattern,
                                    RowMap& rowsOut,
                                    NoteLayerMasks& masksOut,
                                    DivisionMap& divisionsOut) const
{
    checkHeld (lock);

    rowsOut.clear();

    for (const auto& [row, text] : pattern.instruments)
        rowsOut[row] = Pimbra::stepRowFromText (text);

    // Clock divisions are deliberately not taken over: the sequencer plays every row in sixteenths.
    divisionsOut.clear();

    compileNoteLayerMasksUnlocked (lock, pattern, masksOut);
}

void PatternEngine::compileNoteLayerMasksUnlocked (const ScopedLock& lock,
                                                   const Pimbra::PatternData& pattern,
                                                   NoteLayerMasks& masksOut) const
{
    checkHeld (lock);
    masksOut = NoteLayerMaskRules::compileMasks (pattern,
                                                 [this] (int row) -> const std::vector<NoteOption>&
                                                 { return profileStore.getNoteOptions (row); });
}

void PatternEngine::loadPatternUnlocked (const ScopedLock& lock,
                                         const Pimbra::PatternData& pattern,
                                         const std::optional<Pimbra::PatternData>& reference,
                                         int libraryIndexToStore,
                                         bool keepFill)
{
    checkHeld (lock);

    compilePattern (lock, pattern, rows, noteLayerMasks, clockDivisions);

    if (reference.has_value())
    {
        compilePattern (lock, *reference, referenceRows, referenceNoteLayerMasks, referenceClockDivisions);
    }
    else
    {
        referenceRows = rows;
        referenceNoteLayerMasks = noteLayerMasks;
        referenceClockDivisions = clockDivisions;
    }

    libraryIndex = libraryIndexToStore;

    // The library is only looked at for an index in range, so the playing engine (index -1) never reads it.
    const bool indexInLibrary = libraryIndexToStore >= 0 && (size_t) libraryIndexToStore < library.size();

    if (! pattern.name.empty())
        patternName = pattern.name;
    else if (indexInLibrary)
        patternName = library[(size_t) libraryIndexToStore].name;
    else
        patternName = customPatternName;

    if (! pattern.section.empty())
        patternSection = pattern.section;
    else if (indexInLibrary)
        patternSection = library[(size_t) libraryIndexToStore].section;
    else
        patternSection.clear();

    rebuildAddedSteps (lock);

    if (keepFill && fillActive)
    {
        const auto base = buildCurrentPatternUnlocked (lock);
        const auto baseReference = buildReferencePatternUnlocked (lock);

        if (! applyChaoticFill (lock, base, baseReference))
            endFillUnlocked (lock);
    }
}

void PatternEngine::loadPattern (const Pimbra::PatternData& pattern)
{
    {
        const ScopedLock lock (engineLock);
        loadPatternUnlocked (lock, pattern, std::nullopt, -1, true);
    }

    markPlaybackChanged();
}

void PatternEngine::loadPatternWithReference (const Pimbra::PatternData& pattern,
                                              const std::optional<Pimbra::PatternData>& reference,
                                              int libraryIndexToStore)
{
    {
        const ScopedLock lock (engineLock);
        loadPatternUnlocked (lock, pattern, reference, libraryIndexToStore, true);
    }

    markPlaybackChanged();
}

Pimbra::PatternData PatternEngine::getCurrentPattern() const
{
    const ScopedLock lock (engineLock);
    return buildCurrentPatternUnlocked (lock);
}

Pimbra::PatternData PatternEngine::buildPatternData (const ScopedLock& lock,
                                                     const std::string& name,
                                                     const std::string& section,
                                                     const RowMap& rowMap,
                                                     const NoteLayerMasks& masks,
                                                     const DivisionMap& divisions) const
{
    checkHeld (lock);

    Pimbra::PatternData pattern;
    pattern.name = (name.empty() || name == "Unknown") ? std::string (customPatternName) : name;
    pattern.section = section;

    for (const auto& [row, stepRow] : rowMap)
        pattern.instruments[row] = Pimbra::stepRowToText (stepRow);

    for (const auto& [row, division] : divisions)
        if (division != plainRowDivision)
            pattern.clock_divisions[row] = division;

    for (const auto& [row, mask] : masks)
    {
        const auto& options = profileStore.getNoteOptions (row);
        const auto usable = std::min (options.size(), mask.size());
        std::vector<int> notes;

        for (size_t i = 0; i < usable; ++i)
            if (mask[i])
                notes.push_back (options[i].note);

        if (! notes.empty())
        {
            pattern.note_mappings[row] = notes.front();
            pattern.note_layers[row] = std::move (notes);
        }
    }

    return pattern;
}

Pimbra::PatternData PatternEngine::buildCurrentPatternUnlocked (const ScopedLock& lock) const
{
    checkHeld (lock);

    return buildPatternData (lock, patternName, patternSection, rows, noteLayerMasks, clockDivisions);
}

Pimbra::PatternData PatternEngine::buildReferencePatternUnlocked (const ScopedLock& lock) const
{
    checkHeld (lock);

    return buildPatternData (lock,
                             patternName,
                             patternSection,
                             referenceRows,
                             referenceNoteLayerMasks,
                             referenceClockDivisions);
}

PatternEngine::PlaybackSource PatternEngine::getPlaybackSource() const
{
    PlaybackSource source;

    const ScopedLock lock (engineLock);
    source.rows = rows;
    source.masks = noteLayerMasks;

    for (int row = 0; row < numInstrumentRows; ++row)
    {
        source.noteOptions[(size_t) row] = profileStore.getNoteOptions (row);
        source.channels[(size_t) row] = getInstrumentChannelUnlocked (lock, row);
    }

    return source;
}

void PatternEngine::clearClockDivisions()
{
    DivisionMap oldCurrent, oldReference;

    const ScopedLock lock (engineLock);
    std::swap (oldCurrent, clockDivisions);
    std::swap (oldReference, referenceClockDivisions);
}

//==============================================================================
bool PatternEngine::setActiveOutputProfileUnlocked (const ScopedLock& lock,
                                                    const juce::String& profileId,
                                                    bool preserveForRollback,
                                                    bool restoreSavedNoteLayers)
{
    checkHeld (lock);

    const auto oldId = profileStore.selectedId;

    if (! profileStore.selectProfile (profileId))
        return false;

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

    return true;
}

bool PatternEngine::setActiveOutputProfile (const juce::String& profileId,
                                            bool preserveForRollback,
                                            bool restoreSavedNoteLayers)
{
    bool selected = false;

    {
        const ScopedLock lock (engineLock);
        selected = setActiveOutputProfileUnlocked (lock, profileId, preserveForRollback, restoreSavedNoteLayers);
    }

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
        auto store = profileStore;
        store.profiles.clear();
        return store;
    }();

    auto store = emptyStore;
    store.profiles.push_back (profileStore.getActiveProfile());
    store.selectedId = store.profiles.front().id;
    store.folderFingerprint = selectedProfileOnlyPrefix + profileStore.folderFingerprint;
    return store;
}

juce::String PatternEngine::getActiveOutputProfileId() const
{
    const ScopedLock lock (engineLock);
    return profileStore.selectedId;
}

std::optional<DeviceProfile> PatternEngine::findOutputProfile (const juce::String& profileId) const
{
    const ScopedLock lock (engineLock);

    for (const auto& profile : profileStore.profiles)
        if (profile.id == profileId)
            return profile;

    return std::nullopt;
}

bool PatternEngine::saveUserOutputProfile (const DeviceProfile& profile,
                                           const juce::String& expectedRevision,
                                           bool* revisionConflict)
{
    return writeUserProfileAndReload (profile.id,
                                      revisionConflict,
                                      [&] (DeviceProfileStore& writer)
                                      { return writer.saveUserProfile (profile, expectedRevision, revisionConflict); });
}

bool PatternEngine::deleteUserOutputProfile (const juce::String& profileId,
                                             const juce::String& expectedRevision,
                                             bool* revisionConflict)
{
    return writeUserProfileAndReload (
        profileId,
        revisionConflict,
        [&] (DeviceProfileStore& writer)
        { return writer.deleteUserProfile (profileId, expectedRevision, revisionConflict); });
}

bool PatternEngine::writeUserProfileAndReload (const juce::String& profileId,
                                               bool* revisionConflict,
                                               const std::function<bool (DeviceProfileStore&)>& write)
{
    jassert (! engineLock.isHeldByCurrentThread());

    if (revisionConflict != nullptr)
        *revisionConflict = false;

    juce::String selectedId;

    {
        const ScopedLock lock (engineLock);
        selectedId = profileStore.selectedId;
    }

    const bool keepChannelOverrides = profileId != selectedId;

    // The write waits on the cross-instance lock and touches the disk, so it runs on a store of its own,
    // never under the spin lock.
    {
        auto writer = DeviceProfileStore::loadAll();

        if (! write (writer))
            return false;
    }

    reloadOutputProfiles (nullptr, keepChannelOverrides);
    return true;
}

int PatternEngine::carriedChannelUnlocked (const ScopedLock& lock, int row) const
{
    checkHeld (lock);

    const auto& profile = profileStore.getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    if (mapping == profile.instruments.end() || mapping->second.channel > 16)
        return 1;

    return mapping->second.channel;
}

bool PatternEngine::reloadOutputProfiles (bool* routingChanged, bool keepChannelOverrides)
{
    const auto replaced = swapInReloadedProfiles (routingChanged, keepChannelOverrides);

    if (replaced)
        markPlaybackChanged();

    return replaced;
}

bool PatternEngine::swapInReloadedProfiles (bool* routingChanged, bool keepChannelOverrides)
{
    jassert (! engineLock.isHeldByCurrentThread());

    // Reading the folder (and hashing every file) happens here, without the lock.
    auto fresh = DeviceProfileStore::loadAll();
    const auto freshDefaultId = fresh.selectedId;

    auto prepareFresh = [&] (const juce::String& oldId, const juce::String& oldSignature)
    {
        fresh.selectedId = freshDefaultId;
        const bool keepsSelection = fresh.selectProfile (oldId);
        const bool changed = ! keepsSelection || fresh.getActiveProfile().routingSignature() != oldSignature;
        return std::make_pair (keepsSelection, changed);
    };

    auto swapInUnlocked = [&] (const ScopedLock& lock, bool keepsSelection, bool changed)
    {
        // A stored channel below 1 is carried as itself, so the store refuses it and the file's channel
        // stays; reading it through getInstrumentChannelUnlocked would turn it into a 1.
        if (keepsSelection && keepChannelOverrides)
            for (int row = 0; row < numInstrumentRows; ++row)
                fresh.setInstrumentChannel (row, carriedChannelUnlocked (lock, row));

        std::swap (profileStore, fresh);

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
        const auto& fingerprint = profileStore.folderFingerprint;

        if (fingerprint.startsWith (selectedProfileOnlyPrefix)
            && fingerprint.substring ((int) std::strlen (selectedProfileOnlyPrefix)) == fresh.folderFingerprint)
        {
            const auto [keepsSelection, changed] =
                prepareFresh (profileStore.selectedId, profileStore.getActiveProfile().routingSignature());

            if (keepsSelection && ! changed)
            {
                swapInUnlocked (lock, keepsSelection, false);
                return reportUnchanged();
            }
        }
    }

    // The routing signatures are JSON texts, so they are built between two short holds of the lock. The
    // audio thread may change the playing engine's selection in between; the second hold checks that the
    // snapshot still describes the store and otherwise tries again. The profiles' note lists change only
    // when the whole store is replaced, so a profile copied under the first hold stays valid as long as
    // the selected id and the fingerprint do.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        juce::String oldFingerprint, oldId;
        DeviceProfile oldProfile;

        {
            const ScopedLock lock (engineLock);

            if (fresh.folderFingerprint == profileStore.folderFingerprint)
                return reportUnchanged();

            oldFingerprint = profileStore.folderFingerprint;
            oldId = profileStore.selectedId;
            oldProfile = profileStore.getActiveProfile();
        }

        const auto [keepsSelection, changed] = prepareFresh (oldId, oldProfile.routingSignature());

        {
            const ScopedLock lock (engineLock);

            if (profileStore.selectedId == oldId && profileStore.folderFingerprint == oldFingerprint)
            {
                swapInUnlocked (lock, keepsSelection, changed);
                return true; // the replaced store is freed when this returns, after the lock is released
            }
        }
    }

    // The selection kept moving: do the whole comparison in one hold.
    const ScopedLock lock (engineLock);

    if (fresh.folderFingerprint == profileStore.folderFingerprint)
        return reportUnchanged();

    const auto [keepsSelection, changed] =
        prepareFresh (profileStore.selectedId, profileStore.getActiveProfile().routingSignature());
    swapInUnlocked (lock, keepsSelection, changed);
    return true;
}
