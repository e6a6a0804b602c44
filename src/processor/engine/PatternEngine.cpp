#include "processor/engine/PatternEngine.h"

#include "model/FactoryPatterns.h"
#include "model/UserPatternFile.h"
#include "processor/engine/ChaoticFill.h"
#include "processor/engine/PreparedFill.h"
#include "processor/engine/StepEditing.h"
#include "processor/playback/NoteLayerMaskRules.h"

#include <algorithm>
#include <cstring>

// The engine's state and its lock. The rules it applies live in units of their own: step editing in
// StepEditing, the fill's variations in ChaoticFill and PreparedFill, the user pattern file in UserPatternFile
// and the library in PatternLibrary.

namespace
{
constexpr int numInstrumentRows = 6;
constexpr int plainRowDivision = 2; // "1/16": the step length of a plain row

const char* const customPatternName = "Custom Pattern";

// The folder fingerprint of a store that holds only the selected profile begins with this (no real
// fingerprint does), followed by the fingerprint of the folder the profile was copied from.
const char* const selectedProfileOnlyPrefix = "selected profile only:";

SongMode::Section makeDefaultSection()
{
    SongMode::Section section;
    section.name = "Section 1";
    section.speed = 2;
    section.humanize = section.drift = section.chaos = 0.0f;
    return section;
}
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

//==============================================================================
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

//==============================================================================
Pimbra::StepRow PatternEngine::getStepRow (int row) const
{
    const ScopedLock lock (engineLock);
    const auto found = rows.find (row);
    return found != rows.end() ? found->second : Pimbra::StepRow();
}

int PatternEngine::getStepCount (int row) const
{
    const ScopedLock lock (engineLock);
    const auto found = rows.find (row);
    return found != rows.end() ? found->second.stepCount : Pimbra::StepRow::minStepCount;
}

bool PatternEngine::hasInstrumentRow (int row) const
{
    const ScopedLock lock (engineLock);
    return rows.find (row) != rows.end();
}

void PatternEngine::setStep (int row, int step, int velocity)
{
    {
        const ScopedLock lock (engineLock);
        StepEditing::setStep (rows, referenceRows, addedSteps, row, step, velocity);
    }

    markPlaybackChanged();
}

bool PatternEngine::revertStep (int row, int step)
{
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        changed = StepEditing::revertStep (rows, referenceRows, addedSteps, row, step);
    }

    if (changed)
        markPlaybackChanged();

    return changed;
}

void PatternEngine::changeRatchet (int row, int step, int delta)
{
    {
        const ScopedLock lock (engineLock);
        StepEditing::changeRatchet (rows, referenceRows, addedSteps, row, step, delta);
    }

    markPlaybackChanged();
}

void PatternEngine::rebuildAddedSteps (const ScopedLock& lock)
{
    checkHeld (lock);
    StepEditing::rebuildAddedSteps (rows, referenceRows, addedSteps);
}

int PatternEngine::getStepAtBeat (int row, double beats) const
{
    return StepEditing::stepAtBeat (getStepCount (row), beats);
}

//==============================================================================
bool PatternEngine::isNoteLayerEnabled (int row, int optionIndex) const
{
    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    return mask != noteLayerMasks.end() && optionIndex >= 0 && (size_t) optionIndex < mask->second.size()
           && mask->second[(size_t) optionIndex];
}

void PatternEngine::getNoteLayerNotesUnlocked (const ScopedLock& lock, int row, NoteLayerNoteList& out) const
{
    checkHeld (lock);

    out.clear();

    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return;

    const auto& options = profileStore.getNoteOptions (row);
    const auto usable = std::min (options.size(), mask->second.size());

    // A note outside the MIDI range is passed on as it is: the player limits it after the octave offset.
    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            out.add (options[i].note);
}

void PatternEngine::getNoteLayerNotes (int row, NoteLayerNoteList& out) const
{
    const ScopedLock lock (engineLock);
    getNoteLayerNotesUnlocked (lock, row, out);
}

std::vector<int> PatternEngine::getNoteLayerNotes (int row) const
{
    // Built here rather than through the fixed list, which would cut a row with more enabled options
    // than its capacity.
    std::vector<int> notes;

    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return notes;

    const auto& options = profileStore.getNoteOptions (row);
    const auto usable = std::min (options.size(), mask->second.size());

    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            notes.push_back (options[i].note);

    return notes;
}

