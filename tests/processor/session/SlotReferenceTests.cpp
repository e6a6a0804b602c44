/*
 * Tests that each chain slot in a staged edit is compared with the right reference pattern: the
 * one it came from, tracked through chain drags, copies, deletes, section moves, undo, writes and
 * library picks. A fixture opens a two-section song (A with One and Two, B with Three) before each
 * test. Helpers stage an edit on One, read the shown and reference patterns from the live engine,
 * and walk every slot comparing its reference. Saved states are reloaded into a fresh processor to
 * check that edited-slot dots, references and state bytes come back unchanged, with or without the
 * SlotOrigins element.
 */
#include "model/StepRow.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/SectionOperations.h"
#include "support/MessageLoop.h"
#include "support/RestoredSessions.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One hits only step 1 of row 0, Two hits steps 3, 7 and 11 of row 0, and Three uses row 1 only.
// These disjoint steps let a revert show which pattern a slot is compared with.
const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
const auto three = TestPatterns::make ("Three", { { 1, "....x.......x..." } });

// The processor's full host state; tests compare these blocks byte for byte to show that a reopen
// changes nothing.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The chunk as a state written before slot origins were kept. */
juce::MemoryBlock withoutSlotOrigins (const juce::MemoryBlock& chunk)
{
    // Decodes the chunk as XML, removes and deletes its SlotOrigins child, and re-encodes the
    // rest, so the result differs from the input only by the origins.
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    EXPECT_NE (xml, nullptr);
    auto* origins = xml->getChildByName ("SlotOrigins");
    EXPECT_NE (origins, nullptr);
    xml->removeChildElement (origins, true);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    return older;
}

bool sameSteps (const Pimbra::PatternData& a, const Pimbra::PatternData& b)
{
    // Only name and step rows are compared, so fields such as clock divisions play no part in the
    // reference checks.
    return a.name == b.name && a.instruments == b.instruments;
}

/** Counts the host's "song changed" notices. */
struct SongChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notices flagged as non-parameter state are counted; parameter changes are ignored.
        if (details.nonParameterStateChanged)
            ++count;
    }

    int count = 0;
};

/** Section A with One and Two, section B with Three; A's slot 0 on screen. */
class SlotReferenceTest : public ::testing::Test
{
protected:
    // Each test starts from the song opened by start. Tests that loop over cases call start again
    // so that every case begins from the same song.
    void SetUp() override { start (processor); }

    static void start (PimbraAudioProcessor& p)
    {
        auto song = TestPatterns::project ({ { one, two }, { three } });
        song.sections[0].name = "A";
        song.sections[1].name = "B";
        // The names A and B let a test find section A again after sections have moved.
        p.session.openProject (song);
    }

    // shown is the grid's pattern; reference is the pattern its marks and step reverts compare
    // with.
    static Pimbra::PatternData shownIn (PimbraAudioProcessor& p) { return p.liveEngine.getCurrentPattern(); }
    static Pimbra::PatternData referenceIn (PimbraAudioProcessor& p)
    {
        return p.liveEngine.getPatternState().reference;
    }

    Pimbra::PatternData shown() { return shownIn (processor); }
    Pimbra::PatternData reference() { return referenceIn (processor); }

    /** The grid's first slot, One, edited with a hit at step 5 and staged. */
    static void editOne (PimbraAudioProcessor& p)
    {
        p.session.clickSlot (0);
        // Velocity 110 at row 0, index 4 adds step 5, which One lacks. finishPatternEdit closes
        // the edit, so a later undo can take it away separately from what follows.
        EXPECT_TRUE (p.session.setStep (0, 4, 110));
        p.session.finishPatternEdit();
    }

    /** Shows every slot of every section, in the staged edit, and expects it compared with expected's pattern at
        the same place. */
    static void expectEverySlotComparedWith (PimbraAudioProcessor& p, const SongMode::SectionedProject& expected)
    {
        // Selecting each section and clicking each slot makes that slot's reference the current
        // one before it is checked. The walk therefore changes the selection and leaves the last
        // slot of the last section on screen.
        ASSERT_EQ (p.liveEngine.getSectionCount(), (int) expected.sections.size());

        for (int section = 0; section < (int) expected.sections.size(); ++section)
        {
            p.session.selectSection (section);
            const auto& chain = expected.sections[(size_t) section].sequence;
            ASSERT_EQ (p.liveEngine.getActiveChain().size(), chain.size());

            for (int slot = 0; slot < (int) chain.size(); ++slot)
            {
                SCOPED_TRACE ("section " + std::to_string (section) + " slot " + std::to_string (slot));
                p.session.clickSlot (slot);
                EXPECT_TRUE (sameSteps (referenceIn (p), chain[(size_t) slot]));
            }
        }
    }

