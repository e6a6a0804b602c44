#include "VirtualDisplay.h"
#include "support/AssertionFailingLogger.h"
#include "support/IsolatedUserFolders.h"

#include <gtest/gtest.h>
#include <iostream>
#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

// The GUI tests get their own user folders, like every test process, and their own X display, so they run
// the same on a desktop, on a headless machine and in CI.
int main (int argc, char** argv)
{
    const auto isolatedHome = isolateUserFolders();
    if (isolatedHome.empty())
        return 1;

    // Listing the tests (CTest's discovery) needs no display.
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        listingOnly = listingOnly || juce::String (argv[i]).startsWith ("--gtest_list_tests");

    int result = 0;
    {
        std::optional<VirtualDisplay> display;
        if (! listingOnly)
            display.emplace();

        if (display.has_value() && ! display->isAvailable())
        {
            std::cerr << "No X display for the GUI tests: " << display->getError() << std::endl;
            return 1;
        }

        AssertionFailingLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        {
            juce::ScopedJuceInitialiser_GUI juceInitialiser;
            ::testing::InitGoogleTest (&argc, argv);
            result = RUN_ALL_TESTS();
        }
        juce::Logger::setCurrentLogger (nullptr);
    }

    juce::File (isolatedHome).deleteRecursively();
    return result;
}
