#include "support/AssertionFailingLogger.h"
#include "support/IsolatedUserFolders.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects such as timers and the message manager need the library initialised once per process.
int main (int argc, char** argv)
{
    const auto isolatedHome = isolateUserFolders();
    if (isolatedHome.empty())
        return 1;

    // No test run by this main needs a display. Without this, JUCE attaches to whichever X server answers on
    // the default display, and the GUI tests' private server there ends this process when it goes away.
    setenv ("DISPLAY", ":32767", 1);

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
