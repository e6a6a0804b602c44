#include "model/JsonGuard.h"
#include "model/PlainXml.h"
#include "processor/state/HostStateDocument.h"
#include "support/HostFill.h"
#include "support/ProcessorTestRunner.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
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
        target.session.openProject (project);
        target.session.changeRouting (RoutingChange::withOctaveOffset (1));
        target.session.changeRouting (RoutingChange::withChannels ({ { 0, 10 }, { 1, 11 } }));
        target.session.changeRouting (RoutingChange::withNoteLayerNote (1, 40));
        RestoredSessions::select (target, 1, 3);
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

TEST_F (ProcessorStateTest, NamesBeyondTheMultilingualPlaneComeBackByteForByte)
{
    const std::string drum = "\xf0\x9f\xa5\x81"; // U+1F941
    std::string longest; // 64 emoji: the 256-byte name limit

    for (int i = 0; i < 64; ++i)
        longest += drum;

    const auto mixed = drum + " Drum \xc3\xa9 \xe4\xb8\xad";
    auto project = TestPatterns::project ({ { TestPatterns::make (longest, { { 0, "x...x...x...x..." } }),
                                              TestPatterns::make (mixed, { { 1, "....x.......x..." } }) } });
    project.sections[0].name = juce::String::fromUTF8 (mixed.c_str());
    processor.session.openProject (project);
    RestoredSessions::showPattern (processor, project.sections[0].sequence[1]);

    const auto namesOf = [] (PimbraAudioProcessor& p)
    {
        const auto song = p.liveEngine.getSectionedProject();
        std::vector<std::string> names { song.sections[0].name.toStdString(), p.liveEngine.getCurrentPattern().name };

        for (const auto& pattern : song.sections[0].sequence)
            names.push_back (pattern.name);

        return names;
    };

    const std::vector<std::string> expected { mixed, mixed, longest, mixed };
    ASSERT_EQ (namesOf (processor), expected);
    const auto saved = stateOf (processor);

    PimbraAudioProcessor other;
    restore (other, saved);
    EXPECT_EQ (namesOf (other), expected);
    EXPECT_EQ (stateOf (other), saved);

    // A state whose XML names the character by a reference, inside a payload and as an attribute of its own.
    const auto referenced = wrap (
        R"(<PimbraState selectedSection="&#129345; A" selectedPatternIndex="-1">)"
        R"(<SectionedProject jsonPayload="{&quot;activeSectionIndex&quot;: 0, &quot;sections&quot;: [{&quot;name&quot;: )"
        R"(&quot;&#129345; A&quot;, &quot;sequence&quot;: [{&quot;name&quot;: &quot;&#x1F941;&#129345;&quot;, )"
        R"(&quot;instruments&quot;: {&quot;BD&quot;: &quot;x...&quot;}}]}]}"/></PimbraState>)");
    restore (other, referenced);
    EXPECT_EQ (other.liveEngine.getSectionName (0).toStdString(), drum + " A");
    EXPECT_EQ (other.liveEngine.getSectionedProject().sections[0].sequence[0].name, drum + drum);
    const auto resaved = stateOf (other);
    restore (processor, resaved);
    EXPECT_EQ (processor.liveEngine.getSectionedProject().sections[0].sequence[0].name, drum + drum);
    EXPECT_EQ (stateOf (processor), resaved);
}

TEST_F (ProcessorStateTest, ARestoredStateSavesToTheBytesItRestoresTo)
{
    // Chunks that other writers make: an older form with a section name in blanks, and a pattern whose rows
    // are named only by instrument aliases (routed by the alias's note).
    const juce::String aliasProject =
        R"({"activeSectionIndex": 0, "sections": [{"name": "A", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, )"
        R"("sequence": [{"name": "Alias", "section": "S", "instruments": {"CL": "x.x.", "CY": "..x."}}]}]})";
    juce::XmlElement aliasState ("PimbraState");
    aliasState.setAttribute ("selectedSection", "A");
    aliasState.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", aliasProject);
    juce::MemoryBlock aliasChunk;
    juce::AudioProcessor::copyXmlToBinary (aliasState, aliasChunk);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "older form, section name in blanks",
          wrap ("<PimbraState selectedSection=\"  Verse  \" selectedPatternIndex=\"2\"><SongChain/></PimbraState>") },
        { "rows named by aliases", aliasChunk },
    };

    for (const auto& [name, chunk] : cases)
    {
        restore (processor, chunk);
        const auto saved = stateOf (processor);
        restore (processor, saved);
        EXPECT_EQ (stateOf (processor), saved) << name;
    }

    EXPECT_EQ (processor.liveEngine.getSectionName (0), "A");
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
    EXPECT_EQ (other.session.getActiveSectionName(), "Section 2");
    EXPECT_EQ (other.session.getSelectedSlot(), 1);
    EXPECT_EQ (other.session.getSelectedPatternIndex(), 3);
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
    EXPECT_EQ (processor.session.getSelectedSlot(), 0);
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

    const auto library = *processor.liveEngine.getLibrary();
    const auto project = processor.liveEngine.getSectionedProject();

    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Old Song");
    EXPECT_EQ (project.sections[0].sequence, (std::vector<Pimbra::PatternData> { library[3], library[5] }));
    EXPECT_EQ (processor.session.getActiveSectionName(), "Old Song");
    EXPECT_FLOAT_EQ (plainValue (processor, "humanize"), 0.5f);
    EXPECT_FLOAT_EQ (plainValue (processor, "drift"), 0.25f);
    EXPECT_FLOAT_EQ (plainValue (processor, "chaos"), 0.1f);

    // Without a saved current pattern the selected slot's pattern is the current one (it is not the selected
    // library pattern, so that is not its reference), with the older note mapping applied to it.
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, library[3].instruments);
    EXPECT_EQ (processor.liveEngine.libraryIndex, -1);
    EXPECT_EQ (processor.liveEngine.getNoteLayerNotes (0), std::vector<int> { 35 });
}

