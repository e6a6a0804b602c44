// The window's choices: a click on a chain slot, the slot menu's Replace and Copy, the browser's pick, a section
// delete asked for, a project file save. The window only asks and shows what these did.
#include "processor/session/EditSession.h"

#include "model/PercentConversion.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

namespace
{
/** The project as a project file holds it: groove amounts in whole percents. A host parameter holds its own float
    of an amount (0.19999998807907 for 20), which the file rounds back to the same percent. */
SongMode::SectionedProject asProjectFileHoldsIt (SongMode::SectionedProject project)
{
    for (auto& section : project.sections)
        for (auto* amount : { &section.humanize, &section.drift, &section.chaos })
            *amount = Pimbra::fromPercent (Pimbra::toPercent (*amount));

    return project;
}
} // namespace

EditSession::SlotClick EditSession::clickSlot (int slot)
{
    EditTransaction transaction (processor);
    const auto wasShown = slot == state.selection.getSlot();

    // A running fill still ends on a click on the slot shown: the slot's own pattern comes back.
    showClickedSlot (slot);

    SlotClick click;

    if (wasShown)
    {
        click.opensBrowser = true;
        click.browserTarget = targetInActiveSection (PlacementTarget::replaceSlot, slot);
    }

    return click;
}

std::optional<EditSession::PlacementTarget> EditSession::replacementTargetFor (const SlotTarget& target)
{
    EditTransaction transaction (processor);

    if (! targetExists (target))
        return std::nullopt;

    // A section the host made active since keeps its slot on screen: the pick goes to the target's section anyway.
    if (target.section == processor.liveEngine.getActiveSectionIndex())
        showClickedSlot (target.slot);

    PlacementTarget placement;
    placement.kind = PlacementTarget::replaceSlot;
    placement.section = target.section;
    placement.slot = target.slot;
    placement.model = target.model;
    return placement;
}

EditSession::SlotActionOutcome EditSession::copySlot (const SlotTarget& target)
{
    EditTransaction transaction (processor);

    if (! targetExists (target))
        return SlotActionOutcome::gone;

    // The flush changes no chain's length: the places worked out here stay right after it.
    const auto count =
        (int) processor.liveEngine.getSectionedProject().sections[(size_t) target.section].sequence.size();

    if (count >= SectionOperations::maxChainLength)
        return SlotActionOutcome::refused;

    // The copy comes from the original's slot: it is compared with what the original is compared with.
    std::vector<int> origins;

    for (int old = 0; old < count; ++old)
    {
        origins.push_back (old);

        if (old == target.slot)
            origins.push_back (old);
    }

    if (target.section == processor.liveEngine.getActiveSectionIndex())
    {
        applyChainEdit (origins, target.slot + 1);
        return SlotActionOutcome::done;
    }

    changeSong (StepBegins::withFlush,
                [this, target, origins] { return chainEditOutOfView (target.section, origins); });

    return SlotActionOutcome::done;
}

bool EditSession::canDeleteSection (int section) const
{
    const juce::ScopedLock scope (processor.modelLock);
    auto project = processor.liveEngine.getSectionedProject();
    return SectionOperations::deleteSection (project, section);
}

SongMode::SectionedProject EditSession::projectForSave()
{
    // The file holds every host move made before the save, as the host's own save does.
    takePendingHostMovesForSave();

    EditTransaction transaction (processor);
    flush (transaction);

    // The file holds the user's song: a running fill's slot holds the pattern under the fill.
    return projectUnderFill();
}

std::optional<SongMark> EditSession::projectSaved (const SongMode::SectionedProject& savedProject)
{
    EditTransaction transaction (processor);

    // A change made after the project was read for the file (a host move among them) is not in the file.
    if (asProjectFileHoldsIt (withGrooveParameters (projectUnderFill())) != asProjectFileHoldsIt (savedProject))
        return std::nullopt;

    if (state.stagedEdit.isStaged())
        end (transaction, Undo::startsAfresh);

    return SongMark { state.songIdentity, state.stagedEdit.revisionOf (processor.liveEngine.projectRevision.load()) };
}
