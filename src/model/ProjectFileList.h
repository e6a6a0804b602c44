#pragma once

#include "model/ProjectLibraryEntry.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The per-user projects folder and what lies in it. Project names come from the user, so every path built
    from one is checked to stay directly inside the folder. Message thread (plain file work). */
namespace ProjectFileList
{
/** ~/.config/AMBREL/Pimbra/projects on Linux; an empty File when the system names no per-user folder. */
juce::File getProjectsFolder();

/** The regular "*.json" files directly inside the folder (links and folders left out), sorted naturally by
    their names without extension. Empty when the folder is not a directory. */
std::vector<juce::File> listProjectFiles (const juce::File& folder);

/** The trimmed "name" of a file that parses to a JSON object, else the file's name without extension. */
juce::String readProjectName (const juce::File& file);

/** readProjectName of a file's bytes already read. */
juce::String projectNameOf (const juce::MemoryBlock& bytes, const juce::File& file);

/** The trimmed "description" of a file that parses to a JSON object, else empty. */
juce::String readProjectDescription (const juce::File& file);

/** One entry per file, sorted naturally by name. */
std::vector<ProjectLibraryEntry> buildProjectEntries (const std::vector<juce::File>& files);

/** The file a project of that name is stored in: the folder, the name made a legal file name with any text
    after its last dot dropped, and ".json". An empty File when nothing legal is left, when the stem is only
    dots, or when the result would not be a plain file directly inside the folder (a link, a folder). The path
    is joined as text, never through juce::File::getChildFile, which reads a leading "~" as the home folder. */
juce::File projectFileForName (const juce::File& folder, const juce::String& name);

/** True when the file lies directly inside the folder (exact comparison) and is a regular file, not a link. */
bool isRegularFileInFolder (const juce::File& file, const juce::File& folder);

/** The file's bytes when it is a regular file directly inside the folder, at most the outside-JSON size
    limit; false otherwise (links are not followed). */
bool readProjectBytes (const juce::File& file, const juce::File& folder, juce::MemoryBlock& bytes);

/** Parses the bytes as outside JSON text (a leading byte-order mark honoured): void when they are not valid
    text (see Pimbra::decodeOutsideText) or do not parse. */
juce::var parseProjectBytes (const juce::MemoryBlock& bytes);

/** Everything a load asks of a project file's bytes once it has them: at most the outside-JSON size limit, valid
    text, JSON within the guard's limits, a valid envelope and a "project" that is a valid portable project once
    its section names are trimmed as the host state trims them (older versions kept white space that is trimmed
    today at a name's end). Ok with the envelope, names trimmed, in envelope, or the reason the load reports
    (envelope void). A save asks the same of the
    bytes it is about to write, so that it never writes a file its load refuses. */
juce::Result readProjectEnvelope (const juce::MemoryBlock& bytes, juce::var& envelope);
} // namespace ProjectFileList
