#include "model/DeviceProfileStore.h"

#include "PimbraBinaryData.h"
#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/CrossInstanceLock.h"
#include "model/FolderListing.h"
#include "model/InstrumentTables.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace
{
// Plain literals: a store may be loaded while other files' statics are still being built.
constexpr const char* defaultProfileId = "gm_standard";
constexpr const char* secondProfileId = "multi_channel";

// Namespace-scope, so that the audio thread's lookups never meet a guarded static initialisation.
const DeviceProfile emptyProfile;
const std::vector<NoteOption> noNoteOptions;

bool isLink (const juce::File& file) { return Pimbra::AtomicFileWriter::isSymbolicLink (file); }

/** Reads a profile file of at most maxBytes; a link at its path is refused without being followed. */
bool readProfileFile (const juce::File& file, juce::MemoryBlock& bytes, juce::int64 maxBytes)
{
    return Pimbra::BoundedFileReader::readRegularFile (file, maxBytes, bytes, Pimbra::BoundedFileReader::Links::refuse);
}

bool readProfileFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    return readProfileFile (file, bytes, DeviceProfileStore::maxProfileFileBytes);
}

/** Whether the text, written with CR LF line ends, stays within the file cap. */
bool fitsInProfileFile (const juce::String& text)
{
    const auto lineBreaks = (juce::int64) text.length() - (juce::int64) text.removeCharacters ("\n").length();
    return (juce::int64) text.getNumBytesAsUTF8() + lineBreaks <= DeviceProfileStore::maxProfileFileBytes;
}

juce::String quoted (const juce::String& fileName) { return "\"" + fileName + "\""; }

/** A bound's size as the messages give it: whole mebibytes, else bytes. */
juce::String sizeText (juce::int64 bytes)
{
    constexpr juce::int64 mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? juce::String (bytes / mebibyte) + " MiB" : juce::String (bytes) + " bytes";
}

/** A name the store may have listed itself: a plain name inside the folder, ending in ".json". */
bool isProfileFileName (const juce::String& fileName)
{
    return fileName.endsWith (".json") && ! fileName.containsAnyOf ("/\\") && fileName != "." && fileName != "..";
}

/** The visible "*.json" files directly inside the folder, links included so that callers can refuse them.
    Our own save temporaries never match "*.json"; hidden files are skipped as well, because other tools
    (editors, sync clients, archive extractors) leave half-written or ghost copies under dot-names.
*/
juce::Array<juce::File> listProfileFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;

    for (const auto& file : Pimbra::FolderListing::listFilesEndingWith (folder, ".json"))
        if (! file.getFileName().startsWithChar ('.'))
            files.add (file);

    return files;
}

/** A folder the store reads: also one that is a link to a folder (a user may keep the profiles elsewhere). */
bool isReadableFolder (const juce::File& folder) { return folder != juce::File() && folder.isDirectory(); }

/** A folder the store writes into: never through a link. */
bool isWritableFolder (const juce::File& folder) { return isReadableFolder (folder) && ! isLink (folder); }

const std::vector<DeviceProfile>& getFactoryProfiles()
{
    static const std::vector<DeviceProfile> factoryProfiles = []
    {
        std::vector<DeviceProfile> result;
        const auto text =
            juce::String::fromUTF8 (PimbraBinaryData::device_profiles_json, PimbraBinaryData::device_profiles_jsonSize);

        // Compiled into the module, so not outside text; parsed once per process.
        const auto parsed = juce::JSON::parse (text);

        if (const auto* array = parsed.getArray())
        {
            for (const auto& element : *array)
            {
                auto profile = DeviceProfile::fromJson (element);
                profile.builtIn = true;
                result.push_back (std::move (profile));
            }
        }

        return result;
    }();

    return factoryProfiles;
}

bool isFactoryId (const juce::String& id)
{
    const auto& factory = getFactoryProfiles();
    return std::any_of (factory.begin(), factory.end(), [&id] (const DeviceProfile& p) { return p.id == id; });
}

