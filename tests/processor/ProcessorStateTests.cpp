#include "processor/HostStateDocument.h"
#include "support/ProcessorTestRunner.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (PimbraAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock wrap (const juce::String& xmlText)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), chunk);
    return chunk;
}

float plainValue (PimbraAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void setPlain (PimbraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class ProcessorStateTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;

    /** An edited instance: two sections with grooves, the second active, routing and selections changed. */
    void editProcessor (PimbraAudioProcessor& target)
    {
        auto project = TestPatterns::project ({ { TestPatterns::make ("Verse", { { 0, "x...x...x...x..." } }) },
                                                { TestPatterns::make ("Hook A", { { 1, "....x.......x..." } }),
                                                  TestPatterns::make ("Hook B", { { 4, "x.x.x.x.x.x.x.x." } }) } });
        project.sections[1].humanize = 0.37f;
        project.sections[1].speed = 3;
        project.activeSectionIndex = 1;
        target.liveEngine.setSectionedProject (project);
        target.liveEngine.loadPattern (project.sections[1].sequence[0]);
        target.liveEngine.setOctaveOffset (1);
        target.liveEngine.setChannelMap ({ { 0, 10 }, { 1, 11 } });
        target.liveEngine.setNoteLayerNote (1, 40);
        target.selectedSongSlotIndex = 1;
        target.selectedPatternIndex = 3;
        setPlain (target, "humanize", 0.42f);
        setPlain (target, "speed", 3.0f);
        setPlain (target, "muteOH", 1.0f);
    }
};
} // namespace

TEST_F (ProcessorStateTest, SavingAfterARestoreGivesTheSameBytes)
{
    editProcessor (processor);
    const auto first = stateOf (processor);

    restore (processor, first);
    EXPECT_EQ (stateOf (processor), first);

    PimbraAudioProcessor other;
    restore (other, first);
    EXPECT_EQ (stateOf (other), first);
}

TEST_F (ProcessorStateTest, RestoreBringsBackTheModelAndSelections)
{
    editProcessor (processor);
    const auto saved = stateOf (processor);

    PimbraAudioProcessor other;
    const auto countBefore = other.stateLoadCounter.load();
    restore (other, saved);

    EXPECT_EQ (other.stateLoadCounter.load(), countBefore + 1);
    EXPECT_EQ (other.liveEngine.getSectionedProject(), processor.liveEngine.getSectionedProject());
    EXPECT_EQ (other.liveEngine.getCurrentPattern(), processor.liveEngine.getCurrentPattern());
    EXPECT_EQ (other.liveEngine.getChannelMap(), processor.liveEngine.getChannelMap());
    EXPECT_EQ (other.liveEngine.getNoteLayerMasks(), processor.liveEngine.getNoteLayerMasks());
    EXPECT_EQ (other.liveEngine.octaveOffset.load(), 1);
    EXPECT_EQ (other.activeSectionName, "Section 2");
    EXPECT_EQ (other.selectedSongSlotIndex, 1);
    EXPECT_EQ (other.selectedPatternIndex, 3);
    EXPECT_FLOAT_EQ (plainValue (other, "humanize"), 0.42f);
    EXPECT_FLOAT_EQ (plainValue (other, "speed"), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (other, "muteOH"), 1.0f);
    EXPECT_FLOAT_EQ (other.sectionParameter->getValue(), 1.0f);
    EXPECT_EQ (other.playingChainSlot.load(), -1);
    EXPECT_EQ (other.playingSectionIndex.load(), -1);
}

TEST_F (ProcessorStateTest, GarbageChangesNothingButTheCounter)
{
    editProcessor (processor);
    const auto before = stateOf (processor);
    const auto countBefore = processor.stateLoadCounter.load();

    const std::vector<juce::MemoryBlock> garbage { juce::MemoryBlock ("not a state at all", 18),
                                                   juce::MemoryBlock (4096, true),
                                                   wrap ("<SomethingElse selectedSection=\"x\"/>") };

    for (const auto& chunk : garbage)
        restore (processor, chunk);

    processor.setStateInformation (nullptr, 0);

    EXPECT_EQ (processor.stateLoadCounter.load(), countBefore + 4);
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (ProcessorStateTest, HostileValuesStayInRange)
{
    setPlain (processor, "humanize", 0.6f);
    setPlain (processor, "chaos", 0.7f);

    restore (processor,
             wrap ("<PimbraState octaveOffset=\"99\" selectedSongSlotIndex=\"9\" selectedPatternIndex=\"123456789\" "
                   "deviceProfileId=\"../../etc/passwd\"><PimbraAPVTS><PARAM id=\"humanize\" value=\"nan\"/>"
                   "<PARAM id=\"drift\" value=\"7\"/><PARAM id=\"chaos\"/></PimbraAPVTS></PimbraState>"));

    EXPECT_EQ (processor.liveEngine.octaveOffset.load(), 4);
    EXPECT_EQ (processor.selectedSongSlotIndex, 0);
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");

    // A stored parameter without a usable value goes to its default, as one without a value at all does.
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "chaos"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "drift"), 1.0f);
    EXPECT_EQ (processor.liveEngine.getSectionCount(), 1);
    EXPECT_EQ (processor.liveEngine.getActiveChain().size(), 1u);
}

