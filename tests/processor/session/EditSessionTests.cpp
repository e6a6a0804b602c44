/*
 * Tests how EditSession stages edits against a baseline, keeps each slot's reference pattern (what
 * the grid's marks and step reverts compare against) attached through chain and section edits, and
 * undoes and redoes each action as a single unit. Other tests check that a click compiles playback
 * exactly once, that a concurrently saving host only ever sees whole states, that a restored state
 * keeps its staged edit, and that host automation of the section selector switches the active
 * section. describe turns the visible editing state into text, so undo and redo can be checked by
 * comparing strings. stateOf captures the processor's saved bytes for comparisons between save and
 * restore and across threads. stageAnEditedTwo reopens a song and leaves section A's Two edited
 * and staged, which the reference tests start from.
 */
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/state/HostStateDocument.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." } });
const auto four = TestPatterns::make ("Four", { { 4, "x.x.x.x.x.x.x.x." } });

// Serialises the processor through getStateInformation into a fresh block; tests compare these
// blocks byte for byte.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Same name and steps: what the grid draws (a loaded slot may take the row headers' note choices). */
bool sameSteps (const Pimbra::PatternData& a, const Pimbra::PatternData& b)
{
    // Compares only the name and the instruments map, so any other fields of the two patterns may
    // differ.
    return a.name == b.name && a.instruments == b.instruments;
}

/** What the user sees of an editing state: every section with its groove and the steps of its chain, the
    active section, the selected slot and the grid's steps. */
std::string describe (PimbraAudioProcessor& processor)
{
    // Builds one line per section, as name, speed, humanize in hundredths and then each chain
    // entry with its rows; a humanize of 0.6 prints as 60.
    const auto project = processor.liveEngine.getSectionedProject();
    std::string text;

    for (const auto& section : project.sections)
    {
        text += section.name.toStdString() + " " + std::to_string (section.speed) + " "
                + std::to_string (juce::roundToInt (section.humanize * 100.0f)) + ":";

        for (const auto& pattern : section.sequence)
        {
            text += " " + pattern.name;

            for (const auto& [row, steps] : pattern.instruments)
                text += "/" + std::to_string (row) + steps;
        }

        text += "\n";
    }

    const auto grid = processor.liveEngine.getCurrentPattern();
    // The last line adds the active index, the selected slot and the grid's name and rows, so a
    // change to the selection alone also changes the text.
    text += "active " + std::to_string (project.activeSectionIndex) + " slot "
            + std::to_string (processor.session.getSelectedSlot()) + " grid " + grid.name;

    for (const auto& [row, steps] : grid.instruments)
        text += "/" + std::to_string (row) + steps;

    return text;
}

std::vector<std::string> namesOf (const std::vector<Pimbra::PatternData>& chain)
{
    std::vector<std::string> names;

    for (const auto& pattern : chain)
        names.push_back (pattern.name);

    return names;
}

// Reads the names through the engine's per-index accessor rather than through a project copy.
std::vector<juce::String> sectionNamesOf (const PatternEngine& engine)
{
    std::vector<juce::String> names;

    for (int index = 0; index < engine.getSectionCount(); ++index)
        names.push_back (engine.getSectionName (index));

    return names;
}

/** A processor holding the song of the chain-move case: section "A" with One and Two, section "B" with Three. */
class EditSessionTest : public ::testing::Test
{
protected:
    // Used as the reset between cases by the loops below as well.
    void SetUp() override
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[1].name = "B";
        processor.session.openProject (song);
    }

    /** The grid's pattern, what its marks and step reverts compare against, and whether any step differs. */
    Pimbra::PatternData shown() const { return processor.liveEngine.getCurrentPattern(); }
    // The pattern that the grid's changed-step marks and revertStep compare the shown pattern
    // against.
    Pimbra::PatternData reference() const { return processor.liveEngine.getPatternState().reference; }

    /** From the song, fresh: section A's slot 1 shown and edited, staged against the Two it holds. */
    void stageAnEditedTwo (const SongMode::SectionedProject& song)
    {
        processor.session.openProject (song);
        session.clickSlot (1);
        session.setStep (2, 8, 110);
        session.finishPatternEdit();
    }

    // Declared before the session reference for the same initialisation-order reason as in the
    // sections fixture.
    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
};
} // namespace

