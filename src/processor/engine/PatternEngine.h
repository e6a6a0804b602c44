#pragma once

#include "model/DeviceProfileStore.h"
#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "model/StepRow.h"
#include "processor/engine/EngineSpinLock.h"
#include "processor/engine/PatternLibrary.h"
#include "processor/engine/PatternRows.h"
#include "processor/playback/NoteLayerMasks.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct PreparedFill;

/** The plug-in's model object: the output profiles, the pattern library, the current pattern compiled
    into step rows and note-layer masks with its reference, the octave offset, the chaotic-fill state and
    the sectioned project, all behind one spin lock (`engineLock`).

    The processor holds one engine, the live one (changed through the edit operations, on the message thread
    or a host's thread); the MIDI export builds a temporary one. The audio thread reads no engine and takes no
    engine lock: it plays the compiled form of the live engine, which the processor hands over lock-free.

    Lock rule. Operations documented as "locked" take `engineLock` for their whole run and must never be
    called while the calling thread holds it (the lock is not re-entrant). Operations documented as
    "caller holds" touch the members without locking; the caller must hold `engineLock`. Inside a held
    section only caller-holds operations may be used. No code holds the locks of two engines at once.

    Members are public because the owner reads some of them directly, always under `engineLock`, except
    `octaveOffset` (an atomic that the audio thread never reads: it plays the offset compiled into its
    playback). The output profiles and the pattern library are immutable snapshots that every change replaces
    whole under the lock; any thread reads them through getOutputProfiles and getLibrary.
*/
class PatternEngine
{
public:
    using RowMap = PatternRowMap;
    using StepSetMap = PatternStepSets;
    using DivisionMap = std::map<int, int>;
    using ScopedLock = EngineSpinLock::ScopedLockType;

    /** Loads the output profiles and the pattern library and starts on an empty "Init" pattern in a
        project of one section "Section 1". Reads the profiles folder and the user pattern file. */
    PatternEngine();

    /** An engine that reads no file (for the MIDI export): the given output profiles with their selection, the
        shared factory library without user patterns, and otherwise as above. */
    explicit PatternEngine (const DeviceProfileStore& outputProfiles);
    ~PatternEngine();

    //==============================================================================
    // Members, in their fixed order. Everything below `engineLock` is guarded by it unless noted.

    /** Guards every other member (see the class comment). */
    EngineSpinLock engineLock;

    /** Masks kept per profile id (case-sensitive) when a profile switch asks to preserve them. */
    std::map<juce::String, SavedNoteLayers> savedNoteLayers;

    /** Library index of the loaded pattern; -1 when it does not come from the library. */
    int libraryIndex = -1;

    /** Octave shift applied to every note, -4..4. An atomic that any thread may read; the audio thread plays
        the copy compiled into its playback (PlaybackSource::octaveOffset). */
    std::atomic<int> octaveOffset { 0 };

    /** Name and library section of the current pattern (UTF-8). */
    std::string patternName { "Unknown" };
    std::string patternSection;

    /** Which note options sound, for the current pattern and for its reference. */
    NoteLayerMasks noteLayerMasks;
    NoteLayerMasks referenceNoteLayerMasks;

    /** The current pattern's rows (a row is present exactly when the pattern has that instrument) and the
        reference pattern's rows. The playback compiler copies `rows` under the lock; the audio thread plays
        that copy, never these. */
    RowMap rows;
    RowMap referenceRows;

    /** Per row the steps that sound in `rows` but not in `referenceRows`. */
    StepSetMap addedSteps;

    /** Chaotic-fill state: on/off, the base pattern (the one under the fill, which takes the step edits and note
        choices made while the fill runs) and its reference, and per row the steps that the fill added or changed. */
    bool fillActive = false;
    std::optional<Pimbra::PatternData> fillBasePattern;
    std::optional<Pimbra::PatternData> fillBaseReference;
    StepSetMap fillChangedSteps;

    /** Per-row clock divisions of the current and the reference pattern. No operation fills them. */
    DivisionMap clockDivisions;
    DivisionMap referenceClockDivisions;

    /** The sections and their chains, as an immutable snapshot that every change replaces whole. Readers
        copy the pointer under the lock and read the project after releasing it, so no reader holds the lock
        for longer than that copy. Never null. */
    std::shared_ptr<const SongMode::SectionedProject> project;

