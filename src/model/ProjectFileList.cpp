#include "model/ProjectFileList.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/FolderListing.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/PortableProject.h"
#include "model/ProjectFile.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"

#include <algorithm>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace ProjectFileList
{
namespace
{
    /** Older versions trimmed names with the framework, whose white space followed the locale: under the C locale
        a name could keep an ideographic space (U+3000) or another character trimmed today at an end, and the
        strict reader refuses such a name. A file is read with its section names trimmed as the host state trims
        them (a name left empty becomes "Section <n>"), so every file an older version wrote still opens. */
    void trimSectionNames (const juce::var& project)
    {
        auto* sections = project.getProperty ("sections", {}).getArray();

        if (sections == nullptr)
            return;

        for (int index = 0; index < sections->size(); ++index)
        {
            auto* section = sections->getReference (index).getDynamicObject();

            if (section == nullptr || ! section->getProperty ("name").isString())
                continue;

            const auto name = section->getProperty ("name").toString();
            const auto trimmed = Pimbra::trimWhiteSpace (name);

            if (trimmed != name)
                section->setProperty ("name", trimmed.isNotEmpty() ? trimmed : "Section " + juce::String (index + 1));
        }
    }

    bool isRegularFileNotLink (const juce::File& file)
    {
#if JUCE_WINDOWS
        return file.existsAsFile() && ! file.isSymbolicLink();
#else
        struct stat info;
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
    }

    /** The file's JSON object, or void. Only regular files are read (a pipe named *.json must not block the
        list), at most the outside-JSON size limit. */
    juce::var readObject (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (! Pimbra::BoundedFileReader::readRegularFile (file,
                                                          (juce::int64) Pimbra::maxJsonTextBytes,
                                                          bytes,
                                                          Pimbra::BoundedFileReader::Links::refuse))
            return {};

        const auto parsed = parseProjectBytes (bytes);
        return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
    }
} // namespace

juce::File getProjectsFolder()
{
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (ambrel == juce::File())
        return {};

    return ambrel.getChildFile ("Pimbra").getChildFile ("projects");
}

std::vector<juce::File> listProjectFiles (const juce::File& folder)
{
    std::vector<juce::File> files;

    if (folder == juce::File() || ! folder.isDirectory())
        return files;

    for (const auto& file : Pimbra::FolderListing::listFilesEndingWith (folder, ".json"))
        if (isRegularFileInFolder (file, folder))
            files.push_back (file);

    std::stable_sort (files.begin(),
                      files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      { return a.getFileNameWithoutExtension().compareNatural (b.getFileNameWithoutExtension()) < 0; });
    return files;
}

namespace
{
    juce::String nameOf (const juce::var& object, const juce::File& file)
    {
        const auto name = object.getDynamicObject() != nullptr
                              ? Pimbra::trimWhiteSpace (object.getProperty ("name", {}).toString())
                              : juce::String();
        return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
    }

    juce::String descriptionOf (const juce::var& object)
    {
        return object.getDynamicObject() != nullptr
                   ? Pimbra::trimWhiteSpace (object.getProperty ("description", {}).toString())
                   : juce::String();
    }
} // namespace

juce::String readProjectName (const juce::File& file) { return nameOf (readObject (file), file); }

juce::String projectNameOf (const juce::MemoryBlock& bytes, const juce::File& file)
{
    return nameOf (parseProjectBytes (bytes), file);
}

juce::String readProjectDescription (const juce::File& file) { return descriptionOf (readObject (file)); }

std::vector<ProjectLibraryEntry> buildProjectEntries (const std::vector<juce::File>& files)
{
    std::vector<ProjectLibraryEntry> entries;

    // Each file is read and parsed once for both its name and its description.
    for (const auto& file : files)
    {
        const auto object = readObject (file);
        entries.push_back ({ file, nameOf (object, file), descriptionOf (object) });
    }

    std::stable_sort (entries.begin(),
                      entries.end(),
                      [] (const ProjectLibraryEntry& a, const ProjectLibraryEntry& b)
                      { return a.name.compareNatural (b.name) < 0; });
    return entries;
}

juce::File projectFileForName (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File())
        return {};

    const auto legal = juce::File::createLegalFileName (Pimbra::trimWhiteSpace (name));

    // As a file extension is replaced: whatever follows the last dot is dropped ("Demo 2.5" -> "Demo 2").
    const auto stem = legal.containsChar ('.') ? legal.upToLastOccurrenceOf (".", false, false) : legal;

    if (stem.isEmpty() || stem.containsOnly (".") || stem.containsAnyOf ("/\\"))
        return {};

    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + stem + ".json");

    if (file.getParentDirectory() != folder || file.getFileName() != stem + ".json"
        || Pimbra::AtomicFileWriter::isSymbolicLink (file) || file.isDirectory())
        return {};

    return file;
}

bool isRegularFileInFolder (const juce::File& file, const juce::File& folder)
{
    return folder != juce::File() && file.getParentDirectory() == folder && isRegularFileNotLink (file);
}

bool readProjectBytes (const juce::File& file, const juce::File& folder, juce::MemoryBlock& bytes)
{
    bytes.reset();

    if (! isRegularFileInFolder (file, folder))
        return false;

    return Pimbra::BoundedFileReader::readRegularFile (file,
                                                       (juce::int64) Pimbra::maxJsonTextBytes,
                                                       bytes,
                                                       Pimbra::BoundedFileReader::Links::refuse);
}

juce::var parseProjectBytes (const juce::MemoryBlock& bytes)
{
    // A byte-order mark that an outside editor added is not part of the text.
    juce::String text;

    if (bytes.isEmpty() || ! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
        return {};

    return Pimbra::parseGuardedJson (text);
}

juce::Result readProjectEnvelope (const juce::MemoryBlock& bytes, juce::var& envelope)
{
    envelope = juce::var();

    if (bytes.getSize() > Pimbra::maxJsonTextBytes)
        return juce::Result::fail ("Project file is larger than "
                                   + juce::String ((int) (Pimbra::maxJsonTextBytes / (1024 * 1024))) + " MiB");

    const auto parsed = parseProjectBytes (bytes);

    if (const auto check = ProjectFile::validateEnvelope (parsed); check.failed())
        return check;

    trimSectionNames (parsed.getProperty ("project", {}));

    if (PortableProject::validatePortableProject (parsed.getProperty ("project", {})).failed())
        return juce::Result::fail ("Project data is invalid");

    envelope = parsed;
    return juce::Result::ok();
}
} // namespace ProjectFileList
