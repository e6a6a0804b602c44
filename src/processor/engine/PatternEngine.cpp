#include "processor/engine/PatternEngine.h"

#include <algorithm>

// Pattern loading and building, and the output-profile operations. Step editing, sections and the fill
// live in PatternEngineEditing.cpp, PatternEngineSections.cpp and PatternEngineFill.cpp.

namespace
{
constexpr int numInstrumentRows = 6;
constexpr int plainRowDivision = 2; // "1/16": the step length of a plain row

const char* const customPatternName = "Custom Pattern";
} // namespace

PatternEngine::PatternEngine() : profileStore (DeviceProfileStore::loadAll())
{
    reloadPatternLibrary();

    {
        const ScopedLock lock (engineLock);
        noteLayerMasks = makeDefaultNoteLayerMasks();
    }

    Pimbra::PatternData initPattern;
    initPattern.name = "Init";
    initPattern.section = "Basic Patterns";
    loadPattern (initPattern);

    SongMode::Section firstSection;
    firstSection.name = "Section 1";
    firstSection.speed = 2;
    firstSection.sequence.push_back (initPattern);

    const ScopedLock lock (engineLock);
    project.sections.push_back (std::move (firstSection));
    project.activeSectionIndex = 0;
}

PatternEngine::~PatternEngine()
{
    // Destroying an engine whose lock someone still holds would leave them spinning on freed memory.
    jassert (! engineLock.isHeldByCurrentThread());
}

//==============================================================================
NoteLayerMasks PatternEngine::makeDefaultNoteLayerMasks() const
{
    jassert (engineLock.isHeldByCurrentThread());

    NoteLayerMasks masks;

    for (int row = 0; row < numInstrumentRows; ++row)
    {
        const auto& options = profileStore.getNoteOptions (row);
        auto& flags = masks[row];
        flags.reserve (options.size());

        for (const auto& option : options)
            flags.push_back (option.isDefault);
    }

    return masks;
}

void PatternEngine::setNoteLayerMaskFromNotes (NoteLayerMasks& masks, int row, const std::vector<int>& notes) const
{
    jassert (engineLock.isHeldByCurrentThread());

    const auto& options = profileStore.getNoteOptions (row);
    const auto existing = masks.find (row);

    if (options.empty() || existing == masks.end())
        return;

    std::vector<bool> flags (options.size(), false);
    bool anyMatch = false;

    for (size_t i = 0; i < options.size(); ++i)
    {
        if (std::find (notes.begin(), notes.end(), options[i].note) != notes.end())
        {
            flags[i] = true;
            anyMatch = true;
        }
    }

    if (anyMatch)
        existing->second = std::move (flags);
}

void PatternEngine::compilePattern (const Pimbra::PatternData& pattern,
                                    RowMap& rowsOut,
                                    NoteLayerMasks& masksOut,
                                    DivisionMap& divisionsOut) const
{
    jassert (engineLock.isHeldByCurrentThread());

    rowsOut.clear();

    for (const auto& [row, text] : pattern.instruments)
        rowsOut[row] = Pimbra::stepRowFromText (text);

    // Clock divisions are deliberately not taken over: the sequencer plays every row in sixteenths.
    divisionsOut.clear();

    compileNoteLayerMasksUnlocked (pattern, masksOut);
}

void PatternEngine::compileNoteLayerMasksUnlocked (const Pimbra::PatternData& pattern, NoteLayerMasks& masksOut) const
{
    masksOut = makeDefaultNoteLayerMasks();

    std::set<int> rowsWithLayers;

    for (const auto& [row, notes] : pattern.note_layers)
    {
        setNoteLayerMaskFromNotes (masksOut, row, notes);
        rowsWithLayers.insert (row);
    }

    for (const auto& [row, note] : pattern.note_mappings)
        if (rowsWithLayers.count (row) == 0)
            setNoteLayerMaskFromNotes (masksOut, row, { note });
}

