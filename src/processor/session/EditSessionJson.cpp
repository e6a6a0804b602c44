#include "processor/session/EditSession.h"

#include "model/PortableProject.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/PatternFunctions.h"
#include "processor/state/HostStateDocument.h"

// The JSON panel's applies. An import is not left staged: it is one undo step, and the imported state is what a
// project file's dirty check compares with from then on.

juce::Result EditSession::applyProjectJson (const SongMode::SectionedProject& project)
{
    EditTransaction transaction (processor);

    // Project files and the assistant bridge refuse more, so the window never builds such a project.
    if ((int) project.sections.size() > PortableProject::maxSections)
        return juce::Result::fail (tooManySectionsMessage);

    auto stored = project;
    stored.normalise();

    for (auto& section : stored.sections)
        if (section.sequence.empty())
            section.sequence = { makeInitPattern() };

    flush (transaction);

    // The size check is the stored state itself: the import is made to the model, with its parameter moves held
    // back (the budget counts the model's payloads, not the parameters). A song that would not save whole is put
    // back as it was saved just before, in the same transaction, so the host is told nothing: no parameter moved
    // there and back, no song change. A kept import then moves the parameters to it.
    juce::MemoryBlock before;
    processor.writeState (before);
    const auto historyBefore = undoHistory;
    const auto followerBefore = hostFollower;
    const auto gestureLostBefore = gesture.hasLostItsModel();
    const auto identityBefore = modelIdentity;
    const auto songBefore = songIdentity;
    const auto revertTargetsBefore = stagedEdit.targetsCounted();

    writer.holdParameterMoves();
    applySectionEdit (stored, {});
    finishJsonApply (transaction);
    const auto fits = HostStateDocument::savesWithinBudget (processor.gatherStateValues());
    const auto moves = writer.takeHeldParameterMoves();

    if (! fits)
    {
        // Put back as saved, inside this action: nothing was loaded, so the views hear of no new model.
        restoreChunk (transaction, before.getData(), (int) before.getSize());
        undoHistory = historyBefore;
        hostFollower = followerBefore;
        gesture.putBackLostItsModel (gestureLostBefore);
        modelIdentity = identityBefore; // the song is the one the targets were taken from again
        songIdentity = songBefore;
        stagedEdit.resumeCountAt (revertTargetsBefore);
        transaction.forgetSongChange();
        return juce::Result::fail (PimbraAudioProcessor::projectTooLargeForStateMessage);
    }

    writer.publishParameterMoves (moves);
    noteGrooveParametersSeen();
    return juce::Result::ok();
}

void EditSession::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    flush (transaction);
    begin (transaction);
    renameActiveSection (transaction, sectionName);

    auto copy = chain;

    if (copy.empty())
        copy = { makeInitPattern() };

    eraseSlotReferencesOfSection (slotReferences, live.getActiveSectionIndex());
    writer.setActiveChain (copy);
    selectSlot (transaction, 0, selection.getLibraryIndex());
    load (transaction, 0, Selector::moves, Staging::kept, Undo::continues);
    finishJsonApply (transaction);
}

void EditSession::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;

    flush (transaction);
    begin (transaction);
    renameActiveSection (transaction, sectionName);

    eraseSlotReferencesOfSection (slotReferences, live.getActiveSectionIndex());
    writer.loadPattern (pattern);
    writer.setActiveChain ({ pattern });
    selectSlot (transaction, 0, -1);
    load (transaction, 0, Selector::moves, Staging::kept, Undo::continues);
    finishJsonApply (transaction);
}

void EditSession::renameActiveSection (EditTransaction&, const juce::String& name)
{
    if (name.isEmpty())
        return;

    auto project = processor.liveEngine.getSectionedProject();

    if (project.sections.empty())
        return;

    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, juce::jmax (0, project.activeSectionIndex));
    auto section = project.sections[(size_t) active];
    section.name = name;
    writer.setSection (active, section);
}

void EditSession::finishJsonApply (EditTransaction& transaction)
{
    if (selection.getSlot() < 0)
        end (transaction, Undo::continues);
    else
        load (transaction, selection.getSlot(), Selector::stays, Staging::ends, Undo::continues);

    record (transaction);
}