//==============================================================================
TEST_F (EditSessionTest, StagingBeginsAtTheFirstEditComparesAndEndsByWriteOrRevert)
{
    const auto before = processor.liveEngine.getSectionedProject();
    EXPECT_FALSE (session.isStaged());

    // The first finished edit starts staging and takes the project as it stood before it as the
    // baseline.
    session.setStep (1, 3, 110);
    session.finishPatternEdit();
    EXPECT_TRUE (session.isStaged());
    ASSERT_TRUE (session.getStagedBaseline().has_value());
    EXPECT_EQ (session.getStagedBaseline()->sections, before.sections) << "the project before the first edit";
    EXPECT_EQ (processor.liveEngine.getActiveChain()[0], shown()) << "the slot holds the grid's pattern";

    // Taking the edit back by hand ends staging: the sections match the baseline again.
    session.setStep (1, 3, 0);
    session.finishPatternEdit();
    EXPECT_FALSE (session.isStaged());
    EXPECT_FALSE (session.getStagedBaseline().has_value());

    struct Case
    {
        const char* name;
        std::function<void (EditSession&)> finish;
        bool keepsEdit;
        int step;
    };

    // The rows run in order on the same processor: Write keeps the step-5 edit, so the Revert
    // row's start already contains it and Revert only removes step 6.
    const Case cases[] = { { "Write", [] (EditSession& s) { s.writeStagedEdits(); }, true, 5 },
                           { "Revert", [] (EditSession& s) { s.revertStagedEdits(); }, false, 6 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto start = processor.liveEngine.getSectionedProject();
        session.setStep (2, c.step, 127);
        session.finishPatternEdit();
        ASSERT_TRUE (session.isStaged());
        const auto edited = processor.liveEngine.getSectionedProject();

        c.finish (session);
        EXPECT_FALSE (session.isStaged());
        EXPECT_FALSE (session.getStagedBaseline().has_value());
        // Ending staging by either route also clears the per-slot references.
        EXPECT_TRUE (session.getSlotReferences().empty());
        EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, (c.keepsEdit ? edited : start).sections);
        EXPECT_EQ (shown(), processor.liveEngine.getActiveChain()[0]) << "the grid shows the slot";
    }
}

// Each kind of click recompiles playback and publishes a new playback exactly once, and ending the
// gesture adds nothing more.
TEST_F (EditSessionTest, AGridClickCompilesThePlaybackOnceAndTheGestureEndCompilesNothingMore)
{
    struct Case
    {
        const char* name;
        std::function<void (EditSession&)> click;
    };

    const Case cases[] = {
        { "set a step", [] (EditSession& s) { s.setStep (0, 4, 110); } },
        { "add a ratchet", [] (EditSession& s) { s.changeRatchet (0, 0, 1); } },
        { "revert a step", [] (EditSession& s) { EXPECT_TRUE (s.revertStep (0, 4)); } },
    };

    // The rows share one processor: the third row reverts the step the first row set at (0, 4),
    // which is why revertStep is expected to return true.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto compiles = processor.getPlaybackCompileCount();
        const auto published = processor.getPublishedPlayback();

        c.click (session);
        EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 1);
        EXPECT_NE (processor.getPublishedPlayback(), published);
        EXPECT_EQ (processor.liveEngine.getActiveChain()[0], shown()) << "step and slot change together";

        const auto afterClick = processor.getPublishedPlayback();
        session.finishPatternEdit();
        // Still one compile since the snapshot, and the published playback is the same one the
        // click produced.
        EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 1);
        EXPECT_EQ (processor.getPublishedPlayback(), afterClick);
    }
}

