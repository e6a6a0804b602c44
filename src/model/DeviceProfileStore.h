#pragma once

#include "model/DeviceProfile.h"
#include "model/JsonGuard.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Every output profile one pattern engine can use: the seventeen factory profiles compiled into the module
    and the user's profiles, one JSON file each in the profiles folder, kept in profile order, with the
    selected id and a fingerprint of the folder.

    Not safe for concurrent use: the store inside an engine is guarded by that engine's spin lock. The
    saving and deleting members wait on the cross-instance lock and touch the disk, so they are only called
    on a store of their own, freshly made with loadAll(), outside every spin lock; the engine then swaps a
    fresh store in under its lock.

    Invariants after loading: the factory profiles are present with builtIn true; every other profile has
    builtIn false, a non-empty id that is no factory id, and the name of the file it came from.
*/
class DeviceProfileStore
{
public:
    /** Name of the cross-instance lock held for a whole save or delete. */
    static constexpr const char* lockName = "ambrel-pimbra-device-profile-store-v1";

    /** How long a save or delete waits for that lock before failing: saves and deletes run on the host's message
        thread, which never waits longer for a lock that another process holds (the settings lock keeps the same
        bound). A peer's own save holds the lock for milliseconds. */
    static constexpr int lockTimeoutMs = 1000;

    /** The reason a save or delete gives (through its failure pointer) when the lock was not free in time. */
    static constexpr const char* lockBusyReason =
        "another instance is holding the output profiles' lock; nothing was changed, try again later";

    /** Largest profile file that is read or written (1 MiB). Six rows of InstrumentMapping::maxNoteOptions
        options, each labelled with 256 bytes of text, take about a third of it as the writer writes them; a save
        whose text would pass it is refused. */
    static constexpr juce::int64 maxProfileFileBytes = 1024 * 1024;

    /** Most bytes of profile files that one look at the profiles folder reads (1 MiB, so a file at the cap
        is still read when it comes first): files are read in name order, and one that does not fit in what
        the files before it left is skipped. A real profile takes a few kilobytes. With the values and the
        count below, this keeps a look at the folder and the list built from it (the window's, and the
        assistant bridge's answer) within about 50 ms, and the bridge's answer far within its 8 MiB. */
    static constexpr juce::int64 maxProfileFolderReadBytes = 1024 * 1024;

    /** Most JSON values that the files parsed in one look at the profiles folder hold together, as many as one
        outside JSON text may hold (Pimbra::maxJsonValues): the parser's time follows this count. A file whose
        values do not fit in what the files before it left is not parsed. */
    static constexpr int maxProfileFolderReadValues = Pimbra::maxJsonValues;

    /** Most profile files that one look at the profiles folder reads; later files by name are skipped. */
    static constexpr int maxProfileFilesPerRead = 64;

    /** A profile file that a load left out, and why (a sentence that follows the quoted file name). */
    struct SkippedFile
    {
        juce::String fileName;
        juce::String reason;

        /** The file's name in quotes and the reason, as the window and the bridge show it. */
        juce::String describe() const;

        bool operator== (const SkippedFile& other) const
        {
            return fileName == other.fileName && reason == other.reason;
        }
    };

    /** Factory and user profiles together, always in profile order (profileOrder). */
    std::vector<DeviceProfile> profiles;

    /** Id of the selected profile; "gm_standard" after loading. getActiveProfile() resolves it. */
    juce::String selectedId;

    /** The "*.json" files of the profiles folder that the load left out (links and hidden files aside), in name
        order: unreadable, unparsable or refused files, and those beyond the bounds of one look. */
    std::vector<SkippedFile> skippedFiles;

    /** Set by the engine that owns the store when the selected profile's file could not be taken in: why the
        last good copy still plays, or why the selection ended. Empty otherwise. */
    juce::String selectionNotice;

    /** Set by the engine that owns the store while it keeps the selected profile although its file is gone: the
        time (the engine's steady milliseconds) at which a look first found the file gone. 0 otherwise. */
    juce::int64 selectedFileGoneSinceMs = 0;

    /** Fingerprint of the profiles folder at the end of the last load, save or delete through this store. A
        load reads each file once and fingerprints exactly the bytes it parsed, so any later write is seen. */
    juce::String folderFingerprint;

    /** Same as loadAll(): every store is a loaded one. Reads the factory set and the profiles folder. */
    DeviceProfileStore();

    /** A complete store: the factory profiles, then the usable user files of the profiles folder, sorted,
        with selectedId "gm_standard" and the folder fingerprint. Links are skipped silently; every other file
        left out is listed in skippedFiles with the reason: empty files, files over maxProfileFileBytes, files
        beyond the bounds of one look (maxProfileFilesPerRead, maxProfileFolderReadBytes, in name order),
        unparsable files, profiles without an id or with a factory id, and profiles with a row of more than
        InstrumentMapping::maxNoteOptions note options. A profiles folder that is a link to a folder is read like
        the folder itself (saves and deletes into it are refused). Message thread or a worker thread; never
        under a spin lock.
    */
    static DeviceProfileStore loadAll();