/** The profile in bytes read from the named file, or nothing, with the reason in why, when they hold no usable
    user profile. A text of more JSON values than are left in the look's budget is not parsed; the values of
    one that is are taken from it. */
std::optional<DeviceProfile>
    parseUserProfile (const juce::String& fileName, const juce::MemoryBlock& bytes, int& valuesLeft, juce::String& why)
{
    if (bytes.isEmpty())
    {
        why = "is empty";
        return std::nullopt;
    }

    // Byte-order marks are honoured, as other editors may add one.
    juce::String text;
    juce::var json;

    if (! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
    {
        why = "is not UTF-8 text";
        return std::nullopt;
    }

    // The parser's time follows the count of values, so one look parses at most one outside text's worth.
    if (const auto usage = Pimbra::measureJsonText (text, valuesLeft); usage.has_value() && usage->values > valuesLeft)
    {
        why = "was not read: the files read in one look at the profiles folder hold at most "
              + juce::String (DeviceProfileStore::maxProfileFolderReadValues) + " JSON values together";
        return std::nullopt;
    }
    else if (usage.has_value())
    {
        valuesLeft -= usage->values;
    }

    if (const auto parsed = Pimbra::parseGuardedJson (text, json); parsed.failed())
    {
        why = "is not valid JSON (" + parsed.getErrorMessage() + ")";
        return std::nullopt;
    }

    auto profile = DeviceProfile::fromJson (json);
    profile.builtIn = false;
    profile.fileName = fileName;

    if (profile.id.isEmpty())
        why = "holds no profile id";
    else if (isFactoryId (profile.id))
        why = "uses the factory profile id " + quoted (profile.id);
    else if (const auto problem = profile.findBoundsProblem(); problem.isNotEmpty())
        why = "is refused: " + problem;
    else
        return profile;

    return std::nullopt;
}

/** The revision test of one file (see fileMatchesRevision): the bytes as they are, no byte-order mark
    removed, so formatting and key order do not matter but a marked file never matches.
*/
bool fileHasRevision (const juce::File& file, const juce::String& id, const juce::String& expectedRevision)
{
    if (! file.exists() || file.isDirectory() || isLink (file) || ! isReadableFolder (file.getParentDirectory()))
        return false;

    juce::MemoryBlock bytes;

    if (! readProfileFile (file, bytes) || bytes.isEmpty())
        return false;

    juce::String text;
    juce::var json;

    if (! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::keep)
        || Pimbra::parseGuardedJson (text, json).failed() || ! Pimbra::isJsonObject (json))
        return false;

    const auto profile = DeviceProfile::fromJson (json);
    return profile.id == id && profile.computeRevision().equalsIgnoreCase (expectedRevision);
}

struct Fnv1a
{
    juce::uint64 hash = 0x14650fb0739d0383ULL;

    void add (const void* data, size_t numBytes)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);

        for (size_t i = 0; i < numBytes; ++i)
        {
            hash ^= bytes[i];
            hash *= 0x100000001b3ULL;
        }
    }

    juce::String toHex() const
    {
        juce::String result;
        auto value = hash;

        do
        {
            result = juce::String::charToString ("0123456789abcdef"[value & 15]) + result;
            value >>= 4;
        } while (value != 0);

        return result;
    }
};