    /** Counters that grow with every change of what the engine plays: `playbackRevision` with any change
        (project, current pattern, masks, profile, channels), `projectRevision` with changes of the project.
        Whoever compiles the engine for playback compares them with what it compiled last. */
    std::atomic<std::uint64_t> playbackRevision { 1 };
    std::atomic<std::uint64_t> projectRevision { 1 };

    /** Called after every locked operation that changes what the engine plays, once the lock is released,
        on the thread that made the change (never the audio thread). The processor sets it on the live engine
        to recompile playback. Set it before the engine is shared. */
    std::function<void()> onPlaybackChanged;

    /** Bumps the revisions and calls onPlaybackChanged. For callers that change members directly under the
        lock (the editor's reset to the reference); call it after releasing the lock. */
    void markPlaybackChanged (bool projectChanged = false);

    //==============================================================================
    // Pattern loading and building

    /** Per row 0-5 one flag per note option of the row, true where the option is the default.
        Caller holds `engineLock` (reads the selected profile). */
    NoteLayerMasks makeDefaultNoteLayerMasks (const ScopedLock& lock) const;

    /** Sets the row's mask to the options whose note is in the list, when the row has options, the mask set
        has an entry for the row and at least one option matches; otherwise leaves it. Caller holds. */
    void setNoteLayerMaskFromNotes (const ScopedLock& lock,
                                    NoteLayerMasks& masks,
                                    int row,
                                    const std::vector<int>& notes) const;

    /** Parses the pattern's rows, empties the divisions and builds the masks (note layers win over a note
        mapping of the same row; a row with neither keeps the profile's defaults). Caller holds. */
    void compilePattern (const ScopedLock& lock,
                         const Pimbra::PatternData& pattern,
                         RowMap& rowsOut,
                         NoteLayerMasks& masksOut,
                         DivisionMap& divisionsOut) const;

    /** Makes the pattern current, with the given reference or else itself as reference; stores the library
        index; takes the name and section from the pattern, else the library entry, else "Custom Pattern"
        and empty; rebuilds `addedSteps`; with keepFill re-applies an active fill (or ends it when the
        pattern has no rows). Caller holds `engineLock`. */
    void loadPatternUnlocked (const ScopedLock& lock,
                              const Pimbra::PatternData& pattern,
                              const std::optional<Pimbra::PatternData>& reference,
                              int libraryIndexToStore,
                              bool keepFill);

    /** loadPatternUnlocked (pattern, no reference, -1, keep fill). Locked. */
    void loadPattern (const Pimbra::PatternData& pattern);

    /** loadPatternUnlocked (pattern, reference, index, keep fill). Locked. */
    void loadPatternWithReference (const Pimbra::PatternData& pattern,
                                   const std::optional<Pimbra::PatternData>& reference,
                                   int libraryIndexToStore);

    /** The current pattern built from the current members. Locked. */
    Pimbra::PatternData getCurrentPattern() const;

    /** A pattern from the given parts: an empty or "Unknown" name becomes "Custom Pattern"; rows as text;
        divisions other than 2; per row the enabled notes as note layers and the first as note mapping.
        Caller holds `engineLock` (reads the selected profile). */
    Pimbra::PatternData buildPatternData (const ScopedLock& lock,
                                          const std::string& name,
                                          const std::string& section,
                                          const RowMap& rowMap,
                                          const NoteLayerMasks& masks,
                                          const DivisionMap& divisions) const;

    /** What playback needs of the engine, copied in one hold of the lock: the current rows and masks, per
        row 0-5 the selected profile's note options and channel, and the octave offset. */
    struct PlaybackSource
    {
        RowMap rows;
        NoteLayerMasks masks;
        std::array<std::vector<NoteOption>, 6> noteOptions;
        InstrumentChannelArray channels {};
        int octaveOffset = 0;
    };

    /** Locked. */
    PlaybackSource getPlaybackSource() const;

    /** Empties the current and the reference clock divisions. Locked. */
    void clearClockDivisions();

