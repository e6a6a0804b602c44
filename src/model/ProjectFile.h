#pragma once

#include <juce_core/juce_core.h>

/** The envelope of a saved project file: format, version, product, a stable project id, the
    user's name and description, the time of saving, and the portable project in "project".

    The functions keep no state; the editor calls them on the message thread.
*/
namespace ProjectFile
{
/** The "format" every project file names. */
constexpr const char* formatName = "ambrel-plugin-project";

/** The only envelope "version" this build reads and writes. */
constexpr int formatVersion = 2;

/** The "plugin" a project file of this product names. */
constexpr const char* pluginName = "Pimbra";

/** A new object with, in this order, "format", "version", "projectId", "plugin", "name",
        "description", "savedAt" (local time now, ISO 8601 with milliseconds and the UTC offset,
        "Z" when it is zero) and "project" (the given value itself, not a copy). Checks nothing: the
        caller passes a valid id and an already validated portable project. */
juce::var createEnvelope (const juce::String& projectId,
                          const juce::String& name,
                          const juce::String& description,
                          const juce::var& project);

/** Ok, or a failure with the first problem found, checked in this order: not an object
        ("Invalid project file"; an array passes this test), format, version (the JSON integer 2),
        plugin, project id, name, description, time of saving, "project" member (an object, or an
        array). Does not look inside "project". */
juce::Result validateEnvelope (const juce::var& envelope);

/** The trimmed project id of a project file of this product (format, plugin and a version whose
        integer conversion is 2), letter case as stored; empty for anything else, including a
        missing, unreadable or oversized file (more than the outside-JSON size limit is never read),
        anything that is not a regular file (a pipe or a device is never waited on) and text that is
        not valid UTF-8 (or UTF-16 behind its byte-order mark). */
juce::String readProjectId (const juce::File& file);

/** readProjectId of a file already parsed (void or anything else gives empty). */
juce::String projectIdOf (const juce::var& parsed);

/** The bytes of a regular file of at most the outside-JSON size limit; false for anything else (a pipe, a device,
    a folder, a larger file), which is never waited on. */
bool readFileBytes (const juce::File& file, juce::MemoryBlock& bytes);

/** The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits; empty when the path is
        empty, names nothing or anything but a regular file (a directory, a pipe, a device), the file
        holds more than the outside-JSON size limit (no project file is larger), or it cannot be read to
        its end. */
juce::String computeFileSha256 (const juce::File& file);

/** True for exactly 8, 4, 4, 4 and 12 hexadecimal digits (either case) separated by dashes,
        with any whitespace around them; no version or variant bits are required. */
bool isValidUuid (const juce::String& text);
} // namespace ProjectFile
