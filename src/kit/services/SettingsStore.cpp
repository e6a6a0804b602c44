#include "kit/services/SettingsStore.h"
#include "model/JsonHelpers.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/CrossInstanceLock.h"
#include "model/JsonGuard.h"
#include "model/MutexDeadline.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>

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

    juce::File getApplicationDataFolder()
    {
        // The same checks as the maker's folder: no relative or missing home.
        const auto ambrel = Pimbra::getUserAmbrelFolder();
        return ambrel == juce::File() ? juce::File() : ambrel.getParentDirectory();
    }
} // namespace

SettingsStore::SettingsStore (juce::String folder) : settingsFolder (std::move (folder)) {}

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
    return "ambrel-settings-" + juce::String::toHexString (settingsFilePath.hashCode64());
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

std::optional<juce::var> SettingsStore::readRoot() const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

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

    juce::String text;

    if (Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
    {
        const auto parsed = Pimbra::parseGuardedJson (text);

        if (Pimbra::isJsonObject (parsed))
            return parsed;
    }

    return juce::var (new juce::DynamicObject());
}

juce::var SettingsStore::loadRoot() const { return readRoot().value_or (juce::var (new juce::DynamicObject())); }

bool SettingsStore::saveRoot (juce::var root) const
{
    auto* object = root.getDynamicObject();
    const auto file = getSettingsFile();

    if (object == nullptr || file == juce::File())
        return false;

    const auto folder = file.getParentDirectory();

    if (Pimbra::createPrivateFolders (getApplicationDataFolder(), folder).failed())
        return false;

    object->setProperty ("schema", 1);

    if (Pimbra::AtomicFileWriter::writeText (file,
                                             juce::JSON::toString (root, true, 15),
                                             Pimbra::AtomicFileWriter::LineEnds::asGiven,
                                             Pimbra::AtomicFileWriter::Access::ownerOnly)
            .failed())
        return false;

    for (const auto* name : legacyFileNames)
        folder.getChildFile (name).deleteFile();

    return true;
}

bool SettingsStore::runLocked (const std::function<void()>& work) const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return false;

    // The lock file lives in the maker's folder; made here first, it gets owner-only access like the rest. A
    // folder that is a link would put the lock file wherever the link points.
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (Pimbra::AtomicFileWriter::isSymbolicLink (ambrel))
        return false;

    if (! ambrel.isDirectory() && Pimbra::createPrivateFolders (getApplicationDataFolder(), ambrel).failed())
        return false;

    const auto timeoutMs = getLockTimeoutMs();
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto gaveUp = [&]
    {
        if (onMessageThread && timeoutMs > 0)
            messageThreadGaveUpAtMs.store (nowMs());

        return false;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    if (! Pimbra::lockBefore (globalLock, deadline))
        return gaveUp();

    const std::unique_lock<std::mutex> processGuard (globalLock, std::adopt_lock);

    const auto remainingMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
    const Pimbra::ScopedCrossInstanceLock fileLock (makeLockName (file.getFullPathName()),
                                                    (int) juce::jmax<juce::int64> (0, remainingMs));

    if (! fileLock.isHeld())
        return gaveUp();

    if (onMessageThread)
        messageThreadGaveUpAtMs.store (0);

    work();
    return true;
}

std::optional<juce::var> SettingsStore::readSection (const juce::Identifier& section) const
{
    const auto file = getSettingsFile();

    if (file == juce::File())
        return {};

    // Nothing to read: no lock (whose file would be the first thing this call creates).
    if (! (file.exists() || Pimbra::AtomicFileWriter::isSymbolicLink (file)))
        return juce::var();

    std::optional<juce::var> result;
    runLocked (
        [&]
        {
            const auto root = readRoot();

            if (! root.has_value())
                return;

            const auto value = root->getProperty (section, {});
            result = Pimbra::isJsonObject (value) ? value : juce::var();
        });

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
                                   const std::function<juce::var (juce::var)>& change) const
{
    bool saved = false;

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
            saved = saveRoot (*root);
        });

    return saved;
}

bool SettingsStore::setValue (const juce::Identifier& section,
                              const juce::Identifier& key,
                              const juce::var& value) const
{
    return updateSection (section,
                          [&] (juce::var current)
                          {
                              current.getDynamicObject()->setProperty (key, value);
                              return current;
                          });
}

bool SettingsStore::replaceSection (const juce::Identifier& section, const juce::var& sectionObject) const
{
    if (! Pimbra::isJsonObject (sectionObject))
        return false;

    return updateSection (section, [&] (juce::var) { return sectionObject; });
}

} // namespace ambrel
