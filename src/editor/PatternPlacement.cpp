/*
 * Bridges the pattern browser and the edit session for placing library patterns. When the browser
 * opens, targetFor turns the window's integer browser target (section chain, choose-one, a slot
 * index, or append) into an EditSession::PlacementTarget. When the pick returns,
 * applyPatternChoice hands it with the recorded target to the session, and show reports a full
 * chain or a vanished target on the status line. The opening helpers work out which library index
 * to preselect, from the session's selection or from the live engine's chains. chooseSectionIndex
 * is state shared with the window: it is set before a section-chain browse and cleared once such a
 * pick is applied.
 */
#include "editor/PatternPlacement.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

PatternPlacement::PatternPlacement (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

EditSession::PlacementTarget PatternPlacement::targetFor (int browserTarget) const
{
    using Target = EditSession::PlacementTarget;

    // The section-chain target reads chooseSectionIndex, so it must be set before the browser
    // opens for this target.
    if (browserTarget == PimbraAudioProcessorEditor::sectionChainTarget)
    {
        // Named by identity: a song replaced or rearranged before the pick is not the one it was opened for.
        const auto section = processor.session.targetOfSection (chooseSectionIndex);
        Target target;
        target.kind = Target::sectionChain;
        target.section = section.section;
        target.model = section.model;
        return target;
    }

    // The named constants are checked before the sign test, so their values decide which branch
    // they take.
    if (browserTarget == PimbraAudioProcessorEditor::chooseOnePatternTarget)
        return processor.session.targetInActiveSection (Target::chooseOne);

    // A non-negative target is a slot index: 2 means replace slot 2 of the active section.
    if (browserTarget >= 0)
        return processor.session.targetInActiveSection (Target::replaceSlot, browserTarget);

    // Any other value falls through to appending at the end of the active section's chain.
    return processor.session.targetInActiveSection (Target::append);
}

void PatternPlacement::applyPatternChoice (int libraryPick, const EditSession::PlacementTarget& openedFor)
{
    // The session decides what the pick does for this kind of target and whether the target still
    // exists.
    const auto outcome = processor.session.placeLibraryPattern (openedFor, libraryPick);

    // Cleared whatever the outcome, so a later browse cannot reuse a stale section.
    if (openedFor.kind == EditSession::PlacementTarget::sectionChain)
        chooseSectionIndex = -1;

    show (outcome, openedFor.kind);
}

void PatternPlacement::applyPatternChoice (int libraryPick, int browserTarget)
{
    // This overload resolves the target now, at the pick, rather than using one recorded when the
    // browser opened.
    applyPatternChoice (libraryPick, targetFor (browserTarget));
}

bool PatternPlacement::show (EditSession::PlacementOutcome outcome, EditSession::PlacementTarget::Kind kind)
{
    if (outcome == EditSession::PlacementOutcome::chainFull)
        editor.showStatusMessage ("Status: Chain is full", EditorPalette::warning);

    // Only a slot replacement reports the slot as gone; every other kind of target reports the
    // section as gone.
    if (outcome == EditSession::PlacementOutcome::gone)
        editor.showStatusMessage (kind == EditSession::PlacementTarget::replaceSlot ? EditSession::slotGoneMessage
                                                                                    : EditSession::sectionGoneMessage,
                                  EditorPalette::warning);

    // A placed pattern shows no message here; the caller above ignores this result.
    return outcome == EditSession::PlacementOutcome::placed;
}

int PatternPlacement::currentLibraryIndex() const
{
    // The session's selected library pattern wins; otherwise the pattern in the selected slot of
    // the active chain is looked up in the library.
    if (processor.session.getSelectedPatternIndex() >= 0)
        return processor.session.getSelectedPatternIndex();

    Pimbra::PatternData pattern;

    // No pattern in that slot, for example an empty chain, gives -1, so the browser opens with
    // nothing preselected.
    if (! processor.liveEngine.getActiveChainPattern (processor.session.getSelectedSlot(), pattern))
        return -1;

    return findLibraryIndex (processor.liveEngine, pattern);
}

int PatternPlacement::sectionLibraryIndex (int section) const
{
    const auto project = processor.liveEngine.getSectionedProject();

    // A section index outside the sectioned project gives -1.
    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return -1;

    const auto& chain = project.sections[(size_t) section].sequence;
    // An empty chain preselects "Init / Empty"; otherwise the first pattern of the chain is looked
    // up in the library.
    return chain.empty() ? EditSession::placeInitPattern : findLibraryIndex (processor.liveEngine, chain.front());
}

void PatternPlacement::addToChainWithBrowser()
{
    editor.openPatternBrowser (PimbraAudioProcessorEditor::appendTarget, currentLibraryIndex(), "Select Pattern");
}

void PatternPlacement::replaceSlotWithBrowser (int slot)
{
    // The slot number is turned into the session's own slot target first, so both Replace paths
    // share one route.
    replaceSlotWithBrowser (processor.session.targetOfSlot (slot));
}

void PatternPlacement::replaceSlotWithBrowser (const EditSession::SlotTarget& target)
{
    // The session shows the slot and names it for the pick, in its own section; a slot gone from the song is said.
    if (const auto placement = processor.session.replacementTargetFor (target))
        editor.libraryWiring.openPatternBrowser (PatternBrowserContext { *placement, "Select Pattern" }, -1);
    else
        editor.chainEditing.showOutcome (EditSession::SlotActionOutcome::gone);
}

void PatternPlacement::chooseOnePatternWithBrowser (const EditSession::PlacementTarget& target)
{
    // The target comes from the menu that opened it, but the preselection still follows the
    // currently selected slot.
    editor.libraryWiring.openPatternBrowser (PatternBrowserContext { target, "Choose One Pattern" },
                                             currentLibraryIndex());
}

void PatternPlacement::chooseOnePatternWithBrowser()
{
    // This variant opens on the window's choose-one target, resolved against the active section at
    // pick time.
    editor.openPatternBrowser (PimbraAudioProcessorEditor::chooseOnePatternTarget,
                               currentLibraryIndex(),
                               "Choose One Pattern");
}
