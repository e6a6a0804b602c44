#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <string>
#include <sys/stat.h>

namespace
{
/** Points HOME, XDG_CONFIG_HOME and TMPDIR at a fresh folder so that nothing a test runs can read or write the
        real user's settings, profiles or patterns. Must run before JUCE first asks for those folders. */
std::string isolateUserFolders()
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
} // namespace

// JUCE objects such as timers and the message manager need the library initialised once per process.
int main (int argc, char** argv)
{
    const auto isolatedHome = isolateUserFolders();
    if (isolatedHome.empty())
        return 1;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::File (isolatedHome).deleteRecursively();
    return result;
}