/** Reads the "*.json" files of the folder that are no links once, in name order, within the bounds of one look
    (maxProfileFilesPerRead files, maxProfileFolderReadBytes together, maxProfileFileBytes each), hands the bytes
    of each file read to the visitor and returns the folder fingerprint of exactly those bytes (see
    computeFolderFingerprint). A store parses what it fingerprints, so a file that another instance rewrites
    meanwhile can never be parsed in one state and fingerprinted in another. Each file left unread is added to
    skipped (when given) with the reason.
*/
juce::String readProfileFiles (const juce::File& folder,
                               const std::function<void (const juce::String&, const juce::MemoryBlock&)>& visit,
                               std::vector<DeviceProfileStore::SkippedFile>* skipped)
{
    auto files = listProfileFiles (folder);
    std::sort (files.begin(),
               files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName().compare (b.getFileName()) < 0; });

    Fnv1a hash;
    juce::MemoryBlock bytes;
    int filesRead = 0;
    auto bytesLeft = DeviceProfileStore::maxProfileFolderReadBytes;

    const auto skip = [skipped] (const juce::String& name, const juce::String& reason)
    {
        if (skipped != nullptr)
            skipped->push_back ({ name, reason });
    };

    for (const auto& file : files)
    {
        if (isLink (file))
            continue;

        const auto name = file.getFileName();
        hash.add (name.toRawUTF8(), name.getNumBytesAsUTF8() + 1); // with its terminating zero byte

        // A file left unread is fingerprinted by its size, so that one that shrinks into the bounds is noticed.
        const auto size = file.getSize();

        if (filesRead >= DeviceProfileStore::maxProfileFilesPerRead)
            skip (name,
                  "was not read: one look at the profiles folder reads at most "
                      + juce::String (DeviceProfileStore::maxProfileFilesPerRead) + " files");
        else if (size > DeviceProfileStore::maxProfileFileBytes)
            skip (name, "is larger than " + sizeText (DeviceProfileStore::maxProfileFileBytes));
        else if (size > bytesLeft)
            skip (name,
                  "was not read: the files read in one look at the profiles folder hold at most "
                      + sizeText (DeviceProfileStore::maxProfileFolderReadBytes) + " together");
        else if (! readProfileFile (file, bytes, bytesLeft))
            skip (name, "could not be read");
        else
        {
            ++filesRead;
            bytesLeft -= (juce::int64) bytes.getSize();
            hash.add (bytes.getData(), bytes.getSize());
            visit (name, bytes);
            continue;
        }

        const auto sizeBytes = juce::ByteOrder::swapIfBigEndian ((juce::uint64) juce::jmax ((juce::int64) 0, size));
        hash.add (&sizeBytes, sizeof (sizeBytes));
    }

    return hash.toHex();
}

juce::String contentHashOf (const juce::MemoryBlock& bytes)
{
    Fnv1a hash;
    hash.add (bytes.getData(), bytes.getSize());
    return hash.toHex();
}
} // namespace

//==============================================================================
DeviceProfileStore::DeviceProfileStore()
{
    profiles = getFactoryProfiles();

    const auto folder = getProfilesFolder();
    folderFingerprint = "missing";

    if (isReadableFolder (folder))
        folderFingerprint = readProfileFiles (
            folder,
            [this, valuesLeft = maxProfileFolderReadValues] (const juce::String& fileName,
                                                             const juce::MemoryBlock& bytes) mutable
            {
                juce::String why;

                if (auto profile = parseUserProfile (fileName, bytes, valuesLeft, why))
                {
                    profile->fileContentHash = contentHashOf (bytes);
                    profiles.push_back (std::move (*profile));
                }
                else
                {
                    skippedFiles.push_back ({ fileName, why });
                }
            },
            &skippedFiles);

    sortProfiles();
    selectedId = defaultProfileId;
}

DeviceProfileStore DeviceProfileStore::loadAll() { return DeviceProfileStore(); }

//==============================================================================
const DeviceProfile& DeviceProfileStore::getActiveProfile() const
{
    for (const auto& profile : profiles)
        if (profile.id == selectedId)
            return profile;

    return profiles.empty() ? emptyProfile : profiles.front();
}

const std::vector<NoteOption>& DeviceProfileStore::getNoteOptions (int row) const
{
    if (const auto* mapping = getActiveProfile().findMapping (row))
        return mapping->notes;

    const auto builtIn = Pimbra::instrumentNoteOptions.find (row);
    return builtIn != Pimbra::instrumentNoteOptions.end() ? builtIn->second : noNoteOptions;
}

bool DeviceProfileStore::selectProfile (const juce::String& id)
{
    for (const auto& profile : profiles)
    {
        if (profile.id == id)
        {
            selectedId = id;
            return true;
        }
    }

    return false;
}