TEST_F (ProcessorStateTest, OlderFormWithLegacyGrooveAndLibraryChain)
{
    restore (
        processor,
        wrap ("<PimbraState selectedSection=\"Old Song\" selectedPatternIndex=\"2\" humanize=\"0.5\" "
              "analogueDrift=\"0.25\" chaos=\"0.1\"><SongChain><Step patternIndex=\"3\"/><Step patternIndex=\"3\"/>"
              "<Step patternIndex=\"5\"/></SongChain><MidiMappings><Mapping instrument=\"0\" note=\"35\"/>"
              "</MidiMappings></PimbraState>"));

    const auto& library = processor.liveEngine.library;
    const auto project = processor.liveEngine.getSectionedProject();

    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Old Song");
    EXPECT_EQ (project.sections[0].sequence, (std::vector<Pimbra::PatternData> { library[3], library[5] }));
    EXPECT_EQ (processor.activeSectionName, "Old Song");
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.5f);
    EXPECT_FLOAT_EQ (plainValue (processor, "drift"), 0.25f);
    EXPECT_FLOAT_EQ (plainValue (processor, "chaos"), 0.1f);

    // The library pattern of the selection is loaded, with the older note mapping applied to it.
    EXPECT_EQ (processor.liveEngine.libraryIndex, 2);
    EXPECT_EQ (processor.liveEngine.getNoteLayerNotes (0), std::vector<int> { 35 });
}

TEST_F (ProcessorStateTest, OlderFormWithoutChainPlaysTheSelectedLibraryPattern)
{
    restore (processor, wrap ("<PimbraState selectedPatternIndex=\"7\" selectedSongSlotIndex=\"3\"/>"));

    const auto project = processor.liveEngine.getSectionedProject();
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.sections[0].sequence, std::vector<Pimbra::PatternData> { processor.liveEngine.library[7] });
    EXPECT_EQ (processor.selectedSongSlotIndex, 0);
}

TEST_F (ProcessorStateTest, ChaoticFillComesBackFromState)
{
    processor.liveEngine.loadPattern (
        TestPatterns::make ("Groove", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } }));
    ASSERT_TRUE (processor.liveEngine.setFillActive (true));
    setPlain (processor, "fillMode", 1.0f);
    const auto variation = processor.liveEngine.getCurrentPattern();
    const auto saved = stateOf (processor);

    PimbraAudioProcessor other;
    restore (other, saved);

    EXPECT_TRUE (other.liveEngine.isFillActive());
    EXPECT_EQ (other.liveEngine.getCurrentPattern(), variation);
    EXPECT_EQ (other.liveEngine.getFillBasePattern(), processor.liveEngine.getFillBasePattern());
    EXPECT_FLOAT_EQ (plainValue (other, "fillMode"), 1.0f);

    // Turning the fill off gives back the pattern it was made from.
    other.liveEngine.setFillActive (false);
    processor.liveEngine.setFillActive (false);
    EXPECT_EQ (other.liveEngine.getCurrentPattern(), processor.liveEngine.getCurrentPattern());
}

TEST_F (ProcessorStateTest, FillThatCannotStartIsSwitchedOff)
{
    restore (processor,
             wrap ("<PimbraState><PimbraAPVTS><PARAM id=\"fillMode\" value=\"1\"/></PimbraAPVTS>"
                   "<LivePattern jsonPayload=\"{&quot;name&quot;: &quot;Empty&quot;, &quot;instruments&quot;: {}}\"/>"
                   "</PimbraState>"));

    EXPECT_FALSE (processor.liveEngine.isFillActive());
    EXPECT_FLOAT_EQ (plainValue (processor, "fillMode"), 0.0f);
}

