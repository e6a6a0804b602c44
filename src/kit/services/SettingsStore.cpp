#include "kit/services/SettingsStore.h"
#include "model/JsonHelpers.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/CrossInstanceLock.h"
#include "model/JsonGuard.h"
#include "model/JsonSyntax.h"
#include "model/JsonTextWriter.h"
#include "model/MutexDeadline.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace ambrel
{

std::mutex SettingsStore::globalLock;

namespace
{
    constexpr int messageThreadLockTimeoutMs = 1000;
    constexpr int workerThreadLockTimeoutMs = 2000;
    constexpr juce::int64 messageThreadBackOffMs = 10000;

    /** The last time a message-thread wait for the locks ran out (0: it has not, or it succeeded since). */
    std::atomic<juce::int64> messageThreadGaveUpAtMs { 0 };

    std::atomic<void (*) (const SettingsStore::LockAttempt&)> lockAttemptObserver { nullptr };

    juce::int64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count()
               + 1; // never 0
    }

    const char* const legacyFileNames[] = { "telemetry.json", "update-check.json", "ui_scale.json" };

    juce::StringArray folderParts (const juce::String& folderText)
    {
        juce::StringArray parts;
        parts.addTokens (folderText, "/\\", {});
        parts.removeEmptyStrings (false);
        return parts;
    }

    /** The path with the links in its longest existing part resolved (the real path) and the rest, which does
        not exist yet, as given; a relative or unresolvable path stays as it is. */
    std::string resolveLinksInPath (const std::string& path)
    {
#if JUCE_WINDOWS
        return path;
#else
        if (path.empty() || path[0] != '/')
            return path;

        for (auto end = path.size(); end > 0; end = path.rfind ('/', end - 1))
        {
            const auto existing = end == path.size() ? path : path.substr (0, end);

            if (char* real = ::realpath (existing.empty() ? "/" : existing.c_str(), nullptr))
            {
                std::string resolved (real);
                std::free (real);

                if (end == path.size())
                    return resolved;

                return (resolved == "/" ? std::string() : resolved) + path.substr (end);
            }
        }

        return path;
#endif
    }

    /** Logs the line the first time this process meets the key: the settings are read at every window opening and
        every change, and a folder that stays as it is must not fill the log. */
    void logOnce (const juce::String& key, const juce::String& line)
    {
        static std::mutex mutex;
        static std::set<std::string> logged;

        {
            const std::lock_guard<std::mutex> guard (mutex);

            if (! logged.insert (key.toStdString()).second)
                return;
        }

        juce::Logger::writeToLog (line);
    }

    void logCannotBeSaved (const juce::File& file, const juce::String& why)
    {
        logOnce ("unsaved:" + file.getFullPathName(),
                 "Pimbra cannot save its settings in " + file.getFullPathName() + " (" + why
                     + "); they are read from there, and what is chosen now lasts until the host closes");
    }

    /** The sections this process changed that could not be saved where the settings live (a read-only folder, a
        mounted file), as JSON text by settings file path and section: every read of that file in this process shows
        them, so the user's choices hold for the session. A later save that succeeds writes them too and forgets
        them. Plain strings: this outlives every framework object at the module's end. */
    std::mutex unsavedMutex;
    std::map<std::string, std::map<std::string, std::string>> unsavedSections;

    /** Lays the sections kept for the file over root (an object). */
    void layUnsavedOver (const juce::File& file, juce::var& root)
    {
        const std::lock_guard<std::mutex> guard (unsavedMutex);
        const auto found = unsavedSections.find (file.getFullPathName().toStdString());

        if (found == unsavedSections.end())
            return;

        for (const auto& [section, text] : found->second)
            root.getDynamicObject()->setProperty (juce::Identifier (juce::String::fromUTF8 (section.c_str())),
                                                  Pimbra::parseGuardedJson (juce::String::fromUTF8 (text.c_str())));
    }

    bool hasUnsaved (const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard (unsavedMutex);
        return unsavedSections.count (file.getFullPathName().toStdString()) > 0;
    }

    void keepUnsaved (const juce::File& file, const juce::Identifier& section, const juce::var& value)
    {
        const auto text = Pimbra::oneLineJsonText (value);
        const std::lock_guard<std::mutex> guard (unsavedMutex);
        unsavedSections[file.getFullPathName().toStdString()][section.toString().toStdString()] = text.toStdString();
    }

    void forgetUnsaved (const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard (unsavedMutex);
        unsavedSections.erase (file.getFullPathName().toStdString());
    }

    /** The place cannot take the file, as opposed to a fault of this write: a folder that takes no new file, or a
        file that cannot be swapped because it is a mount point (a file mounted into a container). */
    std::optional<juce::String> placeTakesNoWrite (const Pimbra::AtomicFileWriter::FailureCause& cause)
    {
        const auto error = cause.systemError;

        if (cause.atSwap && (error == EBUSY || error == EXDEV))
            return juce::String ("the file is a mount point and cannot be replaced");

        if (error == EROFS)
            return juce::String ("the file system is read-only");

        if (error == EACCES || error == EPERM)
            return juce::String ("the folder takes no writes");

        return {};
    }

    juce::File getApplicationDataFolder()
    {
        // The same checks as the maker's folder: no relative or missing home.
        const auto ambrel = Pimbra::getUserAmbrelFolder();
        return ambrel == juce::File() ? juce::File() : ambrel.getParentDirectory();
    }
} // namespace