void DeviceProfileStore::keepLastGoodCopy (const DeviceProfile& profile)
{
    profiles.push_back (profile);
    profiles.back().builtIn = false;
    sortProfiles();
}

juce::StringArray DeviceProfileStore::describeNotices() const
{
    juce::StringArray notices;

    if (selectionNotice.isNotEmpty())
        notices.add (selectionNotice);

    for (const auto& skipped : skippedFiles)
        notices.add (skipped.describe());

    return notices;
}

bool DeviceProfileStore::setInstrumentChannel (int row, int channel)
{
    if (channel < 1 || channel > 16)
        return false;

    for (auto& profile : profiles)
    {
        if (profile.id != selectedId)
            continue;

        if (auto* mapping = profile.findMapping (row))
        {
            mapping->channel = channel;
            return true;
        }
    }

    return false;
}

//==============================================================================
namespace
{
/** The file a user profile of this id lives in: the one its first entry was loaded from or written to, so
    that a file whose name differs from its id is the one replaced or removed; else "<id>.json". The id must
    already have passed the id rule.
*/
juce::File userFileFor (const std::vector<DeviceProfile>& profiles, const juce::String& id)
{
    const auto folder = DeviceProfileStore::getProfilesFolder();

    for (const auto& profile : profiles)
        if (! profile.builtIn && profile.id == id)
            return folder.getChildFile (isProfileFileName (profile.fileName) ? profile.fileName : id + ".json");

    return folder.getChildFile (id + ".json");
}

/** Takes the profiles lock within lockTimeoutMs; sets failure to the reason when it is not taken. */
std::unique_ptr<Pimbra::ScopedCrossInstanceLock> takeProfilesLock (juce::String* failure)
{
    auto lock = std::make_unique<Pimbra::ScopedCrossInstanceLock> (DeviceProfileStore::lockName,
                                                                   DeviceProfileStore::lockTimeoutMs);

    if (lock->isHeld())
        return lock;

    if (failure != nullptr)
    {
        const auto& reason = lock->getResult().getErrorMessage();
        *failure = reason.endsWith (Pimbra::CrossInstanceLock::heldElsewhereReason)
                       ? juce::String (DeviceProfileStore::lockBusyReason)
                       : reason;
    }

    return nullptr;
}

void clearFailureOutputs (bool* revisionConflict, juce::String* failure)
{
    if (revisionConflict != nullptr)
        *revisionConflict = false;

    if (failure != nullptr)
        failure->clear();
}
} // namespace

juce::String DeviceProfileStore::findFactoryNameClash (const DeviceProfile& profile) const
{
    for (const auto& existing : profiles)
        if (existing.builtIn && Pimbra::namesReadAlike (existing.name, profile.name))
            return "\"" + existing.name
                   + "\" is the name of a factory profile: give the user profile a name of its own.";

    return {};
}

bool DeviceProfileStore::saveUserProfile (const DeviceProfile& profile,
                                          const juce::String& expectedRevision,
                                          bool* revisionConflict,
                                          juce::String* failure)
{
    clearFailureOutputs (revisionConflict, failure);

    if (! isValidProfileId (profile.id) || getProfilesFolder() == juce::File())
        return false;

    const auto lock = takeProfilesLock (failure);

    if (lock == nullptr)
        return false;

    if (isLink (getProfilesFolder()))
        return false;

    const auto target = userFileFor (profiles, profile.id);

    if (expectedRevision.isNotEmpty() && ! fileHasRevision (target, profile.id, expectedRevision))
    {
        if (revisionConflict != nullptr)
            *revisionConflict = true;

        return false;
    }

    for (const auto& existing : profiles)
        if (existing.builtIn && existing.id == profile.id)
            return false;

    if (const auto clash = findFactoryNameClash (profile); clash.isNotEmpty())
    {
        if (failure != nullptr)
            *failure = clash;

        return false;
    }

    const auto folder = getProfilesFolder();

    if (folder.exists())
    {
        if (isLink (folder) || ! folder.isDirectory())
            return false;
    }
    else if (! folder.createDirectory().wasOk() || ! isWritableFolder (folder))
    {
        return false;
    }

    if (isLink (target))
        return false;

    // What is written here is read back by every instance: nothing that a read would refuse.
    const auto text = profile.toJsonText();

    if (profile.findBoundsProblem().isNotEmpty() || ! fitsInProfileFile (text))
        return false;

    if (Pimbra::AtomicFileWriter::writeText (target, text, Pimbra::AtomicFileWriter::LineEnds::crlf).failed())
        return false;

    auto entry = std::find_if (profiles.begin(),
                               profiles.end(),
                               [&profile] (const DeviceProfile& p) { return p.id == profile.id; });

    if (entry != profiles.end())
        *entry = profile;
    else
        entry = profiles.insert (profiles.end(), profile);

    entry->builtIn = false;
    entry->fileName = target.getFileName();
    entry->fileContentHash = {}; // not read back: the engine re-reads the folder after every save

    sortProfiles();
    folderFingerprint = computeFolderFingerprint();
    return true;
}