//==============================================================================
TEST_F (EditSessionTest, AMovedSlotKeepsItsOwnReference)
{
    // Slot Two is on screen; One is dragged past the end, so Two moves to slot 0 and stays on screen.
    session.clickSlot (1);
    ASSERT_TRUE (sameSteps (shown(), two));

    // New slot i takes old slot origins[i], so { 1, 0 } swaps One and Two, and selecting 0 keeps
    // Two on screen.
    session.applyChainEdit (session.getShownChain(), { 1, 0 }, 0);

    EXPECT_EQ (namesOf (processor.liveEngine.getActiveChain()), (std::vector<std::string> { "Two", "One" }));
    EXPECT_EQ (session.getSelectedSlot(), 0);
    EXPECT_TRUE (sameSteps (shown(), two));
    EXPECT_TRUE (sameSteps (reference(), two)) << "no changed marks: Two is compared with itself";

    // Two is compared against itself, so every revertStep returns false and writes nothing.
    for (int step = 0; step < 16; ++step)
        EXPECT_FALSE (processor.session.revertStep (0, step)) << "a revert has nothing of One's to write into Two";

    EXPECT_TRUE (sameSteps (shown(), two));

    // Selecting the moved One shows it against its own pattern as well.
    session.clickSlot (1);
    EXPECT_TRUE (sameSteps (shown(), one));
    EXPECT_TRUE (sameSteps (reference(), one));
}

// After an edited Two has been duplicated, each chain edit must carry both edited slots'
// references with them while One keeps its own.
TEST_F (EditSessionTest, ReferencesFollowTheirSlotsThroughChainEdits)
{
    struct Case
    {
        const char* name;
        std::vector<int> origins;
        int selected;
        std::vector<int> slotsComparedWithTwo;
    };

    // Before each case: One, Two (edited), Two (edited copy), the edited ones staged against the original Two.
    const Case cases[] = {
        { "move the first slot to the end", { 1, 2, 0 }, 0, { 0, 1 } },
        { "delete the first slot", { 1, 2 }, 0, { 0, 1 } },
        { "copy the first slot", { 0, 0, 1, 2 }, 2, { 2, 3 } },
        { "move the last slot to the front", { 2, 0, 1 }, 0, { 0, 2 } },
    };

    const auto song = processor.liveEngine.getSectionedProject();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stageAnEditedTwo (song);
        // Builds One, Two, Two from origins { 0, 1, 1 } with the edited Two selected, which gives
        // every case the same three-slot start.
        session.applyChainEdit (session.getShownChain(), { 0, 1, 1 }, 1);
        const auto start = processor.liveEngine.getActiveChain();
        ASSERT_TRUE (sameSteps (reference(), two));
        ASSERT_FALSE (sameSteps (shown(), two));

        // For example, the copy row { 0, 0, 1, 2 } gives One, One, Two, Two, so slots 2 and 3 are
        // the ones compared with the original Two.
        session.applyChainEdit (session.getShownChain(), c.origins, c.selected);
        const auto chain = processor.liveEngine.getActiveChain();
        ASSERT_EQ (chain.size(), c.origins.size());

        for (int slot = 0; slot < (int) chain.size(); ++slot)
        {
            SCOPED_TRACE (slot);
            // Each new slot holds exactly the pattern of the slot it was taken from.
            EXPECT_EQ (chain[(size_t) slot], start[(size_t) c.origins[(size_t) slot]]);
            // Clicking each slot in turn loads that slot's own reference for the check that
            // follows.
            session.clickSlot (slot);
            const bool isTwo = std::find (c.slotsComparedWithTwo.begin(), c.slotsComparedWithTwo.end(), slot)
                               != c.slotsComparedWithTwo.end();
            EXPECT_TRUE (sameSteps (reference(), isTwo ? two : one));
        }
    }
}

