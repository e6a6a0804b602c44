/*
 * Tests that a JSON project import is kept only while the host state it leaves still fits the save
 * budget. An accepted import is one undo step, is not staged, and moves the host's Section and
 * groove parameters. A refused import leaves the saved state, host notices, slot references and
 * project-file dirtiness as they were. The helpers build 32 sections whose total step text is a
 * chosen number of bytes, optionally with a groove of its own in the active section. The tests
 * compare blocks from getStateInformation taken before and after.
 */
#include "model/PatternData.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/state/HostStateDocument.h"
#include "support/HostNoticeCounter.h"
#include "support/RestoredSessions.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Serializes the processor's whole host state into a fresh block, so that comparing two blocks
// shows whether an operation changed anything the host would save.
juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** 20 sections of 16 patterns whose six rows share rowBytes characters of step text (filled in order, each row at
    most the longest text a pattern keeps), then 12 sections with empty chains, the last one active. */
SongMode::SectionedProject fullAndEmptySections (int rowBytes)
{
    SongMode::SectionedProject project;

    for (int index = 0; index < 32; ++index)
    {
        SongMode::Section section;
        section.name = "S" + juce::String (index);

        // Sections 0 to 19 get 16 patterns each; sections 20 to 31 keep an empty sequence.
        if (index < 20)
        {
            for (int slot = 0; slot < 16; ++slot)
            {
                auto pattern = TestPatterns::make ("P" + std::to_string (slot), {});

                for (int row = 0; row < 6; ++row)
                {
                    // Even a spent budget yields length 1, so every row holds at least its hit.
                    // Example with M as maxRowTextBytes and rowBytes = M + 5: the first row takes
                    // M, the second 5, and each later row 1.
                    const auto length = juce::jlimit (1, Pimbra::PatternLimits::maxRowTextBytes, rowBytes);
                    // Bytes are consumed in order; once the budget is spent, each one-byte row
                    // would drive it to -1, so it is held at 0.
                    rowBytes = juce::jmax (0, rowBytes - length);
                    // The row text is exactly length characters: one hit on the first step, then
                    // rests.
                    pattern.instruments[row] = "x" + std::string ((size_t) length - 1, '.');
                }

                section.sequence.push_back (pattern);
            }
        }

        project.sections.push_back (section);
    }

    // An empty section is active: its Init pattern is the one the import shows.
    project.activeSectionIndex = 31;
    return project;
}

/** fullAndEmptySections with a groove of its own in the active section, so that an import moves the host's
    "Section" and groove parameters. */
SongMode::SectionedProject withOwnGroove (SongMode::SectionedProject project)
{
    // A reference into the copy taken by value, so the groove lands in the project that is
    // returned.
    auto& active = project.sections[(size_t) project.activeSectionIndex];
    active.speed = 4;
    active.humanize = 0.5f;
    active.drift = 0.25f;
    return project;
}
} // namespace