    /** What the step grid shows of one row, copied in one hold of the lock. */
    struct RowView
    {
        Pimbra::StepRow current; // an empty 16-step row when the pattern lacks the row
        bool hasCurrent = false;
        Pimbra::StepRow reference;
        bool hasReference = false;
        std::set<int> addedSteps;
        std::set<int> fillChangedSteps;
        bool fillActive = false;
    };

    /** Locked. */
    RowView getRowView (int row) const;

    /** The current and the reference pattern and the chaotic fill's state, copied in one hold of the lock. */
    struct PatternState
    {
        Pimbra::PatternData current;
        Pimbra::PatternData reference;
        bool fillActive = false;
        std::optional<Pimbra::PatternData> fillBasePattern;
        std::optional<Pimbra::PatternData> fillBaseReference;
    };

    /** Locked. */
    PatternState getPatternState() const;

    //==============================================================================
    // Output profiles

    /** The output profiles as they are now (never null): a pointer copy under the lock. The snapshot never
        changes; a later change of the engine's profiles replaces it. */
    std::shared_ptr<const DeviceProfileStore> getOutputProfiles() const;

    /** Makes the store the engine's output profiles as it is (selection and channels included), leaving the
        masks alone. Locked. */
    void replaceOutputProfiles (DeviceProfileStore store);

    /** Selects the profile and resets both mask sets to its defaults; optionally saves the old profile's
        masks first and restores saved masks of the new one. False, with nothing changed, for an unknown
        id. Works in memory only: the changed store is made outside the lock and swapped in. */
    bool setActiveOutputProfile (const juce::String& profileId,
                                 bool preserveForRollback = false,
                                 bool restoreSavedNoteLayers = false);

    /** A store that holds only the selected profile (with its in-memory channels), selected, for an engine
        that must read no file and exports with this engine's routing. Its folder fingerprint marks
        it, so that the first reloadOutputProfiles of that engine takes in the whole set (reporting no change
        while the folder is the one the profile was copied from). Copying one profile instead of all keeps a
        new instance cheap. Locked. */
    DeviceProfileStore copySelectedOutputProfile() const;

    /** The selected profile id. Locked. */
    juce::String getActiveOutputProfileId() const;

    /** A copy of the first profile with exactly this id. Locked. */
    std::optional<DeviceProfile> findOutputProfile (const juce::String& profileId) const;

    /** Saves a user profile through a freshly loaded store (file work without the lock, waiting on the
        cross-instance lock at most DeviceProfileStore::lockTimeoutMs), then reloads this engine's profiles. False
        when the store refuses or the write fails; a revision conflict is reported through the flag, a lock
        that was not free through failure (DeviceProfileStore::saveUserProfile). Message thread; never under the
        lock. */
    bool saveUserOutputProfile (const DeviceProfile& profile,
                                const juce::String& expectedRevision,
                                bool* revisionConflict,
                                juce::String* failure = nullptr);

    /** As saveUserOutputProfile, deleting the user profile with that id. */
    bool deleteUserOutputProfile (const juce::String& profileId,
                                  const juce::String& expectedRevision,
                                  bool* revisionConflict,
                                  juce::String* failure = nullptr);

    /** How long the selected user profile's file must stay gone before a look ends the selection: one presence
        period of the assistant bridge, whose presence renewal is a look. Editors and sync clients that save by
        deleting and writing the file again leave it gone for a fraction of that, however many looks fall into
        the gap. */
    static constexpr juce::int64 selectedFileStaysGoneMs = 5000;

    /** Steady milliseconds; the engine reads it to tell how long the selected profile's file has been gone. */
    using SteadyClock = std::function<juce::int64()>;

    /** Replaces the engine's steady clock (tests set their own). Message thread, before any reload. */
    void setSteadyClock (SteadyClock clock);

    /** While a look found the selected user profile's file gone, looks at that one file again (a stat, no
        listing): found, its absence is counted afresh from the next look that misses it; missing, the count
        starts now unless it runs already. True when the file has now been missing for selectedFileStaysGoneMs
        without a look finding it, so that the caller's reloadOutputProfiles ends the selection. Called at least
        once a second; costs one short hold of the lock while no file is gone. Message thread; never under the
        lock. */
    bool lookAgainAtGoneSelectedFile();

