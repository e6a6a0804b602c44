/*
 * Creates, checks and deletes the bridge's per-user folders. On POSIX, missing folders are made
 * with mkdir 0700, parents first, then lstat must show a real directory owned by the effective
 * user before the mode is limited to 0700; deletion walks the tree through descriptors opened
 * without following links. On Windows the framework's file calls do this, refusing links.
 * checkNoLinksBetween checks the folders above a root.
 */
#include "kit/bridge/McpBridgeFolders.h"

#include "model/AtomicFileWriter.h"
#include "model/UserDataFolder.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>
#endif

namespace ambrel
{

namespace
{
    juce::String notRealFolder (const juce::File& folder)
    {
        return "MCP bridge path is not a real directory: " + folder.getFullPathName();
    }

#if ! JUCE_WINDOWS
    juce::Result checkStat (const juce::File& folder, struct stat& info)
    {
        // lstat describes a link itself, so a link to a folder fails the S_ISDIR test.
        if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return juce::Result::fail (notRealFolder (folder));

        if (info.st_uid != ::geteuid())
            return juce::Result::fail ("MCP bridge folder is not owned by the current user: "
                                       + folder.getFullPathName());

        return juce::Result::ok();
    }

    /** Removes the entries of an open folder one by one, descending only into real folders (openat with
        O_NOFOLLOW), so nothing outside the tree is ever reached. */
    void removeEntriesAt (int folderFd, int depth)
    {
        constexpr int maxDepth = 64;
        // folderFd is owned from here on: closed directly when fdopendir fails, otherwise by
        // closedir.
        auto* stream = ::fdopendir (folderFd);

        if (stream == nullptr)
        {
            ::close (folderFd);
            return;
        }

        // Names stay the system's bytes: whatever they are (not UTF-8 too), the instance's folder goes whole.
        std::vector<std::string> names;

        // All names are read before anything is deleted, so removals do not disturb the directory
        // read.
        while (auto* entry = ::readdir (stream))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        for (const auto& name : names)
        {
            struct stat info;

            // An entry that has vanished or cannot be examined is skipped.
            if (::fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;

            // Only real directories within 64 levels are descended; other entries are unlinked, so
            // a link goes and its target stays.
            if (S_ISDIR (info.st_mode) && depth < maxDepth)
            {
                const auto child = ::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

                if (child >= 0)
                    removeEntriesAt (child, depth + 1);

                ::unlinkat (folderFd, name.c_str(), AT_REMOVEDIR);
            }
            else
            {
                ::unlinkat (folderFd, name.c_str(), 0);
            }
        }

        ::closedir (stream); // closes folderFd
    }
#endif
} // namespace

juce::File McpBridgeFolders::getDefaultRootFolder()
{
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    // An empty root means no bridge folder; preparePrivateFolder fails on it.
    if (ambrel == juce::File())
        return {};

    return ambrel.getChildFile ("MCP").getChildFile ("bridge").getChildFile ("v1").getChildFile ("instances");
}

juce::Result McpBridgeFolders::preparePrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return juce::Result::fail ("MCP bridge folder is not available");

#if JUCE_WINDOWS
    if (! folder.isDirectory())
        if (auto created = folder.createDirectory(); created.failed())
            return juce::Result::fail ("Could not create MCP bridge folder: " + folder.getFullPathName() + " ("
                                       + created.getErrorMessage() + ")");

    if (folder.isSymbolicLink() || ! folder.isDirectory())
        return juce::Result::fail (notRealFolder (folder));

    return juce::Result::ok();
#else
    const auto path = folder.getFullPathName();

    if (! Pimbra::AtomicFileWriter::isSymbolicLink (folder) && ! folder.exists())
    {
        const auto parent = folder.getParentDirectory();

        // Missing parents are prepared first with the same 0700 and ownership checks; parent !=
        // folder stops the recursion at the filesystem root.
        if (parent != folder && ! parent.exists())
            if (auto created = preparePrivateFolder (parent); created.failed())
                return created;

        // EEXIST is accepted for a folder created by another process in between; the checks below
        // still run on it.
        if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return juce::Result::fail ("Could not create MCP bridge folder: " + path + " ("
                                       + juce::String (std::strerror (errno)) + ")");
    }

    struct stat info;

    if (auto result = checkStat (folder, info); result.failed())
        return result;

    // Any other bits, including setuid, setgid and sticky, are cleared: 0755 becomes 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return juce::Result::fail ("Could not make MCP bridge folder writable: " + path);

    return juce::Result::ok();
#endif
}

juce::Result McpBridgeFolders::checkNoLinksBetween (const juce::File& base, const juce::File& folder)
{
    // Checks folder itself and each ancestor strictly below base. For base /a and folder /a/b/c it
    // checks /a/b/c, then /a/b; a folder not inside base checks nothing and passes.
    for (auto f = folder; f != base && f.isAChildOf (base); f = f.getParentDirectory())
        if (Pimbra::AtomicFileWriter::isSymbolicLink (f))
            return juce::Result::fail (notRealFolder (f));

    return juce::Result::ok();
}

void McpBridgeFolders::removeFolderTree (const juce::File& folder)
{
    // A linked or missing folder is left alone, so deletion never starts at a link's target.
    if (folder == juce::File() || Pimbra::AtomicFileWriter::isSymbolicLink (folder) || ! folder.isDirectory())
        return;

#if JUCE_WINDOWS
    // false: links inside the tree are not followed.
    folder.deleteRecursively (false);
#else
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    // removeEntriesAt takes ownership of fd; rmdir then removes the folder itself, which succeeds
    // only when it is empty.
    if (fd >= 0)
        removeEntriesAt (fd, 0);

    ::rmdir (folder.getFullPathName().toRawUTF8());
#endif
}

} // namespace ambrel