void PatternEngine::setNoteLayerNote (int row, int note)
{
    {
        const ScopedLock lock (engineLock);
        setNoteLayerMaskFromNotes (lock, noteLayerMasks, row, { note });
    }

    markPlaybackChanged();
}

int PatternEngine::getInstrumentChannelUnlocked (const ScopedLock& lock, int row) const
{
    checkHeld (lock);

    const auto& profile = profileStore.getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    if (mapping == profile.instruments.end())
        return 1;

    const int channel = mapping->second.channel;
    return (channel >= 1 && channel <= 16) ? channel : 1;
}

int PatternEngine::getInstrumentChannel (int row) const
{
    const ScopedLock lock (engineLock);
    return getInstrumentChannelUnlocked (lock, row);
}

InstrumentChannelArray PatternEngine::getChannelArray() const
{
    InstrumentChannelArray channels {};

    const ScopedLock lock (engineLock);

    for (int row = 0; row < numInstrumentRows; ++row)
        channels[(size_t) row] = getInstrumentChannelUnlocked (lock, row);

    return channels;
}

void PatternEngine::setChannelUnlocked (const ScopedLock& lock, int row, int channel)
{
    checkHeld (lock);

    if (channel >= 1 && channel <= 16)
        profileStore.setInstrumentChannel (row, channel);
}

void PatternEngine::setChannelArray (const InstrumentChannelArray& channels)
{
    {
        const ScopedLock lock (engineLock);

        for (int row = 0; row < numInstrumentRows; ++row)
            setChannelUnlocked (lock, row, channels[(size_t) row]);
    }

    markPlaybackChanged();
}

std::map<int, int> PatternEngine::getChannelMap() const
{
    const auto channels = getChannelArray();
    std::map<int, int> map;

    for (int row = 0; row < numInstrumentRows; ++row)
        map[row] = channels[(size_t) row];

    return map;
}

void PatternEngine::setChannelMap (const std::map<int, int>& channels)
{
    {
        const ScopedLock lock (engineLock);

        for (const auto& [row, channel] : channels)
            setChannelUnlocked (lock, row, channel);
    }

    markPlaybackChanged();
}

NoteLayerMasks PatternEngine::getNoteLayerMasks() const
{
    const ScopedLock lock (engineLock);
    return noteLayerMasks;
}

void PatternEngine::setNoteLayerMasks (const NoteLayerMasks& masks)
{
    // Copied before the lock is taken and the old masks freed after it is released.
    NoteLayerMasks current = masks;
    NoteLayerMasks reference = masks;

    {
        const ScopedLock lock (engineLock);
        std::swap (noteLayerMasks, current);
        std::swap (referenceNoteLayerMasks, reference);
    }

    markPlaybackChanged();
}

void PatternEngine::setOctaveOffset (int offset)
{
    octaveOffset.store (std::clamp (offset, -4, 4), std::memory_order_relaxed);
}

//==============================================================================
// Sections and chains. The project is an immutable snapshot: readers copy the pointer under the lock and
// read (or copy and normalise) the project after releasing it; writers build the replacement without the
// lock and swap the pointer under it. The getters answer for the normalised project without changing it.

std::shared_ptr<const SongMode::SectionedProject> PatternEngine::getProjectSnapshot() const
{
    const ScopedLock lock (engineLock);
    return project;
}

SongMode::SectionedProject PatternEngine::getSectionedProject() const
{
    auto copy = *getProjectSnapshot();
    copy.normalise();
    return copy;
}

void PatternEngine::setSectionedProject (const SongMode::SectionedProject& newProject)
{
    // Normalising the copy before it is stored gives the same project as normalising it in place.
    std::shared_ptr<const SongMode::SectionedProject> replacement;

    {
        auto normalised = std::make_shared<SongMode::SectionedProject> (newProject);
        normalised->normalise();
        replacement = std::move (normalised);
    }

    {
        const ScopedLock lock (engineLock);
        std::swap (project, replacement);
    }

    // The old snapshot (now in `replacement`) is released here, outside the lock.
    replacement.reset();
    markPlaybackChanged (true);
}

SongMode::Section PatternEngine::getActiveSection() const
{
    const auto copy = getSectionedProject();

    if (const auto* section = copy.getActiveSection())
        return *section;

    return makeDefaultSection();
}

