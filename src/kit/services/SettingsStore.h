#pragma once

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
    the whole file as one step under two locks, the process-wide globalLock and the cross-instance lock
    "ambrel-settings-<hash of the file's path>". Waits for either are bounded (lockTimeoutMs); a call that
    cannot take them fails like any other. The file is written through a temporary file and a swap with
    owner-only access (0600) inside owner-only folders; a settings file that is a symbolic link, not a regular
    file, too large or unreadable is neither read nor replaced, and a maker's folder that is a link is not
    used for the lock. Failures are return values; nothing is logged.

    Cheap to make; make one on the spot from the folder text. Any thread but the audio thread.
*/
class SettingsStore
{
public:
    /** settingsFolder is relative to the user application-data folder; "/" and "\" both separate its parts.
        An empty folder makes every operation fail (reads give void or the default). */
    explicit SettingsStore (juce::String settingsFolder);

    /** <user application-data folder>/<each non-empty part of the folder>/settings.json; an empty File when
        the folder text is empty or the system names no usable application-data folder. Touches no file. */
    juce::File getSettingsFile() const;

    /** "ambrel-settings-" followed by the lower-case hexadecimal 64-bit hash of the file's full path
        (h = h * 101 + code point, wrapping), as every instance derives it. */
    static juce::String makeLockName (const juce::String& settingsFilePath);

    /** The section's object from a fresh read, or void when it is missing or not an object; empty when the
        settings could not be read (the locks were not free in time, the file is too large, unreadable, a link
        or not a regular file), which callers must not take for "nothing stored". The caller owns the copy;
        changing it changes nothing on disk. */
    std::optional<juce::var> readSection (const juce::Identifier& section) const;

    /** readSection, with void for settings that could not be read. */
    juce::var getSection (const juce::Identifier& section) const;

    /** The key's number (a double, int or int64) in the section, else defaultValue. */
    double getDouble (const juce::Identifier& section, const juce::Identifier& key, double defaultValue) const;

    /** Sets one key of the section (the section becomes an object when it is missing or not one), keeping
        everything else; true when the file was replaced. */
    bool setValue (const juce::Identifier& section, const juce::Identifier& key, const juce::var& value) const;

    /** Replaces the whole section with sectionObject (false, touching nothing, when it is not an object). */
    bool replaceSection (const juce::Identifier& section, const juce::var& sectionObject) const;

    /** Reads the section and hands it to change (a new empty object when the section is missing or not an
        object); when change returns a JSON object it replaces the section and the file is written, when it
        returns anything else nothing is written. Read, change and write happen under the locks as one step,
        so no other change (another instance, another process) can fall between them. change must not call
        the store. True when the file was replaced. */
    bool updateSection (const juce::Identifier& section, const std::function<juce::var (juce::var)>& change) const;

    /** The parsed root object of the file: an empty object when there is no file or it holds no JSON object;
        empty when something is there that cannot be read (too large, unreadable, a link, a pipe), so that no
        change is ever written over it. No lock: only the locked operations call it. */
    std::optional<juce::var> readRoot() const;

    /** readRoot, with an empty object for a file that could not be read. */
    juce::var loadRoot() const;

    /** Writes root (which must be an object) with "schema" set to 1 and deletes the files of the older
        layout after success. No lock: only the locked operations call it. */
    bool saveRoot (juce::var root) const;

    /** Longest wait for the locks: short on the message thread, longer on worker threads; on the message
        thread none for ten seconds after a wait ran out, so a burst of reads never adds up to a long freeze. */
    static int getLockTimeoutMs();

    /** Largest settings file read (a larger one is left as it is and every change is refused). */
    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

private:
    bool runLocked (const std::function<void()>& work) const;

    juce::String settingsFolder;

    /** Orders every locked operation of every store in this copy of the module. */
    static std::mutex globalLock;
};

} // namespace ambrel
