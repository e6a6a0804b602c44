/*
 * Checks that each editing intent on the processor acts as one transaction. Each intent changes
 * the model, triggers exactly one playback compile and one view announcement, and tells the host
 * only what the case expects. A fixture opens a two-section project before every test and attaches
 * a listener that tallies host notifications. The first test runs a table of edits and restores
 * the fixture project between cases. The second shows that refused or no-op intents leave
 * counters, undo history and saved state untouched, and the third saves state on another thread
 * during edits and looks for half-applied results.
 */
#include "support/HostFill.h"
#include "support/RestoredSessions.h"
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
    // Parameter value changes are ignored here; only the flags in audioProcessorChanged are
    // counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // One call may carry both flags, so each counter is tallied on its own; tests zero them
        // before measuring an edit.
        parameterInfoChanges += details.parameterInfoChanged ? 1 : 0;
        nonParameterStateChanges += details.nonParameterStateChanged ? 1 : 0;
    }

    int parameterInfoChanges = 0;
    int nonParameterStateChanges = 0;
};

// Builds a portable project as JSON text. It has sectionCount sections: the first is named
// firstName and the rest "Part 1", "Part 2" and so on. Each has speed 2, the given humanize
// percent and one pattern "P" whose BD row hits every fourth step. For example, portableProject
// (2, "Intro", 40) yields sections "Intro" and "Part 1", both at humanize 40.
juce::var portableProject (int sectionCount, const juce::String& firstName, int humanizePercent)
{
    juce::String text = "{\"activeSectionIndex\": 0, \"sections\": [";

    for (int s = 0; s < sectionCount; ++s)
        text << (s > 0 ? ", " : "") << "{\"name\": \"" << (s == 0 ? firstName : "Part " + juce::String (s))
             << "\", \"speed\": 2, \"humanize\": " << humanizePercent
             << ", \"drift\": 0, \"chaos\": 0, \"sequence\": [{\"name\": \"P\", "
                "\"instruments\": {\"BD\": \"x...x...x...x...\"}}]}";

    // Appending "]}" closes the sections array and the outer object opened in the first string.
    return juce::JSON::parse (text + "]}");
}

// Returns the processor's saved state as a host would receive it; used both to compare states byte
// for byte and to carry a state into another processor.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class IntentTransactionTest : public ::testing::Test
{
protected:
    // Declared before the processor, so it is constructed before it and destroyed after it.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    HostDisplayListener host;

    void SetUp() override
    {
        // Starting project: the first section's chain holds A (16 steps, hit on row 0) then B (4
        // steps, row 1), and the second section holds C.
        processor.session.openProject (TestPatterns::project (
            { { TestPatterns::make ("A", { { 0, "x..............." } }), TestPatterns::make ("B", { { 1, "x..." } }) },
              { TestPatterns::make ("C", { { 2, "x..............." } }) } }));
        // The listener is attached only after the project is open, so opening the fixture project
        // is never counted.
        processor.addListener (&host);
    }

    // Members are destroyed in reverse order, so the listener goes before the processor; removing
    // it here keeps the processor from calling a destroyed listener.
    void TearDown() override { processor.removeListener (&host); }
};
} // namespace