SettingsStore::SettingsStore (juce::String folder) : settingsFolder (std::move (folder)) {}

SettingsStore::SettingsStore (juce::String folder, int timeoutMs)
    : settingsFolder (std::move (folder)), lockTimeoutMs (juce::jmax (0, timeoutMs))
{
}

void SettingsStore::setLockAttemptObserver (void (*observer) (const LockAttempt&)) noexcept
{
    lockAttemptObserver.store (observer);
}

juce::File SettingsStore::getSettingsFile() const
{
    const auto parts = folderParts (settingsFolder);
    const auto base = getApplicationDataFolder();

    if (parts.isEmpty() || base == juce::File())
        return {};

    auto folder = base;

    for (const auto& part : parts)
        folder = folder.getChildFile (part);

    return folder.getChildFile ("settings.json");
}

juce::String SettingsStore::makeLockName (const juce::String& settingsFilePath)
{
    // Processes may reach one file through different paths (a HOME that is a link, a folder linked in); named
    // after the text, they would take different locks for one file.
    const auto resolved = resolveLinksInPath (settingsFilePath.toStdString());
    juce::int64 hash = 0;

    if (Pimbra::isValidUtf8 (resolved.data(), resolved.size()))
    {
        hash = juce::String::fromUTF8 (resolved.data(), (int) resolved.size()).hashCode64();
    }
    else
    {
        // A real path that is not UTF-8 never becomes a string: its bytes are hashed in the same way.
        for (const auto byte : resolved)
            hash = (juce::int64) ((juce::uint64) hash * 101 + (juce::uint64) (unsigned char) byte);
    }

    return "ambrel-settings-" + juce::String::toHexString (hash);
}

int SettingsStore::getLockTimeoutMs()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return workerThreadLockTimeoutMs;

    // After one wait that ran out, the message thread only tries for a while: a window opening makes several
    // reads, and each waiting its full time would freeze the window for seconds.
    const auto gaveUpAt = messageThreadGaveUpAtMs.load();
    return gaveUpAt != 0 && nowMs() - gaveUpAt < messageThreadBackOffMs ? 0 : messageThreadLockTimeoutMs;
}

SettingsStore::TextKind SettingsStore::readSettingsText (const juce::MemoryBlock& bytes, juce::var& root)
{
    root = juce::var();

    if ((juce::int64) bytes.getSize() > maxFileBytes)
        return TextKind::refused;

    juce::String text;

    if (! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
        return TextKind::notSettings;

    juce::var parsed;

    if (Pimbra::parseGuardedJson (text, parsed).wasOk())
    {
        if (! Pimbra::isJsonObject (parsed))
            return TextKind::notSettings;

        root = parsed;
        return TextKind::settings;
    }

    // Valid JSON beyond the guard's limits still holds everything the user chose; only text that is no JSON
    // at all holds nothing worth keeping.
    const auto* utf8 = text.toRawUTF8();

    if (! Pimbra::isWithinJsonLimits (text) && Pimbra::isJsonText (utf8, std::strlen (utf8)))
        return TextKind::refused;

    return TextKind::notSettings;
}

std::optional<juce::var> SettingsStore::readRoot() const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

    auto root = readRootOnDisk (file);

    if (root.has_value())
        layUnsavedOver (file, *root);

    return root;
}

