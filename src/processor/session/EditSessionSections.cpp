// The section strip's intents: add, move, duplicate and delete a section.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

EditSession::SectionEditOutcome EditSession::addSection()
{
    EditTransaction transaction (processor);

    // A full project is refused before the flush, which could end a staged edit and tell the host.
    if (processor.liveEngine.getSectionCount() >= SectionOperations::maxSections)
        return SectionEditOutcome::projectFull;

    // The flush runs only after the limit check above has passed.
    const auto added = changeSong (StepBegins::withFlush,
                                   [this]() -> std::optional<SongChange>
                                   {
                                       auto project = processor.liveEngine.getSectionedProject();
                                       const auto count = (int) project.sections.size();

                                       // appendSection refusing gives std::nullopt, which is
                                       // reported below as projectFull.
                                       if (! SectionOperations::appendSection (project))
                                           return std::nullopt;

                                       // The existing sections' origins are built with -1 as the
                                       // removed index, and a further -1 marks the appended last
                                       // section as having no origin.
                                       auto origins = SlotReferences::originsOfRemoval (count, -1);
                                       origins.push_back (-1);
                                       return sectionEdit (project, origins);
                                   });

    if (! added)
        return SectionEditOutcome::projectFull;

    // The active index after the change and a snapshot are saved, so the next sectionChain pick
    // into this section merges into this undo step. Any other pick clears it.
    state.addedSection.emplace (processor.liveEngine.getActiveSectionIndex(), captureEditSnapshot());
    return SectionEditOutcome::done;
}

EditSession::SectionEditOutcome EditSession::moveSection (int from, int to)
{
    return editSections (
        [from, to] (SongMode::SectionedProject& project, int count) -> SectionEdit
        {
            if (! SectionOperations::moveSection (project, from, to))
                return { SectionEditOutcome::refused };

            // The destination computed from from, to and count feeds the slot reference origins.
            const auto destination = SectionOperations::moveDestination (from, to, count);
            // Only the section selector follows a move, and the move is recorded as a continuing
            // undo step.
            return { SectionEditOutcome::done,
                     SlotReferences::originsOfMove (count, from, destination),
                     SectionShown::selectorOnly,
                     Undo::continues,
                     UndoStep::recorded };
        });
}

EditSession::SectionEditOutcome EditSession::duplicateSection (int section)
{
    return editSections (
        [section] (SongMode::SectionedProject& project, int count) -> SectionEdit
        {
            // An index out of range is refused, while a failed duplication of a valid index is
            // reported as projectFull.
            if (! juce::isPositiveAndBelow (section, count))
                return { SectionEditOutcome::refused };

            if (! SectionOperations::duplicateSection (project, section))
                return { SectionEditOutcome::projectFull };

            return { SectionEditOutcome::done,
                     SlotReferences::originsOfCopy (count, section),
                     SectionShown::fromFirstSlot,
                     Undo::startsAfresh };
        });
}

EditSession::SectionEditOutcome EditSession::deleteSection (const SectionTarget& target)
{
    EditTransaction transaction (processor);

    // A target from a replaced song, or a section that no longer exists, is gone before anything
    // is tried.
    if (target.model != state.modelIdentity
        || ! juce::isPositiveAndBelow (target.section, processor.liveEngine.getSectionCount()))
        return SectionEditOutcome::gone;

    const auto section = target.section;
    // editSections opens its own EditTransaction while this one is still alive.
    return editSections (
        [section] (SongMode::SectionedProject& project, int count) -> SectionEdit
        {
            if (! SectionOperations::deleteSection (project, section))
                return { SectionEditOutcome::refused };

            return { SectionEditOutcome::done,
                     SlotReferences::originsOfRemoval (count, section),
                     SectionShown::fromFirstSlot,
                     Undo::continues,
                     UndoStep::recorded };
        });
}

EditSession::SectionEditOutcome
    EditSession::editSections (const std::function<SectionEdit (SongMode::SectionedProject&, int count)>& operation)
{
    EditTransaction transaction (processor);

    // The operation is tried on a copy first: a refused one changes nothing, not even through the flush, which
    // could end a staged edit equal to its baseline and tell the host. The flush changes no section's place or
    // count, so what the copy allowed the flushed project allows too.
    auto trial = processor.liveEngine.getSectionedProject();

    // A refusal on the trial copy returns at once, before changeSong and its flush.
    if (const auto tried = operation (trial, (int) trial.sections.size()); tried.outcome != SectionEditOutcome::done)
        return tried.outcome;

    auto outcome = SectionEditOutcome::refused;
    changeSong (StepBegins::withFlush,
                [this, &operation, &outcome]() -> std::optional<SongChange>
                {
                    auto project = processor.liveEngine.getSectionedProject();
                    // The operation runs again on the flushed live project. Its outcome overwrites
                    // the refused default.
                    const auto edit = operation (project, (int) project.sections.size());
                    outcome = edit.outcome;

                    if (edit.outcome != SectionEditOutcome::done)
                        return std::nullopt;

                    auto change = sectionEdit (project, edit.sectionOrigins, edit.shown);

                    // startsAfresh takes precedence over the step field; UndoStep::none defers the
                    // step, and a recorded step keeps what sectionEdit set.
                    if (edit.undo == Undo::startsAfresh)
                        change.step = SongChange::Step::startsAfresh;
                    else if (edit.step == UndoStep::none)
                        change.step = SongChange::Step::later;

                    return change;
                });

    // Stays refused if changeSong never ran the lambda.
    return outcome;
}
