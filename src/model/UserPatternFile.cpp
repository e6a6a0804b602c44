#include "model/UserPatternFile.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"

#include <algorithm>

namespace Pimbra::UserPatternFile
{

namespace
{
    const char* const userSectionName = "User";

    /** Reads the user pattern file, at most maxJsonTextBytes, refusing anything that is not a regular file (a
    FIFO named like the user file must not block the message thread).
*/
    bool readBoundedRegularFile (const juce::File& file, juce::MemoryBlock& bytes)
    {
        return BoundedFileReader::readRegularFile (file,
                                                   (juce::int64) maxJsonTextBytes,
                                                   bytes,
                                                   BoundedFileReader::Links::follow);
    }

    juce::String trimmedUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
    }

    juce::Result tooManyPatterns()
    {
        return juce::Result::fail ("The user pattern file holds more than " + juce::String (maxPatterns)
                                   + " patterns, more than it can hold when saved again");
    }

    juce::Result readFile (const juce::File& file, std::vector<PatternData>& patterns)
    {
        patterns.clear();
        juce::MemoryBlock bytes;

        if (! file.existsAsFile())
            return juce::Result::ok();

        const auto unreadable = juce::Result::fail ("The user pattern file cannot be read as a list of patterns");

        if (! readBoundedRegularFile (file, bytes))
            return unreadable;

        if (bytes.isEmpty())
            return juce::Result::ok();

        // A byte-order mark is honoured, as other editors may add one.
        juce::String text;
        juce::var json;

        if (! decodeOutsideText (bytes, text, ByteOrderMarks::honour) || parseGuardedJson (text, json).failed()
            || ! json.isArray())
            return unreadable;

        for (const auto& element : *json.getArray())
        {
            if (element.getDynamicObject() == nullptr)
                continue;

            auto pattern = PatternData::fromJson (element);

            if (trimmedUtf8 (pattern.name).isEmpty())
                continue;

            if ((int) patterns.size() == maxPatterns)
            {
                patterns.clear();
                return tooManyPatterns();
            }

            if (trimmedUtf8 (pattern.section).isEmpty())
                pattern.section = userSectionName;

            patterns.push_back (std::move (pattern));
        }

        return juce::Result::ok();
    }

    /** A user file that the reader refuses (a hand edit gone wrong, a file grown past the limits) reads as no
    patterns; the next save would replace it with only what the editor knows. Move it aside first so that
    the user's patterns can still be recovered from it.
*/
    bool moveAsideUnreadableUserFile (const juce::File& file)
    {
        std::vector<PatternData> patterns;

        // A link is left where it is: the writer refuses to replace it, so the save fails and nothing is lost.
        if (AtomicFileWriter::isSymbolicLink (file) || ! file.existsAsFile() || file.getSize() == 0
            || readFile (file, patterns).wasOk())
            return true;

        const auto backup = file.getSiblingFile (file.getFileName() + ".bak").getNonexistentSibling (false);
        return file.moveFileTo (backup);
    }

} // namespace

juce::File getFile()
{
    // Empty when the system names no absolute per-user folder: the file must never land relative to the
    // host's working folder.
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (ambrel == juce::File())
        return {};

    return ambrel.getChildFile ("Pimbra").getChildFile ("user_patterns.json");
}

juce::Result read (std::vector<PatternData>& patterns)
{
    patterns.clear();
    const auto file = getFile();
    return file == juce::File() ? juce::Result::ok() : readFile (file, patterns);
}

std::vector<PatternData> load()
{
    std::vector<PatternData> patterns;
    read (patterns);
    return patterns;
}

bool save (const std::vector<PatternData>& patterns)
{
    const auto file = getFile();

    if (file == juce::File() || (int) patterns.size() > maxPatterns)
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    juce::Array<juce::var> list;

    for (const auto& pattern : patterns)
        list.add (pattern.toJson (true));

    const auto text = juce::JSON::toString (juce::var (std::move (list)), true, 15);

    // A file the reader would refuse would read back as no patterns at all; the old file stays instead.
    if (! isWithinJsonLimits (text) || ! moveAsideUnreadableUserFile (file))
        return false;

    // The writer swaps the file in only after every byte is on disk, so a failed save leaves the old file.
    return AtomicFileWriter::writeText (file, text, AtomicFileWriter::LineEnds::crlf).wasOk();
}

bool removePattern (const juce::String& name, const juce::String& section)
{
    const auto trimmedName = name.trim();
    const auto trimmedSection = section.trim();

    if (trimmedName.isEmpty() || trimmedSection.isEmpty())
        return false;

    auto patterns = load();
    const auto sizeBefore = patterns.size();

    patterns.erase (std::remove_if (patterns.begin(),
                                    patterns.end(),
                                    [&] (const PatternData& pattern)
                                    { return pattern.matchesNameAndSection (trimmedName, trimmedSection); }),
                    patterns.end());

    return patterns.size() != sizeBefore && save (patterns);
}

} // namespace Pimbra::UserPatternFile