std::optional<juce::var> SettingsStore::readRootOnDisk (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! Pimbra::BoundedFileReader::readRegularFile (file,
                                                      maxFileBytes,
                                                      bytes,
                                                      Pimbra::BoundedFileReader::Links::refuse))
    {
        // Only a missing file is an empty one; a file too large, unreadable, a link or a pipe is left alone.
        if (file.exists() || Pimbra::AtomicFileWriter::isSymbolicLink (file))
            return {};

        return juce::var (new juce::DynamicObject());
    }

    juce::var root;

    switch (readSettingsText (bytes, root))
    {
        case TextKind::settings:
            return root;
        case TextKind::refused:
            return {};
        case TextKind::notSettings:
            break;
    }

    return juce::var (new juce::DynamicObject());
}

juce::var SettingsStore::loadRoot() const { return readRoot().value_or (juce::var (new juce::DynamicObject())); }

juce::Result SettingsStore::saveRoot (juce::var root) const
{
    Pimbra::AtomicFileWriter::FailureCause cause;
    return writeRoot (root, cause);
}

juce::Result SettingsStore::writeRoot (juce::var root, Pimbra::AtomicFileWriter::FailureCause& cause) const
{
    cause = {};
    auto* object = root.getDynamicObject();
    const auto file = getSettingsFile();

    if (object == nullptr || file == juce::File())
        return juce::Result::fail ("The settings were not written: no settings object or no settings file");

    object->setProperty ("schema", 1);
    const auto text = Pimbra::oneLineJsonText (root);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    // The file written is read back by readRoot, so the text must pass the very check that reading applies.
    juce::var readBack;

    if (readSettingsText (bytes, readBack) != TextKind::settings)
    {
        if ((juce::int64) bytes.getSize() > maxFileBytes)
            return juce::Result::fail ("The settings were not written: they would take "
                                       + juce::String (bytes.getSize()) + " bytes, more than the "
                                       + juce::String (maxFileBytes) + " bytes a settings file may hold");

        return juce::Result::fail ("The settings were not written: they would be JSON that the settings reader "
                                   "refuses (too many members, values or levels)");
    }

    const auto folder = file.getParentDirectory();

    if (const auto made = makeFolders(); made.failed())
        return made;

    if (const auto written = Pimbra::AtomicFileWriter::writeText (file,
                                                                  text,
                                                                  Pimbra::AtomicFileWriter::LineEnds::asGiven,
                                                                  Pimbra::AtomicFileWriter::Access::ownerOnly,
                                                                  Pimbra::AtomicFileWriter::Durability::synced,
                                                                  &cause);
        written.failed())
        return written;

    for (const auto* name : legacyFileNames)
        folder.getChildFile (name).deleteFile();

    return juce::Result::ok();
}

juce::File SettingsStore::getLockFile() const
{
    const auto file = getSettingsFile();
    return file == juce::File() ? juce::File() : file.getSiblingFile (lockFileName);
}

juce::Result SettingsStore::checkFolders() const
{
    const auto file = getSettingsFile();
    const auto base = getApplicationDataFolder();

    if (file == juce::File())
        return juce::Result::fail ("there is no settings folder");

    // The settings folder may be a link to a folder of the user's own (a configuration kept elsewhere and linked
    // back), read and written through alike. Any other link on the way would put the settings, or the maker's
    // named locks, wherever it points: it is refused for reading as for writing.
    const auto folder = file.getParentDirectory();
    auto refusal = juce::Result::ok();

    if (Pimbra::AtomicFileWriter::isSymbolicLink (folder))
        refusal = Pimbra::checkLinkToPrivateFolder (folder);

    for (auto step = folder.getParentDirectory(); refusal.wasOk() && step.isAChildOf (base);
         step = step.getParentDirectory())
        if (Pimbra::AtomicFileWriter::isSymbolicLink (step))
            refusal = juce::Result::fail ("The folder " + step.getFullPathName() + " is a link");

    if (refusal.failed())
        logOnce ("refused:" + refusal.getErrorMessage(),
                 "Pimbra neither reads nor saves its settings in " + folder.getFullPathName() + ": "
                     + refusal.getErrorMessage());

    return refusal;
}

