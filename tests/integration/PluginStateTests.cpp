#include "HostedPimbra.h"

namespace
{
using PluginStateTest = HostedPimbraTest;

const char* const kickAndSnareProject =
    R"({"activeSectionIndex": 0, "sections": [{"name": "Routed", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, )"
    R"("sequence": [{"name": "Kick Snare", "instruments": {"BD": "x...............", "SN": "....x..........."}}]}]})";

/** A saved state as an earlier session of the plug-in would have stored it, with routing attributes. */
juce::MemoryBlock routedState (const juce::String& profileId, int octaveOffset, std::map<int, int> channels)
{
    juce::XmlElement state ("PimbraState");
    state.setAttribute ("deviceProfileId", profileId);
    state.setAttribute ("octaveOffset", octaveOffset);

    auto* channelList = state.createNewChildElement ("MidiChannels");

    for (const auto& [row, channel] : channels)
    {
        auto* entry = channelList->createNewChildElement ("Channel");
        entry->setAttribute ("instrument", row);
        entry->setAttribute ("channel", channel);
    }

    state.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", kickAndSnareProject);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}

std::vector<std::pair<int, int>> channelsAndNotes (const std::vector<HostedMidiEvent>& events)
{
    std::vector<std::pair<int, int>> result;
    for (const auto& event : events)
        result.emplace_back (event.message.getChannel(), event.message.getNoteNumber());
    return result;
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}
} // namespace

TEST_F (PluginStateTest, SavedStateIsStableAcrossARestore)
{
    host->setState (routedState ("multi_channel", 2, { { 0, 9 } }));
    ASSERT_TRUE (host->setParameter ("Humanize", 0.3f));

    const auto first = host->getState();
    host->setState (first);
    EXPECT_EQ (host->getState(), first);

    const auto document = documentOf (first);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("deviceProfileId"), "multi_channel");
    EXPECT_EQ (document->getIntAttribute ("octaveOffset"), 2);
    EXPECT_NE (document->getChildByName ("PimbraAPVTS"), nullptr);
}

TEST_F (PluginStateTest, RestoredMultiChannelProfileRoutesEachRowToItsChannel)
{
    host->setState (routedState ("multi_channel", 0, {}));

    const auto ons = noteOns (playQuarterNotes (2.0));
    EXPECT_EQ (channelsAndNotes (ons), (std::vector<std::pair<int, int>> { { 1, 60 }, { 2, 60 } }));
}

TEST_F (PluginStateTest, RestoredChannelsAndOctaveOffsetShapeThePlayedNotes)
{
    host->setState (routedState ("gm_standard", 1, { { 0, 3 }, { 1, 4 } }));

    const auto ons = noteOns (playQuarterNotes (2.0));
    EXPECT_EQ (channelsAndNotes (ons), (std::vector<std::pair<int, int>> { { 3, 36 + 12 }, { 4, 38 + 12 } }));
}

TEST_F (PluginStateTest, GarbageStateKeepsWhatWasPlaying)
{
    host->setState (routedState ("multi_channel", 0, {}));
    const auto before = host->getState();

    host->setState (juce::MemoryBlock ("definitely not a saved state", 28));
    juce::MemoryBlock zeros (1 << 16, true);
    host->setState (zeros);

    EXPECT_EQ (host->getState(), before);
    EXPECT_EQ (noteOns (playQuarterNotes (2.0)).size(), 2u);
}

TEST_F (PluginStateTest, ChaoticFillComesBackWithTheSong)
{
    host->setState (routedState ("gm_standard", 0, {}));
    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 1.0f));

    // The host stores the song with the fill on; a new instance restores it.
    juce::XmlElement state (*documentOf (host->getState()));
    state.createNewChildElement ("FillBasePattern")
        ->setAttribute ("jsonPayload",
                        R"({"name": "Fill Me", "instruments": {"BD": "x...x...x...x...", "SN": "....x.......x..."}})");
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);

    host.reset();
    juce::String error;
    host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (host, nullptr) << error;
    host->setState (chunk);

    const auto restored = documentOf (host->getState());
    ASSERT_NE (restored, nullptr);
    auto* fillBase = restored->getChildByName ("FillBasePattern");
    ASSERT_NE (fillBase, nullptr);
    EXPECT_TRUE (fillBase->getStringAttribute ("jsonPayload").contains ("Fill Me"));
    EXPECT_TRUE (restored->getChildByName ("LivePattern")->getStringAttribute ("jsonPayload").contains ("Chaos"));

    const auto fillIndex = host->findParameter ("Chaotic Fill");
    ASSERT_GE (fillIndex, 0);
    EXPECT_GT (host->getPlugin().getParameters()[fillIndex]->getValue(), 0.5f);
}