TEST_F (ProcessorStateTest, OlderFormWithoutChainPlaysTheSelectedLibraryPattern)
{
    restore (processor, wrap ("<PimbraState selectedPatternIndex=\"7\" selectedSongSlotIndex=\"3\"/>"));

    const auto project = processor.liveEngine.getSectionedProject();
    ASSERT_EQ (project.sections.size(), 1u);
    EXPECT_EQ (project.sections[0].name, "Section 1");
    EXPECT_EQ (project.sections[0].sequence,
               std::vector<Pimbra::PatternData> { (*processor.liveEngine.getLibrary())[7] });
    EXPECT_EQ (processor.session.getSelectedSlot(), 0);
}

TEST_F (ProcessorStateTest, WithoutALivePatternTheSelectedSlotIsTheCurrentPattern)
{
    editProcessor (processor);
    const auto saved = stateOf (processor);
    auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (document, nullptr);
    document->deleteAllChildElementsWithTagName ("LivePattern");
    juce::MemoryBlock withoutLivePattern;
    juce::AudioProcessor::copyXmlToBinary (*document, withoutLivePattern);

    PimbraAudioProcessor other;
    restore (other, withoutLivePattern);

    // Section 2 is active and its slot 1 ("Hook B") selected: that is what the grid shows and what plays.
    const auto chain = other.liveEngine.getActiveChain();
    ASSERT_EQ (chain.size(), 2u);
    EXPECT_EQ (other.session.getSelectedSlot(), 1);
    const auto current = other.liveEngine.getCurrentPattern();
    EXPECT_EQ (current.name, "Hook B");
    EXPECT_EQ (current.instruments, chain[1].instruments);

    // The state saved now carries that pattern as the live one.
    restore (processor, stateOf (other));
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, chain[1].instruments);
}

TEST_F (ProcessorStateTest, ChaoticFillComesBackFromState)
{
    processor.session.applyPatternJson (
        TestPatterns::make ("Groove", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } }),
        {});
    ASSERT_TRUE (switchFillFromHost (processor, true));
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
    switchFillFromHost (other, false);
    switchFillFromHost (processor, false);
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
    RestoredSessions::stageAgainst (processor,
                                    TestPatterns::project ({ { TestPatterns::make ("Before", { { 0, "x" } }) } }));
    const auto saved = stateOf (processor);

    PimbraAudioProcessor other;
    restore (other, saved);
    EXPECT_TRUE (other.session.isStaged());
    ASSERT_TRUE (other.session.getStagedBaseline().has_value());
    EXPECT_EQ (other.session.getStagedBaseline()->sections[0].sequence[0].name, "Before");

    restore (other,
             wrap ("<PimbraState patternBufferDirty=\"1\"><DirtyProjectBaseline jsonPayload=\"{\"/></PimbraState>"));
    EXPECT_TRUE (other.session.isStaged());
    EXPECT_FALSE (other.session.getStagedBaseline().has_value());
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
    ASSERT_TRUE (switchFillFromHost (processor, true));
    setPlain (processor, "fillMode", 1.0f);
    RestoredSessions::stageAgainst (processor, processor.liveEngine.getSectionedProject());

    const auto first = stateOf (processor);
    restore (processor, first);
    EXPECT_EQ (stateOf (processor), first);
    EXPECT_TRUE (processor.liveEngine.isFillActive());
    EXPECT_TRUE (processor.session.getStagedBaseline().has_value());
}

TEST_F (ProcessorStateTest, RestoreFromAnotherThreadWhileTheMessageThreadAppliesProjects)
{
    editProcessor (processor);
    const auto saved = stateOf (processor);
    const auto portable = processor.exportPortableProject();

    // The restores start once the message thread is applying: on a loaded machine either thread may start late,
    // and restores that all ran before the first apply would test nothing.
    std::atomic<bool> restoring { true };
    std::atomic<int> applied { 0 };
    std::thread hostUiThread (
        [&]
        {
            while (applied.load() == 0)
                std::this_thread::yield();

            for (int i = 0; i < 40; ++i)
                restore (processor, saved);

            restoring = false;
        });

    do
    {
        EXPECT_TRUE (processor.applyPortableProject (portable).wasOk());
        stateOf (processor);
        ++applied;
    } while (restoring.load());

    hostUiThread.join();

    // Whatever the interleaving, the instance ends in one whole state that saves stably.
    const auto last = stateOf (processor);
    restore (processor, last);
    EXPECT_EQ (stateOf (processor), last);
    EXPECT_GT (applied.load(), 0);
}

namespace
{
juce::MemoryBlock randomBytes (juce::Random& random, int size)
{
    juce::MemoryBlock block ((size_t) size);

    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);

    return block;
}

/** Random bytes behind the framework's magic number and a length that fits them, so that they reach the
    XML reader instead of being refused at the wrapper. */
juce::MemoryBlock randomBytesInTheWrapper (juce::Random& random, int size)
{
    auto block = wrap ("<x/>");
    block.setSize (8);
    block.setBitRange (32, 32, size);
    block.append (randomBytes (random, size).getData(), (size_t) size);
    return block;
}

/** The raw text in the framework's wrapper, exactly as given (the text need not parse). */
juce::MemoryBlock wrapRawText (const juce::String& text)
{
    auto block = wrap ("<x/>");
    block.setSize (8);
    block.setBitRange (32, 32, (int) text.getNumBytesAsUTF8() + 1);
    block.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return block;
}