    PimbraAudioProcessor processor;
    EditSession& session = processor.session;
};
} // namespace

//==============================================================================
TEST_F (SlotReferenceTest, UndoAndRedoBringBackEverySlotsReference)
{
    struct Case
    {
        const char* name;
        std::function<void (PimbraAudioProcessor&)> action;
    };

    const Case cases[] = {
        { "drag One past the end",
          [] (PimbraAudioProcessor& p) {
              // Each entry names the old slot that fills that place, so { 1, 0 } puts One after
              // Two. The last argument is the slot left selected.
              p.session.applyChainEdit (p.session.getShownChain(), { 1, 0 }, 1);
          } },
        { "copy One",
          [] (PimbraAudioProcessor& p) {
              // { 0, 0, 1 } puts two copies of One before Two.
              p.session.applyChainEdit (p.session.getShownChain(), { 0, 0, 1 }, 1);
          } },
        { "delete One",
          [] (PimbraAudioProcessor& p) { p.session.applyChainEdit (p.session.getShownChain(), { 1 }, 0); } },
        { "move B before A, then delete B",
          [] (PimbraAudioProcessor& p)
          {
              ASSERT_EQ (p.session.moveSection (1, 0), EditSession::SectionEditOutcome::done);
              ASSERT_EQ (p.session.deleteSection (p.session.targetOfSection (0)),
                         EditSession::SectionEditOutcome::done);
          } },
    };

    // Captured before any edit. Each case starts from this song, so it is what every slot is
    // expected to be compared with after the undos.
    const auto song = processor.liveEngine.getSectionedProject();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (processor);
        editOne (processor);
        const auto edited = processor.liveEngine.getSectionedProject();
        c.action (processor);

        // Undo until the sections equal the state right after editOne. This removes however many
        // undo steps the action made while keeping the edit on One.
        while (processor.liveEngine.getSectionedProject().sections != edited.sections)
            ASSERT_TRUE (session.undo());

        // Every slot, not only the one on screen, is compared with the pattern it was edited from.
        auto expected = song;
        expectEverySlotComparedWith (processor, expected);

        // Two in particular: no marks, and a step revert writes nothing of One's into it.
        session.selectSection (0);
        session.clickSlot (1);
        EXPECT_TRUE (sameSteps (shown(), two));
        EXPECT_TRUE (sameSteps (reference(), two));
        // Step 1 of row 0 is a hit in One but not in Two. A false return shows Two's reference is
        // Two itself, not One.
        EXPECT_FALSE (session.revertStep (0, 0));
        EXPECT_TRUE (sameSteps (shown(), two));
    }
}

TEST_F (SlotReferenceTest, AReopenedStagedEditComparesEachSlotAsBeforeTheSave)
{
    // One edited and dragged past the end: slot 0 holds Two, slot 1 the edited One.
    editOne (processor);
    // Slot 0 now holds Two and slot 1 holds the edited One, which stays shown.
    session.applyChainEdit (session.getShownChain(), { 1, 0 }, 1);
    // getEditedSlots lists the active chain's slots whose content differs from their reference;
    // here only the edited One at slot 1.
    const auto editedBefore = session.getEditedSlots (16);
    EXPECT_EQ (editedBefore, std::vector<int> ({ 1 }));
    const auto saved = stateOf (processor);

    PimbraAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (reopened.session.isStaged());
    EXPECT_EQ (reopened.session.getEditedSlots (16), editedBefore) << "the strip's dots as before";
    EXPECT_EQ (reopened.session.getSelectedSlot(), 1);
    EXPECT_TRUE (sameSteps (referenceIn (reopened), one)) << "the slot on screen, before any click";
    // Saving the reopened processor again must give the same bytes, so the origins read back match
    // those written.
    EXPECT_EQ (stateOf (reopened), saved) << "saved again, the song keeps its bytes";

    // Step 3 of the edited One: Two has a hit there, One has none, so there is nothing to revert.
    EXPECT_FALSE (reopened.session.revertStep (0, 2));
    EXPECT_TRUE (reopened.session.revertStep (0, 4)) << "the edit itself reverts";
    EXPECT_TRUE (sameSteps (shownIn (reopened), one));

    reopened.session.clickSlot (0);
    EXPECT_TRUE (sameSteps (referenceIn (reopened), two)) << "the moved Two is compared with itself";
}

