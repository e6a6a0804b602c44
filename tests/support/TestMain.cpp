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

    // These tests open no window. Without a display named, a hosted plug-in's message thread attaches to
    // display :0, which may be the private Xvfb of a GUI test process running alongside; when that one ends,
    // Xlib ends this process too. A display that does not exist keeps them apart.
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
