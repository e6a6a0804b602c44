/*
 * Checks that each edit on the processor changes the live engine, asks exactly one reload of what
 * plays, moves the state-load and live-change counters by the amounts its case names, and tells
 * the host what it should. It also checks that refused edits leave the saved state byte for byte
 * as it was, and that a state saved on another thread while edits run never holds half of one. The
 * fixture installs a project of two sections (patterns A and B, then C) before it registers the
 * counting listener. Each case restores that project afterwards.
 */
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
/** Counts what the processor tells its host. */
struct HostDisplayListener final : public juce::AudioProcessorListener
{
    // Parameter value changes are ignored; only the flags of audioProcessorChanged are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // One call can carry both flags, so each is counted on its own and a case can expect
        // section text changes apart from song changes.
        parameterInfoChanges += details.parameterInfoChanged ? 1 : 0;
        nonParameterStateChanges += details.nonParameterStateChanged ? 1 : 0;
    }

    // The tests set both counts back to zero before the calls they measure.
    int parameterInfoChanges = 0;
    int nonParameterStateChanges = 0;
};

// Builds a portable project's JSON. The first section is named firstName and the others "Part n",
// each with one pattern "P" whose BD row hits every fourth step. For example, portableProject (2,
// "Intro", 40) gives sections "Intro" and "Part 1", both with humanize 40.
juce::var portableProject (int sectionCount, const juce::String& firstName, int humanizePercent)
{
    juce::String text = "{\"activeSectionIndex\": 0, \"sections\": [";

    for (int s = 0; s < sectionCount; ++s)
        text << (s > 0 ? ", " : "") << "{\"name\": \"" << (s == 0 ? firstName : "Part " + juce::String (s))
             << "\", \"speed\": 2, \"humanize\": " << humanizePercent
             << ", \"drift\": 0, \"chaos\": 0, \"sequence\": [{\"name\": \"P\", "
                "\"instruments\": {\"BD\": \"x...x...x...x...\"}}]}";

    return juce::JSON::parse (text + "]}");
}

// The processor's saved state, used both to compare before and after and to restore into another
// processor.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class EditOperationsTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    HostDisplayListener host;

    // The listener is added after replaceProject, so the fixture's own notifications are never
    // counted.
    void SetUp() override
    {
        processor.edits.replaceProject (TestPatterns::project (
            { { TestPatterns::make ("A", { { 0, "x..............." } }), TestPatterns::make ("B", { { 1, "x..." } }) },
              { TestPatterns::make ("C", { { 2, "x..............." } }) } }));
        processor.addListener (&host);
    }

    // The processor must hold no pointer to the listener, which is destroyed before it because it
    // is declared after it.
    void TearDown() override { processor.removeListener (&host); }
};
} // namespace