/** Whatever was restored, the instance holds one whole, usable model that saves stably. */
void expectUsableModel (PimbraAudioProcessor& processor, const std::string& what)
{
    const auto project = processor.liveEngine.getSectionedProject();
    EXPECT_GE (project.sections.size(), 1u) << what;
    EXPECT_LE ((int) project.sections.size(), HostStateDocument::maxRestoredSections) << what;
    EXPECT_FALSE (processor.liveEngine.getActiveChain().empty()) << what;

    const auto octave = processor.liveEngine.octaveOffset.load();
    EXPECT_TRUE (octave >= -4 && octave <= 4) << what;

    for (const auto& [row, channel] : processor.liveEngine.getChannelMap())
        EXPECT_TRUE (row >= 0 && row <= 5 && channel >= 1 && channel <= 16) << what;

    const auto chain = (int) processor.liveEngine.getActiveChain().size();
    EXPECT_TRUE (processor.session.getSelectedSlot() >= 0 && processor.session.getSelectedSlot() < chain) << what;

    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue())) << what;

    const auto saved = stateOf (processor);
    restore (processor, saved);
    EXPECT_EQ (stateOf (processor), saved) << what;
}
} // namespace

TEST_F (ProcessorStateTest, HostileChunksThatAreNoStateChangeNothingButTheCounter)
{
    editProcessor (processor);
    const auto before = stateOf (processor);
    const auto countBefore = processor.stateLoadCounter.load();

    std::vector<std::pair<std::string, juce::MemoryBlock>> chunks;
    juce::Random random (0x5eed);

    for (int i = 0; i < 300; ++i)
    {
        const auto size = random.nextInt (2048);
        chunks.emplace_back ("random bytes " + std::to_string (i), randomBytes (random, size));
        chunks.emplace_back ("random bytes in the wrapper " + std::to_string (i),
                             randomBytesInTheWrapper (random, size));
    }

    // Cut anywhere, the instance's own state either fails to parse or is whole, which restores the same model.
    for (size_t cut = 0; cut < before.getSize(); cut += 3)
        chunks.emplace_back ("cut at " + std::to_string (cut), juce::MemoryBlock (before.getData(), cut));

    constexpr int levels = 200000;
    const auto nested = juce::String::repeatedString ("<y>", levels);
    chunks.emplace_back ("deep", wrapRawText ("<PimbraState>" + nested + "</PimbraState>"));
    chunks.emplace_back ("deep behind closing tags",
                         wrapRawText ("<PimbraState>" + juce::String::repeatedString ("<x></x/>", levels) + nested));
    chunks.emplace_back ("deep inside a quoted closing tag", wrapRawText ("<PimbraState><x></x \">" + nested + "\">"));
    chunks.emplace_back ("deep behind a quote in an instruction",
                         wrapRawText ("<PimbraState><x <?p \" ?> >" + nested + "\">"));
    chunks.emplace_back ("an instruction before text, on which the parser would loop for ever",
                         wrapRawText ("<PimbraState selectedSection=\"Hang\"><?p?>text</PimbraState>"));
    chunks.emplace_back ("entity expansion",
                         wrapRawText ("<!DOCTYPE PimbraState [<!ENTITY a \"aaaaaaaaaaaaaaaa\">]>"
                                      "<PimbraState selectedSection=\"&a;\"/>"));
    chunks.emplace_back (
        "huge attribute of another root",
        wrapRawText ("<OtherState selectedSection=\"" + juce::String::repeatedString ("x", 1 << 22) + "\"/>"));

    juce::MemoryBlock tooLarge ((size_t) HostStateDocument::maxStateBytes + 1, true);
    tooLarge.copyFrom (before.getData(), 0, before.getSize());
    chunks.emplace_back ("a whole state in a chunk one byte over the cap", tooLarge);

    for (const auto& [what, chunk] : chunks)
        restore (processor, chunk);

    EXPECT_EQ (processor.stateLoadCounter.load(), countBefore + (std::int64_t) chunks.size());
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (ProcessorStateTest, CorruptedAndOutsizedStatesLeaveAUsableModel)
{
    editProcessor (processor);
    const auto valid = stateOf (processor);
    juce::Random random (0xc0ffee);

    // Corrupted bytes may still make a state; whatever it restores must be whole.
    for (int i = 0; i < 150; ++i)
    {
        auto corrupted = valid;

        for (int flips = 1 + random.nextInt (8); --flips >= 0;)
            corrupted[8 + (size_t) random.nextInt ((int) corrupted.getSize() - 8)] = (char) random.nextInt (256);

        restore (processor, corrupted);
        expectUsableModel (processor, "corruption " + std::to_string (i));
        restore (processor, valid);
    }

    // Far beyond what each field keeps, together within the largest chunk that is read.
    const auto hugeText = juce::String::repeatedString ("x", 1 << 20);
    const auto manyFlags = juce::String::repeatedString ("1,", 1 << 14);
    const auto hugeNumber = juce::String::repeatedString ("9", 1 << 16);
    juce::String manySections;

    for (int i = 0; i < 3000; ++i)
        manySections << (i > 0 ? "," : "") << "{\"sequence\": []}";

    juce::XmlElement root ("PimbraState");
    root.setAttribute ("selectedSection", hugeText);
    root.setAttribute ("selectedPatternIndex", hugeNumber);
    root.setAttribute ("selectedSongSlotIndex", "-" + hugeNumber);
    root.setAttribute ("octaveOffset", hugeNumber);
    root.setAttribute ("patternBufferDirty", "1");
    root.setAttribute ("deviceProfileId", hugeText);
    auto* parameterTree = root.createNewChildElement ("PimbraAPVTS");

    for (const auto* value : { "1e308", "-1e308", "inf", "nan", "1e999" })
    {
        auto* param = parameterTree->createNewChildElement ("PARAM");
        param->setAttribute ("id", "humanize");
        param->setAttribute ("value", value);
    }

    root.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", "{\"name\": \"" + hugeText + "\"}");
    root.createNewChildElement ("DirtyProjectBaseline")
        ->setAttribute ("jsonPayload", "{\"sections\": [" + manySections + "]}");
    auto* layers = root.createNewChildElement ("NoteLayers");

    for (int row = 0; row < 6; ++row)
    {
        auto* instrument = layers->createNewChildElement ("Instrument");
        instrument->setAttribute ("id", row);
        instrument->setAttribute ("flags", manyFlags);
    }

    root.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload",
                        "{\"activeSectionIndex\": " + hugeNumber + ", \"sections\": [" + manySections + "]}");

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    ASSERT_LE (chunk.getSize(), HostStateDocument::maxStateBytes);
    restore (processor, chunk);

    expectUsableModel (processor, "outsized values");

    for (const auto& [row, flags] : processor.liveEngine.getNoteLayerMasks())
        EXPECT_LE (flags.size(), 128u);

    ASSERT_TRUE (processor.session.getStagedBaseline().has_value());
    EXPECT_EQ ((int) processor.session.getStagedBaseline()->sections.size(), HostStateDocument::maxRestoredSections);
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (processor.liveEngine.octaveOffset.load(), 4);
}

