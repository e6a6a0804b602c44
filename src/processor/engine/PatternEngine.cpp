/*
 * Builds an engine's starting state (profiles, library, default masks, an empty "Init" pattern and
 * a one-section project), loads patterns into the compiled members and builds patterns and
 * playback copies back out of them. Loading parses the text rows into step rows and masks for the
 * current pattern and its reference, picks the name and section, recomputes the added steps and
 * re-applies a running fill. Every caller-holds helper starts with checkHeld on the guard it was
 * handed. Each locked entry point holds engineLock in an inner scope and calls markPlaybackChanged
 * only after that scope ends. Each reader copies what it needs in one hold.
 */
#include "processor/engine/PatternEngine.h"

#include "model/FactoryPatterns.h"
#include "model/InstrumentTables.h"
#include "processor/playback/NoteLayerMaskRules.h"

#include <algorithm>

// The engine's state and its lock. The rules it applies live in units of their own: step editing in
// StepEditing, the fill's variations in ChaoticFill and PreparedFill, the user pattern file in UserPatternFile
// and the library in PatternLibrary.
//
// This file holds start-up, loading patterns and building their data, and the playback source. The other
// members are defined by role beside it: PatternEngineOutputProfiles, PatternEngineSteps,
// PatternEngineRouting, PatternEngineSong, PatternEngineFill and PatternEngineLibrary.

namespace
{
using Pimbra::numInstrumentRows;
// buildPatternData writes only divisions that differ from this one: a row at 2 gets no
// clock_divisions entry, while a row at 4 keeps its entry.
constexpr int plainRowDivision = 2; // "1/16": the step length of a plain row

// Fallback name used by loadPatternUnlocked and buildPatternData.
const char* const customPatternName = "Custom Pattern";
} // namespace

PatternEngine::PatternEngine()
    : profileStore (std::make_shared<const DeviceProfileStore> (DeviceProfileStore::loadAll()))
    , library (std::make_shared<const PatternLibrary>())
{
    setSteadyClock ({});
    // The library starts empty and is rebuilt here from the factory patterns and the user file;
    // the file-free constructor starts on the shared factory patterns instead and skips this.
    reloadPatternLibrary();
    startOnInitPattern();
}

PatternEngine::PatternEngine (const DeviceProfileStore& outputProfiles)
    : profileStore (std::make_shared<const DeviceProfileStore> (outputProfiles))
    , library (std::make_shared<const PatternLibrary> (Pimbra::getSharedFactoryPatterns()))
{
    setSteadyClock ({});
    startOnInitPattern();
}

void PatternEngine::startOnInitPattern()
{
    {
        // The default masks get a hold of their own that ends before loadPattern, because
        // loadPattern takes the lock itself and the lock is not re-entrant.
        const ScopedLock lock (engineLock);
        noteLayerMasks = makeDefaultNoteLayerMasks (lock);
    }

    Pimbra::PatternData initPattern;
    initPattern.name = "Init";
    initPattern.section = "Basic Patterns";
    // The fill is still off, so keepFill has nothing to re-apply; index -1 means the library is
    // never read.
    loadPattern (initPattern);

    SongMode::Section firstSection;
    firstSection.name = "Section 1";
    firstSection.speed = 2;
    // The section's chain holds its own copy of the same Init pattern.
    firstSection.sequence.push_back (initPattern);

    auto firstProject = std::make_shared<SongMode::SectionedProject>();
    firstProject->sections.push_back (std::move (firstSection));
    firstProject->activeSectionIndex = 0;

    // The project pointer is swapped in a second hold, after loadPattern has released the lock and
    // reported its change.
    const ScopedLock lock (engineLock);
    project = std::move (firstProject);
}

void PatternEngine::markPlaybackChanged (bool projectChanged)
{
    // The lock must be free here because onPlaybackChanged runs in this call. A project change
    // moves both counters, for example 1 and 1 to 2 and 2; a pattern load moves only
    // playbackRevision, from 1 to 2.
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
                                                 { return profileStore->getNoteOptions (row); });
}

void PatternEngine::setNoteLayerMaskFromNotes (const ScopedLock& lock,
                                               NoteLayerMasks& masks,
                                               int row,
                                               const std::vector<int>& notes) const
{
    checkHeld (lock);
    NoteLayerMaskRules::setMaskFromNotes (masks, row, profileStore->getNoteOptions (row), notes);
}

void PatternEngine::compilePattern (const ScopedLock& lock,
                                    const Pimbra::PatternData& pattern,
                                    RowMap& rowsOut,
                                    NoteLayerMasks& masksOut,
                                    DivisionMap& divisionsOut) const
{
    checkHeld (lock);

    // Clearing first stops rows of the previous pattern from surviving, so a row is present
    // exactly when the pattern has that instrument.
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
                                                 { return profileStore->getNoteOptions (row); });
}