TEST_F (IntentTransactionTest, EachIntentChangesTheModelCompilesOnceAnnouncesOnceAndBumpsItsCounter)
{
    // One table row: an edit, a check that the model took it, and the expected deltas for state
    // loads, section-text changes and non-parameter changes.
    struct Case
    {
        const char* name;
        std::function<void (PimbraAudioProcessor&)> edit;
        std::function<bool (PimbraAudioProcessor&)> changed;
        int stateLoads = 0;
        int sectionTextChanges = 0; // the host told that the "Section" parameter's texts changed
        int nonParameterChanges = 1; // every edit tells the host once that its song changed
    };

    const auto pattern = TestPatterns::make ("New", { { 3, "..x..........x.." } });

    const Case cases[] = {
        { "open a project",
          [] (auto& p) { p.session.openProject (TestPatterns::project ({ { TestPatterns::make ("Z", {}) } })); },
          [] (auto& p)
          { return p.liveEngine.getSectionCount() == 1 && p.session.getActiveSectionName() == "Section 1"; },
          1,
          1 },
        { "open a project, same section names",
          [] (auto& p) {
              // Two sections again, one of them empty, so the section texts are expected to stay
              // as they were: one state load but no parameter-info change.
              p.session.openProject (TestPatterns::project ({ { TestPatterns::make ("Y", {}) }, {} }));
          },
          [] (auto& p) { return p.liveEngine.getActiveChain().front().name == "Y"; },
          1 },
        { "import a chain",
          [&] (auto& p) { p.session.applyChainJson ({ pattern }, {}); },
          [&] (auto& p) { return p.liveEngine.getActiveChain() == std::vector<Pimbra::PatternData> { pattern }; } },
        { "place a library pattern into a chain slot",
          [] (auto& p)
          {
              // Targets slot 1 of the active section's chain, which is B in the fixture, and
              // replaces it with library pattern 0.
              const auto target = p.session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, 1);
              ASSERT_EQ (p.session.placeLibraryPattern (target, 0), EditSession::PlacementOutcome::placed);
          },
          [] (auto& p) { return p.liveEngine.getActiveChain()[1] == (*p.liveEngine.getLibrary())[0]; } },
        { "rename a section",
          [] (auto& p)
          {
              // The second section gets a new name, which changes the section parameter's texts,
              // hence one parameter-info change.
              ASSERT_EQ (p.session.renameSection (p.session.targetOfSection (1), "Chorus"),
                         EditSession::SectionEditOutcome::done);
          },
          [] (auto& p) { return p.liveEngine.getSectionName (1) == "Chorus"; },
          0,
          1 },
        { "select a section",
          [] (auto& p) { ASSERT_TRUE (p.session.selectSection (1)); },
          [] (auto& p)
          {
              // Selecting must also move the host-facing section parameter to index 1, not just
              // the engine.
              return p.liveEngine.getActiveSectionIndex() == 1 && p.session.getActiveSectionName() == "Section 2"
                     && p.sectionParameter->valueToIndex (p.sectionParameter->getValue()) == 1;
          } },
        { "import a pattern",
          [&] (auto& p) { p.session.applyPatternJson (pattern, {}); },
          [] (auto& p) { return p.liveEngine.getCurrentPattern().name == "New"; } },
        { "set a step",
          [] (auto& p) { p.session.setStep (5, 3, 127); },
          [] (auto& p) { return p.liveEngine.getStepRow (5).velocities[3] == 127; } },
        { "change a ratchet",
          [] (auto& p) { p.session.changeRatchet (4, 0, 3); },
          [] (auto& p) { return p.liveEngine.getStepRow (4).ratchets[0].size() == 3u; } },
        { "turn the chaotic fill on from the host",
          [&] (auto& p) { ASSERT_TRUE (switchFillFromHost (p, true)); },
          [] (auto& p) { return p.liveEngine.isFillActive(); },
          0,
          0,
          0 }, // what follows the host's own parameter is no change to tell it of
        { "route notes in the editor",
          [] (auto& p) { p.session.changeRouting (RoutingChange::withNoteLayerNote (0, 35)); },
          [] (auto& p) { return p.liveEngine.getNoteLayerNotes (0) == std::vector<int> { 35 }; } },
        { "route channels and octave",
          [] (auto& p)
          {
              // Instrument 0 goes to channel 10 and instrument 1 to channel 11, with the octave
              // set in the same change, so all three land in one compile.
              auto change = RoutingChange::withChannels ({ { 0, 10 }, { 1, 11 } });
              change.octaveOffset = -2;
              ASSERT_TRUE (p.session.changeRouting (change));
          },
          [] (auto& p) { return p.liveEngine.getInstrumentChannel (1) == 11 && p.liveEngine.octaveOffset == -2; } },
        { "apply a portable project",
          [] (auto& p) { ASSERT_TRUE (p.applyPortableProject (portableProject (3, "Intro", 40)).wasOk()); },
          [] (auto& p) { return p.liveEngine.getSectionCount() == 3 && p.session.getActiveSectionName() == "Intro"; },
          1,
          1 },
        { "restore a state",
          [] (auto& p)
          {
              // A separate processor supplies a four-section state chunk. Loading it counts as a
              // state load and changes the section texts from two entries to four.
              PimbraAudioProcessor other;
              other.session.openProject (TestPatterns::project ({ {}, {}, {}, {} }));
              const auto chunk = stateOf (other);
              p.setStateInformation (chunk.getData(), (int) chunk.getSize());
          },
          [] (auto& p) { return p.liveEngine.getSectionCount() == 4; },
          1,
          1,
          0 }, // the host's own song coming back is no change to save
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case first puts a known "Start" pattern in view, and the baselines below are read
        // after this so the setup never counts.
        RestoredSessions::showPattern (processor, TestPatterns::make ("Start", { { 0, "x..............." } }));
        // Zeroed after setup for the same reason; every expectation below is a delta from these
        // baselines.
        host.parameterInfoChanges = host.nonParameterStateChanges = 0;
        const auto compiles = processor.getPlaybackCompileCount();
        const auto announcements = processor.modelChanges.getAnnouncementCount();
        const auto stateLoads = processor.stateLoadCounter.load();
        const auto liveChanges = processor.liveChangeCounter.load();

        c.edit (processor);

        EXPECT_TRUE (c.changed (processor));
        EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 1) << "the audio thread gets the action once";
        EXPECT_EQ (processor.modelChanges.getAnnouncementCount() - announcements, 1u) << "the views hear once";
        EXPECT_EQ (processor.playingChainSlot.load(), -1);
        EXPECT_EQ (processor.playingSectionIndex.load(), -1);
        EXPECT_EQ (processor.stateLoadCounter.load() - stateLoads, c.stateLoads);
        EXPECT_EQ (processor.liveChangeCounter.load(), liveChanges) << "no intent is a change from outside the window";
        EXPECT_EQ (host.parameterInfoChanges, c.sectionTextChanges);
        EXPECT_EQ (host.nonParameterStateChanges, c.nonParameterChanges);

        // Back to the two-section starting point for the next case.
        processor.session.openProject (TestPatterns::project (
            { { TestPatterns::make ("A", { { 0, "x..............." } }), TestPatterns::make ("B", { { 1, "x..." } }) },
              { TestPatterns::make ("C", { { 2, "x..............." } }) } }));
        // Turning the fill off again keeps the host-fill case from leaking into the next one; the
        // counts from this reset do not matter because the next pass reads fresh baselines.
        switchFillFromHost (processor, false);
    }
}