juce::Result SettingsStore::makeFolders() const
{
    if (const auto refused = checkFolders(); refused.failed())
        return refused;

    const auto folder = getSettingsFile().getParentDirectory();

    // A linked settings folder stands already; only the folders above it are made.
    if (Pimbra::AtomicFileWriter::isSymbolicLink (folder))
        return Pimbra::createPrivateFolders (getApplicationDataFolder(), folder.getParentDirectory());

    return Pimbra::createPrivateFolders (getApplicationDataFolder(), folder);
}

bool SettingsStore::hasNothingStored (const juce::File& file)
{
    return ! (file.exists() || Pimbra::AtomicFileWriter::isSymbolicLink (file)) && ! hasUnsaved (file);
}

bool SettingsStore::runLocked (const std::function<void()>& work, LockFailure* failure) const
{
    // A bound chosen by the caller is its own: it neither starts nor ends the message thread's back-off.
    const auto boundByThread = lockTimeoutMs < 0;
    const auto timeoutMs = boundByThread ? getLockTimeoutMs() : lockTimeoutMs;
    const auto onMessageThread = boundByThread && juce::MessageManager::existsAndIsCurrentThread();
    const auto report = [timeoutMs] (bool taken)
    {
        if (auto* observer = lockAttemptObserver.load())
            observer ({ timeoutMs, taken });
    };
    const auto gaveUp = [&] (bool unusable, const juce::String& reason, bool reported = false)
    {
        if (onMessageThread && timeoutMs > 0 && ! unusable)
            messageThreadGaveUpAtMs.store (nowMs());

        if (failure != nullptr)
            *failure = { unusable, reason, reported };

        report (false);
        return false;
    };
    const auto lockFailed = [&] (const juce::Result& result)
    { return gaveUp (! Pimbra::CrossInstanceLock::isHeldElsewhere (result), result.getErrorMessage()); };

    const auto file = getSettingsFile();

    if (file == juce::File())
        return gaveUp (true, "there is no settings folder");

    // The lock files live in the maker's folder and the settings folder; made here first, they get owner-only
    // access like the rest.
    if (const auto refused = checkFolders(); refused.failed())
        return gaveUp (true, refused.getErrorMessage(), true);

    if (! file.getParentDirectory().isDirectory())
        if (const auto made = makeFolders(); made.failed())
            return gaveUp (true, made.getErrorMessage());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto remainingMs = [&deadline]
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        return (int) juce::jmax<juce::int64> (0, left.count());
    };

    if (! Pimbra::lockBefore (globalLock, deadline))
        return gaveUp (false, "another thread of this process is holding the settings");

    const std::unique_lock<std::mutex> processGuard (globalLock, std::adopt_lock);

    // Older versions lock only the name made of the file's path, so it is taken first to keep them out. Every path
    // to the folder (a bind mount is a second real path) reaches the file inside it, so that one is the lock that
    // holds for every process; it is taken last, and no holder of it ever waits for the other.
    // A folder that takes no writes still has its settings read: its lock files are locked read-only, and one that
    // cannot be made there is one no process can hold.
    constexpr auto unwritable = Pimbra::CrossInstanceLock::UnwritableFile::lockedReadOnly;
    const Pimbra::ScopedCrossInstanceLock namedLock (makeLockName (file.getFullPathName()), remainingMs(), unwritable);

    if (! namedLock.isHeld())
        return lockFailed (namedLock.getResult());

    const Pimbra::ScopedCrossInstanceLock folderLock (getLockFile(), remainingMs(), unwritable);

    if (! folderLock.isHeld())
        return lockFailed (folderLock.getResult());

    if (folderLock.isHeldReadOnly())
        logCannotBeSaved (file, "the folder takes no writes");

    if (onMessageThread)
        messageThreadGaveUpAtMs.store (0);

    report (true);
    work();
    return true;
}