    /** Re-reads the profiles folder without the lock and, when its fingerprint changed, swaps the new store
        in under the lock (keeping the selection when it still exists, optionally the in-memory channels, but
        never over a changed file of the selected profile) and resets the masks when the routing changed. Returns whether the store was replaced. Message
        thread; never under the lock. */
    bool reloadOutputProfiles (bool* routingChanged, bool keepChannelOverrides);

    /** What a profile switch changes in an engine: the selected id, both mask sets and the masks kept for
        rollback, with the routing signature of the selected profile that the masks were made for. Captured
        before a switch that may have to be undone, so that undoing it loses none of the user's note-layer
        choices. */
    struct ProfileSelection
    {
        juce::String profileId;
        juce::String routingSignature;
        NoteLayerMasks current;
        NoteLayerMasks reference;
        std::map<juce::String, SavedNoteLayers> savedNoteLayers;
    };

    /** A copy of the selection. Locked only to copy; message thread. */
    ProfileSelection captureProfileSelection() const;

    /** Puts a captured selection back whole. False, with nothing changed, when its profile is no longer in the
        store or its notes or labels changed since (the masks would not fit it any more). Locked only to copy
        and to swap; message thread, never under the lock. */
    bool restoreProfileSelection (const ProfileSelection& selection);

    //==============================================================================
    // Step editing (each locked unless noted)

    /** A copy of the row; an empty 16-step row when the pattern lacks it. */
    Pimbra::StepRow getStepRow (int row) const;

    /** The row's step count; 16 when the pattern lacks it. */
    int getStepCount (int row) const;

    /** Whether the current pattern has that instrument row. Allocation-free. */
    bool hasInstrumentRow (int row) const;

    // While the chaotic fill runs, the three edits below are made on the pattern under it (the fill base, against
    // its reference), and the fill is made again over the result: `rows` keeps playing and showing the fill.

    /** Sets a step's velocity (0 or less clears it and its sub-hits); creates a missing row first, except to clear a
        step. True when the step changed. */
    bool setStep (int row, int step, int velocity);

    /** Copies the reference step back when it differs; true when the step changed. */
    bool revertStep (int row, int step);

    /** Adds or removes sub-hits (at most 9); creates a missing row only for a hit to add. True when the step
        changed. */
    bool changeRatchet (int row, int step, int delta);

    /** A step edit of a pattern's rows against its reference rows, keeping the added steps (see StepEditing); true
        when it changed the rows. */
    using StepEdit = std::function<bool (RowMap& rows, const RowMap& referenceRows, StepSetMap& addedSteps)>;

    /** Recomputes `addedSteps` from `rows` and `referenceRows`. Caller holds `engineLock`. */
    void rebuildAddedSteps (const ScopedLock& lock);

    /** The step of the row (looping on its own length) at a position in beats; a step is a quarter beat. */
    int getStepAtBeat (int row, double beats) const;

    //==============================================================================
    // Note layers, channels and octave (each locked unless noted)

    /** The current mask flag; false when the row has no mask or the index is outside it. */
    bool isNoteLayerEnabled (int row, int optionIndex) const;

    /** The enabled notes of the row in option order, before the octave offset, as the profile holds them:
        a note outside 0..127 (a profile file may hold one) is limited by the player after the offset
        (NoteOutput::playedNote). */
    std::vector<int> getNoteLayerNotes (int row) const;

    /** As getNoteLayerNotes, into a fixed list (no heap use). Locked. */
    void getNoteLayerNotes (int row, NoteLayerNoteList& out) const;

    /** As getNoteLayerNotes, into a fixed list. Caller holds `engineLock`. Allocation-free. */
    void getNoteLayerNotesUnlocked (const ScopedLock& lock, int row, NoteLayerNoteList& out) const;

    /** Turns on exactly the row's options whose note equals the given note (current masks only), when at
        least one has it. */
    void setNoteLayerNote (int row, int note);

    /** The selected profile's channel for the row, 1..16; 1 when unmapped or stored above 16. */
    int getInstrumentChannel (int row) const;

    /** As getInstrumentChannel. Caller holds `engineLock`. Allocation-free. */
    int getInstrumentChannelUnlocked (const ScopedLock& lock, int row) const;

    /** Rows 0-5 to their channels. */
    std::map<int, int> getChannelMap() const;