TEST_F (ProcessorStateTest, OlderFormsBecomeOneSection)
{
    const auto library = *processor.liveEngine.getLibrary();
    const auto chainPayload =
        juce::String (R"({"sequence": [{"name": "Old A", "instruments": {"BD": "x..............."}}, )"
                      R"({"name": "Old B", "instruments": {"SN": "....x..........."}}]})")
            .replace ("\"", "&quot;");

    struct Case
    {
        const char* what;
        juce::String document;
        std::vector<std::string> chain;
        juce::String sectionName;
        int slot;
    };

    const std::vector<Case> cases {
        { "chain payload, no project",
          "<PimbraState selectedSection=\"Old Song\" selectedSongSlotIndex=\"1\"><SongChain jsonPayload=\""
              + chainPayload + "\"/></PimbraState>",
          { "Old A", "Old B" },
          "Old Song",
          1 },
        { "a project that does not parse falls back to the chain",
          "<PimbraState selectedSongSlotIndex=\"1\"><SectionedProject jsonPayload=\"{&quot;sections&quot;: 1}\"/>"
          "<SongChain jsonPayload=\""
              + chainPayload + "\"/></PimbraState>",
          { "Old A", "Old B" },
          "Section 1",
          1 },
        { "empty chain payload: the selected library pattern",
          "<PimbraState selectedPatternIndex=\"4\" selectedSongSlotIndex=\"3\">"
          "<SongChain jsonPayload=\"{&quot;sequence&quot;: []}\"/></PimbraState>",
          { library[4].name },
          "Section 1",
          0 },
        { "chain payload that does not parse: the restored live pattern",
          "<PimbraState selectedPatternIndex=\"4\" selectedSongSlotIndex=\"2\">"
          "<LivePattern jsonPayload=\"{&quot;name&quot;: &quot;&quot;, &quot;instruments&quot;: "
          "{&quot;BD&quot;: &quot;x&quot;}}\"/><SongChain jsonPayload=\"{\"/></PimbraState>",
          { "Init" },
          "Section 1",
          0 },
        { "steps naming no library pattern: the selected library pattern",
          "<PimbraState selectedPatternIndex=\"6\"><SongChain><Step patternIndex=\"-1\"/><Step/>"
          "<Step patternIndex=\"100000\"/></SongChain></PimbraState>",
          { library[6].name },
          "Section 1",
          0 },
    };

    for (const auto& c : cases)
    {
        restore (processor, wrap (c.document));

        const auto project = processor.liveEngine.getSectionedProject();
        ASSERT_EQ (project.sections.size(), 1u) << c.what;
        std::vector<std::string> names;
        for (const auto& pattern : project.sections[0].sequence)
            names.push_back (pattern.name);

        EXPECT_EQ (names, c.chain) << c.what;
        EXPECT_EQ (project.sections[0].name, c.sectionName) << c.what;
        EXPECT_EQ (project.sections[0].speed, 2) << c.what;
        EXPECT_EQ (processor.session.getActiveSectionName(), c.sectionName) << c.what;
        EXPECT_EQ (processor.session.getSelectedSlot(), c.slot) << c.what;
    }
}

TEST_F (ProcessorStateTest, ARunningFillEndsBeforeTheFallbackPatternIsTaken)
{
    const auto base = TestPatterns::make ("Base", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } });
    processor.session.applyPatternJson (base, {});
    ASSERT_TRUE (switchFillFromHost (processor, true));
    ASSERT_NE (processor.liveEngine.getCurrentPattern().instruments, base.instruments);

    // Neither a live pattern nor a library selection: the chain falls back to the current pattern, which is
    // the pattern the fill was made from once the fill has ended, not its chaotic variation.
    restore (processor, wrap ("<PimbraState/>"));

    EXPECT_FALSE (processor.liveEngine.isFillActive());
    const auto chain = processor.liveEngine.getActiveChain();
    ASSERT_EQ (chain.size(), 1u);
    EXPECT_EQ (chain[0].name, base.name);
    EXPECT_EQ (chain[0].instruments, base.instruments);
    EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, base.instruments);
}