TEST_F (SlotReferenceTest, AnOlderStateWithoutSlotOriginsRestoresAsBefore)
{
    editOne (processor);
    // Same drag as before but leaving slot 0 shown; the saved chunk then has its SlotOrigins
    // removed.
    session.applyChainEdit (session.getShownChain(), { 1, 0 }, 0);
    const auto older = withoutSlotOrigins (stateOf (processor));

    PimbraAudioProcessor reopened;
    reopened.setStateInformation (older.getData(), (int) older.getSize());
    ASSERT_TRUE (reopened.session.isStaged());
    EXPECT_EQ (reopened.session.getStagedBaseline(), session.getStagedBaseline());

    // Such a state names no origins: each slot is compared with the baseline's slot at its place, as always.
    for (int slot = 0; slot < 2; ++slot)
    {
        reopened.session.clickSlot (slot);
        // Without origins, references follow the baseline by place: slot 0 (now Two) is compared
        // with One, and slot 1 with Two.
        EXPECT_EQ (referenceIn (reopened).instruments, (slot == 0 ? one : two).instruments);
    }
}

TEST_F (SlotReferenceTest, ASlotThatCameInDuringTheEditIsComparedWithItself)
{
    // "+" adds a section with an Init pattern; the browser closes without a pick; section A is deleted.
    ASSERT_EQ (session.addSection(), EditSession::SectionEditOutcome::done);
    // After the add, the sections are A, B and the new one. Deleting A leaves B at 0 and the new
    // section at 1, which was B's place in the baseline.
    ASSERT_EQ (session.deleteSection (session.targetOfSection (0)), EditSession::SectionEditOutcome::done);

    // The new section is now where B was in the baseline: its Init must not be compared with Three.
    session.selectSection (1);
    ASSERT_TRUE (session.isStaged());
    EXPECT_TRUE (sameSteps (reference(), shown()));
    // Three hits step 5 of row 1, but the new slot's reference is its own Init pattern, so nothing
    // reverts.
    EXPECT_FALSE (session.revertStep (1, 4)) << "Three's hit is not this slot's";
    EXPECT_TRUE (session.getEditedSlots (16).empty());
}

TEST_F (SlotReferenceTest, AStepRevertOnARowThePatternLacksRestoresOneStep)
{
    // The grid shows One (no row 1) against a reference that has row 1 with hits at steps 5 and 13.
    const auto reference = TestPatterns::make ("One", { { 0, "x..............." }, { 1, "....x.......x..." } });
    auto baseline = processor.liveEngine.getSectionedProject();
    baseline.sections[0].sequence[0] = reference;
    RestoredSessions::stageAgainst (processor, baseline);
    ASSERT_EQ (shown().instruments.count (1), 0u);

    // Reverting step 5 of the missing row creates row 1 with only that step hit, 16 steps long;
    // step 13 stays off.
    EXPECT_TRUE (session.revertStep (1, 4));
    const auto rows = shown().instruments;
    ASSERT_EQ (rows.count (1), 1u);
    EXPECT_EQ (rows.at (1), "....x...........");
}

