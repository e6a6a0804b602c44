#include "model/BoundedFileReader.h"

#include "model/AtomicFileWriter.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Pimbra
{

bool BoundedFileReader::readRegularFile (const juce::File& file,
                                         juce::int64 maxBytes,
                                         juce::MemoryBlock& bytes,
                                         Links links)
{
    bytes.reset();

    if (file == juce::File() || maxBytes < 0)
        return false;

#if JUCE_WINDOWS
    if ((links == Links::refuse && AtomicFileWriter::isSymbolicLink (file)) || ! file.existsAsFile()
        || file.getSize() > maxBytes)
        return false;

    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > maxBytes)
    {
        bytes.reset();
        return false;
    }

    return true;
#else
    // O_NOFOLLOW refuses a link at the path itself in the same step that opens it, so a link swapped in
    // after a separate check is still refused. O_NONBLOCK keeps a pipe named like a data file from
    // blocking the open; fstat then rejects it.
    auto flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

    if (links == Links::refuse)
        flags |= O_NOFOLLOW;

    const auto fd = ::open (file.getFullPathName().toRawUTF8(), flags);

    if (fd < 0)
        return false;

    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (juce::int64) info.st_size <= maxBytes;
    size_t total = 0;

    if (ok)
    {
        // One byte more than the size is asked for, so a file that grew meanwhile is noticed and refused.
        bytes.setSize ((size_t) info.st_size + 1);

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

        ok = ok && total < bytes.getSize() && (juce::int64) total <= maxBytes;
    }

    ::close (fd);

    if (ok)
        bytes.setSize (total);
    else
        bytes.reset();

    return ok;
#endif
}

} // namespace Pimbra