int PatternEngine::getActiveSectionIndex() const
{
    const auto snapshot = getProjectSnapshot();

    // Normalising adds a section when there is none and clamps the index into the list.
    if (snapshot->sections.empty())
        return 0;

    return snapshot->getActiveSectionIndex();
}

// The host may ask for the section count and names from any thread, so these two read a value under the
// lock instead of taking a share of the snapshot (whose release could free a replaced project there).
int PatternEngine::getSectionCount() const
{
    const ScopedLock lock (engineLock);
    return std::max (1, (int) project->sections.size());
}

juce::String PatternEngine::getSectionName (int index) const
{
    juce::String name;

    {
        const ScopedLock lock (engineLock);
        const int count = std::max (1, (int) project->sections.size());

        if (index < 0 || index >= count)
            return {};

        if (project->sections.empty())
            return makeDefaultSection().name;

        name = project->sections[(size_t) index].name;
    }

    // Normalising renames a first section called "Init" (the engine's start-up name).
    if (index == 0 && name.trim() == "Init")
        return "Section 1";

    return name;
}

std::vector<Pimbra::PatternData> PatternEngine::getActiveChain() const
{
    // Normalising never changes a chain, and it puts the active index where getActiveSectionIndex says.
    const auto snapshot = getProjectSnapshot();

    if (const auto* section = snapshot->getActiveSection())
        return section->sequence;

    return {};
}

void PatternEngine::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    // Writers run on the message thread one at a time, so the snapshot read here is still the current one
    // when the replacement is swapped in.
    std::shared_ptr<const SongMode::SectionedProject> replacement;

    {
        auto edited = std::make_shared<SongMode::SectionedProject> (*getProjectSnapshot());
        edited->normalise();

        if (auto* section = edited->getActiveSection())
            section->sequence = chain;

        replacement = std::move (edited);
    }

    {
        const ScopedLock lock (engineLock);
        std::swap (project, replacement);
    }

    replacement.reset();
    markPlaybackChanged (true);
}

bool PatternEngine::getActiveChainPattern (int slot, Pimbra::PatternData& target) const
{
    const auto snapshot = getProjectSnapshot();
    const auto* section = snapshot->getActiveSection();

    if (section == nullptr || slot < 0 || (size_t) slot >= section->sequence.size())
        return false;

    target = section->sequence[(size_t) slot];
    return true;
}

//==============================================================================
// The engine's side of the chaotic fill: turning it on and off, and swapping a prepared variation in.

Pimbra::PatternData PatternEngine::makeChaosVariation (const Pimbra::PatternData& pattern)
{
    return ChaoticFill::makeVariation (pattern);
}

std::uint32_t PatternEngine::chaosFillRandom (const Pimbra::PatternData& pattern,
                                              int row,
                                              const std::string& rowText,
                                              int step,
                                              int stream)
{
    return ChaoticFill::random (pattern, row, rowText, step, stream);
}

void PatternEngine::commitPreparedFill (const ScopedLock& lock, PreparedFill&& prepared)
{
    checkHeld (lock);

    // Swapped rather than moved, so that the replaced members leave with `prepared` and are freed by the
    // caller once the lock is released.
    fillBasePattern.emplace();
    fillBaseReference.emplace();
    std::swap (*fillBasePattern, prepared.base);
    std::swap (*fillBaseReference, prepared.baseReference);
    std::swap (fillChangedSteps, prepared.changedSteps);
    std::swap (rows, prepared.variationRows);
    std::swap (referenceRows, prepared.referenceVariationRows);

    // The variations carry the note layers that buildPatternData wrote, so the masks come back as they were.
    // The rows were parsed without the lock; what is left of compiling is the masks and the divisions.
    compileNoteLayerMasksUnlocked (lock, prepared.variation, noteLayerMasks);
    compileNoteLayerMasksUnlocked (lock, prepared.referenceVariation, referenceNoteLayerMasks);
    clockDivisions.clear();
    referenceClockDivisions.clear();

    patternName = prepared.variation.name.empty() ? prepared.base.name : prepared.variation.name;
    patternSection = prepared.variation.section;

    rebuildAddedSteps (lock);
}

bool PatternEngine::applyChaoticFill (const ScopedLock& lock,
                                      const Pimbra::PatternData& basePattern,
                                      const Pimbra::PatternData& baseReference)
{
    checkHeld (lock);

    if (basePattern.instruments.empty())
        return false;

    commitPreparedFill (lock, PreparedFill::prepare (basePattern, baseReference));
    return true;
}