TEST_F (SlotReferenceTest, ClearingAnEmptyCellOfAMissingRowChangesNothing)
{
    // The listener counts song-changed notices while the clears run below.
    SongChangeCounter notices;
    processor.addListener (&notices);
    const auto before = stateOf (processor);
    const auto compiles = processor.getPlaybackCompileCount();

    // Velocity 0 clears a cell; both calls target cells that are already empty.
    EXPECT_FALSE (session.setStep (3, 5, 0)) << "One has no row 3";
    EXPECT_FALSE (session.setStep (0, 5, 0)) << "an empty cell of a row it has";
    // The predicate never holds, so pending messages run up to the limit of 50. Any asynchronous
    // notice would arrive before the count is read.
    dispatchMessagesUntil ([] { return false; }, 50);

    // The no-op clears must leave nothing behind: no staging, the same state bytes, no compile, no
    // undo entry and no notice.
    EXPECT_FALSE (session.isStaged());
    EXPECT_EQ (shown().instruments.count (3), 0u);
    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (processor.getPlaybackCompileCount(), compiles);
    EXPECT_TRUE (session.getUndoHistory().undoStack.empty());
    EXPECT_EQ (notices.count, 0);
    processor.removeListener (&notices);
}

TEST_F (SlotReferenceTest, EditedDotsMarkTheSlotsTheGridWouldMark)
{
    struct Case
    {
        const char* name;
        std::function<void (PimbraAudioProcessor&)> action;
        std::vector<int> dots; // in the active chain afterwards
    };

    const Case cases[] = {
        { "nothing moved", [] (PimbraAudioProcessor&) {}, { 0 } },
        { "One dragged past the end",
          [] (PimbraAudioProcessor& p) {
              p.session.applyChainEdit (p.session.getShownChain(), { 1, 0 }, 1);
          },
          { 1 } },
        { "B moved before A, then deleted",
          [] (PimbraAudioProcessor& p)
          {
              ASSERT_EQ (p.session.moveSection (1, 0), EditSession::SectionEditOutcome::done);
              ASSERT_EQ (p.session.deleteSection (p.session.targetOfSection (0)),
                         EditSession::SectionEditOutcome::done);
          },
          { 0 } },
        { "section A moved after B",
          [] (PimbraAudioProcessor& p)
          { ASSERT_EQ (p.session.moveSection (0, 2), EditSession::SectionEditOutcome::done); },
          { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (processor);
        editOne (processor);
        c.action (processor);
        const auto names = processor.liveEngine.getSectionedProject().sections;
        // Section A is found by name because the actions change its index.
        const auto a = std::find_if (names.begin(), names.end(), [] (const auto& s) { return s.name == "A"; });
        ASSERT_NE (a, names.end());
        session.selectSection ((int) (a - names.begin()));
        EXPECT_EQ (session.getEditedSlots (16), c.dots);

        // The grid agrees: only the dotted slots show marks.
        for (int slot = 0; slot < (int) processor.liveEngine.getActiveChain().size(); ++slot)
        {
            session.clickSlot (slot);
            const bool dotted = std::find (c.dots.begin(), c.dots.end(), slot) != c.dots.end();
            EXPECT_EQ (! sameSteps (shown(), reference()), dotted) << "slot " << slot;
        }
    }
}

TEST_F (SlotReferenceTest, AfterWriteAnUndoComparesWithWhatRevertRestores)
{
    // Steps 5 and 9 of One, written; the undo takes step 9 away again.
    session.clickSlot (0);
    ASSERT_TRUE (session.setStep (0, 4, 110));
    session.finishPatternEdit();
    ASSERT_TRUE (session.setStep (0, 8, 110));
    session.finishPatternEdit();
    // After the write, the written song is what Revert restores. The undo then takes step 9 away
    // and stages again against that written song.
    session.writeStagedEdits();
    const auto written = processor.liveEngine.getSectionedProject();
    const auto writtenOne = written.sections[0].sequence[0];
    ASSERT_TRUE (session.undo());
    ASSERT_TRUE (session.isStaged());

    EXPECT_TRUE (sameSteps (reference(), writtenOne)) << "the grid's marks compare with the written One";
    EXPECT_EQ (session.getEditedSlots (16), std::vector<int> ({ 0 }));
    // Step 5 matches the written One, so there is nothing to revert.
    EXPECT_FALSE (session.revertStep (0, 4)) << "step 5 is as written";
    // Step 9 was undone but is present in the written One, so reverting puts it back.
    EXPECT_TRUE (session.revertStep (0, 8)) << "step 9 is written back";
    EXPECT_TRUE (sameSteps (shown(), writtenOne));

    // Every slot agrees with what Revert brings back, and so does Revert.
    expectEverySlotComparedWith (processor, written);
    session.revertStagedEdits();
    const auto reverted = processor.liveEngine.getSectionedProject();
    ASSERT_EQ (reverted.sections.size(), written.sections.size());

    for (size_t section = 0; section < written.sections.size(); ++section)
    {
        const auto& chain = written.sections[section].sequence;
        ASSERT_EQ (reverted.sections[section].sequence.size(), chain.size());

        for (size_t slot = 0; slot < chain.size(); ++slot)
            EXPECT_TRUE (sameSteps (reverted.sections[section].sequence[slot], chain[slot]));
    }
}

TEST_F (SlotReferenceTest, ALibraryPickKeepsItsReferenceAcrossAReopen)
{
    const auto library = processor.liveEngine.getLibrary();
    ASSERT_FALSE (library->empty());
    // The middle library entry is picked; the library must not be empty.
    const auto pick = (int) library->size() / 2;
    const auto picked = (*library)[(size_t) pick];

    // The pick replaces Two and is edited: a step where the library pattern has none.
    ASSERT_EQ (
        session.placeLibraryPattern (session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, 1),
                                     pick),
        EditSession::PlacementOutcome::placed);
    ASSERT_FALSE (picked.instruments.empty());
    const auto row = picked.instruments.begin()->first;
    const auto steps = Pimbra::stepRowFromText (picked.instruments.begin()->second);
    int empty = 0;

    // Finds the first step of the pick's first row with zero velocity; the ASSERT_LT fails the
    // test if that row has no empty step.
    while (empty < steps.stepCount && steps.velocities[empty] != 0)
        ++empty;

    ASSERT_LT (empty, steps.stepCount);
    ASSERT_TRUE (session.setStep (row, empty, 110));
    session.finishPatternEdit();
    const auto editedBefore = session.getEditedSlots (16);
    ASSERT_EQ (editedBefore, std::vector<int> ({ 1 }));
    const auto saved = stateOf (processor);

    PimbraAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (reopened.session.isStaged());
    EXPECT_EQ (reopened.session.getEditedSlots (16), editedBefore) << "the strip's dot as before";
    EXPECT_TRUE (sameSteps (referenceIn (reopened), picked)) << "the grid's marks as before";
    EXPECT_EQ (stateOf (reopened), saved) << "saved again, the song keeps its bytes";

    EXPECT_TRUE (reopened.session.revertStep (row, empty)) << "the edit reverts";
    EXPECT_TRUE (sameSteps (shownIn (reopened), picked));

    // Clicked away and back, the slot still compares with the pick.
    reopened.session.clickSlot (0);
    // Clicking another slot and back makes the reference be looked up again instead of kept from
    // the reopen.
    reopened.session.clickSlot (1);
    EXPECT_TRUE (sameSteps (referenceIn (reopened), picked));
}

TEST_F (SlotReferenceTest, AfterAnUndoASlotKeepsItsReferenceThroughSaveAndReopen)
{
    // Steps 5 and 9 on One, the second undone: One stays edited, compared with One.
    editOne (processor);
    ASSERT_TRUE (session.setStep (0, 8, 110));
    session.finishPatternEdit();
    ASSERT_TRUE (session.undo());
    const auto editedBefore = session.getEditedSlots (16);
    ASSERT_EQ (editedBefore, std::vector<int> ({ 0 }));

    const auto saved = stateOf (processor);
    const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (document, nullptr);
    const auto* origins = document->getChildByName ("SlotOrigins");
    ASSERT_NE (origins, nullptr);
    // No slot moved, so each of the three slots (A's two and B's one) is expected to name its own
    // place.
    EXPECT_EQ (origins->getStringAttribute ("slots"), "0.0=0.0 0.1=0.1 1.0=1.0") << "each slot named by its own place";

    PimbraAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (reopened.session.isStaged());
    EXPECT_EQ (reopened.session.getEditedSlots (16), editedBefore) << "the strip's dot as before";
    EXPECT_TRUE (sameSteps (referenceIn (reopened), one)) << "the grid's marks as before";
    EXPECT_EQ (stateOf (reopened), saved) << "saved again, the song keeps its bytes";
    // Reverting step 5 takes away the one remaining edit, so One is shown unchanged.
    EXPECT_TRUE (reopened.session.revertStep (0, 4)) << "the edit reverts";
    EXPECT_TRUE (sameSteps (shownIn (reopened), one));
}