    //==============================================================================
    // Lookups (no lock, no I/O, no allocation; the engine calls them under its lock)

    /** The first profile, in order, whose id equals selectedId exactly; else the first profile. The
        reference stays valid until the store changes.
    */
    const DeviceProfile& getActiveProfile() const;

    /** The note options of the row: the active profile's mapping when it maps the row (even when that list
        is empty), else the row's General MIDI choices, else (rows outside 0..5) an empty list. Notes may lie
        outside 0..127 (NoteOption::hasMidiNote). Valid until the store changes.
    */
    const std::vector<NoteOption>& getNoteOptions (int row) const;

    //==============================================================================
    // Changes in memory (the caller holds the owning engine's spin lock)

    /** Selects the profile with exactly this id; false and nothing changed when no profile has it. */
    bool selectProfile (const juce::String& id);

    /** Puts back a user profile that this load could not take from its file (the copy an engine last played),
        in profile order. Memory only; the profile keeps the name and content hash of the file it came from. */
    void keepLastGoodCopy (const DeviceProfile& profile);

    /** What the window and the assistant bridge say about this load: selectionNotice, when set, then each
        skipped file (SkippedFile::describe). */
    juce::StringArray describeNotices() const;

    /** Sets the channel of the row in the first profile whose id equals selectedId; false and nothing
        changed when the channel is outside 1..16 or that profile does not exist or does not map the row.
        Never written to a file.
    */
    bool setInstrumentChannel (int row, int channel);

    //==============================================================================
    // Files (cross-instance lock, disk; never under a spin lock, never on the audio thread)

    /** Writes the profile as a user profile file (atomically) and puts it into the list as a user profile,
        replacing the first entry with its id, sorted again, with the fingerprint updated. The file is the
        one the replaced entry was loaded from, else "<id>.json".

        Fails (false; the store and every file unchanged) for a profile that a load would refuse (a row of more
        than InstrumentMapping::maxNoteOptions note options, a text over maxProfileFileBytes), an id that breaks
        the id rule, a lock that is
        not free within lockTimeoutMs (then *failure is set to lockBusyReason), a non-empty
        expectedRevision that the file no longer has (then, and
        only then, *revisionConflict is set true), a factory id, a profiles folder that is a link, no folder
        or cannot be created, a target that is a link, and a write that does not complete.
        revisionConflict and failure may be null; when given they are set false and empty first.
    */
    bool saveUserProfile (const DeviceProfile& profile,
                          const juce::String& expectedRevision = {},
                          bool* revisionConflict = nullptr,
                          juce::String* failure = nullptr);

    /** Why a user profile may not be saved under the profile's name: a factory profile has that name as a reader
        sees it (Pimbra::namesReadAlike: any run of white space one space, the ends and the case of A-Z aside), so
        the list could not tell the two apart. Empty when the name is free of that. */
    juce::String findFactoryNameClash (const DeviceProfile& profile) const;

    /** Removes the first user profile with this id: deletes the file it was loaded from and drops the entry;
        when it was selected, "gm_standard" becomes selected. Fails (false; nothing changed) for an id that
        breaks the id rule, a lock that is not free in time (failure as for save), a revision mismatch (conflict
        flag as for save), an id that no user profile has (factory ids included), a file that is a link or cannot
        be deleted.
    */
    bool deleteUserProfile (const juce::String& id,
                            const juce::String& expectedRevision = {},
                            bool* revisionConflict = nullptr,
                            juce::String* failure = nullptr);

    //==============================================================================

    /** The id rule for saving and deleting: 1 to 128 characters of a-z, A-Z, 0-9, "_" and "-". */
    static bool isValidProfileId (const juce::String& id);

    /** True only when the id passes the id rule and the folder's "<id>.json" is a regular file (not a link,
        at most maxProfileFileBytes, not empty) holding a JSON object whose profile has exactly this id and whose revision
        equals expectedRevision ignoring case.
    */
    static bool fileMatchesRevision (const juce::String& id, const juce::String& expectedRevision);

    /** The folder's state on disk: "missing" when the folder is absent or no directory (a link to one is
        followed); else a 64-bit
        FNV-1a hash (offset basis 0x14650fb0739d0383) over the "*.json" files that are no links, in name
        order, each hashed as its UTF-8 name, a zero byte and either its bytes (when a load reads it, within the
        bounds of one look) or its size as 8 little-endian bytes;
        in lower-case hexadecimal without leading zeros. An empty folder gives "14650fb0739d0383".
    */
    static juce::String computeFolderFingerprint();

    /** userApplicationDataDirectory / "AMBREL" / "Pimbra" / "profiles"; an empty File when the system names
        no usable application-data folder (see getUserAmbrelFolder), which every operation treats as a missing
        folder (saves and deletes fail).
    */
    static juce::File getProfilesFolder();

    /** Strict weak ordering of the store: "gm_standard" first, "multi_channel" second, then by name ignoring
        case, then by id, then by file name. Used with a stable sort.
    */
    static bool profileOrder (const DeviceProfile& a, const DeviceProfile& b);

private:
    void sortProfiles();
};
