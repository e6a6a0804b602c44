/*
 * Writes export files into a per-user folder inside a given base folder. getPrivateFolder creates
 * that folder or accepts an existing one; on POSIX it must be a real directory owned by the
 * effective user, and it is reduced to mode 0700 when others have access. writeNewFile writes the
 * bytes to a hidden, randomly named temporary file and syncs it. It then gives the file the first
 * free name from baseName + extension, "baseName(2)" + extension and onward, up to 9999, without
 * replacing an existing entry, and removes the temporary name. On POSIX every step works relative
 * to one open directory descriptor; on Windows it uses JUCE file calls.
 */
#include "processor/export/ExportFileWriter.h"

#include "model/AtomicFileWriter.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
constexpr int maxNumberedNames = 9999;

bool isPlainFileName (const juce::String& name)
{
    // Rejects empty names, "." and "..", any slash or backslash, and embedded NUL characters, so
    // the name cannot leave the folder.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\") && ! name.containsChar (0);
}

juce::String numberedName (const juce::String& baseName, const juce::String& extension, int number)
{
    // Number 1 is the bare name; for example, base "Beat", extension ".mid" and number 3 give
    // "Beat(3).mid".
    if (number <= 1)
        return baseName + extension;

    return baseName + "(" + juce::String (number) + ")" + extension;
}

juce::String makeTemporaryName()
{
    // A random 64-bit hex name; if it collides with an existing file, the exclusive create fails
    // with EEXIST and the caller tries another.
    return ".export-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";
}

#if ! JUCE_WINDOWS
/** Closes the descriptor when it goes out of scope. */
struct ScopedDescriptor
{
    // Takes ownership of the descriptor; -1 means there is nothing to close. Copying is deleted so
    // the descriptor is closed exactly once.
    explicit ScopedDescriptor (int d) : fd (d) {}
    ~ScopedDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    int fd = -1;
};

/** True when the open folder is a directory of the current user that nobody else can enter or change;
        a folder of ours with looser permissions is tightened.
    */
