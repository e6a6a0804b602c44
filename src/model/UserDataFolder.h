#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{

/** The maker's per-user folder, userApplicationDataDirectory / "AMBREL" (~/.config/AMBREL on Linux), where
    settings, profiles, patterns, projects and lock files live. Returns an empty File when the system cannot
    name an absolute application-data folder (on Linux: HOME set to a relative path, or no home at all);
    building on such a base would put files relative to the host's working folder, so callers treat the
    empty File as "no folder" and neither read nor write. Any thread; reads the environment on each call.
*/
juce::File getUserAmbrelFolder();

/** False, after one log line per process, when the home folder's bytes (HOME, else the password file's entry)
    are not valid UTF-8: the framework would make a string of them unchecked, so no folder below it is used.
    True elsewhere than on Linux and BSD. Any thread. */
bool isHomeFolderText();

/** False, after one log line per process, when TMPDIR's bytes are not valid UTF-8: the framework's temporary
    folder is made of them unchecked. True elsewhere than on Linux and BSD. Any thread. */
bool isTemporaryFolderText();

/** False, after one log line per process, when ~/.config/user-dirs.dirs is not valid UTF-8 text of at most
    1 MiB: the framework reads its lines into strings unchecked to find the user's special folders, so they
    are not asked for. True when there is no such file, and elsewhere than on Linux and BSD. Any thread. */
bool isUserDirsFileText();

/** Makes sure the folder exists below base (which must exist or be creatable), creating every missing folder
    on the way with owner-only access (0700 on POSIX systems). Fails, naming the folder, when a folder on the
    way below base is a symbolic link or not a folder, or cannot be created; existing folders keep their
    access rights. folder must be base or lie inside it. Any thread.
*/
juce::Result createPrivateFolders (const juce::File& base, const juce::File& folder);

/** Ok when link, followed to its end, is a folder that the process's user owns and that neither its group nor
    others may write: what the user keeps there stays the user's, as in a folder of the user's own. Else a failure
    saying what it leads to (nothing, no folder, another owner, a folder others may write). Fails elsewhere than on
    POSIX systems. Any thread. */
juce::Result checkLinkToPrivateFolder (const juce::File& link);

} // namespace Pimbra
