/*
 * Replaces a file's content by writing every byte to a randomly named hidden sibling and then
 * renaming that sibling over the target, so a reader finds either the old file or the whole new
 * one. writeText turns text into UTF-8, optionally with CR LF line ends, and hands the bytes to
 * the pointer form of writeBytes, which the MemoryBlock form also calls. That form checks the
 * target first, then creates the temporary, writes it, optionally syncs it, closes it, checks the
 * target again for a link and renames. On POSIX systems a failing errno, and whether the rename
 * was the failing step, go into the optional FailureCause.
 */
#include "model/AtomicFileWriter.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Pimbra
{

namespace
{
    juce::Result failure (const juce::File& target, const juce::String& what)
    {
        // Every message starts with the target's full path, so a caller can report it as it
        // stands.
        return juce::Result::fail ("Could not write " + target.getFullPathName() + ": " + what);
    }

#if ! JUCE_WINDOWS
    juce::String describeErrno (int error) { return juce::String (std::strerror (error)); }

    /** Makes the rename itself durable; failure here does not undo the write, so it is not reported. */
    void syncFolder (const juce::File& folder)
    {
        // O_DIRECTORY makes the open fail on anything but a folder; a failed open simply skips the
        // sync.
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
#endif
} // namespace

#if ! JUCE_WINDOWS
bool AtomicFileWriter::writeFully (int fileDescriptor, const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    // Loops because write may take fewer bytes than asked: 10000 bytes taken as 4096 and then 5904
    // finish in two turns, with bytes and numBytes moved on by each count.
    while (numBytes > 0)
    {
        const auto written = ::write (fileDescriptor, bytes, numBytes);

        if (written < 0)
        {
            // An interrupted call took no bytes, so the same range is tried again.
            if (errno == EINTR)
                continue;

            return false;
        }

        // A write that takes nothing would otherwise spin for ever.
        if (written == 0)
        {
            // Callers read errno after a false return, so it is set here to a real error code.
            errno = EIO;
            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}
#endif

bool AtomicFileWriter::isSymbolicLink (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.isSymbolicLink();
#else
    struct stat info;
    // lstat examines the path itself rather than the file a link points to; a missing path makes
    // lstat fail and gives false.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
#endif
}

juce::File AtomicFileWriter::makeTemporarySibling (const juce::File& target)
{
    // A local generator: the shared system one is not safe to use from several threads. The random part
    // keeps concurrent writers of one target apart; the suffix keeps the name out of every "*.json" listing.
    juce::Random random;
    const auto suffix = juce::String::toHexString (random.nextInt64()) + juce::String::toHexString (random.nextInt());
    // For a target song.json the sibling is .song.json.tmp- followed by hex digits, in the same
    // folder, so the later rename stays within that folder.
    return target.getSiblingFile ("." + target.getFileName() + ".tmp-" + suffix);
}

namespace
{
    /** Line feed and carriage return are single bytes in UTF-8, so the conversion can work on bytes. */
    juce::MemoryBlock utf8WithCrlf (const juce::String& text)
    {
        const auto utf8 = text.toUTF8();
        const auto numBytes = text.getNumBytesAsUTF8();
        // Reserves room for about one extra byte per sixteen, plus sixteen; a text with more line
        // feeds than that only makes the stream grow.
        juce::MemoryOutputStream out (numBytes + numBytes / 16 + 16);
        char previous = 0;

        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto c = utf8.getAddress()[i];

            // previous holds the byte before, so "a\r\nb" stays as it is while "a\nb" becomes
            // "a\r\nb"; a lone carriage return is kept unchanged.
            if (c == '\n' && previous != '\r')
                out.writeByte ('\r');

            out.writeByte (c);
            previous = c;
        }

        return out.getMemoryBlock();
    }
} // namespace

juce::String AtomicFileWriter::convertLineEndsToCrlf (const juce::String& text)
{
    const auto bytes = utf8WithCrlf (text);
    // The byte count is narrowed to int for the decoding call.
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

juce::Result AtomicFileWriter::writeText (const juce::File& target,
                                          const juce::String& text,
                                          LineEnds lineEnds,
                                          Access access,
                                          Durability durability,
                                          FailureCause* cause)
{
    if (lineEnds == LineEnds::crlf)
    {
        // The converted block lives until writeBytes returns, so its pointer stays valid for the
        // whole write.
        const auto bytes = utf8WithCrlf (text);
        return writeBytes (target, bytes.getData(), bytes.getSize(), access, durability, cause);
    }

    // getNumBytesAsUTF8 counts no terminating zero, so the file holds exactly the text's bytes.
    return writeBytes (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), access, durability, cause);
}

juce::Result AtomicFileWriter::writeBytes (const juce::File& target,
                                           const juce::MemoryBlock& bytes,
                                           Access access,
                                           Durability durability)
{
    // Passes no FailureCause, so callers of this form learn only the message.
    return writeBytes (target, bytes.getData(), bytes.getSize(), access, durability);
}

juce::Result AtomicFileWriter::writeBytes (const juce::File& target,
                                           const void* data,
                                           size_t numBytes,
                                           Access access,
                                           Durability durability,
                                           FailureCause* cause)
{
    // Cleared first so a reused FailureCause never keeps a value from an earlier call; the checks
    // below fail with it still at zero.
    if (cause != nullptr)
        *cause = {};

    if (target == juce::File())
        return juce::Result::fail ("Could not write: no file was given");

    // Null data is accepted only with zero bytes, which writes an empty file.
    if (data == nullptr && numBytes > 0)
        return failure (target, "no data");

    if (isSymbolicLink (target))
        return failure (target, "the file is a symbolic link");

    if (target.isDirectory())
        return failure (target, "the path is a folder");

    const auto folder = target.getParentDirectory();

    // No folder is created, so a missing parent fails here before any temporary exists.
    if (! folder.isDirectory())
        return failure (target, "the folder does not exist");

#if JUCE_WINDOWS
    juce::ignoreUnused (access, cause); // the folder's access list decides there
    const auto temporary = makeTemporarySibling (target);
    bool written = false;

    {
        juce::FileOutputStream out (temporary);

        if (out.failedToOpen())
            return failure (target, out.getStatus().getErrorMessage());

        written = out.write (data, numBytes);
        out.flush(); // FlushFileBuffers on this platform
        juce::ignoreUnused (durability);
        written = written && out.getStatus().wasOk();
    }

    if (! written)
    {
        temporary.deleteFile();
        return failure (target, "the data could not be written");
    }

    if (isSymbolicLink (target)
        || ! MoveFileExW (temporary.getFullPathName().toWideCharPointer(),
                          target.getFullPathName().toWideCharPointer(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        temporary.deleteFile();
        return failure (target, "the file could not be replaced");
    }

    return juce::Result::ok();
#else
    juce::String temporaryPath;
    int fd = -1;

    // O_EXCL never reuses a name another writer holds; a clash just draws a new one.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        // Each attempt draws a new name; only EEXIST leads to another try, so at most eight names
        // are drawn.
        temporaryPath = makeTemporarySibling (target).getFullPathName();
        // O_NOFOLLOW refuses a link that sits at the temporary's name, and the mode is fixed at
        // creation.
        fd = ::open (temporaryPath.toRawUTF8(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     access == Access::ownerOnly ? 0600 : 0644);

        // Any other error ends the loop at once with fd still negative.
        if (fd < 0 && errno != EEXIST)
            break;
    }

    // Records the errno and whether the rename failed, but only when the caller passed a
    // FailureCause.
    const auto noteCause = [cause] (int error, bool atSwap)
    {
        if (cause != nullptr)
            *cause = { error, atSwap };
    };

    if (fd < 0)
    {
        // errno is copied at once because the calls that follow may change it.
        const auto error = errno;
        noteCause (error, false);
        return failure (target, "the temporary file could not be created (" + describeErrno (error) + ")");
    }

    // Every failure from here on removes the temporary, so the target is left as it was.
    const auto removeTemporary = [&temporaryPath] { ::unlink (temporaryPath.toRawUTF8()); };

    if (! writeFully (fd, data, numBytes))
    {
        const auto error = errno;
        ::close (fd);
        removeTemporary();
        noteCause (error, false);
        return failure (target, "the data could not be written (" + describeErrno (error) + ")");
    }

    // Only the synced mode waits for the bytes to reach the disk before the rename.
    if (durability == Durability::synced && ::fsync (fd) != 0)
    {
        const auto error = errno;
        ::close (fd);
        removeTemporary();
        noteCause (error, false);
        return failure (target, "the data could not be synced to disk (" + describeErrno (error) + ")");
    }

    // close() can report a deferred write error (network file systems), so its result counts too.
    if (::close (fd) != 0)
    {
        const auto error = errno;
        removeTemporary();
        noteCause (error, false);
        return failure (target, "the temporary file could not be closed (" + describeErrno (error) + ")");
    }

    // Checked again right before the swap: a link that appeared meanwhile is not replaced.
    if (isSymbolicLink (target))
    {
        // This return leaves cause at zero, like the checks made before the temporary existed.
        removeTemporary();
        return failure (target, "the file is a symbolic link");
    }

    // rename replaces the target in one step, so a reader opens either the old file or the
    // complete new one; atSwap is set only for a failure here.
    if (::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const auto error = errno;
        removeTemporary();
        noteCause (error, true);
        return failure (target, "the file could not be replaced (" + describeErrno (error) + ")");
    }

    // Runs only after a successful rename, so the folder entry made durable is the new one.
    if (durability == Durability::synced)
        syncFolder (folder);

    return juce::Result::ok();
#endif
}

} // namespace Pimbra