TEST_F (ProcessorStateTest, DirtyFlagKeepsOnlyAParsedBaseline)
{
    editProcessor (processor);
    processor.patternBufferDirty = true;
    processor.stagedProjectBaseline = TestPatterns::project ({ { TestPatterns::make ("Before", { { 0, "x" } }) } });
    const auto saved = stateOf (processor);

    PimbraAudioProcessor other;
    restore (other, saved);
    EXPECT_TRUE (other.patternBufferDirty);
    ASSERT_TRUE (other.stagedProjectBaseline.has_value());
    EXPECT_EQ (other.stagedProjectBaseline->sections[0].sequence[0].name, "Before");

    restore (other,
             wrap ("<PimbraState patternBufferDirty=\"1\"><DirtyProjectBaseline jsonPayload=\"{\"/></PimbraState>"));
    EXPECT_TRUE (other.patternBufferDirty);
    EXPECT_FALSE (other.stagedProjectBaseline.has_value());
}

namespace
{
struct HeardNote
{
    int channel, note;
    bool operator== (const HeardNote& o) const { return channel == o.channel && note == o.note; }
};

std::vector<HeardNote> heardNoteOns (const ProcessorTestRunner& runner)
{
    std::vector<HeardNote> heard;
    for (const auto& event : runner.noteOns())
        heard.push_back ({ event.message.getChannel(), event.message.getNoteNumber() });
    return heard;
}

/** A state of one section playing a kick on beat one and a snare on beat two, with the given root attributes
    and channel pairs (row, channel). */
juce::MemoryBlock routedState (const std::map<juce::String, juce::String>& attributes,
                               const std::vector<std::pair<int, int>>& channels)
{
    juce::XmlElement root ("PimbraState");

    for (const auto& [name, value] : attributes)
        root.setAttribute (name, value);

    auto* channelList = root.createNewChildElement ("MidiChannels");

    for (const auto& [row, channel] : channels)
    {
        auto* entry = channelList->createNewChildElement ("Channel");
        entry->setAttribute ("instrument", row);
        entry->setAttribute ("channel", channel);
    }

    root.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload",
                        R"({"activeSectionIndex": 0, "sections": [{"name": "Routed", "sequence": [{"name": "KS", )"
                        R"("instruments": {"BD": "x...............", "SN": "....x..........."}}]}]})");

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}
} // namespace

TEST_F (ProcessorStateTest, RestoredMultiChannelProfilePlaysOnItsChannels)
{
    restore (processor, routedState ({ { "deviceProfileId", "multi_channel" } }, {}));
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "multi_channel");

    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.runQuarterNotes (2.0);

    EXPECT_EQ (heardNoteOns (runner), (std::vector<HeardNote> { { 1, 60 }, { 2, 60 } }));
}

TEST_F (ProcessorStateTest, RestoredChannelsAndOctavePlayThatWay)
{
    restore (processor, routedState ({ { "octaveOffset", "-1" } }, { { 0, 10 }, { 1, 12 }, { 2, 17 }, { 6, 3 } }));

    EXPECT_EQ (processor.liveEngine.getChannelMap(),
               (std::map<int, int> { { 0, 10 }, { 1, 12 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 } }));

    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.runQuarterNotes (2.0);

    EXPECT_EQ (heardNoteOns (runner), (std::vector<HeardNote> { { 10, 36 - 12 }, { 12, 38 - 12 } }));
}

TEST_F (ProcessorStateTest, FillAndStagedEditStatesAreStableToo)
{
    editProcessor (processor);
    ASSERT_TRUE (processor.liveEngine.setFillActive (true));
    setPlain (processor, "fillMode", 1.0f);
    processor.patternBufferDirty = true;
    processor.stagedProjectBaseline = processor.liveEngine.getSectionedProject();

    const auto first = stateOf (processor);
    restore (processor, first);
    EXPECT_EQ (stateOf (processor), first);
    EXPECT_TRUE (processor.liveEngine.isFillActive());
    EXPECT_TRUE (processor.stagedProjectBaseline.has_value());
}

TEST_F (ProcessorStateTest, RestoreFromAnotherThreadWhileTheMessageThreadAppliesProjects)
{
    editProcessor (processor);
    const auto saved = stateOf (processor);
    const auto portable = processor.exportPortableProject();

    std::atomic<bool> restoring { true };
    std::thread hostUiThread (
        [&]
        {
            for (int i = 0; i < 40; ++i)
                restore (processor, saved);

            restoring = false;
        });

    int applied = 0;

    while (restoring.load())
    {
        EXPECT_TRUE (processor.applyPortableProject (portable).wasOk());
        stateOf (processor);
        ++applied;
    }

    hostUiThread.join();

    // Whatever the interleaving, the instance ends in one whole state that saves stably.
    const auto last = stateOf (processor);
    restore (processor, last);
    EXPECT_EQ (stateOf (processor), last);
    EXPECT_GT (applied, 0);
}
