#pragma once

#include "model/AtomicFileWriter.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>

namespace ambrel
{

/** The per-user settings file settings.json of one product folder ("AMBREL/Pimbra"), shared by every
    instance in every host process. The file holds one JSON object whose members are sections owned by one
    part each: "ui" (the editor's "scale"), "updates" (the cached update check) and "telemetry" (usage-data
    consent and identifiers); other members are kept as they are.

    The store caches nothing: every call reads the file afresh, and every change reads, changes and writes
    the whole file as one step under the process-wide globalLock and two cross-instance locks: the file
    ".settings.lock" beside the settings file, which every process reaching the folder by any path (a link, a bind
    mount) locks alike, and, first, "ambrel-settings-<hash of the file's real path>", the one older versions take,
    so that they and this one still exclude each other. Waits for them are bounded (lockTimeoutMs) in all; a call
    that cannot take them fails like any other. The file is written through a temporary file and a swap with
    owner-only access (0600) inside owner-only folders; a settings file that is a symbolic link, not a regular
    file, too large, unreadable, or valid JSON that the JSON guard refuses is neither read nor replaced. Only a
    file that is no JSON at all (or no object) reads as empty and is replaced by the next change. The writer never
    writes a text that its own reader would refuse.

    Where the settings may live: the settings folder may be a symbolic link to a folder that the user owns and that
    no one else may write; it is read, locked and written through the link. Any other link (to a folder others may
    write or another user owns, to no folder, or a link above the settings folder below the application-data folder)
    is refused for reading and writing alike, with one log line; such settings read as "could not be read". A folder
    that takes no writes (a read-only file system, no write access) is read, its lock files locked read-only; a
    settings file that cannot be swapped (a file mounted there) is read. There, and wherever the place refuses the
    write, one log line says that the settings cannot be saved, and the changes made are kept in this process for
    the rest of its life: its reads show them (updateSection still reports that nothing was saved, so that nothing
    is claimed that other processes cannot see). Failures are return values; nothing else is logged.

    Cheap to make; make one on the spot from the folder text. Any thread but the audio thread.
*/
class SettingsStore
{
public:
    /** settingsFolder is relative to the user application-data folder; "/" and "\" both separate its parts.
        An empty folder makes every operation fail (reads give void or the default). */
    explicit SettingsStore (juce::String settingsFolder);

    /** As above, with every wait for the locks bounded by lockTimeoutMs (0: one attempt) instead of the
        bound chosen by the calling thread (getLockTimeoutMs). For callers that know better than the thread
        test what they may wait, such as a window opening on a host thread. */
    SettingsStore (juce::String settingsFolder, int lockTimeoutMs);

    /** <user application-data folder>/<each non-empty part of the folder>/settings.json; an empty File when
        the folder text is empty or the system names no usable application-data folder. Touches no file. */
    juce::File getSettingsFile() const;

    /** ".settings.lock" beside the settings file: the cross-instance lock that every path to the folder reaches;
        an empty File with the settings file. Touches no file. */
    juce::File getLockFile() const;

    /** The lock file's name inside the settings folder. */
    static constexpr const char* lockFileName = ".settings.lock";

    /** "ambrel-settings-" followed by the lower-case hexadecimal 64-bit hash of the file's real path
        (h = h * 101 + code point, wrapping), as every instance derives it: the links in the part of the path
        that exists are resolved, so that processes that reach one file through different paths (a HOME that
        is a link) take one lock. The part that does not exist yet is hashed as given. Older versions lock only
        this name; a bind mount, a second real path, names another. */
    static juce::String makeLockName (const juce::String& settingsFilePath);

    /** The section's object from a fresh read, or void when it is missing or not an object; empty when the
        settings could not be read (the locks were not free in time, the file is too large, unreadable, a link
        or not a regular file), which callers must not take for "nothing stored". The caller owns the copy;
        changing it changes nothing on disk. */
    std::optional<juce::var> readSection (const juce::Identifier& section) const;

    /** The whole settings object from one fresh read under the locks; empty when the settings could not be
        read (as readSection). Lets a caller that needs several sections wait for the locks once. */
    std::optional<juce::var> readAll() const;

    /** The section's object in settings from readAll (void when it is missing or not an object); empty when
        the settings themselves are empty (they could not be read). */
    static std::optional<juce::var> sectionOf (const std::optional<juce::var>& settings,
                                               const juce::Identifier& section);

    /** readSection, with void for settings that could not be read. */
    juce::var getSection (const juce::Identifier& section) const;

    /** The key's number (a double, int or int64) in the section, else defaultValue. */
    double getDouble (const juce::Identifier& section, const juce::Identifier& key, double defaultValue) const;

    /** Sets one key of the section (the section becomes an object when it is missing or not one), keeping
        everything else; true when the value holds for every later read in this process: the file was replaced,
        or the place cannot take the write and the value is kept for the session (the store has logged that). */
    bool setValue (const juce::Identifier& section, const juce::Identifier& key, const juce::var& value) const;