    /** Writes each channel in 1..16 into the selected profile's mapping of that row (memory only). */
    void setChannelMap (const std::map<int, int>& channels);

    /** Forms of getChannelMap and setChannelMap with the channels as an array (index = row); the getter is
        heap-free. Locked. */
    InstrumentChannelArray getChannelArray() const;
    void setChannelArray (const InstrumentChannelArray& channels);

    /** A copy of the current masks. */
    NoteLayerMasks getNoteLayerMasks() const;

    /** Sets the current and the reference masks. */
    void setNoteLayerMasks (const NoteLayerMasks& masks);

    /** Stores the offset limited to -4..4 and, when it changed, tells playback (onPlaybackChanged). */
    void setOctaveOffset (int offset);

    //==============================================================================
    // Sections and chains (each locked; getters read a normalised copy and never change `project`)

    SongMode::SectionedProject getSectionedProject() const;

    /** The current project snapshot (not normalised; never null). A pointer copy under the lock. */
    std::shared_ptr<const SongMode::SectionedProject> getProjectSnapshot() const;

    void setSectionedProject (const SongMode::SectionedProject& newProject);

    /** As above, taking the project over instead of copying it (a restored song is held once). */
    void setSectionedProject (SongMode::SectionedProject&& newProject);

    /** The project as getSectionedProject gives it, for a writer that replaces it whole and gives it back with
        setSectionedProject: moved out when no reader holds the snapshot, so that a song of megabytes is not
        copied, else copied. Until it is given back the engine holds the same sections with the active one's
        chain only: the section count, names and active chain read the same. */
    SongMode::SectionedProject takeSectionedProject();

    /** The active section; a default "Section 1" with an empty chain when there is none. */
    SongMode::Section getActiveSection() const;

    /** 0..section count - 1; -1 without sections (which a normalised copy never has). */
    int getActiveSectionIndex() const;

    /** At least 1. Allocation-free. */
    int getSectionCount() const;

    /** The section's name; empty for an index out of range. */
    juce::String getSectionName (int index) const;

    std::vector<Pimbra::PatternData> getActiveChain() const;

    /** Normalises `project`, then stores the chain unchanged (no length limit) in the active section. */
    void setActiveChain (const std::vector<Pimbra::PatternData>& chain);

    /** Copies the slot of the active chain into target and returns true; false, target untouched, when the
        slot is out of range. */
    bool getActiveChainPattern (int slot, Pimbra::PatternData& target) const;

    //==============================================================================
    // Chaotic fill

    /** Turns the fill on (false, nothing changed, when the current pattern has no row) or off (restores the
        base pattern). True when already in that state. Locked; the variation is generated outside it. */
    bool setFillActive (bool on);

    /** Locked. */
    bool isFillActive() const;

    /** Whether the pattern the fill would use (the stored base while on, else the current pattern) has at
        least one instrument row. Locked. */
    bool getActiveRowCount() const;

    /** A copy of the fill base. Locked. */
    std::optional<Pimbra::PatternData> getFillBasePattern() const;

    /** Makes P and R the fill base and loads their variations; false when P has no row. Caller holds. */
    bool applyChaoticFill (const ScopedLock& lock,
                           const Pimbra::PatternData& basePattern,
                           const Pimbra::PatternData& baseReference);

    /** The pattern's chaotic variation: " - Chaos" appended to the name, a fill in each row's last quarter.
        Deterministic; uses no engine member. */
    static Pimbra::PatternData makeChaosVariation (const Pimbra::PatternData& pattern);

    /** FNV-1a 32-bit hash of "section|name|row|step|stream|rowText". Uses no engine member. */
    static std::uint32_t
        chaosFillRandom (const Pimbra::PatternData& pattern, int row, const std::string& rowText, int step, int stream);

    //==============================================================================
    // Pattern library and user pattern file (the file work runs outside the engine lock)

    /** The pattern library as it is now (never null): a pointer copy under the lock. */
    std::shared_ptr<const PatternLibrary> getLibrary() const;

    /** Makes the library the engine's (a swap under the lock). */
    void replaceLibrary (PatternLibrary newLibrary);

    /** user_patterns.json in the per-user application-data folder "AMBREL/Pimbra". */
    static juce::File getUserPatternsFile();