TEST_F (EditOperationsTest, EachOperationChangesTheModelRequestsOneReloadAndBumpsItsCounter)
{
    // Fields left out of a case keep their defaults: for example "set a step" expects no state
    // load, no live change, no section text change and one song change.
    struct Case
    {
        const char* name;
        std::function<void (PimbraAudioProcessor&)> edit;
        std::function<bool (PimbraAudioProcessor&)> changed;
        int stateLoads = 0;
        int liveChanges = 0;
        int sectionTextChanges = 0; // the host told that the "Section" parameter's texts changed
        int nonParameterChanges = 1; // the host told once that its song changed; a restore tells it nothing
    };

    const auto pattern = TestPatterns::make ("New", { { 3, "..x..........x.." } });

    const Case cases[] = {
        { "replace the project",
          [] (auto& p) { p.edits.replaceProject (TestPatterns::project ({ { TestPatterns::make ("Z", {}) } })); },
          [] (auto& p) { return p.liveEngine.getSectionCount() == 1 && p.activeSectionName == "Section 1"; },
          0,
          0,
          1 },
        { "replace the project, same section names",
          [] (auto& p) {
              // Two sections, as the fixture has, with the names unchanged, so the host hears of
              // no section text change, unlike the one-section replacement above.
              p.edits.replaceProject (TestPatterns::project ({ {}, {} }));
          },
          [] (auto& p) { return p.liveEngine.getActiveChain().empty(); } },
        { "set the active chain",
          [&] (auto& p) { p.edits.setActiveChain ({ pattern }); },
          [&] (auto& p) { return p.liveEngine.getActiveChain() == std::vector<Pimbra::PatternData> { pattern }; } },
        { "store a pattern in a chain slot",
          [&] (auto& p) { ASSERT_TRUE (p.edits.setChainPattern (1, pattern)); },
          [&] (auto& p) { return p.liveEngine.getActiveChain()[1] == pattern; } },
        { "rename a section",
          [] (auto& p)
          {
              // A copy of the second section, so only its name differs when it is stored back.
              auto section = p.liveEngine.getSectionedProject().sections[1];
              section.name = "Chorus";
              ASSERT_TRUE (p.edits.setSection (1, section));
          },
          [] (auto& p) { return p.liveEngine.getSectionName (1) == "Chorus"; },
          0,
          0,
          1 },
        { "select a section",
          [] (auto& p) { ASSERT_TRUE (p.edits.selectSection (1)); },
          [] (auto& p)
          {
              // Selecting updates the engine, the processor's cached name and the Section
              // parameter together.
              return p.liveEngine.getActiveSectionIndex() == 1 && p.activeSectionName == "Section 2"
                     && p.sectionParameter->valueToIndex (p.sectionParameter->getValue()) == 1;
          } },
        { "load a pattern",
          [&] (auto& p) { p.edits.loadPattern (pattern); },
          [] (auto& p) { return p.liveEngine.getCurrentPattern().name == "New"; } },
        { "set a step",
          [] (auto& p) { p.edits.setStep (5, 3, 127); },
          [] (auto& p) { return p.liveEngine.getStepRow (5).velocities[3] == 127; } },
        { "change a ratchet",
          [] (auto& p) { p.edits.changeRatchet (4, 0, 3); },
          [] (auto& p) { return p.liveEngine.getStepRow (4).ratchets[0].size() == 3u; } },
        { "turn the chaotic fill on",
          [&] (auto& p) { ASSERT_TRUE (p.edits.setChaoticFill (true)); },
          [] (auto& p) { return p.liveEngine.isFillActive(); } },
        { "route notes in the editor",
          [] (auto& p) { p.edits.changeRouting (RoutingChange::withNoteLayerNote (0, 35)); },
          [] (auto& p) { return p.liveEngine.getNoteLayerNotes (0) == std::vector<int> { 35 }; } },
        { "route channels and octave from outside",
          [] (auto& p)
          {
              auto change = RoutingChange::withChannels ({ { 0, 10 }, { 1, 11 } });
              change.octaveOffset = -2;
              // An edit from outside is the only case expected to count as a live change and to
              // stamp lastMcpEditMs.
              p.edits.changeRouting (change, EditSource::outside);
          },
          [] (auto& p) { return p.liveEngine.getInstrumentChannel (1) == 11 && p.liveEngine.octaveOffset == -2; },
          0,
          1,
          0,
          1 },
        { "apply a portable project",
          [] (auto& p) { ASSERT_TRUE (p.applyPortableProject (portableProject (3, "Intro", 40)).wasOk()); },
          [] (auto& p) { return p.liveEngine.getSectionCount() == 3 && p.activeSectionName == "Intro"; },
          1,
          0,
          1 },
        { "restore a state",
          [] (auto& p)
          {
              // A second processor saves a state of four empty sections. Restoring it counts as a
              // state load and changes the section texts, but tells the host of no song change.
              PimbraAudioProcessor other;
              other.edits.replaceProject (TestPatterns::project ({ {}, {}, {}, {} }));
              const auto chunk = stateOf (other);
              p.setStateInformation (chunk.getData(), (int) chunk.getSize());
          },
          [] (auto& p) { return p.liveEngine.getSectionCount() == 4; },
          1,
          0,
          1,
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Loading a fresh pattern before the baselines are read keeps its own reload and
        // notifications out of each case's counts.
        processor.edits.loadPattern (TestPatterns::make ("Start", { { 0, "x..............." } }));
        // Zeroed after that load, so only the case's own notifications are counted.
        host.parameterInfoChanges = host.nonParameterStateChanges = 0;
        const auto reloads = processor.getPlayingReloadRequestCount();
        const auto stateLoads = processor.stateLoadCounter.load();
        const auto liveChanges = processor.liveChangeCounter.load();

        c.edit (processor);

        EXPECT_TRUE (c.changed (processor));
        EXPECT_EQ (processor.getPlayingReloadRequestCount() - reloads, 1);
        // Every accepted edit leaves both the playing chain slot and the playing section unset
        // (-1).
        EXPECT_EQ (processor.playingChainSlot.load(), -1);
        EXPECT_EQ (processor.playingSectionIndex.load(), -1);
        EXPECT_EQ (processor.stateLoadCounter.load() - stateLoads, c.stateLoads);
        EXPECT_EQ (processor.liveChangeCounter.load() - liveChanges, c.liveChanges);
        EXPECT_EQ (host.parameterInfoChanges, c.sectionTextChanges);
        EXPECT_EQ (host.nonParameterStateChanges, c.nonParameterChanges);

        if (c.liveChanges > 0)
        {
            EXPECT_NE (processor.lastMcpEditMs.load(), 0u);
        }

        // Back to the two-section starting point for the next case.
        processor.edits.replaceProject (TestPatterns::project (
            { { TestPatterns::make ("A", { { 0, "x..............." } }), TestPatterns::make ("B", { { 1, "x..." } }) },
              { TestPatterns::make ("C", { { 2, "x..............." } }) } }));
        // Turns off the fill that the chaotic fill case turned on, so later cases start without
        // it.
        processor.edits.setChaoticFill (false);
    }
}

TEST_F (EditOperationsTest, RefusedEditsChangeNothingAndRequestNothing)
{
    const auto before = stateOf (processor);
    const auto reloads = processor.getPlayingReloadRequestCount();
    const auto stateLoads = processor.stateLoadCounter.load();

    // Slot 2 lies past the first section's two patterns, and -1 lies before them.
    EXPECT_FALSE (processor.edits.setChainPattern (2, TestPatterns::make ("X", {})));
    EXPECT_FALSE (processor.edits.setChainPattern (-1, TestPatterns::make ("X", {})));
    // Only sections 0 and 1 exist.
    EXPECT_FALSE (processor.edits.setSection (2, {}));
    EXPECT_FALSE (processor.edits.selectSection (-1));
    // A revert with nothing to undo is refused rather than counted as an edit.
    EXPECT_FALSE (processor.edits.revertStep (0, 0)) << "the step equals its reference";
    // A project of 33 sections is refused as a whole.
    EXPECT_TRUE (processor.applyPortableProject (portableProject (33, "Too many", 0)).failed());

    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_EQ (processor.stateLoadCounter.load(), stateLoads);
    EXPECT_EQ (host.parameterInfoChanges, 0);
    // Comparing whole saved states catches any change the counters above would miss.
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (EditOperationsTest, AStateSavedOnAnotherThreadNeverHoldsAHalfMadeEdit)
{
    // Each apply sets the project and the humanize parameter together (section name "Take n", humanize
    // n percent), and each routing change sets channel and octave together. A save caught between two
    // steps of one edit would show a pair that no finished edit ever made. The routing pair is made before
    // the saver starts: a save of the fixture's own routing would otherwise count as torn.
    auto routing = RoutingChange::withChannels ({ { 0, 5 } });
    // Octave 0 with channel 5 satisfies the saver's rule: (0 + 4) % 16 + 1 = 5.
    routing.octaveOffset = 0;
    processor.edits.changeRouting (routing);

    std::atomic<bool> editing { true };
    std::atomic<int> savesChecked { 0 };
    std::atomic<int> torn { 0 };

    std::thread saver (
        [&]
        {
            // Each saved chunk is restored into a second processor, so the check reads the parsed
            // model rather than raw bytes.
            PimbraAudioProcessor reader;

            // Saving goes on until the edits end and at least 20 saves have been checked, so the
            // test cannot pass on no saves at all.
            while (editing.load() || savesChecked.load() < 20)
            {
                const auto chunk = stateOf (processor);
                reader.setStateInformation (chunk.getData(), (int) chunk.getSize());

                const auto name = reader.liveEngine.getSectionName (0);
                const auto humanize = juce::roundToInt (reader.humanizeParam->load() * 100.0f);
                const auto channel = reader.liveEngine.getInstrumentChannel (0);
                const auto octave = reader.liveEngine.octaveOffset.load();

                // Only names of the form "Take n" are checked; a save made before the first apply
                // still holds the fixture's names.
                if (name.startsWith ("Take ")
                    && name.fromFirstOccurrenceOf (" ", false, false).getIntValue() != humanize)
                    ++torn;

                // For example, octave -4 pairs with channel 1 and octave 4 with channel 9.
                if (channel != (octave + 4) % 16 + 1)
                    ++torn;

                ++savesChecked;
            }
        });

    for (int i = 0; i < 300; ++i)
    {
        // The section count cycles from 1 to 3, and i % 100 gives both the name and the humanize.
        // For example, i = 142 gives two sections, "Take 42" and 42 percent.
        const auto applied =
            processor.applyPortableProject (portableProject (1 + i % 3, "Take " + juce::String (i % 100), i % 100));
        EXPECT_TRUE (applied.wasOk()) << applied.getErrorMessage();

        if (applied.failed())
            break; // the saver thread still has to be joined

        // Octaves run from -4 to 4, each paired with the channel the saver expects.
        const auto octave = i % 9 - 4;
        routing = RoutingChange::withChannels ({ { 0, (octave + 4) % 16 + 1 } });
        routing.octaveOffset = octave;
        processor.edits.changeRouting (routing);
    }

    // Join only after this, because the saver loops while editing is true.
    editing.store (false);
    saver.join();

    EXPECT_GE (savesChecked.load(), 20);
    EXPECT_EQ (torn.load(), 0);
}