    /** Replaces the whole section with sectionObject (false, touching nothing, when it is not an object); true as
        for setValue. */
    bool replaceSection (const juce::Identifier& section, const juce::var& sectionObject) const;

    /** Why a locked operation did not run. */
    struct LockFailure
    {
        bool unusable = false; // the locks cannot be taken at all (a lock file that is a link or a folder, a refused
            // link on the way, no folder): asking again soon finds the same. Else busy.
        juce::String reason;
        bool reported = false; // the store has logged the reason already
    };

    /** What becomes of a change that the place where the settings live cannot take (see above). */
    enum class IfNotSaved
    {
        keepForSession, // a choice of the user's: this process's reads show it until it ends
        drop // a claim that only counts once every process can see it (the heartbeat's day): nothing is kept
    };

    /** Reads the section and hands it to change (a new empty object when the section is missing or not an
        object); when change returns a JSON object it replaces the section and the file is written, when it
        returns anything else nothing is written. Read, change and write happen under the locks as one step,
        so no other change (another instance, another process) can fall between them. change must not call
        the store. True when the file was replaced; a change that the place cannot take (see above) gives false
        and is kept for this process. When the locks were not taken and failure is given, it says
        why. */
    bool updateSection (const juce::Identifier& section,
                        const std::function<juce::var (juce::var)>& change,
                        LockFailure* failure = nullptr,
                        IfNotSaved ifNotSaved = IfNotSaved::keepForSession) const;

    /** The parsed root object of the file: an empty object when there is no file or it holds no JSON object
        (text that is no JSON, or JSON that is no object); empty when something is there that cannot be read
        (too large, unreadable, a link, a pipe, or JSON that the guard refuses), so that no change is ever
        written over it. The sections this process changed but could not save are laid over what was read. No
        lock: only the locked operations call it. */
    std::optional<juce::var> readRoot() const;

    /** readRoot, with an empty object for a file that could not be read. */
    juce::var loadRoot() const;

    /** Writes root (which must be an object) with "schema" set to 1 and deletes the files of the older
        layout after success. Refuses, leaving the file as it is, a text that the reader would not take back
        (over maxFileBytes, or beyond the JSON guard's limits). No lock: only the locked operations call it. */
    juce::Result saveRoot (juce::var root) const;

    /** What reading a settings text finds. */
    enum class TextKind
    {
        settings, // a JSON object the reader takes
        notSettings, // no JSON at all, or JSON that is no object: read as empty, replaced by the next change
        refused // valid JSON that the guard or the size limit refuses: cannot be read, never replaced
    };

    /** Reads the bytes of a settings file as readRoot does (root is set for TextKind::settings only). The
        writer checks its own text with this same function. */
    static TextKind readSettingsText (const juce::MemoryBlock& bytes, juce::var& root);

    /** Longest wait for the locks: short on the message thread, longer on worker threads; on the message
        thread none for ten seconds after a wait ran out, so a burst of reads never adds up to a long freeze. */
    static int getLockTimeoutMs();

    /** Largest settings file read, and written: a larger file is left as it is and every change is
        refused; a change whose text would be larger is refused. */
    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

    /** One wait for the locks: the bound it used and whether the locks were taken. */
    struct LockAttempt
    {
        int timeoutMs = 0;
        bool taken = false;
    };

    /** Called on the calling thread after every wait for the locks (nullptr: nobody). For diagnostics and
        tests; set it while no store is in use. */
    static void setLockAttemptObserver (void (*observer) (const LockAttempt&)) noexcept;

private:
    enum class ChangeOutcome
    {
        written,
        keptForSession, // the place takes no writes: kept in this process, logged once
        notKept
    };

    /** updateSection, saying whether a change that was not written is kept for the session. */
    ChangeOutcome applyChange (const juce::Identifier& section,
                               const std::function<juce::var (juce::var)>& change,
                               LockFailure* failure = nullptr,
                               IfNotSaved ifNotSaved = IfNotSaved::keepForSession) const;

    bool runLocked (const std::function<void()>& work, LockFailure* failure = nullptr) const;

    /** Refuses links on the way to the settings file other than a settings folder linked to a private folder of the
        user's (logged once). */
    juce::Result checkFolders() const;

    /** checkFolders, then makes the missing folders (owner-only). */
    juce::Result makeFolders() const;

    /** saveRoot, saying where a failed write stopped. */
    juce::Result writeRoot (juce::var root, Pimbra::AtomicFileWriter::FailureCause& cause) const;

    /** readRoot without the changes kept for this process. */
    static std::optional<juce::var> readRootOnDisk (const juce::File& file);

    /** No file, no link and no change kept for this process. */
    static bool hasNothingStored (const juce::File& file);

    juce::String settingsFolder;
    int lockTimeoutMs = -1; // below 0: chosen by the calling thread

    /** Orders every locked operation of every store in this copy of the module. */
    static std::mutex globalLock;
};

} // namespace ambrel