    /** The patterns of the user pattern file; an empty list when it is missing or unreadable. */
    static std::vector<Pimbra::PatternData> loadUserPatterns();

    /** Replaces the user pattern file with the list; true when written. */
    static bool saveUserPatterns (const std::vector<Pimbra::PatternData>& patterns);

    /** Rebuilds the library from the factory patterns and the user pattern file. */
    void reloadPatternLibrary();

    /** Removes the matching user patterns from the file and reloads; true when something was removed and
        saved. */
    bool deleteUserPattern (const juce::String& name, const juce::String& section);

    /** Whether the library index belongs to a user pattern. */
    bool isUserPattern (int index) const;

    /** The distinct library sections in byte order. */
    std::vector<std::string> getLibrarySections() const;

private:
    /** All output profiles, the selected id and the profiles-folder fingerprint. Guarded by `engineLock`; an
        immutable snapshot, replaced whole. Never null. */
    std::shared_ptr<const DeviceProfileStore> profileStore;

    /** See setSteadyClock; read on the message thread only. */
    SteadyClock steadyClock;

    /** Factory patterns, then the user's saved patterns. Guarded by `engineLock`; an immutable snapshot,
        replaced whole. The factory part is parsed once per process and shared by every engine. */
    std::shared_ptr<const PatternLibrary> library;

    /** Every caller-holds operation starts here: the guard it was handed must hold this engine's lock. */
    void checkHeld (const ScopedLock& lock) const noexcept
    {
        jassert (lock.guards (engineLock));
        juce::ignoreUnused (lock);
    }

    void startOnInitPattern();
    /** See reloadOutputProfiles. A selected profile whose file is gone or unusable keeps its last good copy
        (see keepSelectedProfile), unless its id is deletedProfileId: this engine deleted that file itself. */
    bool swapInReloadedProfiles (bool* routingChanged,
                                 bool keepChannelOverrides,
                                 const juce::String& deletedProfileId = {});

    /** Makes the edit on the current rows, or on the pattern under a running fill with the fill made again over the
        result (generated without the lock); tells playback when it changed something. Locked. */
    bool editSteps (const StepEdit& edit);
    bool editStepsOrUnderFill (const StepEdit& edit);
    /** While the fill runs, the pattern under it (and its reference) takes the notes now chosen for the rows (the
        current and the reference masks). Caller holds. */
    void keepNoteLayersUnderFill (const ScopedLock& lock);
    void commitPreparedFill (const ScopedLock& lock, PreparedFill&& prepared);
    void endFillUnlocked (const ScopedLock& lock);
    bool setFillActiveUnlocked (const ScopedLock& lock, bool on);
    bool switchFill (bool on);

    /** Message thread, spin lock not held: runs one write on a store of its own, then reloads the profiles;
        the channel overrides survive unless the written profile is the selected one. */
    bool writeUserProfileAndReload (const juce::String& profileId,
                                    bool* revisionConflict,
                                    bool deletes,
                                    const std::function<bool (DeviceProfileStore&)>& write);

    /** Replaces the output profiles with a changed copy: the copy is made and changed outside the lock and
        swapped in when the store it was made from is still the engine's (else it is made again), then
        afterSwap runs in the same hold. False, nothing changed, when change refuses. */
    bool changeOutputProfiles (const std::function<bool (DeviceProfileStore&)>& change,
                               const std::function<void (const ScopedLock&)>& afterSwap = {});

    int carriedChannelUnlocked (const ScopedLock& lock, int row) const;
    /** The masks' part of a switch from oldId to profileId (see setActiveOutputProfile). Caller holds. */
    void switchNoteLayersUnlocked (const ScopedLock& lock,
                                   const juce::String& oldId,
                                   const juce::String& profileId,
                                   bool preserveForRollback,
                                   bool restoreSavedNoteLayers);

    void compileNoteLayerMasksUnlocked (const ScopedLock& lock,
                                        const Pimbra::PatternData& pattern,
                                        NoteLayerMasks& masksOut) const;
    Pimbra::PatternData buildCurrentPatternUnlocked (const ScopedLock& lock) const;
    Pimbra::PatternData buildReferencePatternUnlocked (const ScopedLock& lock) const;

    JUCE_DECLARE_NON_COPYABLE (PatternEngine)
};