TEST (JsonImportTest, AProjectTheImportAcceptsReopensWithEverySection)
{
    // The largest project of 20 full and 12 empty sections that the import accepts, found by halving: what it
    // stores (the empty chains filled, no Revert target) must save whole, so the next reload has all 32.
    int accepted = 0, refused = 20 * 16 * 6 * Pimbra::PatternLimits::maxRowTextBytes;

    // The loop keeps accepted as a size that was kept (0 at first) and refused as one that was
    // turned down (every row full at first). It halves the gap until the two are adjacent, so
    // refused ends as accepted + 1.
    while (refused - accepted > 1)
    {
        const auto middle = accepted + (refused - accepted) / 2;
        // A fresh processor for each probe, so a kept import cannot change what the next probe
        // starts from.
        PimbraAudioProcessor probe;
        (probe.session.applyProjectJson (fullAndEmptySections (middle)).wasOk() ? accepted : refused) = middle;
    }

    // Guards that the search found a real boundary, above a million bytes, and did not stall at 0.
    ASSERT_GT (accepted, 1'000'000) << "the boundary lies among large projects";

    PimbraAudioProcessor processor;
    ASSERT_TRUE (processor.session.applyProjectJson (fullAndEmptySections (accepted)).wasOk());
    EXPECT_FALSE (processor.session.isStaged());
    // The kept import must still pass the same budget check the state uses when saving.
    EXPECT_TRUE (HostStateDocument::savesWithinBudget (processor.gatherStateValues()));

    const auto saved = stateOf (processor);
    PimbraAudioProcessor reopened;
    // Round trip through the saved block: if the import had stored more than the budget allows,
    // the reopened engine would come back short of 32 sections.
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reopened.liveEngine.getSectionCount(), 32);

    // One byte more is refused and changes nothing.
    PimbraAudioProcessor other;
    const auto before = stateOf (other);
    // refused is exactly accepted + 1 here, so this is the smallest import turned down.
    EXPECT_EQ (other.session.applyProjectJson (fullAndEmptySections (refused)).getErrorMessage(),
               juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));
    EXPECT_EQ (stateOf (other), before);
}

TEST (JsonImportTest, AnImportIsOneUndoStepAndNotStaged)
{
    PimbraAudioProcessor processor;
    const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
    const auto two = TestPatterns::make ("Two", { { 0, "..x...x...x....." } });
    // Base song: one section with a chain of One then Two; each case must undo back to its steps.
    processor.session.openProject (TestPatterns::project ({ { one, two } }));
    const auto before = processor.liveEngine.getSectionedProject();

    struct Case
    {
        const char* name;
        std::function<void (EditSession&)> import;
        // The section count the engine should show right after this case's import.
        int sections;
    };

    const Case cases[] = {
        { "project",
          [&] (EditSession& s) {
              // Two sections, the second with an empty chain.
              EXPECT_TRUE (s.applyProjectJson (TestPatterns::project ({ { two }, {} })).wasOk());
          },
          2 },
        { "chain",
          [&] (EditSession& s) {
              s.applyChainJson ({ two, one, two }, "Imported");
          },
          1 },
        { "pattern", [&] (EditSession& s) { s.applyPatternJson (two, "Imported"); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RestoredSessions::restoreChanged (processor, [] (auto&) {}); // undo starts afresh, as after a reopen
        // Read after the restore, so the check below counts only the step the import adds.
        const auto undoSteps = processor.session.getUndoHistory().undoStack.size();

        c.import (processor.session);
        EXPECT_FALSE (processor.session.isStaged()) << "an import is not left for Revert";
        EXPECT_EQ (processor.liveEngine.getSectionCount(), c.sections);
        EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), undoSteps + 1);

        // A single undo must bring back the base song's steps; a second undo fails because the
        // restore left nothing older.
        ASSERT_TRUE (processor.session.undo());
        EXPECT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), TestPatterns::stepsOf (before))
            << "undone in one step";
        EXPECT_FALSE (processor.session.undo());
        // Writes any staged edits; the assert after it checks the base song is still what is live,
        // so the next case starts from the same song.
        processor.session.writeStagedEdits();
        ASSERT_EQ (TestPatterns::stepsOf (processor.liveEngine.getSectionedProject()), TestPatterns::stepsOf (before));
    }
}

