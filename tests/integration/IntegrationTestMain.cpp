#include "processor/TemporaryUserFolders.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The plug-in reads and may write the user's profiles, patterns and settings: the whole run gets a
// temporary home so that the machine's real folders are never touched.
int main (int argc, char** argv)
{
    TemporaryUserFolders userFolders;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