void PatternEngine::loadPatternUnlocked (const Pimbra::PatternData& pattern,
                                         const std::optional<Pimbra::PatternData>& reference,
                                         int libraryIndexToStore,
                                         bool keepFill)
{
    jassert (engineLock.isHeldByCurrentThread());

    compilePattern (pattern, rows, noteLayerMasks, clockDivisions);

    if (reference.has_value())
    {
        compilePattern (*reference, referenceRows, referenceNoteLayerMasks, referenceClockDivisions);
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

    rebuildAddedSteps();

    if (keepFill && fillActive)
    {
        const auto base = buildCurrentPatternUnlocked();
        const auto baseReference = buildReferencePatternUnlocked();

        if (! applyChaoticFill (base, baseReference))
            endFillUnlocked();
    }
}

void PatternEngine::loadPattern (const Pimbra::PatternData& pattern)
{
    const ScopedLock lock (engineLock);
    loadPatternUnlocked (pattern, std::nullopt, -1, true);
}

void PatternEngine::loadPatternWithReference (const Pimbra::PatternData& pattern,
                                              const std::optional<Pimbra::PatternData>& reference,
                                              int libraryIndexToStore)
{
    const ScopedLock lock (engineLock);
    loadPatternUnlocked (pattern, reference, libraryIndexToStore, true);
}

Pimbra::PatternData PatternEngine::getCurrentPattern() const
{
    const ScopedLock lock (engineLock);
    return buildCurrentPatternUnlocked();
}

Pimbra::PatternData PatternEngine::buildPatternData (const std::string& name,
                                                     const std::string& section,
                                                     const RowMap& rowMap,
                                                     const NoteLayerMasks& masks,
                                                     const DivisionMap& divisions) const
{
    jassert (engineLock.isHeldByCurrentThread());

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

Pimbra::PatternData PatternEngine::buildCurrentPatternUnlocked() const
{
    return buildPatternData (patternName, patternSection, rows, noteLayerMasks, clockDivisions);
}

Pimbra::PatternData PatternEngine::buildReferencePatternUnlocked() const
{
    return buildPatternData (patternName,
                             patternSection,
                             referenceRows,
                             referenceNoteLayerMasks,
                             referenceClockDivisions);
}

void PatternEngine::clearClockDivisions()
{
    DivisionMap oldCurrent, oldReference;

    const ScopedLock lock (engineLock);
    std::swap (oldCurrent, clockDivisions);
    std::swap (oldReference, referenceClockDivisions);
}

//==============================================================================
bool PatternEngine::setActiveOutputProfileUnlocked (const juce::String& profileId,
                                                    bool preserveForRollback,
                                                    bool restoreSavedNoteLayers)
{
    jassert (engineLock.isHeldByCurrentThread());

    const auto oldId = profileStore.selectedId;

    if (! profileStore.selectProfile (profileId))
        return false;

    if (preserveForRollback)
        savedNoteLayers[oldId] = SavedNoteLayers { noteLayerMasks, referenceNoteLayerMasks };

    noteLayerMasks = makeDefaultNoteLayerMasks();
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
    const ScopedLock lock (engineLock);
    return setActiveOutputProfileUnlocked (profileId, preserveForRollback, restoreSavedNoteLayers);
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

int PatternEngine::carriedChannelUnlocked (int row) const
{
    jassert (engineLock.isHeldByCurrentThread());

    const auto& profile = profileStore.getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    if (mapping == profile.instruments.end() || mapping->second.channel > 16)
        return 1;

    return mapping->second.channel;
}

bool PatternEngine::reloadOutputProfiles (bool* routingChanged, bool keepChannelOverrides)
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

    auto swapInUnlocked = [&] (bool keepsSelection, bool changed)
    {
        // A stored channel below 1 is carried as itself, so the store refuses it and the file's channel
        // stays; reading it through getInstrumentChannelUnlocked would turn it into a 1.
        if (keepsSelection && keepChannelOverrides)
            for (int row = 0; row < numInstrumentRows; ++row)
                fresh.setInstrumentChannel (row, carriedChannelUnlocked (row));

        std::swap (profileStore, fresh);

        if (routingChanged != nullptr)
            *routingChanged = changed;

        if (changed)
        {
            noteLayerMasks = makeDefaultNoteLayerMasks();
            referenceNoteLayerMasks = noteLayerMasks;
        }
    };

    auto reportUnchanged = [&]
    {
        if (routingChanged != nullptr)
            *routingChanged = false;

        return false;
    };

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
                swapInUnlocked (keepsSelection, changed);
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
    swapInUnlocked (keepsSelection, changed);
    return true;
}