void PatternEngine::loadPatternUnlocked (const ScopedLock& lock,
                                         const Pimbra::PatternData& pattern,
                                         const std::optional<Pimbra::PatternData>& reference,
                                         int libraryIndexToStore,
                                         bool keepFill)
{
    checkHeld (lock);

    // The current pattern compiles straight into the live members.
    compilePattern (lock, pattern, rows, noteLayerMasks, clockDivisions);

    if (reference.has_value())
    {
        compilePattern (lock, *reference, referenceRows, referenceNoteLayerMasks, referenceClockDivisions);
    }
    else
    {
        // Without a reference, the reference becomes a copy of the current pattern, so
        // rebuildAddedSteps finds no step that sounds only in the current rows.
        referenceRows = rows;
        referenceNoteLayerMasks = noteLayerMasks;
        referenceClockDivisions = clockDivisions;
    }

    libraryIndex = libraryIndexToStore;

    // The library is only looked at for an index in range, so an engine loaded without one (index -1) never
    // reads it.
    const bool indexInLibrary = libraryIndexToStore >= 0 && (size_t) libraryIndexToStore < library->size();

    // Name order: the pattern's own name, then the library entry, then the fallback. With an empty
    // name and index 3 in a 10-entry library, the name is entry 3's name; with index -1 it is
    // "Custom Pattern".
    if (! pattern.name.empty())
        patternName = pattern.name;
    else if (indexInLibrary)
        patternName = (*library)[(size_t) libraryIndexToStore].name;
    else
        patternName = customPatternName;

    // Unlike the name, a missing section falls back to empty, not to a default.
    if (! pattern.section.empty())
        patternSection = pattern.section;
    else if (indexInLibrary)
        patternSection = (*library)[(size_t) libraryIndexToStore].section;
    else
        patternSection.clear();

    rebuildAddedSteps (lock);

    // The base is built from the members just compiled, so the newly loaded pattern becomes the
    // pattern under the fill. applyChaoticFill refuses a base with no row, and then the fill ends.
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
    // "Unknown" is patternName's initial value, so an engine that was never given a name builds
    // "Custom Pattern".
    pattern.name = (name.empty() || name == "Unknown") ? std::string (customPatternName) : name;
    pattern.section = section;

    for (const auto& [row, stepRow] : rowMap)
        pattern.instruments[row] = Pimbra::stepRowToText (stepRow);

    for (const auto& [row, division] : divisions)
        if (division != plainRowDivision)
            pattern.clock_divisions[row] = division;

    // Each mask flag is read by option index. Only indices that exist in both the mask and the
    // options count: a 5-flag mask against 3 options reads 3 flags. A row with no enabled option
    // gets neither note layers nor a mapping.
    for (const auto& [row, mask] : masks)
    {
        const auto& options = profileStore->getNoteOptions (row);
        const auto usable = std::min (options.size(), mask.size());
        std::vector<int> notes;

        for (size_t i = 0; i < usable; ++i)
            if (mask[i])
                notes.push_back (options[i].note);

        if (! notes.empty())
        {
            // The notes are in option order, so the mapping is the lowest-index enabled option's
            // note.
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

    // The reference carries the current name and section; there is no separate name for it.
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

    // Rows, masks, note options and channels are copied in one hold, so playback never mixes two
    // states. The octave offset is an atomic and is read outside that guarantee.
    const ScopedLock lock (engineLock);
    source.rows = rows;
    source.masks = noteLayerMasks;

    for (int row = 0; row < numInstrumentRows; ++row)
    {
        source.noteOptions[(size_t) row] = profileStore->getNoteOptions (row);
        source.channels[(size_t) row] = getInstrumentChannelUnlocked (lock, row);
    }

    source.octaveOffset = octaveOffset.load (std::memory_order_relaxed);
    return source;
}

PatternEngine::RowView PatternEngine::getRowView (int row) const
{
    RowView view;
    const ScopedLock lock (engineLock);

    // A missing row leaves the default empty step row with hasCurrent false; the reference and the
    // step sets work the same way.
    if (const auto it = rows.find (row); it != rows.end())
    {
        view.current = it->second;
        view.hasCurrent = true;
    }

    if (const auto it = referenceRows.find (row); it != referenceRows.end())
    {
        view.reference = it->second;
        view.hasReference = true;
    }

    if (const auto it = addedSteps.find (row); it != addedSteps.end())
        view.addedSteps = it->second;

    view.fillActive = fillActive;

    if (const auto it = fillChangedSteps.find (row); it != fillChangedSteps.end())
        view.fillChangedSteps = it->second;

    return view;
}

PatternEngine::PatternState PatternEngine::getPatternState() const
{
    PatternState state;
    const ScopedLock lock (engineLock);
    state.current = buildCurrentPatternUnlocked (lock);
    state.reference = buildReferencePatternUnlocked (lock);
    state.fillActive = fillActive;

    // The bases are copied only while the fill runs; otherwise they stay empty.
    if (fillActive)
    {
        state.fillBasePattern = fillBasePattern;
        state.fillBaseReference = fillBaseReference;
    }

    return state;
}

void PatternEngine::clearClockDivisions()
{
    // These locals are declared before the guard, so they are destroyed after it. The old maps are
    // therefore freed outside the hold, and the lock is held only for the two swaps.
    DivisionMap oldCurrent, oldReference;

    const ScopedLock lock (engineLock);
    std::swap (oldCurrent, clockDivisions);
    std::swap (oldReference, referenceClockDivisions);
}
