#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects such as timers and the message manager need the library initialised once per process.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
