/*
 * Checks what a freshly constructed processor declares and starts with. This covers its twelve
 * parameters in order with their ids, names, ranges and defaults, and the atomic pointers cached
 * from them. It also covers the initial chain and playback state, the bus layouts it accepts, and
 * how the session's recent-pattern list keeps order and drops duplicates.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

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
    // amount entries must be AudioParameterFloat and switcher entries AudioParameterBool. The
    // section entry must be neither; the loop checks both casts for each entry.
    enum class Kind
    {
        amount,
        switcher,
        section
    };
    struct Expected
    {
        const char* id;
        const char* name;
        Kind kind;
        float end; // the range starts at 0
        // 0 for the section entry, meaning a continuous range with no step.
        float interval;
        float defaultPlainValue;
    };
    const Expected expected[] = {
        { "humanize", "Humanize", Kind::amount, 1.0f, 0.01f, 0.0f },
        { "drift", "Drift", Kind::amount, 1.0f, 0.01f, 0.0f },
        { "chaos", "Chaos", Kind::amount, 1.0f, 0.01f, 0.0f },
        { "speed", "Speed", Kind::amount, 4.0f, 1.0f, 2.0f },
        { "fillMode", "Chaotic Fill", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteBD", "Mute Kick", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteSN", "Mute Snare", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteD1", "Mute Drum 1", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteD2", "Mute Drum 2", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteCH", "Mute Cl. Hat", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "muteOH", "Mute Op. Hat", Kind::switcher, 1.0f, 1.0f, 0.0f },
        { "activeChainSlot", "Section", Kind::section, 1.0f, 0.0f, 0.0f },
    };

    const auto& parameters = processor.getParameters();
    // Parameters are matched to expected by index, so adding or moving one shifts every later
    // comparison.
    ASSERT_EQ (parameters.size(), (int) std::size (expected));

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (64), e.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // Both the current and the default value are converted from normalised to plain. For
        // example, speed's default of 0.5 over 0..4 gives 2.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), e.defaultPlainValue) << e.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), e.defaultPlainValue) << e.id;
        EXPECT_TRUE (parameter->isAutomatable()) << e.id;
        EXPECT_TRUE (parameter->getLabel().isEmpty()) << e.id;

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, 0.0f) << e.id;
        EXPECT_FLOAT_EQ (range.end, e.end) << e.id;
        EXPECT_FLOAT_EQ (range.interval, e.interval) << e.id;
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << e.id;

        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr, e.kind == Kind::amount) << e.id;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, e.kind == Kind::switcher) << e.id;
    }

    // The section selector is the last parameter, after the eleven from the layout.
    EXPECT_EQ (processor.sectionParameter, parameters.getLast());
    EXPECT_FLOAT_EQ (processor.speedParam->load(), 2.0f);
    EXPECT_FLOAT_EQ (processor.getDrift(), 0.0f);

    // The raw pointers follow the parameters they were taken from.
    const std::pair<std::atomic<float>*, const char*> pointers[] = {
        { processor.humanizeParam, "humanize" }, { processor.driftParam, "drift" },
        { processor.chaosParam, "chaos" },       { processor.speedParam, "speed" },
        { processor.fillModeParam, "fillMode" }, { processor.muteParams[0], "muteBD" },
        { processor.muteParams[1], "muteSN" },   { processor.muteParams[2], "muteD1" },
        { processor.muteParams[3], "muteD2" },   { processor.muteParams[4], "muteCH" },
        { processor.muteParams[5], "muteOH" },
    };
    for (const auto& [pointer, id] : pointers)
        EXPECT_EQ (pointer, processor.parameters.getRawParameterValue (id)) << id;

    // setValueNotifyingHost takes a normalised value. Drift spans 0..1 in steps of 0.01, so 0.37
    // reads back unchanged through getDrift.
    processor.parameters.getParameter ("drift")->setValueNotifyingHost (0.37f);
    EXPECT_FLOAT_EQ (processor.getDrift(), 0.37f);
}

TEST_F (ProcessorConstructionTest, StartsWithTheEnginesCurrentPatternAsTheChain)
{
    // A new processor's chain is the engine's current pattern alone. Nothing is selected or
    // playing (-1 for slot and section), and the tempo is 120.
    const auto chain = processor.liveEngine.getActiveChain();
    ASSERT_EQ (chain.size(), 1u);
    EXPECT_EQ (chain[0], processor.liveEngine.getCurrentPattern());
    EXPECT_EQ (processor.session.getActiveSectionName(), "Section 1");
    EXPECT_EQ (processor.session.getSelectedPatternIndex(), -1);
    EXPECT_EQ (processor.playingChainSlot.load(), -1);
    EXPECT_EQ (processor.playingSectionIndex.load(), -1);
    EXPECT_FALSE (processor.playing.load());
    EXPECT_DOUBLE_EQ (processor.currentTempo.load(), 120.0);
}

TEST_F (ProcessorConstructionTest, AcceptsMonoOrStereoOutputOnly)
{
    // One output bus and no input buses.
    const auto layoutWith = [] (const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return layout;
    };

    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    // A disabled output is refused as well as 5.1, so only one or two channels pass.
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST_F (ProcessorConstructionTest, RecentPatternsKeepTenNewestWithoutDuplicates)
{
    const auto pick = [this] (int index)
    {
        const auto target = processor.session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot);
        ASSERT_EQ (processor.session.placeLibraryPattern (target, index), EditSession::PlacementOutcome::placed);
    };

    // Picks 0 to 10 keep the ten newest, newest first, so 0 drops out.
    for (int index = 0; index < 11; ++index)
        pick (index);

    EXPECT_EQ (processor.session.getRecentPatterns(), (std::deque<int> { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 }));

    // Picking 5 again moves it to the front instead of adding a second entry, and the list stays
    // at ten.
    pick (5);
    EXPECT_EQ (processor.session.getRecentPatterns(), (std::deque<int> { 5, 10, 9, 8, 7, 6, 4, 3, 2, 1 }));
}
} // namespace
