#include "processor/PatternEngine.h"

#include "model/AtomicFileWriter.h"
#include "model/JsonGuard.h"
#include "processor/FactoryPatterns.h"

#include <algorithm>
#include <cstdlib>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The pattern library (factory patterns, then the user's) and the user pattern file. Everything here runs
// on the message thread and never takes engineLock: the audio thread and the MCP callbacks never read the
// library.

namespace
{
const char* const userSectionName = "User";

/** The per-user application data folder, or an empty File when the system cannot name one. The empty File
    matters: building the path on an empty base would give a path relative to the host's working folder
    (or one in the file-system root), and the user file must never land there.
*/
juce::File findApplicationDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The folder is derived from the home folder; without an absolute home JUCE would fall back to a
    // relative or root-anchored ".config".
    if (const char* home = std::getenv ("HOME"))
        if (home[0] != '/')
            return {};

    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().isEmpty())
        return {};
#endif

    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    if (folder.getFullPathName().isEmpty())
        return {};

    return folder;
}

/** Reads a regular file of at most maxJsonTextBytes into bytes. False for anything that is not a regular
    file (a FIFO named like the user file must not block the message thread), a larger file and read
    errors; a larger file is refused before its bytes are read.
*/
bool readBoundedRegularFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto maxBytes = (juce::int64) Pimbra::maxJsonTextBytes;

#if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return false;

    return file.loadFileAsData (bytes) && (juce::int64) bytes.getSize() <= maxBytes;
#else
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;

    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (juce::int64) info.st_size <= maxBytes;

    if (ok)
    {
        // One byte more than the size is asked for, so a file that grew meanwhile is noticed and refused.
        bytes.setSize ((size_t) info.st_size + 1);
        size_t total = 0;

        while (total < bytes.getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                ok = false;

            if (got <= 0)
                break;

            total += (size_t) got;
        }

        ok = ok && total < bytes.getSize();
        bytes.setSize (total);
    }

    ::close (fd);

    if (! ok)
        bytes.reset();

    return ok;
#endif
}

juce::String trimmedUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
}
} // namespace

juce::File PatternEngine::getUserPatternsFile()
{
    const auto appData = findApplicationDataFolder();

    if (appData == juce::File())
        return {};

    return appData.getChildFile ("AMBREL").getChildFile ("Pimbra").getChildFile ("user_patterns.json");
}

std::vector<Pimbra::PatternData> PatternEngine::loadUserPatterns()
{
    std::vector<Pimbra::PatternData> patterns;
    const auto file = getUserPatternsFile();

    if (file == juce::File() || ! file.existsAsFile())
        return patterns;

    juce::MemoryBlock bytes;

    if (! readBoundedRegularFile (file, bytes) || bytes.isEmpty())
        return patterns;

    // Decoded as a whole-file text read decodes it, so a byte-order mark is honoured.
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    const auto json = Pimbra::parseGuardedJson (text);
    const auto* elements = json.getArray();

    if (elements == nullptr)
        return patterns;

    for (const auto& element : *elements)
    {
        if (element.getDynamicObject() == nullptr)
            continue;

        auto pattern = Pimbra::PatternData::fromJson (element);

        if (trimmedUtf8 (pattern.name).isEmpty())
            continue;

        if (trimmedUtf8 (pattern.section).isEmpty())
            pattern.section = userSectionName;

        patterns.push_back (std::move (pattern));
    }

    return patterns;
}

bool PatternEngine::saveUserPatterns (const std::vector<Pimbra::PatternData>& patterns)
{
    const auto file = getUserPatternsFile();

    if (file == juce::File())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    juce::Array<juce::var> list;

    for (const auto& pattern : patterns)
        list.add (pattern.toJson (true));

    const auto text = juce::JSON::toString (juce::var (std::move (list)), true, 15);

    // The writer swaps the file in only after every byte is on disk, so a failed save leaves the old file.
    return Pimbra::AtomicFileWriter::writeText (file, text, Pimbra::AtomicFileWriter::LineEnds::crlf).wasOk();
}

void PatternEngine::reloadPatternLibrary()
{
    library = Pimbra::loadFactoryPatterns();
    userPatternIndices.clear();

    const auto factoryCount = (int) library.size();

    for (auto& pattern : loadUserPatterns())
        library.push_back (std::move (pattern));

    for (int index = factoryCount; index < (int) library.size(); ++index)
        userPatternIndices.insert (index);
}

bool PatternEngine::deleteUserPattern (const juce::String& name, const juce::String& section)
{
    const auto trimmedName = name.trim();
    const auto trimmedSection = section.trim();

    if (trimmedName.isEmpty() || trimmedSection.isEmpty())
        return false;

    auto patterns = loadUserPatterns();
    const auto sizeBefore = patterns.size();

    patterns.erase (std::remove_if (patterns.begin(),
                                    patterns.end(),
                                    [&] (const Pimbra::PatternData& pattern)
                                    { return pattern.matchesNameAndSection (trimmedName, trimmedSection); }),
                    patterns.end());

    if (patterns.size() == sizeBefore || ! saveUserPatterns (patterns))
        return false;

    reloadPatternLibrary();
    return true;
}

bool PatternEngine::isUserPattern (int index) const { return userPatternIndices.count (index) > 0; }

std::vector<std::string> PatternEngine::getLibrarySections() const
{
    // std::string orders by unsigned bytes, which is the order the browser lists sections in.
    std::vector<std::string> sections;

    for (const auto& pattern : library)
        sections.push_back (pattern.section);

    std::sort (sections.begin(), sections.end());
    sections.erase (std::unique (sections.begin(), sections.end()), sections.end());
    return sections;
}