void PatternEngine::endFillUnlocked (const ScopedLock& lock)
{
    checkHeld (lock);

    fillActive = false;
    fillBasePattern.reset();
    fillBaseReference.reset();
    fillChangedSteps.clear();
}

bool PatternEngine::setFillActiveUnlocked (const ScopedLock& lock, bool on)
{
    checkHeld (lock);

    if (on == fillActive)
        return true;

    if (on)
    {
        const auto base = buildCurrentPatternUnlocked (lock);

        if (base.instruments.empty())
            return false;

        fillActive = true;
        return applyChaoticFill (lock, base, buildReferencePatternUnlocked (lock));
    }

    fillActive = false;

    if (fillBasePattern.has_value())
    {
        const auto base = std::move (*fillBasePattern);
        const auto reference = std::move (fillBaseReference);
        loadPatternUnlocked (lock, base, reference, libraryIndex, false);
    }

    endFillUnlocked (lock);
    return true;
}

bool PatternEngine::setFillActive (bool on)
{
    const auto wasActive = isFillActive();
    const auto result = switchFill (on);

    if (isFillActive() != wasActive)
        markPlaybackChanged();

    return result;
}

bool PatternEngine::switchFill (bool on)
{
    if (! on)
    {
        const ScopedLock lock (engineLock);
        return setFillActiveUnlocked (lock, false);
    }

    Pimbra::PatternData base, baseReference;

    {
        const ScopedLock lock (engineLock);

        if (fillActive)
            return true;

        base = buildCurrentPatternUnlocked (lock);
        baseReference = buildReferencePatternUnlocked (lock);
    }

    // The variation is generated without the lock. If the pattern changed meanwhile, generate again for
    // the new one; after a few tries do it under the lock.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (base.instruments.empty())
            return false;

        auto prepared = PreparedFill::prepare (base, baseReference);
        Pimbra::PatternData currentBase, currentReference;

        const ScopedLock lock (engineLock);

        if (fillActive)
            return true;

        currentBase = buildCurrentPatternUnlocked (lock);
        currentReference = buildReferencePatternUnlocked (lock);

        if (currentBase == base && currentReference == baseReference)
        {
            fillActive = true;
            commitPreparedFill (lock, std::move (prepared));
            return true;
        }

        std::swap (base, currentBase);
        std::swap (baseReference, currentReference);
    }

    const ScopedLock lock (engineLock);
    return setFillActiveUnlocked (lock, true);
}

bool PatternEngine::isFillActive() const
{
    const ScopedLock lock (engineLock);
    return fillActive;
}

bool PatternEngine::getActiveRowCount() const
{
    const ScopedLock lock (engineLock);

    if (fillActive && fillBasePattern.has_value())
        return ! fillBasePattern->instruments.empty();

    // buildPatternData writes one instrument entry per row, so the current pattern has rows exactly when
    // `rows` is not empty.
    return ! rows.empty();
}

std::optional<Pimbra::PatternData> PatternEngine::getFillBasePattern() const
{
    const ScopedLock lock (engineLock);
    return fillBasePattern;
}

//==============================================================================
// The pattern library and the user pattern file: message thread only, never under engineLock (the audio
// thread and the bridge's callbacks never read the library).

juce::File PatternEngine::getUserPatternsFile() { return Pimbra::UserPatternFile::getFile(); }

std::vector<Pimbra::PatternData> PatternEngine::loadUserPatterns() { return Pimbra::UserPatternFile::load(); }

bool PatternEngine::saveUserPatterns (const std::vector<Pimbra::PatternData>& patterns)
{
    return Pimbra::UserPatternFile::save (patterns);
}

void PatternEngine::reloadPatternLibrary()
{
    library = PatternLibrary::withUserPatterns (loadUserPatterns(), userPatternIndices);
}

bool PatternEngine::deleteUserPattern (const juce::String& name, const juce::String& section)
{
    if (! Pimbra::UserPatternFile::removePattern (name, section))
        return false;

    reloadPatternLibrary();
    return true;
}

bool PatternEngine::isUserPattern (int index) const { return userPatternIndices.count (index) > 0; }

std::vector<std::string> PatternEngine::getLibrarySections() const { return library.getSections(); }
