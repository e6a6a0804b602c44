#include "kit/services/SettingsStore.h"
#include "model/JsonHelpers.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/CrossInstanceLock.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"

#include <juce_events/juce_events.h>

#include <chrono>

namespace ambrel
{

std::timed_mutex SettingsStore::globalLock;

namespace
{
    constexpr int messageThreadLockTimeoutMs = 1000;
    constexpr int workerThreadLockTimeoutMs = 2000;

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
    return juce::MessageManager::existsAndIsCurrentThread() ? messageThreadLockTimeoutMs : workerThreadLockTimeoutMs;
}

juce::var SettingsStore::loadRoot() const
{
    const auto file = getSettingsFile();
    juce::MemoryBlock bytes;
    juce::String text;

    if (file != juce::File()
        && Pimbra::BoundedFileReader::readRegularFile (file,
                                                       maxFileBytes,
                                                       bytes,
                                                       Pimbra::BoundedFileReader::Links::refuse)
        && Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
    {
        const auto parsed = Pimbra::parseGuardedJson (text);

        if (Pimbra::isJsonObject (parsed))
            return parsed;
    }

    return juce::var (new juce::DynamicObject());
}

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

    // The lock file lives in the maker's folder; made here first, it gets owner-only access like the rest.
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (! ambrel.isDirectory() && Pimbra::createPrivateFolders (getApplicationDataFolder(), ambrel).failed())
        return false;

    const auto timeoutMs = getLockTimeoutMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::timed_mutex> processGuard (globalLock, deadline);

    if (! processGuard.owns_lock())
        return false;

    const auto remainingMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
    const Pimbra::ScopedCrossInstanceLock fileLock (makeLockName (file.getFullPathName()),
                                                    (int) juce::jmax<juce::int64> (0, remainingMs));

    if (! fileLock.isHeld())
        return false;

    work();
    return true;
}

juce::var SettingsStore::getSection (const juce::Identifier& section) const
{
    const auto file = getSettingsFile();

    // Nothing to read: no lock (whose file would be the first thing this call creates).
    if (file == juce::File() || ! (file.exists() || Pimbra::AtomicFileWriter::isSymbolicLink (file)))
        return {};

    juce::var result;
    runLocked (
        [&]
        {
            const auto value = loadRoot().getProperty (section, {});

            if (Pimbra::isJsonObject (value))
                result = value;
        });

    return result;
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
            auto root = loadRoot();
            auto current = root.getProperty (section, {});

            if (! Pimbra::isJsonObject (current))
                current = juce::var (new juce::DynamicObject());

            const auto changed = change (current);

            if (! Pimbra::isJsonObject (changed))
                return;

            root.getDynamicObject()->setProperty (section, changed);
            saved = saveRoot (root);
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