bool isPrivateDirectory (int dirFd)
{
    struct stat info
    {
    };

    // The entry must be a directory owned by the effective user.
    if (::fstat (dirFd, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    // Any group or other permission bit triggers a chmod to 0700; if that chmod fails, the folder
    // is refused.
    if ((info.st_mode & 077) != 0 && ::fchmod (dirFd, 0700) != 0)
        return false;

    return true;
}

int openPrivateDirectory (const juce::File& folder)
{
    // O_NOFOLLOW fails when the last path component is a symbolic link, and O_DIRECTORY fails when
    // it is not a directory.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd >= 0 && ! isPrivateDirectory (fd))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

/** Gives the finished temporary file the name without ever replacing an existing entry. */
int publishWithoutReplacing (int dirFd, const char* temporaryName, const char* finalName)
{
    // linkat fails with EEXIST when the final name is taken, so checking the name and creating it
    // happen in one step.
    if (::linkat (dirFd, temporaryName, dirFd, finalName, 0) == 0)
        return 0;

    const auto linkError = errno;

    if (linkError == EEXIST)
        return EEXIST;

    // Some file systems have no hard links; the folder is private, so checking then renaming is safe.
    if (linkError == EPERM || linkError == ENOTSUP || linkError == EOPNOTSUPP || linkError == EMLINK)
    {
        struct stat existing
        {
        };

        // AT_SYMLINK_NOFOLLOW makes even a dangling link count as an existing entry.
        if (::fstatat (dirFd, finalName, &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;

        // Any failure other than "no such entry" ends the attempt with that error.
        if (errno != ENOENT)
            return errno;

        return ::renameat (dirFd, temporaryName, dirFd, finalName) == 0 ? 0 : errno;
    }

    return linkError;
}
#endif
} // namespace

namespace ExportFileWriter
{
juce::String getPrivateFolderName()
{
#if JUCE_WINDOWS
    return "pimbra-export";
#else
    // The effective user id in the name gives each user a separate folder.
    return "pimbra-export-" + juce::String ((juce::int64)::geteuid());
#endif
}

juce::File getPrivateFolder (const juce::File& baseFolder)
{
    if (baseFolder == juce::File() || ! baseFolder.isDirectory())
        return {};

    const auto folder = baseFolder.getChildFile (getPrivateFolderName());

#if JUCE_WINDOWS
    // The per-user temporary folder of Windows is private already.
    return folder.createDirectory().wasOk() && folder.isDirectory() ? folder : juce::File();
#else
    // EEXIST is accepted because the existing entry is then checked by openPrivateDirectory.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    // The descriptor is opened only to check the folder and is closed when this function returns.
    ScopedDescriptor dir (openPrivateDirectory (folder));
    return dir.fd >= 0 ? folder : juce::File();
#endif
}

juce::File writeNewFile (const juce::File& privateFolder,
                         const juce::String& baseName,
                         const juce::String& extension,
                         const juce::MemoryBlock& bytes)
{
    // The name with its extension is checked too, so an extension containing a separator is also
    // refused.
    if (privateFolder == juce::File() || ! isPlainFileName (baseName) || ! isPlainFileName (baseName + extension))
        return {};

#if JUCE_WINDOWS
    const auto temporary = privateFolder.getChildFile (makeTemporaryName());

    {
        juce::FileOutputStream out (temporary);

        // A temporary file that cannot be fully written is deleted, so no partial file remains.
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
        {
            temporary.deleteFile();
            return {};
        }

        out.flush();

        if (out.getStatus().failed())
        {
            temporary.deleteFile();
            return {};
        }
    }

    for (int number = 1; number <= maxNumberedNames; ++number)
    {
        const auto target = privateFolder.getChildFile (numberedName (baseName, extension, number));

        // The first name that does not exist yet and accepts the move becomes the result.
        if (! target.exists() && temporary.moveFileTo (target))
            return target;
    }

    // When all 9999 names are taken, the temporary file is removed and the result is empty.
    temporary.deleteFile();
    return {};
#else
    ScopedDescriptor dir (openPrivateDirectory (privateFolder));

    if (dir.fd < 0)
        return {};

    juce::String temporaryName;
    int fileFd = -1;

    // Tries up to 8 random names. O_EXCL guarantees a new file, an EEXIST retries with another
    // name, and any other error gives up.
    for (int attempt = 0; attempt < 8 && fileFd < 0; ++attempt)
    {
        temporaryName = makeTemporaryName();
        fileFd =
            ::openat (dir.fd, temporaryName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fileFd < 0 && errno != EEXIST)
            return {};
    }

    if (fileFd < 0)
        return {};

    bool written =
        Pimbra::AtomicFileWriter::writeFully (fileFd, bytes.getData(), bytes.getSize()) && ::fsync (fileFd) == 0;
    // close runs even after a failed write, and its result also decides success, so the file is
    // known to be flushed before it is named.
    written = (::close (fileFd) == 0) && written;

    juce::String finalName;

    if (written)
    {
        for (int number = 1; number <= maxNumberedNames; ++number)
        {
            const auto candidate = numberedName (baseName, extension, number);
            // Stops at the first success, or at any error other than a taken name.
            const auto result = publishWithoutReplacing (dir.fd, temporaryName.toRawUTF8(), candidate.toRawUTF8());

            if (result == 0)
            {
                finalName = candidate;
                break;
            }

            if (result != EEXIST)
                break;
        }
    }

    // After a hard link the temporary name is a second name of the same file; after a rename it is gone.
    ::unlinkat (dir.fd, temporaryName.toRawUTF8(), 0);

    if (finalName.isEmpty())
        return {};

    ::fsync (dir.fd);
    return privateFolder.getChildFile (finalName);
#endif
}
} // namespace ExportFileWriter