TEST (JsonImportTest, ARefusedImportTellsTheHostNothingAndAnAcceptedOneTellsIt)
{
    PimbraAudioProcessor processor;
    const auto before = stateOf (processor);
    // Baseline of the counter the views watch for a new model.
    const auto stateLoads = processor.stateLoadCounter.load();

    {
        // Scoped so this counter sees only the refused import; the accepted import below gets its
        // own counter.
        const HostNoticeCounter host (processor);
        const auto tooLarge =
            withOwnGroove (fullAndEmptySections (20 * 16 * 6 * Pimbra::PatternLimits::maxRowTextBytes));
        EXPECT_EQ (processor.session.applyProjectJson (tooLarge).getErrorMessage(),
                   juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));

        EXPECT_EQ (host.parameterChanges, 0) << "a refused import moves no host parameter, not even there and back";
        EXPECT_EQ (host.songChanges, 0);
        EXPECT_EQ (host.otherDisplayChanges, 0);
        EXPECT_EQ (stateOf (processor), before);
        // The Section parameter is still at 0, where it was before the attempt.
        EXPECT_EQ (processor.sectionParameter->getValue(), 0.0f);
        EXPECT_EQ (processor.stateLoadCounter.load(), stateLoads) << "the song put back is no new model for the views";
    }

    const HostNoticeCounter host (processor);
    // Every row at one byte: the smallest version of the same project, which is kept.
    ASSERT_TRUE (processor.session.applyProjectJson (withOwnGroove (fullAndEmptySections (0))).wasOk());

    EXPECT_GT (host.parameterChanges, 0);
    EXPECT_EQ (host.songChanges, 1);
    // The host's Section parameter follows the import's active section, index 31.
    EXPECT_EQ (processor.sectionParameter->valueToIndex (processor.sectionParameter->getValue()), 31);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("speed")->load(), 4.0f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("humanize")->load(), 0.5f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("drift")->load(), 0.25f);
    EXPECT_FALSE (processor.session.followHostParameters()) << "the import's own moves are no host moves";
}

TEST (JsonImportTest, ARefusedImportAfterAnUndoKeepsEverySlotsReference)
{
    PimbraAudioProcessor processor;
    const auto one = TestPatterns::make ("One", { { 0, "x..............." } });
    processor.session.openProject (TestPatterns::project ({ { one, one } }));

    // Two strokes, the second undone: the slot stays edited, compared with One.
    ASSERT_TRUE (processor.session.setStep (0, 4, 110));
    processor.session.finishPatternEdit();
    ASSERT_TRUE (processor.session.setStep (0, 8, 110));
    processor.session.finishPatternEdit();
    ASSERT_TRUE (processor.session.undo());
    // Snapshot of the per-slot comparison references after the undo; a refused import must restore
    // exactly these.
    const auto references = processor.session.getSlotReferences();
    const auto before = stateOf (processor);

    const auto tooLarge = fullAndEmptySections (20 * 16 * 6 * Pimbra::PatternLimits::maxRowTextBytes);
    ASSERT_EQ (processor.session.applyProjectJson (tooLarge).getErrorMessage(),
               juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));

    EXPECT_EQ (processor.session.getSlotReferences(), references) << "the song put back compares as before";
    // Slot 0 still counts as edited against One after the refusal.
    EXPECT_EQ (processor.session.getEditedSlots (16), std::vector<int> ({ 0 }));
    EXPECT_EQ (stateOf (processor), before);
}

TEST (JsonImportTest, ARefusedImportLeavesTheSavedProjectFileClean)
{
    // A fresh user folder, so the projects folder this test saves into starts empty.
    const TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    processor.session.openProject (
        TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x..........." } }) } }));

    ProjectFileSession::SaveRequest request;
    request.name = "Song";
    request.target = ProjectFileList::projectFileForName (ProjectFileList::getProjectsFolder(), "Song");
    ASSERT_TRUE (processor.projectFiles.save (request).done);
    // Just saved: the session matches the file, so it is clean.
    ASSERT_FALSE (processor.projectFiles.isDirty());

    const auto tooLarge = fullAndEmptySections (20 * 16 * 6 * Pimbra::PatternLimits::maxRowTextBytes);
    ASSERT_EQ (processor.session.applyProjectJson (tooLarge).getErrorMessage(),
               juce::String (PimbraAudioProcessor::projectTooLargeForStateMessage));

    EXPECT_FALSE (processor.projectFiles.isDirty()) << "the song put back is the song the file holds";
}