TEST_F (IntentTransactionTest, RefusedIntentsAndIntentsThatChangeNothingTellNobody)
{
    // Snapshot of every observable counter plus the full state; the last check demands
    // byte-identical state after all the refused intents.
    const auto before = stateOf (processor);
    const auto reloads = processor.getPlayingReloadRequestCount();
    const auto stateLoads = processor.stateLoadCounter.load();
    const auto liveChanges = processor.liveChangeCounter.load();
    const auto announcements = processor.modelChanges.getAnnouncementCount();
    const auto undoSteps = processor.session.getUndoHistory().undoStack.size();
    const auto replaceSlot = [this] (int slot)
    { return processor.session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, slot); };
    const auto active = processor.liveEngine.getActiveOutputProfileId();
    const auto routing = processor.liveEngine.getChannelMap();

    // The active section's chain has only slots 0 and 1, so slot 2 cannot be replaced.
    EXPECT_EQ (processor.session.placeLibraryPattern (replaceSlot (2), 0), EditSession::PlacementOutcome::refused);
    // This target is built directly as an aggregate naming section index 2, which the two-section
    // fixture lacks.
    EXPECT_EQ (processor.session.placeLibraryPattern ({ EditSession::PlacementTarget::replaceSlot, 2, 0 }, 0),
               EditSession::PlacementOutcome::refused)
        << "no third section";
    // Section index 2 does not exist, so the outcome is gone rather than done.
    EXPECT_EQ (processor.session.renameSection (processor.session.targetOfSection (2), "X"),
               EditSession::SectionEditOutcome::gone);
    EXPECT_FALSE (processor.session.selectSection (-1));
    EXPECT_FALSE (processor.session.revertStep (0, 0)) << "the step equals its reference";
    // A 33-section project is rejected as a whole, so none of its sections may appear in the
    // state.
    EXPECT_TRUE (processor.applyPortableProject (portableProject (33, "Too many", 0)).failed());
    EXPECT_FALSE (processor.session.selectOutputProfile (active)) << "already the active profile";
    // Reapplying the current channel map, octave 0 and the current note-layer masks must each be
    // reported as no change.
    EXPECT_FALSE (processor.session.changeRouting (RoutingChange::withChannels (routing))) << "already so";
    EXPECT_FALSE (processor.session.changeRouting (RoutingChange::withOctaveOffset (0))) << "already so";
    EXPECT_FALSE (
        processor.session.changeRouting (RoutingChange::withNoteLayerMasks (processor.liveEngine.getNoteLayerMasks())))
        << "already so";

    // None of the refusals may ask the playing engine to reload.
    EXPECT_EQ (processor.getPlayingReloadRequestCount(), reloads);
    EXPECT_EQ (processor.stateLoadCounter.load(), stateLoads);
    EXPECT_EQ (processor.liveChangeCounter.load(), liveChanges);
    EXPECT_EQ (processor.modelChanges.getAnnouncementCount(), announcements) << "no view hears of nothing";
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), undoSteps);
    EXPECT_EQ (host.parameterInfoChanges, 0);
    EXPECT_EQ (host.nonParameterStateChanges, 0);
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (IntentTransactionTest, AStateSavedOnAnotherThreadNeverHoldsAHalfMadeEdit)
{
    // Each apply sets the project and the humanize parameter together (section name "Take n", humanize
    // n percent), and each routing change sets channel and octave together. A save caught between two
    // steps of one edit would show a pair that no finished edit ever made. The routing pair is made before
    // the saver starts: a save of the fixture's own routing would otherwise count as torn.
    auto routing = RoutingChange::withChannels ({ { 0, 5 } });
    // Channel 5 with octave 0 already satisfies the saver's rule (0 + 4) % 16 + 1 = 5, so saves
    // taken before the first loop step are not counted as torn.
    routing.octaveOffset = 0;
    processor.session.changeRouting (routing);

    std::atomic<bool> editing { true };
    std::atomic<int> savesChecked { 0 };
    std::atomic<int> torn { 0 };

    std::thread saver (
        [&]
        {
            // Each chunk is decoded into a separate processor, so the check sees exactly what a
            // host reload would see.
            PimbraAudioProcessor reader;

            // Saving continues after the edits stop until at least 20 saves have been checked, so
            // the test has a minimum sample even if the edit loop finishes quickly.
            while (editing.load() || savesChecked.load() < 20)
            {
                const auto chunk = stateOf (processor);
                reader.setStateInformation (chunk.getData(), (int) chunk.getSize());

                const auto name = reader.liveEngine.getSectionName (0);
                // The parameter is read in the 0 to 1 range and scaled to a percent; for example
                // 0.37 rounds to 37.
                const auto humanize = juce::roundToInt (reader.humanizeParam->load() * 100.0f);
                const auto channel = reader.liveEngine.getInstrumentChannel (0);
                const auto octave = reader.liveEngine.octaveOffset.load();

                // Only names starting with "Take " are compared with humanize, so a save of the
                // fixture project is skipped here.
                if (name.startsWith ("Take ")
                    && name.fromFirstOccurrenceOf (" ", false, false).getIntValue() != humanize)
                    ++torn;

                // Every finished routing change keeps channel = (octave + 4) % 16 + 1; for
                // example, octave -2 must pair with channel 3. Any other pair means a save fell
                // between the two settings.
                if (channel != (octave + 4) % 16 + 1)
                    ++torn;

                ++savesChecked;
            }
        });

    for (int i = 0; i < 300; ++i)
    {
        // The section count cycles through 1 to 3 and the take number matches the humanize
        // percent; for example, i = 137 gives three sections, "Take 37" and humanize 37.
        const auto applied =
            processor.applyPortableProject (portableProject (1 + i % 3, "Take " + juce::String (i % 100), i % 100));
        EXPECT_TRUE (applied.wasOk()) << applied.getErrorMessage();

        if (applied.failed())
            break; // the saver thread still has to be joined

        // Octaves run from -4 to 4, so channels run from 1 to 9 and stay within the 1 to 16 range.
        const auto octave = i % 9 - 4;
        routing = RoutingChange::withChannels ({ { 0, (octave + 4) % 16 + 1 } });
        routing.octaveOffset = octave;
        processor.session.changeRouting (routing);
    }

    // Clearing the flag lets the saver finish its minimum count and exit before it is joined.
    editing.store (false);
    saver.join();

    EXPECT_GE (savesChecked.load(), 20);
    // A single save mixing two edits fails the test.
    EXPECT_EQ (torn.load(), 0);
}
