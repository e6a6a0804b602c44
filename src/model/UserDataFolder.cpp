/*
 * Finds the per-user folder and creates private folders below it. On Linux and BSD,
 * getUserAmbrelFolder first requires an absolute HOME and UTF-8 bytes in the home folder's name
 * and then in user-dirs.dirs; a failed check gives an empty File or a fixed folder under home.
 * createPrivateFolders walks from base down to the target, refusing links and non-folders.
 * checkLinkToPrivateFolder judges where a link leads by its owner and write bits. Each text check
 * logs at most once per process through its own static flag.
 */
#include "model/UserDataFolder.h"

#include "model/AtomicFileWriter.h"
#include "model/FolderListing.h"
#include "model/OutsideText.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace Pimbra
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
    /** Logs the message the first time the flag is met unset: the folder is looked up on every file access. */
    void reportOnce (std::atomic<bool>& reported, const juce::String& message)
    {
        // exchange returns the old value, so only the first caller on any thread sees false and
        // logs.
        if (! reported.exchange (true))
            juce::Logger::writeToLog (message);
    }

    /** The home folder's bytes as the framework finds them: HOME, else the user's entry in the password file. */
    const char* homeFolderBytes()
    {
        if (const char* home = std::getenv ("HOME"))
            return home;

        // The password file is asked only when HOME is unset.
        if (const auto* entry = ::getpwuid (::getuid()))
            return entry->pw_dir;

        return nullptr;
    }
} // namespace

bool isHomeFolderText()
{
    static std::atomic<bool> reported { false };
    const char* home = homeFolderBytes();

    // With no home at all there are no bytes to check; the empty home path is caught later in
    // getUserAmbrelFolder.
    if (home == nullptr || isValidUtf8 (home, std::strlen (home)))
        return true;

    reportOnce (reported,
                "Pimbra uses no user folder: the home folder \"" + FolderListing::escapeName (home)
                    + "\" is not valid UTF-8");
    return false;
}

bool isTemporaryFolderText()
{
    static std::atomic<bool> reported { false };
    const char* folder = std::getenv ("TMPDIR");

    if (folder == nullptr || isValidUtf8 (folder, std::strlen (folder)))
        return true;

    reportOnce (reported,
                "Pimbra uses no temporary folder: TMPDIR \"" + FolderListing::escapeName (folder)
                    + "\" is not valid UTF-8");
    return false;
}

bool isUserDirsFileText()
{
    static std::atomic<bool> reported { false };
    constexpr long maxBytes = 1024 * 1024;
    const char* home = homeFolderBytes();

    if (home == nullptr)
        return true;

    const auto path = std::string (home) + "/.config/user-dirs.dirs";
    // O_NONBLOCK keeps a FIFO at this path from blocking the open, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    // A file that is missing or cannot be opened counts as acceptable.
    if (fd < 0)
        return true;

    // Read once per look, as the framework reads it: sized by the file, so a usual one costs a few hundred bytes.
    struct stat info
    {
    };
    std::vector<char> bytes;
    auto length = (ssize_t) -1;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBytes)
    {
        // One byte past the size shows growth: a file of exactly 1 MiB that grew after fstat reads
        // 1 MiB plus one byte and fails the length check below.
        bytes.resize ((size_t) info.st_size + 1);
        length = ::read (fd, bytes.data(), bytes.size());
    }

    ::close (fd);

    // info starts zeroed, so a failed fstat is never taken for a folder; it leaves length at -1
    // and is refused, as are oversized and non-regular files.
    if (S_ISDIR (info.st_mode))
        return true; // the framework reads nothing from a folder

    if (length >= 0 && length <= (ssize_t) maxBytes && isValidUtf8 (bytes.data(), (size_t) length))
        return true;

    reportOnce (reported,
                "Pimbra skipped \"" + FolderListing::escapeName (path.c_str())
                    + "\": it is not valid UTF-8 text; the user folder is ~/.config/AMBREL");
    return false;
}
#else
bool isHomeFolderText() { return true; }

