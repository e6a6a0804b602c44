#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{

/** Reads small files that other programs (or the user) may have replaced by something unexpected: a huge
    file, a named pipe that would block the reader for ever, a link to somewhere else.
*/
struct BoundedFileReader
{
    /** What a path that is itself a symbolic link is taken as. */
    enum class Links
    {
        follow, ///< read the file the link points to
        refuse ///< fail without opening anything behind the link
    };

    /** Reads a regular file of at most maxBytes into bytes (replacing their content). Returns false, with
        bytes empty, for a missing file, anything that is not a regular file (folders, pipes, devices), a
        link when links are refused, a file larger than maxBytes (refused before its bytes are read, and
        also when it grows past the limit while being read) and read errors. An empty file gives true and
        no bytes. Any thread; never blocks on a pipe.
    */
    static bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, Links links);
};

} // namespace Pimbra
