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

    // The size check is the stored state itself: the import is made to the model, with its parameter moves held
    // back (the budget counts the model's payloads, not the parameters). A song that would not save whole is put
    // back as it was just before, in the same transaction, so the host is told nothing: no parameter moved there
    // and back, no song change. A kept import then moves the parameters to it.
    juce::MemoryBlock modelBefore;
    std::optional<State> stateBefore;
    SongMark songMarkBefore;
    changeSong (StepBegins::withFlush,
                [&]
                {
                    processor.writeState (modelBefore);
                    stateBefore = state;
                    songMarkBefore = getSongMark();
                    writer.holdParameterMoves();
                    auto change = sectionEdit (stored, {});
                    change.staging = Staging::ends;
                    change.kind = StepKind::import;
                    return std::optional<SongChange> (change);
                });

    const auto fits = HostStateDocument::savesWithinBudget (processor.gatherStateValues());
    const auto moves = writer.takeHeldParameterMoves();

    if (! fits)
    {
        // The model as saved, through the writer, and the session's own state whole: the song, its targets, its
        // history and its mark are what they were. Nothing was loaded, so the views hear of no new model.
        putBackModel (modelBefore);
        state = *stateBefore;
        state.stagedEdit.songPutBack (processor.liveEngine.projectRevision.load(), songMarkBefore.revision);
        transaction.forgetSongChange();
        return juce::Result::fail (PimbraAudioProcessor::projectTooLargeForStateMessage);
    }

    writer.publishParameterMoves (moves);
    noteGrooveParametersSeen();
    return juce::Result::ok();
}

void EditSession::putBackModel (const juce::MemoryBlock& savedState)
{
    HostStateDocument::ReadValues read;
    [[maybe_unused]] const auto readBack =
        HostStateDocument::readChunk (savedState.getData(), (int) savedState.getSize(), read);
    jassert (readBack); // the processor's own save reads back
    writer.restoreHostState (read);
}

void EditSession::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    const auto imported = chain.empty() ? std::vector<Pimbra::PatternData> { makeInitPattern() } : chain;
    changeSong (StepBegins::withFlush,
                [this, &imported, &sectionName]
                { return std::optional<SongChange> (chainImport (imported, sectionName)); });
}

void EditSession::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    changeSong (StepBegins::withFlush,
                [this, &pattern, &sectionName]
                {
                    auto change = chainImport ({ pattern }, sectionName);
                    change.apply = [this, pattern, applyChain = change.apply]
                    {
                        writer.loadPattern (pattern);
                        applyChain();
                    };
                    return std::optional<SongChange> (change);
                });
}

EditSession::SongChange EditSession::chainImport (std::vector<Pimbra::PatternData> chain,
                                                  const juce::String& sectionName)
{
    auto change = SongChange::showingSlot (0, -1, StepKind::import);
    change.staging = Staging::ends;
    change.apply = [this, chain, sectionName]
    {
        renameActiveSection (sectionName);
        eraseSlotReferencesOfSection (state.slotReferences, processor.liveEngine.getActiveSectionIndex());
        writer.setActiveChain (chain);
    };
    return change;
}

void EditSession::renameActiveSection (const juce::String& name)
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
