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

    // These tests need no display. With DISPLAY empty JUCE tries ":0", which may be a GUI test process's
    // private server that goes away while this process still talks to it; a display that never exists keeps
    // every process here headless.
    setenv ("DISPLAY", ":65535", 1);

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