bool isTemporaryFolderText() { return true; }

bool isUserDirsFileText() { return true; }
#endif

juce::File getUserAmbrelFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The folder derives from the home folder; a relative HOME would make it relative to the working folder.
    if (const char* home = std::getenv ("HOME"))
        if (home[0] != '/')
            return {};

    // The framework makes strings of the home folder's bytes and of the lines of user-dirs.dirs unchecked.
    if (! isHomeFolderText())
        return {};

    // An empty home path would root the folder in the working folder.
    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().isEmpty())
        return {};

    // Bypasses the application-data lookup below and builds the folder directly under home.
    if (! isUserDirsFileText())
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/AMBREL");
#endif

    const auto applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto path = applicationData.getFullPathName();

    // An empty or relative path would resolve against the working folder, so it gives no folder.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    return applicationData.getChildFile ("AMBREL");
}

namespace
{
    bool createOwnerOnlyFolder (const juce::File& folder)
    {
#if JUCE_WINDOWS
        return folder.createDirectory().wasOk();
#else
        // An existing entry counts as success here; the caller then checks that it is a folder and
        // not a link. The umask can only narrow 0700.
        return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST;
#endif
    }
} // namespace

juce::Result createPrivateFolders (const juce::File& base, const juce::File& folder)
{
    // folder equal to base passes and leaves the loop below with nothing to do.
    if (base == juce::File() || ! (folder == base || folder.isAChildOf (base)))
        return juce::Result::fail ("The folder " + folder.getFullPathName() + " is not inside the user's folder");

    if (! base.isDirectory() && ! base.createDirectory().wasOk())
        return juce::Result::fail ("The folder " + base.getFullPathName() + " could not be created");

    juce::Array<juce::File> missingOrBelow;

    // Gathers the folders from just below base down to folder, parents first: base /a and folder
    // /a/b/c give /a/b, then /a/b/c.
    for (auto f = folder; f != base; f = f.getParentDirectory())
        missingOrBelow.insert (0, f);

    for (const auto& step : missingOrBelow)
    {
        if (AtomicFileWriter::isSymbolicLink (step))
            return juce::Result::fail ("The folder " + step.getFullPathName() + " is a symbolic link");

        if (! step.exists() && ! createOwnerOnlyFolder (step))
            return juce::Result::fail ("The folder " + step.getFullPathName() + " could not be created");

        // Checked again after creation, since an existing entry may be a file, or the path may
        // have changed since the first check.
        if (AtomicFileWriter::isSymbolicLink (step) || ! step.isDirectory())
            return juce::Result::fail ("The path " + step.getFullPathName() + " is not a folder");
    }

    return juce::Result::ok();
}

juce::Result checkLinkToPrivateFolder (const juce::File& link)
{
    const auto path = link.getFullPathName();
#if JUCE_WINDOWS
    return juce::Result::fail ("The folder " + path + " is a link, which is not followed here");
#else
    struct stat target
    {
    };

    // stat follows the link to its end.
    if (::stat (path.toRawUTF8(), &target) != 0)
    {
        const auto error = errno; // before the message's allocations can change it
        return juce::Result::fail ("The folder " + path + " is a link that leads nowhere ("
                                   + juce::String (std::strerror (error)) + ")");
    }

    if (! S_ISDIR (target.st_mode))
        return juce::Result::fail ("The folder " + path + " is a link to something that is not a folder");

    // Compared with the effective user, the one whose rights the process uses.
    if (target.st_uid != ::geteuid())
        return juce::Result::fail ("The folder " + path + " is a link to a folder owned by another user (uid "
                                   + juce::String ((juce::int64) target.st_uid) + ")");

    // A group or other write bit fails: mode 0775 is refused and reported as "0775", while 0755
    // passes.
    if ((target.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return juce::Result::fail ("The folder " + path + " is a link to a folder that others may write (mode "
                                   + juce::String::formatted ("%04o", (unsigned) (target.st_mode & 07777)) + ")");

    return juce::Result::ok();
#endif
}

} // namespace Pimbra