bool DeviceProfileStore::deleteUserProfile (const juce::String& id,
                                            const juce::String& expectedRevision,
                                            bool* revisionConflict,
                                            juce::String* failure)
{
    clearFailureOutputs (revisionConflict, failure);

    if (! isValidProfileId (id) || getProfilesFolder() == juce::File())
        return false;

    const auto lock = takeProfilesLock (failure);

    if (lock == nullptr)
        return false;

    if (isLink (getProfilesFolder()))
        return false;

    const auto target = userFileFor (profiles, id);

    if (expectedRevision.isNotEmpty() && ! fileHasRevision (target, id, expectedRevision))
    {
        if (revisionConflict != nullptr)
            *revisionConflict = true;

        return false;
    }

    const auto entry = std::find_if (profiles.begin(),
                                     profiles.end(),
                                     [&id] (const DeviceProfile& p) { return ! p.builtIn && p.id == id; });

    if (entry == profiles.end())
        return false;

    if (isLink (target.getParentDirectory()) || isLink (target))
        return false;

    // A file that is already gone is no failure: the profile will not come back from it.
    if (target.existsAsFile() && ! target.deleteFile())
        return false;

    profiles.erase (entry);

    if (selectedId == id)
        selectedId = defaultProfileId;

    folderFingerprint = computeFolderFingerprint();
    return true;
}

//==============================================================================
juce::String DeviceProfileStore::SkippedFile::describe() const { return quoted (fileName) + " " + reason; }

//==============================================================================
bool DeviceProfileStore::isValidProfileId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 128
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

bool DeviceProfileStore::fileMatchesRevision (const juce::String& id, const juce::String& expectedRevision)
{
    if (! isValidProfileId (id) || getProfilesFolder() == juce::File())
        return false;

    return fileHasRevision (getProfilesFolder().getChildFile (id + ".json"), id, expectedRevision);
}

juce::String DeviceProfileStore::computeFolderFingerprint()
{
    const auto folder = getProfilesFolder();
    return isReadableFolder (folder) ? readProfileFiles (
               folder,
               [] (const juce::String&, const juce::MemoryBlock&) {},
               nullptr)
                                     : juce::String ("missing");
}

juce::File DeviceProfileStore::getProfilesFolder()
{
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (ambrel == juce::File())
        return {};

    return ambrel.getChildFile ("Pimbra").getChildFile ("profiles");
}

bool DeviceProfileStore::profileOrder (const DeviceProfile& a, const DeviceProfile& b)
{
    const auto rank = [] (const DeviceProfile& p) {
        return p.id == defaultProfileId ? 0 : p.id == secondProfileId ? 1 : 2;
    };

    if (rank (a) != rank (b))
        return rank (a) < rank (b);

    if (const auto byName = a.name.compareIgnoreCase (b.name))
        return byName < 0;

    if (const auto byId = a.id.compare (b.id))
        return byId < 0;

    return a.fileName.compare (b.fileName) < 0;
}

void DeviceProfileStore::sortProfiles() { std::stable_sort (profiles.begin(), profiles.end(), profileOrder); }
