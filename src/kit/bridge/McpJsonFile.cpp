/*
 * Moves the bridge's JSON messages to and from disk. Answers and presence are written through the
 * atomic writer, after linked paths and oversized text have been refused. Request files are
 * classified, read and deleted without following links. Inspection, reading and removal are
 * separate calls, so a path can change between them; the reader therefore sets its own size bound
 * and refuses links by itself rather than relying on the earlier inspection.
 */
#include "kit/bridge/McpJsonFile.h"

#include "kit/bridge/McpCanonicalJson.h"
#include "model/AtomicFileWriter.h"
#include "model/BoundedFileReader.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ambrel
{

juce::Result publishMcpJsonFile (const juce::File& target, const juce::var& value, juce::uint64 limit)
{
    // The target is checked before its folder, so a linked target fails with its own message.
    if (Pimbra::AtomicFileWriter::isSymbolicLink (target))
        return juce::Result::fail ("MCP output path cannot be a symbolic link: " + target.getFullPathName());

    const auto folder = target.getParentDirectory();

    if (Pimbra::AtomicFileWriter::isSymbolicLink (folder) || ! folder.isDirectory())
        return juce::Result::fail ("MCP output folder is not a real directory: " + folder.getFullPathName());

    const auto text = makeMcpJsonText (value);

    // The size is measured on the text as made, before the writer turns line ends into CR LF. The
    // message rounds the limit down to whole MiB, so 8388608 reads "8 MB" and 4194304 reads "4
    // MB".
    if ((juce::uint64) text.getNumBytesAsUTF8() > limit)
        return juce::Result::fail ("MCP JSON output exceeds the " + juce::String ((juce::int64) (limit / 1048576))
                                   + " MB limit");

    if (auto written = Pimbra::AtomicFileWriter::writeText (target,
                                                            text,
                                                            Pimbra::AtomicFileWriter::LineEnds::crlf,
                                                            Pimbra::AtomicFileWriter::Access::ownerOnly,
                                                            Pimbra::AtomicFileWriter::Durability::unsynced);
        written.failed())
        return juce::Result::fail ("Could not publish MCP JSON file: " + target.getFullPathName() + " ("
                                   + written.getErrorMessage() + ")");

    return juce::Result::ok();
}

McpRequestFileKind inspectMcpRequestFile (const juce::File& file, juce::int64& size)
{
    size = 0;

#if JUCE_WINDOWS
    // The link test comes first, so a link is never classified by what it points to.
    if (file.isSymbolicLink())
        return McpRequestFileKind::symbolicLink;

    if (! file.exists())
        return McpRequestFileKind::missing;

    if (! file.existsAsFile())
        return McpRequestFileKind::notRegular;

    size = file.getSize();
    return McpRequestFileKind::regular;
#else
    struct stat info;

    // lstat describes the link itself rather than its target, and any lstat failure, not only a
    // vanished path, is reported as missing.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return McpRequestFileKind::missing;

    if (S_ISLNK (info.st_mode))
        return McpRequestFileKind::symbolicLink;

    if (! S_ISREG (info.st_mode))
        return McpRequestFileKind::notRegular;

    size = (juce::int64) info.st_size;
    return McpRequestFileKind::regular;
#endif
}

bool readMcpRequestFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    return Pimbra::BoundedFileReader::readRegularFile (file,
                                                       maxMcpRequestBytes,
                                                       bytes,
                                                       Pimbra::BoundedFileReader::Links::refuse);
}

void removeMcpRequestFile (const juce::File& file)
{
#if JUCE_WINDOWS
    // unlink removes a link itself and leaves its target untouched.
    file.deleteFile();
#else
    ::unlink (file.getFullPathName().toRawUTF8());
#endif
}

} // namespace ambrel
