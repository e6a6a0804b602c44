#include "model/UserPatternFile.h"

#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>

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
        return trimWhiteSpace (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    juce::Result tooManyPatterns()
    {
        return juce::Result::fail ("The user pattern file holds more than " + juce::String (maxPatterns)
                                   + " patterns, more than it can hold when saved again");
    }

    juce::Result tooLargeToSaveAgain()
    {
        return juce::Result::fail ("The user pattern file's patterns take more than the file can hold when saved "
                                   "again (written with every character outside ASCII escaped, they pass "
                                   + juce::String ((int) (maxJsonTextBytes / (1024 * 1024))) + " MiB or "
                                   + juce::String (maxJsonValues) + " JSON values)");
    }

    std::string_view viewOf (const juce::MemoryBlock& bytes)
    {
        return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
    }

    /** The content this process last read from the file or wrote to it, which the reader accepts: a save over
        the same content again needs no second read to know that nothing must be moved aside.
    */
    class KnownReadableContent
    {
    public:
        void remember (const juce::File& file, std::string_view bytes)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            path = file.getFullPathName();
            size = bytes.size();
            hash = std::hash<std::string_view> {}(bytes);
        }

        bool matches (const juce::File& file, std::string_view bytes) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return path.isNotEmpty() && path == file.getFullPathName() && size == bytes.size()
                   && hash == std::hash<std::string_view> {}(bytes);
        }

    private:
        mutable std::mutex mutex;
        juce::String path;
        size_t size = 0;
        size_t hash = 0;
    };

    KnownReadableContent& knownReadableContent()
    {
        static KnownReadableContent content;
        return content;
    }

    juce::Result readBytes (const juce::MemoryBlock& bytes, std::vector<PatternData>& patterns)
    {
        patterns.clear();

        if (bytes.isEmpty())
            return juce::Result::ok();

        const auto unreadable = juce::Result::fail ("The user pattern file cannot be read as a list of patterns");

        // A byte-order mark is honoured, as other editors may add one.
        juce::String text;
        juce::var json;

        if (! decodeOutsideText (bytes, text, ByteOrderMarks::honour) || parseGuardedJson (text, json).failed()
            || ! json.isArray())
            return unreadable;

        patterns.reserve ((size_t) std::min (json.getArray()->size(), maxPatterns));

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

        // The file's text and tree are let go first: the writer's check then takes room of the same size again,
        // rather than more.
        json = juce::var();
        text = juce::String();

        // What is read must be saved again whole: a list that the writer would refuse is refused here, by the
        // writer's own check, before an edit could lose it.
        std::string written;

        if (auto fits = writeText (patterns, written); fits.failed())
        {
            patterns.clear();
            return fits;
        }

        return juce::Result::ok();
    }

    juce::Result readFile (const juce::File& file, std::vector<PatternData>& patterns)
    {
        patterns.clear();
        juce::MemoryBlock bytes;

        if (! file.existsAsFile())
            return juce::Result::ok();

        if (! readBoundedRegularFile (file, bytes))
            return juce::Result::fail ("The user pattern file cannot be read as a list of patterns");

        auto result = readBytes (bytes, patterns);

        if (result.wasOk())
            knownReadableContent().remember (file, viewOf (bytes));

        return result;
    }

    /** A user file that the reader refuses (a hand edit gone wrong, a file grown past the limits) reads as no
    patterns; the next save would replace it with only what the editor knows. Move it aside first so that
    the user's patterns can still be recovered from it.
*/
    bool moveAsideUnreadableUserFile (const juce::File& file)
    {
        // A link is left where it is: the writer refuses to replace it, so the save fails and nothing is lost.
        if (AtomicFileWriter::isSymbolicLink (file) || ! file.existsAsFile() || file.getSize() == 0)
            return true;

        juce::MemoryBlock bytes;
        std::vector<PatternData> patterns;

        if (readBoundedRegularFile (file, bytes)
            && (knownReadableContent().matches (file, viewOf (bytes)) || readBytes (bytes, patterns).wasOk()))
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

juce::Result writeText (const std::vector<PatternData>& patterns, std::string& text)
{
    text.clear();

    if ((int) patterns.size() > maxPatterns)
        return tooManyPatterns();

    // Room for the whole text at once: growing a text of megabytes step by step copies it, and the fresh
    // memory of every step costs its own page faults.
    size_t estimate = 2;

    for (const auto& pattern : patterns)
        estimate += pattern.estimatedJsonTextBytes (true);

    text.reserve (std::min (estimate, maxJsonTextBytes + 1));
    JsonTextBuilder json (text, true);
    json.beginArray();

    for (const auto& pattern : patterns)
    {
        pattern.writeJson (json, true);

        // Already more than the guard below accepts: no need to write the rest.
        if (text.size() > maxJsonTextBytes)
        {
            text.clear();
            return tooLargeToSaveAgain();
        }
    }

    json.endArray();

    // The reader's own guard: a text it would refuse would read back as no patterns at all.
    if (! isWithinJsonLimits (text.data(), text.size()))
    {
        text.clear();
        return tooLargeToSaveAgain();
    }

    return juce::Result::ok();
}

bool save (const std::vector<PatternData>& patterns)
{
    const auto file = getFile();
    std::string text;

    // A list the file cannot hold leaves the old file as it is.
    if (file == juce::File() || writeText (patterns, text).failed())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    if (! moveAsideUnreadableUserFile (file))
        return false;

    // The text is one line, so it is the same in every line-end convention. The writer swaps the file in only
    // after every byte is on disk, so a failed save leaves the old file.
    if (AtomicFileWriter::writeBytes (file, text.data(), text.size()).failed())
        return false;

    knownReadableContent().remember (file, text);
    return true;
}

bool removePattern (const juce::String& name, const juce::String& section)
{
    const auto trimmedName = trimWhiteSpace (name);
    const auto trimmedSection = trimWhiteSpace (section);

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
