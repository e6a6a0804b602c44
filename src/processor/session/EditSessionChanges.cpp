// How an intent changes the song: one protocol for every change of the user's, from a grid stroke to an import.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

EditSession::SongChange EditSession::SongChange::ofGridPattern (StepKind kind, Step step)
{
    SongChange change;
    change.kind = kind;
    change.step = step;
    return change;
}

EditSession::SongChange EditSession::SongChange::showingSlot (int slot, int libraryIndex, StepKind kind, Step step)
{
    SongChange change;
    change.shows = Shows::slot;
    change.slot = slot;
    change.libraryIndex = libraryIndex;
    change.kind = kind;
    change.step = step;
    return change;
}

EditSession::SongChange EditSession::SongChange::outOfView (StepKind kind)
{
    SongChange change;
    change.shows = Shows::nothingNew;
    change.kind = kind;
    return change;
}

bool EditSession::changeSong (StepBegins begins, const std::function<std::optional<SongChange>()>& plan)
{
    EditTransaction transaction (processor);
    const auto stepWasOpen = state.stepStart.has_value();

    if (begins == StepBegins::withFlush)
        flush (transaction);
    else if (begins == StepBegins::withThisMove)
        openStep();

    // A change begun with a flush rearranges, places, names or imports: it is made on the user's song, so the host's
    // fill comes off its slot first and is laid again over the slot shown once the change is made, as after Write.
    // The grid's own edits (strokes, knobs, the routing) go under the fill instead (PatternEngine::setStep).
    const auto liftedFill = begins == StepBegins::withFlush ? liftFillForChange (transaction) : std::nullopt;
    const auto change = plan();

    if (! change.has_value())
    {
        if (liftedFill.has_value())
            layLiftedFillAgain (transaction, *liftedFill);

        // Nothing changed: the next step begins where it begins, not here.
        if (! stepWasOpen)
            state.stepStart.reset();

        return false;
    }

    // The Revert target is the song from before the change.
    if (change->revertTarget.has_value() && ! state.stagedEdit.hasBaseline())
        takeBaseline (transaction, *change->revertTarget);

    begin (transaction);

    if (change->apply)
        change->apply();

    showChange (transaction, *change);
    followFill (transaction);

    if (change->step == SongChange::Step::atGestureEnd)
        return true;

    if (change->staging == Staging::ends)
        end (transaction, Undo::continues);
    else
        update (transaction);

    if (change->step == SongChange::Step::recorded)
        record (transaction, change->kind);
    else if (change->step == SongChange::Step::startsAfresh)
        resetHistory (transaction);

    return true;
}

void EditSession::showChange (EditTransaction& transaction, const SongChange& change)
{
    switch (change.shows)
    {
        case SongChange::Shows::gridPattern:
            commitPatternToSlot (transaction);
            return;

        case SongChange::Shows::slot:
            // Loading the slot moves the groove parameters to its section, once, whatever the change did before.
            ensureActiveChainNotEmpty (transaction);
            load (transaction, change.slot, change.selector, change.staging, Undo::continues, HostsFill::stays);
            selectSlot (transaction, state.selection.getSlot(), change.libraryIndex);
            return;

        case SongChange::Shows::sectionSelector:
            writer.moveSectionSelectorToActiveSection();
            return;

        case SongChange::Shows::nothingNew:
            return;
    }
}

EditSession::SongChange EditSession::sectionEdit (const SongMode::SectionedProject& project,
                                                  const std::vector<int>& sectionOrigins,
                                                  SectionShown shown)
{
    auto change = SongChange::showingSlot (0, -1, StepKind::section);

    if (shown == SectionShown::selectorOnly)
        change.shows = SongChange::Shows::sectionSelector;

    change.apply = [this, project, sectionOrigins]
    {
        // Section indices name other sections from here on: targets taken before are gone.
        ++state.modelIdentity;

        if (sectionOrigins.size() == project.sections.size())
            SlotReferences::followSectionEdit (state.slotReferences, sectionOrigins);
        else
            state.slotReferences.clear();

        writer.replaceProject (project);
    };

    return change;
}

std::optional<EditSession::SongChange> EditSession::chainEditOutOfView (int section, const std::vector<int>& origins)
{
    if (! juce::isPositiveAndBelow (section, processor.liveEngine.getSectionCount()))
        return std::nullopt;

    auto change = SongChange::outOfView (StepKind::chain);
    change.apply = [this, section, origins]
    {
        auto project = processor.liveEngine.getSectionedProject();
        auto& chain = project.sections[(size_t) section].sequence;
        auto rearranged = SectionOperations::rearrangeChain (chain, origins);
        SlotReferences::followChainEdit (state.slotReferences, section, rearranged.origins);
        chain = std::move (rearranged.chain);
        writer.replaceProject (project);
    };
    return change;
}