TEST_F (ProcessorStateTest, OlderClockDivisionsClearTheLiveDivisionsOnlyWhenTheyNameARow)
{
    // The live engine fills no clock divisions of its own (every row plays in sixteenths), so an older
    // "ClockDivisions" child shows in what the restore reads of it: only a division naming a row 0..5 clears the
    // live divisions. Without a live pattern or a library selection the current pattern stays loaded either way.
    struct Case
    {
        const char* divisions;
        bool namesARow;
    };
    const Case cases[] = {
        { "<Division instrument=\"6\"/>", false },
        { "<Division instrument=\"6\"/><Division instrument=\"0\" division=\"5\"/>", true },
    };
    const auto loaded = processor.liveEngine.getCurrentPattern();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.divisions);
        const auto chunk =
            wrap (juce::String ("<PimbraState><ClockDivisions>") + c.divisions + "</ClockDivisions></PimbraState>");
        HostStateDocument::ReadValues read;
        ASSERT_TRUE (HostStateDocument::readChunk (chunk.getData(), (int) chunk.getSize(), read));
        EXPECT_EQ (read.clockDivisionsNamedRow, c.namesARow);

        restore (processor, chunk);
        EXPECT_EQ (processor.liveEngine.getCurrentPattern().instruments, loaded.instruments);
        EXPECT_TRUE (processor.liveEngine.clockDivisions.empty());
        EXPECT_TRUE (processor.liveEngine.referenceClockDivisions.empty());
    }
}

namespace
{
juce::String numberList (int count, int modulo)
{
    juce::StringArray numbers;

    for (int i = 0; i < count; ++i)
        numbers.add (juce::String (i % modulo));

    return "[" + numbers.joinIntoString (",") + "]";
}

/** A pattern with this many tags and note layers on every row, and names of nameBytes UTF-8 bytes made of
    two-byte characters (written back as six-byte escapes). */
juce::String patternJson (const juce::String& name, int tags, int layersPerRow, int nameBytes)
{
    const auto accents = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), nameBytes / 2);
    juce::StringArray tagList;

    for (int i = 0; i < tags; ++i)
        tagList.add ("\"" + juce::String (i) + accents.substring (0, 31) + "\"");

    juce::String layers;

    for (const auto* code : { "BD", "SN", "D1", "D2", "CH", "OH" })
        layers << (layers.isEmpty() ? "" : ",") << "\"" << code << "\": " << numberList (layersPerRow, 128);

    return "{\"name\": \"" + name + accents + "\", \"section\": \"" + accents + "\", \"tags\": ["
           + tagList.joinIntoString (",")
           + "], \"instruments\": {\"BD\": \"x...x...x...x...\", \"SN\": \"....x.......x...\"}, \"note_layers\": {"
           + layers + "}}";
}

juce::String projectJson (int sections, const juce::String& sequence)
{
    juce::StringArray parts;

    for (int i = 0; i < sections; ++i)
        parts.add ("{\"name\": \"Part " + juce::String (i) + "\", \"sequence\": [" + sequence + "]}");

    return "{\"activeSectionIndex\": 0, \"sections\": [" + parts.joinIntoString (",") + "]}";
}

int parametersOfAFreshInstance()
{
    PimbraAudioProcessor fresh;
    return fresh.parameters.copyState().getNumChildren();
}

juce::MemoryBlock chunkOf (const juce::XmlElement& root)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}

/** The object text with a member of zeros added, so that it holds all the values a state's payloads share. */
juce::String atTheValueBudget (const juce::String& objectText)
{
    const auto zeros = HostStateDocument::maxPayloadValues - Pimbra::measureJsonText (objectText)->values - 1;
    return objectText.dropLastCharacters (1) + ", \"pad\": [" + juce::String::repeatedString ("0,", zeros - 1) + "0]}";
}

/** Sections of sixteen patterns whose names, library sections and tags are all double quotes at their
    longest: each quote is written as "\\&quot;", seven bytes. */
SongMode::SectionedProject quotedProject (int sections)
{
    const auto quotes = [] (int count) { return std::string ((size_t) count, '"'); };
    SongMode::SectionedProject project;

    for (int i = 0; i < sections; ++i)
    {
        SongMode::Section section;
        section.name = "Part " + juce::String (i + 1);

        for (int slot = 0; slot < 16; ++slot)
        {
            auto pattern =
                TestPatterns::make (quotes (Pimbra::PatternLimits::maxNameBytes - 8) + std::to_string (i * 16 + slot),
                                    { { 0, "x...x...x...x..." } });
            pattern.section = quotes (Pimbra::PatternLimits::maxNameBytes);

            for (int tag = 0; tag < Pimbra::PatternLimits::maxTags; ++tag)
                pattern.tags.push_back (quotes (Pimbra::PatternLimits::maxTagBytes - 2) + std::to_string (tag));

            section.sequence.push_back (pattern);
        }

        project.sections.push_back (section);
    }

    return project;
}

/** Sections of sixteen patterns with 128 note layers on every row: about 13,000 values each when saved. */
juce::String layeredProjectJson (int sections)
{
    juce::StringArray slots;

    for (int slot = 0; slot < 16; ++slot)
        slots.add (patternJson ("Slot " + juce::String (slot), 16, 128, 8));

    return projectJson (sections, slots.joinIntoString (","));
}
} // namespace

TEST_F (ProcessorStateTest, TheLargestSaveIsWithinTheCapThatTheReaderTakes)
{
    // The song above at its largest: the payloads as written within a few sections' size of the budget, the
    // chunk within the cap.
    PimbraAudioProcessor quoted;
    quoted.session.openProject (quotedProject (32));
    const auto saved = stateOf (quoted);
    EXPECT_GT (saved.getSize(), HostStateDocument::maxPayloadBytes * 9 / 10);
    EXPECT_LE (saved.getSize(), HostStateDocument::maxStateBytes);
    HostStateDocument::ReadValues savedValues;
    ASSERT_TRUE (HostStateDocument::readChunk (saved.getData(), (int) saved.getSize(), savedValues));
    ASSERT_TRUE (savedValues.project.has_value());
    const auto savedSections = (int) savedValues.project->sections.size();
    EXPECT_LT (savedSections, 32);

    // The same state padded with zeros after its text: read up to the cap, refused one byte past it.
    struct Case
    {
        size_t chunkBytes;
        bool restored;
    };

    for (const auto& c : { Case { saved.getSize(), true },
                           Case { HostStateDocument::maxStateBytes, true },
                           Case { HostStateDocument::maxStateBytes + 1, false } })
    {
        PimbraAudioProcessor target;
        editProcessor (target);
        const auto before = stateOf (target);
        juce::MemoryBlock chunk (c.chunkBytes, true);
        chunk.copyFrom (saved.getData(), 0, saved.getSize());
        restore (target, chunk);
        EXPECT_EQ (stateOf (target), c.restored ? saved : before) << c.chunkBytes;
        EXPECT_EQ (target.liveEngine.getSectionCount(), c.restored ? savedSections : 2) << c.chunkBytes;
    }
}

