/*
 * Tests that read what the loaded VST3 plug-in reports to its host: its description, program list,
 * buses and ordered parameters with their texts. A final test checks that a parameter value set by
 * the host has reached the plug-in's own parameter object once a block has been processed.
 */
#include "HostedPimbra.h"

namespace
{
using PluginInterfaceTest = HostedPimbraTest;

TEST_F (PluginInterfaceTest, DescribesItselfAsAnInstrumentFromAmbrel)
{
    const auto& description = host->getDescription();
    EXPECT_EQ (description.name, "Pimbra");
    EXPECT_EQ (description.manufacturerName, "AMBREL");
    EXPECT_EQ (description.version, "1.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.category, "Instrument|Generator");
}

TEST_F (PluginInterfaceTest, HasOneProgramNamedDefault)
{
    // Hosts and Steinberg's validator refuse a program list whose program has no name.
    EXPECT_EQ (host->getProgramNames(), (std::vector<juce::String> { "Default" }));
}

TEST_F (PluginInterfaceTest, HasASilentStereoOutputAndAMidiOutput)
{
    const auto buses = host->getBuses();
    // One stereo audio output and one MIDI event output; there are no input buses.
    ASSERT_EQ (buses.size(), 2u);

    EXPECT_FALSE (buses[0].isInput);
    EXPECT_FALSE (buses[0].isEventBus);
    EXPECT_EQ (buses[0].name, "Output");
    EXPECT_EQ (buses[0].numChannels, 2);
    EXPECT_TRUE (buses[0].activeByDefault);

    EXPECT_FALSE (buses[1].isInput);
    EXPECT_TRUE (buses[1].isEventBus);
    EXPECT_EQ (buses[1].name, "MIDI Output");
    // On an event bus, the 16 channels are MIDI channels.
    EXPECT_EQ (buses[1].numChannels, 16);

    // The plug-in generates MIDI but takes none in.
    EXPECT_FALSE (host->getPlugin().acceptsMidi());
    EXPECT_TRUE (host->getPlugin().producesMidi());
}

TEST_F (PluginInterfaceTest, DeclaresTheTwelveParametersInOrder)
{
    struct Expected
    {
        const char* name;
        int numSteps;
        float defaultValue;
        const char* textAtMinimum;
        const char* textAtMaximum;
        const char* textAtDefault;
    };

    // Texts are the plug-in's own: plain values of 0..1 in hundredths, the speed index 0..4, Off/On.
    // The float parameters reach the host as continuous ones; a single section is one step.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    // Parameters are compared by index, so this table must follow the plug-in's own declaration
    // order.
    const Expected expected[] = {
        { "Humanize", continuous, 0.0f, "0.00", "1.00", "0.00" },
        { "Drift", continuous, 0.0f, "0.00", "1.00", "0.00" },
        { "Chaos", continuous, 0.0f, "0.00", "1.00", "0.00" },
        { "Speed", continuous, 0.5f, "0", "4", "2" },
        { "Chaotic Fill", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Kick", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Snare", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Drum 1", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Drum 2", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Cl. Hat", 2, 0.0f, "Off", "On", "Off" },
        { "Mute Op. Hat", 2, 0.0f, "Off", "On", "Off" },
        { "Section", continuous, 0.0f, "Section 1", "Section 1", "Section 1" },
    };

    const auto parameters = host->getParameters();
    // Asserted before the loop so that parameters[i] stays in range for every table entry.
    ASSERT_GE (parameters.size(), std::size (expected));

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        const auto& p = parameters[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p.name, e.name);
        EXPECT_EQ (p.numSteps, e.numSteps);
        EXPECT_FLOAT_EQ (p.defaultValue, e.defaultValue);
        EXPECT_EQ (p.textAtMinimum, e.textAtMinimum);
        EXPECT_EQ (p.textAtMaximum, e.textAtMaximum);
        EXPECT_EQ (p.textAtDefault, e.textAtDefault);
        EXPECT_TRUE (p.isAutomatable);
    }

    // The host's own bypass switch comes after them.
    ASSERT_EQ (parameters.size(), std::size (expected) + 1);
    EXPECT_EQ (parameters.back().name, "Bypass");
    // 64 is the maximum length of the returned name.
    EXPECT_EQ (host->getPlugin().getBypassParameter()->getName (64), "Bypass");
}

TEST_F (PluginInterfaceTest, ParameterChangesFromTheHostReachThePlugin)
{
    const auto speed = host->findParameter ("Speed");
    ASSERT_GE (speed, 0);
    // 1.0 is the normalised maximum, which is speed index 4.
    host->setParameter (speed, 1.0f);
    // A processed block carries the host's change to the plug-in.
    host->play (transport, 1);

    auto* parameter = host->getPlugin().getParameters()[speed];
    EXPECT_FLOAT_EQ (parameter->getValue(), 1.0f);
    EXPECT_EQ (parameter->getCurrentValueAsText(), "4");
}
} // namespace
