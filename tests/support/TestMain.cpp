#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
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

    // A hosted plug-in's message thread opens the X display, and JUCE falls back to ":0.0" when none is named:
    // without this, tests would connect to whatever X server another program runs there (and fail when it
    // goes away). A name that opens nothing keeps them headless; a display that is named is kept.
    setenv ("DISPLAY", ":pimbra-tests-headless", 0);

    // CTest runs each test as a process of its own, in parallel: a temporary folder per process keeps
    // their scratch files apart.
    const auto temporary = home + "/tmp";
    if (mkdir (temporary.c_str(), 0700) != 0)
        return {};
    setenv ("TMPDIR", temporary.c_str(), 1);
    return home;
}

/** JUCE reports a failed assertion through the current logger (the library is built with live assertions
    whenever the tests are); here it fails the test that was running, on whichever thread it fired.
    Everything else is passed on to the error stream as JUCE would print it. */
class AssertionFailingLogger final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith (assertionPrefix))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }

    static constexpr const char* assertionPrefix = "JUCE Assertion failure";
};
} // namespace

// JUCE objects such as timers and the message manager need the library initialised once per process.
int main (int argc, char** argv)
{
    const auto isolatedHome = isolateUserFolders();
    if (isolatedHome.empty())
        return 1;

    AssertionFailingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::Logger::setCurrentLogger (nullptr);

    juce::File (isolatedHome).deleteRecursively();
    return result;
}