TEST_F (ProcessorStateTest, TheRestOfAStateAtItsLargestKeepsWithinItsRoom)
{
    // Everything a save writes besides its payloads' text, at its largest: a section name and the parameter
    // tree's properties of double quotes, the longest profile id, the longest numbers, every row's masks and
    // channel, and every payload element.
    const auto quotes = [] (size_t count) { return juce::String::repeatedString ("\"", (int) count); };
    HostStateDocument::WriteValues values;
    values.selectedSection = quotes ((size_t) Pimbra::PatternLimits::maxNameBytes);
    values.selectedPatternIndex = values.selectedSongSlotIndex = values.octaveOffset = std::numeric_limits<int>::min();
    values.patternBufferDirty = true;
    values.deviceProfileId = juce::String::repeatedString ("p", 128);
    values.parameterState = processor.parameters.copyState();
    values.parameterState.setProperty ("p",
                                       quotes ((HostStateDocument::maxParameterTreePropertyBytes - 1) / 6),
                                       nullptr);

    for (auto child : values.parameterState)
        child.setProperty ("value", -1.2345678901234567e-300, nullptr);

    for (int row = 0; row < 6; ++row)
    {
        values.noteLayerMasks[row] = std::vector<bool> (128, true);
        values.channelMap[row] = 16;
    }

    values.stagedProjectBaseline = values.project;
    values.fillBasePattern = values.livePattern;
    const auto chunk = HostStateDocument::makeChunk (values);

    const auto document =
        Pimbra::readPlainXml (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8));
    ASSERT_TRUE (document.has_value());
    size_t payloadBytes = 0;
    int payloads = 0;

    for (const auto& child : document->children)
    {
        if (const auto* json = child.findAttribute ("jsonPayload"))
        {
            payloadBytes += HostStateDocument::writtenXmlAttributeBytes (*json);
            ++payloads;
        }
    }

    EXPECT_EQ (payloads, 5);
    EXPECT_EQ (document->getChildByName ("PimbraAPVTS")->attributes.size(), 1u);

    // The room allows for at least twice as much.
    const auto rest = chunk.getSize() - payloadBytes;
    EXPECT_LE (rest * 2, HostStateDocument::maxDocumentRestBytes) << rest;
}

