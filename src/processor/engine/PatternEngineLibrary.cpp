#include "processor/engine/PatternEngine.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/FactoryPatterns.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"

#include <algorithm>

// The pattern library (factory patterns, then the user's) and the user pattern file. Everything here runs
// on the message thread and never takes engineLock: the audio thread and the MCP callbacks never read the
// library.

namespace
{
const char* const userSectionName = "User";

/** Reads the user pattern file, at most maxJsonTextBytes, refusing anything that is not a regular file (a
    FIFO named like the user file must not block the message thread).
*/
bool readBoundedRegularFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    return Pimbra::BoundedFileReader::readRegularFile (file,
                                                       (juce::int64) Pimbra::maxJsonTextBytes,
                                                       bytes,
                                                       Pimbra::BoundedFileReader::Links::follow);
}

/** The user file's top-level array, or void when the file is missing, unreadable, too large or not a JSON
    array. */
juce::var readUserPatternsArray (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! readBoundedRegularFile (file, bytes) || bytes.isEmpty())
        return {};

    // A byte-order mark is honoured, as other editors may add one.
    juce::String text;

    if (! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
        return {};

    const auto json = Pimbra::parseGuardedJson (text);
    return json.isArray() ? json : juce::var();
}

/** A user file that holds something but cannot be read as a pattern list (a hand edit gone wrong, a file
    grown past the size limit) reads as no patterns; the next save would replace it with only what the
    editor knows. Move it aside first so that the user's patterns can still be recovered from it.
*/
bool moveAsideUnreadableUserFile (const juce::File& file)
{
    // A link is left where it is: the writer refuses to replace it, so the save fails and nothing is lost.
    if (Pimbra::AtomicFileWriter::isSymbolicLink (file) || ! file.existsAsFile() || file.getSize() == 0
        || readUserPatternsArray (file).isArray())
        return true;

    const auto backup = file.getSiblingFile (file.getFileName() + ".bak").getNonexistentSibling (false);
    return file.moveFileTo (backup);
}

juce::String trimmedUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
}
} // namespace

juce::File PatternEngine::getUserPatternsFile()
{
    // Empty when the system names no absolute per-user folder: the file must never land relative to the
    // host's working folder.
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (ambrel == juce::File())
        return {};

    return ambrel.getChildFile ("Pimbra").getChildFile ("user_patterns.json");
}

std::vector<Pimbra::PatternData> PatternEngine::loadUserPatterns()
{
    std::vector<Pimbra::PatternData> patterns;
    const auto file = getUserPatternsFile();

    if (file == juce::File())
        return patterns;

    const auto json = readUserPatternsArray (file);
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

    if (! moveAsideUnreadableUserFile (file))
        return false;

    // The writer swaps the file in only after every byte is on disk, so a failed save leaves the old file.
    return Pimbra::AtomicFileWriter::writeText (file, text, Pimbra::AtomicFileWriter::LineEnds::crlf).wasOk();
}

void PatternEngine::reloadPatternLibrary()
{
    auto factory = Pimbra::getSharedFactoryPatterns();
    auto userPatterns = loadUserPatterns();
    userPatternIndices.clear();

    if (userPatterns.empty())
    {
        library = PatternLibrary (std::move (factory));
        return;
    }

    auto combined = std::make_shared<std::vector<Pimbra::PatternData>>();
    combined->reserve (factory->size() + userPatterns.size());
    combined->insert (combined->end(), factory->begin(), factory->end());

    for (auto& pattern : userPatterns)
        combined->push_back (std::move (pattern));

    for (auto index = factory->size(); index < combined->size(); ++index)
        userPatternIndices.insert ((int) index);

    library = PatternLibrary (std::move (combined));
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
