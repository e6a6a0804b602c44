#include "processor/PimbraAudioProcessor.h"
#include "processor/SectionParameter.h"

#include <gtest/gtest.h>

namespace
{
class ProcessorConstructionTest : public ::testing::Test
{
protected:
    PimbraAudioProcessor processor;
};

TEST_F (ProcessorConstructionTest, DeclaresElevenLayoutParametersThenTheSectionSelector)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultPlainValue;
    };
    const Expected expected[] = {
        { "humanize", "Humanize", 0.0f },     { "drift", "Drift", 0.0f },
        { "chaos", "Chaos", 0.0f },           { "speed", "Speed", 2.0f },
        { "fillMode", "Chaotic Fill", 0.0f }, { "muteBD", "Mute Kick", 0.0f },
        { "muteSN", "Mute Snare", 0.0f },     { "muteD1", "Mute Drum 1", 0.0f },
        { "muteD2", "Mute Drum 2", 0.0f },    { "muteCH", "Mute Cl. Hat", 0.0f },
        { "muteOH", "Mute Op. Hat", 0.0f },   { "activeChainSlot", "Section", 0.0f },
    };

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (expected));

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (64), e.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), e.defaultPlainValue) << e.id;
    }

    EXPECT_EQ (processor.sectionParameter, parameters.getLast());
    EXPECT_FLOAT_EQ (processor.speedParam->load(), 2.0f);
    EXPECT_FLOAT_EQ (processor.getDrift(), 0.0f);
}

TEST_F (ProcessorConstructionTest, StartsWithTheEnginesCurrentPatternAsTheChain)
{
    const auto chain = processor.liveEngine.getActiveChain();
    ASSERT_EQ (chain.size(), 1u);
    EXPECT_EQ (chain[0], processor.liveEngine.getCurrentPattern());
    EXPECT_EQ (processor.activeSectionName, "Section 1");
    EXPECT_EQ (processor.selectedPatternIndex, -1);
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_EQ (processor.playingSectionIndex.load(), -1);
    EXPECT_FALSE (processor.playing.load());
    EXPECT_DOUBLE_EQ (processor.currentTempo.load(), 120.0);
}

TEST_F (ProcessorConstructionTest, AcceptsMonoOrStereoOutputOnly)
{
    const auto layoutWith = [] (const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return layout;
    };

    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST_F (ProcessorConstructionTest, RecentPatternsKeepTenNewestWithoutDuplicates)
{
    for (int index = 0; index < 11; ++index)
        processor.addRecentPattern (index);

    EXPECT_EQ (processor.recentPatterns, (std::deque<int> { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 }));

    processor.addRecentPattern (5);
    EXPECT_EQ (processor.recentPatterns, (std::deque<int> { 5, 10, 9, 8, 7, 6, 4, 3, 2, 1 }));
}
} // namespace
