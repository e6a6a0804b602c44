#include "model/ProjectFile.h"

#include "model/BoundedFileReader.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/OutsideText.h"
#include "model/Sha256.h"
#include "model/WhiteSpace.h"

namespace ProjectFile
{
namespace
{
    bool isObjectOrArray (const juce::var& value) { return Pimbra::isJsonObject (value) || value.isArray(); }

    bool isNonBlankString (const juce::var& value)
    {
        return value.isString() && Pimbra::trimWhiteSpace (value.toString()).isNotEmpty();
    }

    bool isHexDigit (juce::juce_wchar c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    /** The bytes of a regular file of at most the outside-JSON size limit. Anything else (a pipe, which would
        block the reader, a device such as /dev/zero, which never ends, a folder, a larger file) gives false. */
    bool readProjectFileBytes (const juce::File& file, juce::MemoryBlock& bytes)
    {
        return Pimbra::BoundedFileReader::readRegularFile (file,
                                                           (juce::int64) Pimbra::maxJsonTextBytes,
                                                           bytes,
                                                           Pimbra::BoundedFileReader::Links::follow);
    }

    /** The file's text, or empty when it cannot be read as above or is not valid text. A byte-order mark
        (UTF-8 or UTF-16), which other editors may add when the user touches the file, must not cost the
        file its id. */
    juce::String readCappedText (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        juce::String text;

        if (! readProjectFileBytes (file, bytes)
            || ! Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
            return {};

        return text;
    }
} // namespace

juce::var createEnvelope (const juce::String& projectId,
                          const juce::String& name,
                          const juce::String& description,
                          const juce::var& project)
{
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("format", formatName);
    envelope->setProperty ("version", formatVersion);
    envelope->setProperty ("projectId", projectId);
    envelope->setProperty ("plugin", pluginName);
    envelope->setProperty ("name", name);
    envelope->setProperty ("description", description);
    envelope->setProperty ("savedAt", juce::Time::getCurrentTime().toISO8601 (true));
    envelope->setProperty ("project", project);
    return juce::var (envelope);
}

juce::Result validateEnvelope (const juce::var& envelope)
{
    using Pimbra::getMember;

    if (! isObjectOrArray (envelope))
        return juce::Result::fail ("Invalid project file");

    if (getMember (envelope, "format").toString() != formatName)
        return juce::Result::fail ("Not an AMBREL project");

    const auto version = getMember (envelope, "version");

    if (! (version.isInt() || version.isInt64()) || static_cast<juce::int64> (version) != formatVersion)
        return juce::Result::fail ("Unsupported project version");

    if (getMember (envelope, "plugin").toString() != pluginName)
        return juce::Result::fail ("Project belongs to another plugin");

    const auto projectId = getMember (envelope, "projectId");

    if (! projectId.isString() || ! isValidUuid (projectId.toString()))
        return juce::Result::fail ("Project ID is missing or invalid");

    if (! isNonBlankString (getMember (envelope, "name")))
        return juce::Result::fail ("Project name is missing");

    if (! getMember (envelope, "description").isString())
        return juce::Result::fail ("Project description is invalid");

    if (! isNonBlankString (getMember (envelope, "savedAt")))
        return juce::Result::fail ("Project timestamp is missing");

    if (! isObjectOrArray (getMember (envelope, "project")))
        return juce::Result::fail ("Project data is missing");

    return juce::Result::ok();
}

juce::String readProjectId (const juce::File& file)
{
    juce::var parsed;

    if (Pimbra::parseGuardedJson (readCappedText (file), parsed).failed())
        return {};

    return projectIdOf (parsed);
}

bool readFileBytes (const juce::File& file, juce::MemoryBlock& bytes) { return readProjectFileBytes (file, bytes); }

juce::String projectIdOf (const juce::var& parsed)
{
    using Pimbra::getMember;

    if (! Pimbra::isJsonObject (parsed))
        return {};

    // Looser than validation on purpose: any version whose integer conversion is 2 still identifies
    // the file, so an overwrite keeps its id.
    if (getMember (parsed, "format").toString() != formatName
        || Pimbra::varToInt64Saturated (getMember (parsed, "version")) != formatVersion
        || getMember (parsed, "plugin").toString() != pluginName)
        return {};

    const auto projectId = Pimbra::trimWhiteSpace (getMember (parsed, "projectId").toString());
    return isValidUuid (projectId) ? projectId : juce::String();
}

juce::String computeFileSha256 (const juce::File& file)
{
    // A file that cannot be read has no hash: a made-up digest would look like a real one and could match
    // another unreadable file.
    juce::MemoryBlock bytes;

    if (file.getFullPathName().isEmpty() || ! readProjectFileBytes (file, bytes))
        return {};

    return Pimbra::sha256Hex (bytes.getData(), bytes.getSize());
}

bool isValidUuid (const juce::String& text)
{
    const auto trimmed = Pimbra::trimWhiteSpace (text);

    if (trimmed.length() != 36)
        return false;

    for (int i = 0; i < 36; ++i)
    {
        const auto c = trimmed[i];
        const bool isDashPosition = (i == 8 || i == 13 || i == 18 || i == 23);

        if (isDashPosition ? (c != '-') : ! isHexDigit (c))
            return false;
    }

    return true;
}
} // namespace ProjectFile