std::optional<juce::var> SettingsStore::readSection (const juce::Identifier& section) const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

    // A folder whose settings are refused holds nothing to go by: not even "nothing stored".
    if (checkFolders().failed())
        return {};

    // Nothing to read: no lock (whose file would be the first thing this call creates).
    if (hasNothingStored (file))
        return juce::var();

    std::optional<juce::var> result;
    runLocked ([&] { result = sectionOf (readRoot(), section); });

    return result;
}

std::optional<juce::var> SettingsStore::sectionOf (const std::optional<juce::var>& settings,
                                                   const juce::Identifier& section)
{
    if (! settings.has_value())
        return {};

    const auto value = settings->getProperty (section, {});
    return Pimbra::isJsonObject (value) ? value : juce::var();
}

std::optional<juce::var> SettingsStore::readAll() const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

    if (checkFolders().failed())
        return {};

    if (hasNothingStored (file))
        return juce::var (new juce::DynamicObject());

    std::optional<juce::var> result;
    runLocked ([&] { result = readRoot(); });
    return result;
}

juce::var SettingsStore::getSection (const juce::Identifier& section) const
{
    return readSection (section).value_or (juce::var());
}

double
    SettingsStore::getDouble (const juce::Identifier& section, const juce::Identifier& key, double defaultValue) const
{
    const auto sectionObject = getSection (section);

    if (! Pimbra::isJsonObject (sectionObject))
        return defaultValue;

    const auto value = sectionObject.getProperty (key, {});
    return value.isDouble() || value.isInt() || value.isInt64() ? (double) value : defaultValue;
}

bool SettingsStore::updateSection (const juce::Identifier& section,
                                   const std::function<juce::var (juce::var)>& change,
                                   LockFailure* failure,
                                   IfNotSaved ifNotSaved) const
{
    return applyChange (section, change, failure, ifNotSaved) == ChangeOutcome::written;
}

SettingsStore::ChangeOutcome SettingsStore::applyChange (const juce::Identifier& section,
                                                         const std::function<juce::var (juce::var)>& change,
                                                         LockFailure* failure,
                                                         IfNotSaved ifNotSaved) const
{
    auto outcome = ChangeOutcome::notKept;

    runLocked (
        [&]
        {
            // A root built from a file that could not be read would write over everything that file holds.
            auto root = readRoot();

            if (! root.has_value())
                return;

            auto current = root->getProperty (section, {});

            if (! Pimbra::isJsonObject (current))
                current = juce::var (new juce::DynamicObject());

            const auto changed = change (current);

            if (! Pimbra::isJsonObject (changed))
                return;

            root->getDynamicObject()->setProperty (section, changed);
            Pimbra::AtomicFileWriter::FailureCause cause;
            const auto file = getSettingsFile();

            if (writeRoot (*root, cause).wasOk())
            {
                forgetUnsaved (file);
                outcome = ChangeOutcome::written;
            }
            else if (const auto why = placeTakesNoWrite (cause))
            {
                logCannotBeSaved (file, *why);

                // What the user chose holds for this session, though nothing was saved.
                if (ifNotSaved == IfNotSaved::keepForSession)
                {
                    keepUnsaved (file, section, changed);
                    outcome = ChangeOutcome::keptForSession;
                }
            }
        },
        failure);

    return outcome;
}

bool SettingsStore::setValue (const juce::Identifier& section,
                              const juce::Identifier& key,
                              const juce::var& value) const
{
    return applyChange (section,
                        [&] (juce::var current)
                        {
                            current.getDynamicObject()->setProperty (key, value);
                            return current;
                        })
           != ChangeOutcome::notKept;
}

bool SettingsStore::replaceSection (const juce::Identifier& section, const juce::var& sectionObject) const
{
    if (! Pimbra::isJsonObject (sectionObject))
        return false;

    return applyChange (section, [&] (juce::var) { return sectionObject; }) != ChangeOutcome::notKept;
}

} // namespace ambrel