TEST_F (ProcessorStateTest, SongsAtTheReadersBoundsSaveAndRestoreWhole)
{
    // Every parameter child the element limit allows: unknown ids and repeats of a known one.
    juce::XmlElement manyParameters ("PimbraState");
    auto* tree = manyParameters.createNewChildElement ("PimbraAPVTS");

    for (int i = 0; i < 4096; ++i)
    {
        auto* param = tree->createNewChildElement ("PARAM");
        param->setAttribute ("id", i % 2 == 0 ? juce::String ("unknown") + juce::String (i) : juce::String ("chaos"));
        param->setAttribute ("value", i % 2 == 0 ? 0.5 : 0.25);
    }

    manyParameters.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", projectJson (3, "{\"name\": \"P\", \"instruments\": {\"BD\": \"x.x.\"}}"));

    // A live pattern full of tags and layers, copied into every one of many empty chains.
    juce::XmlElement emptyChains ("PimbraState");
    emptyChains.createNewChildElement ("LivePattern")
        ->setAttribute ("jsonPayload", patternJson ("Live", 2000, 2000, 1000));
    emptyChains.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", projectJson (300, {}));

    // Patterns with thousands of note layers in every chain slot, written back one number to a line.
    juce::XmlElement manyLayers ("PimbraState");
    manyLayers.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", projectJson (4, patternJson ("Layers", 100, 2000, 8)));

    // Full chains of patterns whose names and tags are written back three times their size.
    juce::StringArray slots;

    for (int slot = 0; slot < 16; ++slot)
        slots.add (patternJson ("Slot " + juce::String (slot), 16, 3, 256));

    juce::XmlElement escapedText ("PimbraState");
    escapedText.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", projectJson (64, slots.joinIntoString (",")));

    // Every payload at the budget that they share: the project, taken first, uses all of it.
    juce::XmlElement everyPayloadAtTheBudget ("PimbraState");
    everyPayloadAtTheBudget.setAttribute ("patternBufferDirty", "1");
    const auto budgetProject =
        atTheValueBudget (projectJson (1, "{\"name\": \"P\", \"instruments\": {\"BD\": \"x.x.\"}}"));
    const auto budgetPattern = atTheValueBudget (patternJson ("Live", 16, 16, 8));

    for (const auto& [tag, payload] : { std::pair<const char*, juce::String> { "LivePattern", budgetPattern },
                                        { "DirtyProjectBaseline", budgetProject },
                                        { "FillBasePattern", budgetPattern },
                                        { "SectionedProject", budgetProject },
                                        { "SongChain", atTheValueBudget ("{\"sequence\": []}") } })
        everyPayloadAtTheBudget.createNewChildElement (tag)->setAttribute ("jsonPayload", payload);

    // An older writer's song at a payload's own limit, with a Revert target as large: together they pass the
    // budget, and the project with its chain does too.
    juce::XmlElement projectAndBaselineAtTheirOldLimits ("PimbraState");
    projectAndBaselineAtTheirOldLimits.setAttribute ("patternBufferDirty", "1");

    for (const auto* tag : { "DirtyProjectBaseline", "SectionedProject" })
        projectAndBaselineAtTheirOldLimits.createNewChildElement (tag)->setAttribute ("jsonPayload",
                                                                                      layeredProjectJson (5));

    // The largest save there is: an instance whose song grew past the budget with names and tags that are
    // written six times their size, so that its payloads fill the budget as written.
    PimbraAudioProcessor quoted;
    quoted.session.openProject (quotedProject (32));

    // The save of an instance whose song grew past the budget in the window.
    PimbraAudioProcessor grown;
    SongMode::SectionedProject grownProject, fourSections;
    juce::String error;
    ASSERT_TRUE (fourSections.parseJson (layeredProjectJson (4), error)) << error;

    for (int copy = 0; copy < 3; ++copy)
        for (const auto& section : fourSections.sections)
            grownProject.sections.push_back (section);

    grownProject.activeSectionIndex = 10;
    grown.session.openProject (grownProject);

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
        int minSections, maxSections; // kept by the restore
    };

    constexpr auto maxSections = HostStateDocument::maxRestoredSections;
    const auto parameterCount = parametersOfAFreshInstance();
    const std::vector<Case> table {
        { "parameter tree at the element limit", chunkOf (manyParameters), 3, 3 },
        { "fallback pattern in many empty chains", chunkOf (emptyChains), maxSections, maxSections },
        { "patterns with thousands of note layers", chunkOf (manyLayers), 4, 4 },
        // Only the first sections whose save fits are kept.
        { "text that grows when written", chunkOf (escapedText), 2, maxSections - 1 },
        { "every payload at the budget they share", chunkOf (everyPayloadAtTheBudget), 1, 1 },
        { "project and Revert target at a payload's old limit", chunkOf (projectAndBaselineAtTheirOldLimits), 1, 4 },
        { "a song grown past the budget, as its instance saved it", stateOf (grown), 1, 4 },
        { "the largest save: names written six times their size", stateOf (quoted), 1, 31 },
    };

    for (const auto& c : table)
    {
        restore (processor, c.chunk);
        const auto sections = processor.liveEngine.getSectionCount();
        EXPECT_GE (sections, c.minSections) << c.name;
        EXPECT_LE (sections, c.maxSections) << c.name;

        const auto saved = stateOf (processor);
        EXPECT_LE (saved.getSize(), HostStateDocument::maxStateBytes) << c.name;
        restore (processor, saved);
        EXPECT_EQ (processor.liveEngine.getSectionCount(), sections) << c.name;
        EXPECT_EQ (stateOf (processor), saved) << c.name;

        // Read with the plug-in's own reader: the framework's takes the square of the size of an attribute
        // full of entities.
        const auto document =
            Pimbra::readPlainXml (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8));
        ASSERT_TRUE (document.has_value()) << c.name;

        HostStateDocument::PayloadBudget budget;

        for (const auto& payload : document->children)
        {
            if (const auto* json = payload.findAttribute ("jsonPayload"))
            {
                EXPECT_TRUE (Pimbra::isWithinJsonLimits (*json)) << c.name << ": " << payload.tagName;
                EXPECT_TRUE (budget.take (*json)) << c.name << ": " << payload.tagName << " passes the shared budget";
            }
        }

        if (const auto* parameters = document->getChildByName ("PimbraAPVTS"))
        {
            EXPECT_EQ ((int) parameters->children.size(), parameterCount) << c.name;
        }
    }
}

TEST_F (ProcessorStateTest, ProjectsFromTheWindowMustLeaveTheSongSavable)
{
    const auto parse = [] (const juce::String& json)
    {
        SongMode::SectionedProject project;
        juce::String error;
        EXPECT_TRUE (project.parseJson (json, error)) << error;
        return project;
    };

    // Rows of the longest text a pattern keeps: few values, many bytes.
    const auto longRow = juce::String::repeatedString ("x...", Pimbra::PatternLimits::maxRowTextBytes / 4);
    juce::StringArray longRowSlots;

    for (int slot = 0; slot < 16; ++slot)
        longRowSlots.add ("{\"name\": \"Long " + juce::String (slot) + "\", \"instruments\": {\"BD\": \"" + longRow
                          + "\", \"SN\": \"" + longRow + "\", \"D1\": \"" + longRow + "\", \"D2\": \"" + longRow
                          + "\", \"CH\": \"" + longRow + "\", \"OH\": \"" + longRow + "\"}}");

    struct Case
    {
        const char* what;
        int liveSections; // layered sections live before the apply; 0: the instance's own small song
        bool staged; // an edit of that song is staged, its Revert target held
        SongMode::SectionedProject project;
        bool fits;
    };

    const std::vector<Case> cases {
        { "a small project", 0, false, parse (projectJson (3, "{\"name\": \"P\"}")), true },
        { "two sections of layered patterns", 0, false, parse (layeredProjectJson (2)), true },
        { "five sections of layered patterns: too many values", 0, false, parse (layeredProjectJson (5)), false },
        { "ten sections of rows at their longest: too many bytes",
          0,
          false,
          parse (projectJson (10, longRowSlots.joinIntoString (","))),
          false },
        // An import is not left staged: neither the live song nor a staged Revert target is kept beside it.
        { "two layered sections beside a live song of three", 3, false, parse (layeredProjectJson (2)), true },
        { "two layered sections beside a staged target of three", 3, true, parse (layeredProjectJson (2)), true },
        { "one layered section beside a live song of two", 2, false, parse (layeredProjectJson (1)), true },
    };

    for (const auto& c : cases)
    {
        PimbraAudioProcessor instance;

        if (c.liveSections > 0)
            instance.session.openProject (parse (layeredProjectJson (c.liveSections)));

        // The live project becomes the Revert target of a staged edit, as the window's first edit makes it.
        if (c.staged)
        {
            instance.session.setStep (2, 2, 100);
            instance.session.finishPatternEdit();
            ASSERT_TRUE (instance.session.isStaged());
        }

        const auto before = stateOf (instance);
        const auto result = instance.session.applyProjectJson (c.project);

        EXPECT_EQ (result.wasOk(), c.fits) << c.what;
        EXPECT_EQ (result.getErrorMessage(),
                   c.fits ? juce::String() : juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage))
            << c.what;

        if (! c.fits)
        {
            EXPECT_EQ (stateOf (instance), before) << c.what << ": a refused project changes nothing";
            continue;
        }

        // What the apply accepts saves whole: an import keeps no Revert target.
        EXPECT_FALSE (instance.session.isStaged()) << c.what;
        EXPECT_TRUE (HostStateDocument::savesWithinBudget (instance.gatherStateValues())) << c.what;
        PimbraAudioProcessor reopened;
        restore (reopened, stateOf (instance));
        EXPECT_EQ (reopened.liveEngine.getSectionCount(), (int) c.project.sections.size()) << c.what;
    }
}