// The edited Two's reference must stay with it when sections are moved, duplicated or deleted and
// when the slot is dropped elsewhere.
TEST_F (EditSessionTest, ReferencesFollowTheirSectionsThroughSectionEditsAndDrops)
{
    const auto song = processor.liveEngine.getSectionedProject();

    struct Case
    {
        const char* name;
        std::function<void (EditSession&, SongMode::SectionedProject)> edit;
        int sectionOfTwo; // where the edited Two ends up
        int slotOfTwo;
    };

    const Case cases[] = {
        { "move section A after B",
          [] (EditSession& s, SongMode::SectionedProject)
          { ASSERT_EQ (s.moveSection (0, 2), EditSession::SectionEditOutcome::done); },
          1,
          1 },
        { "duplicate section A",
          [] (EditSession& s, SongMode::SectionedProject)
          { ASSERT_EQ (s.duplicateSection (0), EditSession::SectionEditOutcome::done); },
          1,
          1 },
        { "delete a section before it",
          [] (EditSession& s, SongMode::SectionedProject)
          {
              // A copy of B put first, then deleted: A and B move up and back.
              ASSERT_EQ (s.duplicateSection (1), EditSession::SectionEditOutcome::done);
              // Duplicating B gives A, B, B; moving the copy to the front gives copy, A, B; the
              // delete then leaves A, B with Two at section 0 slot 1.
              ASSERT_EQ (s.moveSection (2, 0), EditSession::SectionEditOutcome::done);
              ASSERT_EQ (s.deleteSection (s.targetOfSection (0)), EditSession::SectionEditOutcome::done);
          },
          0,
          1 },
        { "drop it onto section B",
          [] (EditSession& s, SongMode::SectionedProject) {
              // Dropped onto B, Two goes in after Three, so it ends up at section 1 slot 1.
              EXPECT_EQ (s.dropSlot (1, { EditSession::DropPlace::ontoSection, 1 }),
                         SectionOperations::DropResult::moved);
          },
          1,
          1 },
        { "drop it into a new first section",
          [] (EditSession& s, SongMode::SectionedProject) {
              // Dropping into gap 0 creates a new first section, where Two is slot 0.
              EXPECT_EQ (s.dropSlot (1, { EditSession::DropPlace::intoGap, 0 }), SectionOperations::DropResult::moved);
          },
          0,
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stageAnEditedTwo (song);
        ASSERT_TRUE (sameSteps (reference(), two));

        c.edit (session, processor.liveEngine.getSectionedProject());
        processor.session.selectSection (c.sectionOfTwo); // a section edit may have made it active
        ASSERT_EQ (processor.liveEngine.getActiveSectionIndex(), c.sectionOfTwo);
        session.clickSlot (c.slotOfTwo);
        EXPECT_EQ (shown().name, "Two");
        EXPECT_FALSE (sameSteps (shown(), two)) << "the edited Two";
        EXPECT_TRUE (sameSteps (reference(), two)) << "compared against the Two it was edited from";
    }
}

//==============================================================================
TEST_F (EditSessionTest, EachActionKindUndoesAndRedoesWhole)
{
    struct Case
    {
        const char* name;
        std::function<void (PimbraAudioProcessor&)> action;
    };

    // One row for each kind of undoable action; each must change the description, leave exactly
    // one undo step, and undo and redo as a whole.
    const Case cases[] = {
        { "grid gesture",
          [] (PimbraAudioProcessor& p)
          {
              p.session.setStep (3, 1, 70);
              p.session.setStep (3, 2, 70);
              p.session.finishPatternEdit();
          } },
        { "groove knob",
          [] (PimbraAudioProcessor& p)
          {
              // Moves the humanize knob as the host would; takeGrooveFromKnob then turns that
              // change into an edit.
              p.parameters.getParameter ("humanize")->setValueNotifyingHost (0.6f);
              EXPECT_TRUE (p.session.takeGrooveFromKnob());
          } },
        { "chain move",
          [] (PimbraAudioProcessor& p) {
              p.session.applyChainEdit (p.session.getShownChain(), { 1, 0 }, 0);
          } },
        { "chain delete",
          [] (PimbraAudioProcessor& p) { p.session.applyChainEdit (p.session.getShownChain(), { 1 }, 0); } },
        { "slot rename",
          [] (PimbraAudioProcessor& p) {
              EXPECT_EQ (p.session.renameSlot (p.session.targetOfSlot (0), "Renamed"),
                         EditSession::SlotActionOutcome::done);
          } },
        { "section delete",
          [] (PimbraAudioProcessor& p) {
              ASSERT_EQ (p.session.deleteSection (p.session.targetOfSection (0)),
                         EditSession::SectionEditOutcome::done);
          } },
        { "slot drop",
          [] (PimbraAudioProcessor& p) {
              p.session.dropSlot (0, { EditSession::DropPlace::ontoSection, 1 });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp(); // undo starts with the song shown
        const auto before = describe (processor);

        c.action (processor);
        const auto after = describe (processor);
        // The action has to change something visible, or the undo checks below would prove
        // nothing.
        ASSERT_NE (after, before);
        ASSERT_EQ (session.getUndoHistory().undoStack.size(), 1u);

        ASSERT_TRUE (session.undo());
        EXPECT_EQ (describe (processor), before);

        ASSERT_TRUE (session.redo());
        EXPECT_EQ (describe (processor), after);
        EXPECT_TRUE (session.isStaged()) << "a redo is a staged change";
        // After the redo the redo stack is empty, so a second redo returns false.
        EXPECT_FALSE (session.redo()) << "nothing more to redo";

        ASSERT_TRUE (session.undo());
        EXPECT_EQ (describe (processor), before);
    }
}

TEST_F (EditSessionTest, AnUndoIsOneLockHoldOneCompileAndOneHostNotice)
{
    // One chain move gives a single step to undo and redo.
    session.applyChainEdit (session.getShownChain(), { 1, 0 }, 0);
    const auto compiles = processor.getPlaybackCompileCount();

    ASSERT_TRUE (session.undo());
    // Undo compiles once, and redo once more.
    EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 1);
    ASSERT_TRUE (session.redo());
    EXPECT_EQ (processor.getPlaybackCompileCount() - compiles, 2);
}

// A thread saving state in a loop must only ever see the exact undone or redone bytes while undo
// and redo alternate on this thread.
TEST_F (EditSessionTest, AHostSavingDuringUndoAndRedoSeesOnlyWholeStates)
{
    // The chain move changes the chain and the slot on screen together: half an undo would save one without
    // the other.
    session.applyChainEdit (session.getShownChain(), { 1, 0 }, 0);
    ASSERT_TRUE (session.undo());
    const auto undone = stateOf (processor);
    ASSERT_TRUE (session.redo());
    const auto redone = stateOf (processor);
    ASSERT_NE (undone, redone);
    ASSERT_TRUE (session.undo());
    // Checks that repeated undos produce identical bytes; the torn-save count below depends on
    // exact comparison.
    ASSERT_EQ (stateOf (processor), undone) << "the states repeat exactly";
    ASSERT_TRUE (session.redo());

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, torn { 0 };

    std::thread host (
        [&]
        {
            // Any save that matches neither known state counts as torn.
            while (! stop.load())
            {
                const auto saved = stateOf (processor);

                if (saved != undone && saved != redone)
                    ++torn;

                ++saves;
            }
        });

    // Runs at least 200 rounds and keeps going until the host has saved 50 times, so some saves
    // overlap the edits.
    for (int round = 0; round < 200 || saves.load() < 50; ++round)
    {
        ASSERT_TRUE (session.undo());
        ASSERT_TRUE (session.redo());
    }

    // The thread is stopped and joined before its counters are read.
    stop = true;
    host.join();
    EXPECT_EQ (torn.load(), 0) << "of " << saves.load() << " saves";
}

//==============================================================================
TEST_F (EditSessionTest, SectionOperationsAreStagedAndShowTheirSection)
{
    // Add, rename, move and a drop into a gap are each staged against the opened song, make the
    // affected section active and are undone by Revert.
    struct Case
    {
        const char* name;
        std::function<void (EditSession&, SongMode::SectionedProject)> edit;
        std::vector<juce::String> sections;
        juce::String activeName;
    };

    const Case cases[] = {
        { "add",
          [] (EditSession& s, SongMode::SectionedProject)
          { ASSERT_EQ (s.addSection(), EditSession::SectionEditOutcome::done); },
          { "A", "B", "Section 3" },
          "Section 3" },
        { "rename",
          [] (EditSession& s, SongMode::SectionedProject)
          { ASSERT_EQ (s.renameSection (s.targetOfSection (0), "Verse"), EditSession::SectionEditOutcome::done); },
          { "Verse", "B" },
          "Verse" },
        { "move",
          [] (EditSession& s, SongMode::SectionedProject)
          { ASSERT_EQ (s.moveSection (0, 2), EditSession::SectionEditOutcome::done); },
          { "B", "A" },
          "A" },
        { "drop into a gap",
          [] (EditSession& s, SongMode::SectionedProject) {
              // Dropping into the gap after the last section creates "Section 3", which becomes
              // the active section.
              EXPECT_EQ (s.dropSlot (0, { EditSession::DropPlace::intoGap, 2 }), SectionOperations::DropResult::moved);
          },
          { "A", "B", "Section 3" },
          "Section 3" },
    };

    const auto song = processor.liveEngine.getSectionedProject();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row starts from the same song, so the baseline equals that song.
        processor.session.openProject (song);

        c.edit (session, processor.liveEngine.getSectionedProject());
        EXPECT_EQ (sectionNamesOf (processor.liveEngine), c.sections);
        EXPECT_EQ (session.getActiveSectionName(), c.activeName);
        EXPECT_TRUE (session.isStaged());
        ASSERT_TRUE (session.getStagedBaseline().has_value());
        EXPECT_EQ (session.getStagedBaseline()->sections, song.sections) << "Revert brings the song back";

        session.revertStagedEdits();
        EXPECT_EQ (processor.liveEngine.getSectionedProject().sections, song.sections);
        // After Revert the grid shows whichever slot is now selected.
        EXPECT_TRUE (sameSteps (shown(), processor.liveEngine.getActiveChain()[(size_t) session.getSelectedSlot()]));
    }
}

//==============================================================================
TEST_F (EditSessionTest, ARestoredStagedEditComesBackAsItWasSavedWindowOrNot)
{
    // A song saved with a staged edit.
    PimbraAudioProcessor saver;
    saver.session.openProject (TestPatterns::project ({ { one, two } }));
    saver.session.clickSlot (1);
    // No finishPatternEdit follows, yet the edit is already staged when the state is saved.
    saver.session.setStep (3, 0, 127);
    ASSERT_TRUE (saver.session.isStaged());
    const auto saved = stateOf (saver);

    // Restored into a processor that has no editor window, which is the "window or not" case.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (session.isStaged());
    EXPECT_EQ (session.getStagedBaseline(), saver.session.getStagedBaseline())
        << "Revert goes back to what was written";
    EXPECT_EQ (processor.liveEngine.getActiveChain()[1], saver.liveEngine.getActiveChain()[1]);
    // A restore brings back the staged edit and its baseline but no undo history.
    EXPECT_TRUE (session.getUndoHistory().undoStack.empty());
    EXPECT_EQ (stateOf (processor), saved) << "restored and saved again, the song keeps its bytes";

    session.revertStagedEdits();
    EXPECT_FALSE (session.isStaged());
    // Revert goes back to the unedited Two, compared with full equality rather than sameSteps.
    EXPECT_EQ (processor.liveEngine.getActiveChain()[1], two);
}

TEST_F (EditSessionTest, WithoutAWindowSectionAutomationSelectsTheSection)
{
    auto& selector = *processor.sectionParameter;
    // Returns false while the selector already names the active section.
    EXPECT_FALSE (session.followHostParameters()) << "the selector names the active section";

    // setValue changes the parameter without notifying the host, as host automation would.
    selector.setValue (selector.indexToValue (1));
    EXPECT_TRUE (session.followHostParameters());
    EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    EXPECT_EQ (session.getActiveSectionName(), "B");
    EXPECT_EQ (session.getSelectedSlot(), 0);
    EXPECT_TRUE (sameSteps (shown(), three));
    // Following the parameter leaves the host's value as it set it.
    EXPECT_FLOAT_EQ (selector.getValue(), selector.indexToValue (1)) << "the host's value is left as it set it";
    // Once the selector and the active section agree, a second follow reports no change.
    EXPECT_FALSE (session.followHostParameters());
}
