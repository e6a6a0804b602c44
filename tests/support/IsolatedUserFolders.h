#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

/** Points HOME, XDG_CONFIG_HOME and TMPDIR at a fresh folder so that nothing a test runs can read or write the
    real user's settings, profiles or patterns. Must run before JUCE first asks for those folders. Returns the
    folder, or an empty text when it could not be made. */
inline std::string isolateUserFolders()
{
    char folderTemplate[] = "/tmp/pimbra-tests-XXXXXX";
    const char* folder = mkdtemp (folderTemplate);
    if (folder == nullptr)
        return {};

    const std::string home (folder);
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    // CTest runs each test as a process of its own, in parallel: a temporary folder per process keeps
    // their scratch files apart.
    const auto temporary = home + "/tmp";
    if (mkdir (temporary.c_str(), 0700) != 0)
        return {};
    setenv ("TMPDIR", temporary.c_str(), 1);

    // Tests never reach the maker's web service: present and empty turns it off. Tests of the web clients
    // point it at a server of their own on 127.0.0.1.
    setenv ("AMBREL_SERVICE_BASE_URL", "", 1);
    return home;
}
