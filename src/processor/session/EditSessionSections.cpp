// The section strip's intents: add, move, duplicate and delete a section.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

EditSession::SectionEditOutcome EditSession::addSection()
{
    EditTransaction transaction (processor);
    flush (transaction);

    auto project = processor.liveEngine.getSectionedProject();
    const auto count = (int) project.sections.size();

    if (! SectionOperations::appendSection (project))
        return SectionEditOutcome::projectFull;

    auto origins = SlotReferences::originsOfRemoval (count, -1);
    origins.push_back (-1);
    applySectionEdit (project, origins, true);
    update (transaction);
    record (transaction);
    addedSection.emplace (project.activeSectionIndex, captureEditSnapshot());
    return SectionEditOutcome::done;
}

EditSession::SectionEditOutcome EditSession::moveSection (int from, int to)
{
    EditTransaction transaction (processor);
    flush (transaction);

    auto project = processor.liveEngine.getSectionedProject();
    const auto count = (int) project.sections.size();

    if (! SectionOperations::moveSection (project, from, to))
        return SectionEditOutcome::refused;

    const auto destination = SectionOperations::moveDestination (from, to, count);
    applySectionEdit (project, SlotReferences::originsOfMove (count, from, destination), false);
    update (transaction);
    return SectionEditOutcome::done;
}

EditSession::SectionEditOutcome EditSession::duplicateSection (int section)
{
    EditTransaction transaction (processor);
    flush (transaction);

    auto project = processor.liveEngine.getSectionedProject();
    const auto count = (int) project.sections.size();

    if (! juce::isPositiveAndBelow (section, count))
        return SectionEditOutcome::refused;

    if (! SectionOperations::duplicateSection (project, section))
        return SectionEditOutcome::projectFull;

    applySectionEdit (project, SlotReferences::originsOfCopy (count, section), true, true);
    update (transaction);
    return SectionEditOutcome::done;
}

EditSession::SectionEditOutcome EditSession::deleteSection (int section)
{
    EditTransaction transaction (processor);
    flush (transaction);

    auto project = processor.liveEngine.getSectionedProject();
    const auto count = (int) project.sections.size();

    if (! SectionOperations::deleteSection (project, section))
        return SectionEditOutcome::refused;

    applySectionEdit (project, SlotReferences::originsOfRemoval (count, section), true);
    update (transaction);
    record (transaction);
    return SectionEditOutcome::done;
}