namespace
{
/** A user profile file in the profiles folder whose rows offer the given numbers of note options, with
    labels of labelBytes letters; its id. */
juce::String writeProfileWithRows (const juce::String& id, const std::array<int, 6>& optionsPerRow, int labelBytes)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = "Rows " + id;
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
        for (int i = 0; i < optionsPerRow[(size_t) row]; ++i)
            profile.instruments[row].notes.push_back (
                { i % 128, std::string ((size_t) labelBytes, (char) ('a' + i % 26)), i == 0 });

    const auto folder = DeviceProfileStore::getProfilesFolder();
    EXPECT_TRUE (folder.createDirectory().wasOk());
    EXPECT_TRUE (folder.getChildFile (id + ".json").replaceWithText (profile.toJsonText()));
    return id;
}

std::vector<bool> maskOf (const PimbraAudioProcessor& processor, int row)
{
    const auto masks = processor.liveEngine.getNoteLayerMasks();
    const auto found = masks.find (row);
    return found != masks.end() ? found->second : std::vector<bool> {};
}

/** Every note option of every row switched on. */
NoteLayerMasks allOptionsOn (const PimbraAudioProcessor& processor)
{
    NoteLayerMasks masks;
    const auto store = processor.liveEngine.getOutputProfiles();

    for (int row = 0; row < 6; ++row)
        masks[row] = std::vector<bool> (store->getNoteOptions (row).size(), true);

    return masks;
}
} // namespace

TEST_F (ProcessorStateTest, ProfileRowsUpToTheLimitSaveAndRestoreWholeAndLongerOnesAreRefused)
{
    const auto limit = InstrumentMapping::maxNoteOptions;

    struct Case
    {
        int options;
        bool selectable;
    };

    for (const auto& c : { Case { 1, true },
                           Case { limit - 1, true },
                           Case { limit, true },
                           Case { limit + 1, false },
                           Case { 10900, false } })
    {
        SCOPED_TRACE (c.options);
        const auto id = writeProfileWithRows ("rows_" + juce::String (c.options), { c.options, 1, 1, 1, 1, 1 }, 8);

        PimbraAudioProcessor source;
        ASSERT_EQ (source.session.selectOutputProfile (id), c.selectable);

        if (! c.selectable)
        {
            const auto notices = source.liveEngine.getOutputProfiles()->describeNotices();
            EXPECT_TRUE (notices.contains ("\"" + id + ".json\" is refused: row BD has " + juce::String (c.options)
                                           + " note options; a profile row may hold at most 128"))
                << notices.joinIntoString ("\n");
            continue;
        }

        source.session.changeRouting (RoutingChange::withNoteLayerMasks (allOptionsOn (source)));
        const auto saved = stateOf (source);

        PimbraAudioProcessor target;
        restore (target, saved);
        EXPECT_EQ (target.liveEngine.getActiveOutputProfileId(), id);
        EXPECT_EQ (maskOf (target, 0), std::vector<bool> ((size_t) c.options, true));
        EXPECT_EQ (stateOf (target), saved);
    }
}

TEST_F (ProcessorStateTest, ASongAtTheCapWithTheLargestProfileSavesAndRestoresByteIdentical)
{
    const auto limit = InstrumentMapping::maxNoteOptions;
    // Labels of 256 bytes, the most the bridge takes for one.
    const auto id = writeProfileWithRows ("largest", { limit, limit, limit, limit, limit, limit }, 256);

    PimbraAudioProcessor source;
    source.session.openProject (quotedProject (32));
    ASSERT_TRUE (source.session.selectOutputProfile (id));
    source.session.changeRouting (RoutingChange::withNoteLayerMasks (allOptionsOn (source)));

    const auto saved = stateOf (source);
    EXPECT_GT (saved.getSize(), HostStateDocument::maxPayloadBytes * 9 / 10);
    EXPECT_LE (saved.getSize(), HostStateDocument::maxStateBytes);

    PimbraAudioProcessor target;
    restore (target, saved);
    EXPECT_EQ (target.liveEngine.getActiveOutputProfileId(), id);
    EXPECT_GT (target.liveEngine.getSectionCount(), 1);

    for (int row = 0; row < 6; ++row)
        EXPECT_EQ (maskOf (target, row), std::vector<bool> ((size_t) limit, true)) << row;

    EXPECT_EQ (stateOf (target), saved);
}
