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

    if (browserTarget == PimbraAudioProcessorEditor::sectionChainTarget)
    {
        Target target;
        target.kind = Target::sectionChain;
        target.section = chooseSectionIndex;
        return target;
    }

    if (browserTarget == PimbraAudioProcessorEditor::chooseOnePatternTarget)
        return processor.session.targetInActiveSection (Target::chooseOne);

    if (browserTarget >= 0)
        return processor.session.targetInActiveSection (Target::replaceSlot, browserTarget);

    return processor.session.targetInActiveSection (Target::append);
}

void PatternPlacement::applyPatternChoice (int libraryPick, const EditSession::PlacementTarget& openedFor)
{
    // "Init / Empty" picked for the chain's end starts the project afresh.
    auto target = openedFor;

    if (target.kind == EditSession::PlacementTarget::append
        && libraryPick == PimbraAudioProcessorEditor::initPatternPick)
        target.kind = EditSession::PlacementTarget::initProject;

    EditSession::PlacementOutcome outcome;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        outcome = processor.session.placeLibraryPattern (target, libraryPick);
    }

    if (target.kind == EditSession::PlacementTarget::sectionChain)
        chooseSectionIndex = -1;

    show (outcome);
}

void PatternPlacement::applyPatternChoice (int libraryPick, int browserTarget)
{
    applyPatternChoice (libraryPick, targetFor (browserTarget));
}

bool PatternPlacement::replaceChainSlot (const Pimbra::PatternData& pattern, int libraryIndex, int slot)
{
    EditSession::PlacementOutcome outcome;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        outcome = processor.session.placePattern (
            processor.session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, slot),
            pattern,
            libraryIndex);
    }

    return show (outcome);
}

bool PatternPlacement::appendToChain (const Pimbra::PatternData& pattern, int libraryIndex)
{
    EditSession::PlacementOutcome outcome;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        outcome = processor.session.placePattern (
            processor.session.targetInActiveSection (EditSession::PlacementTarget::append),
            pattern,
            libraryIndex);
    }

    return show (outcome);
}

bool PatternPlacement::show (EditSession::PlacementOutcome outcome)
{
    editor.refreshEditingViews();
    editor.chainEditing.refreshSectionControls();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    if (outcome == EditSession::PlacementOutcome::chainFull)
        editor.showStatusMessage ("Status: Chain is full", EditorPalette::warning);

    return outcome == EditSession::PlacementOutcome::placed;
}

int PatternPlacement::currentLibraryIndex() const
{
    if (processor.session.getSelectedPatternIndex() >= 0)
        return processor.session.getSelectedPatternIndex();

    Pimbra::PatternData pattern;

    if (! processor.liveEngine.getActiveChainPattern (processor.session.getSelectedSlot(), pattern))
        return -1;

    return findLibraryIndex (processor.liveEngine, pattern);
}

int PatternPlacement::sectionLibraryIndex (int section) const
{
    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return -1;

    const auto& chain = project.sections[(size_t) section].sequence;
    return chain.empty() ? PimbraAudioProcessorEditor::initPatternPick
                         : findLibraryIndex (processor.liveEngine, chain.front());
}

void PatternPlacement::addToChainWithBrowser()
{
    editor.stagedEditing.flushPendingEdits();
    editor.openPatternBrowser (PimbraAudioProcessorEditor::appendTarget, currentLibraryIndex(), "Select Pattern");
}

void PatternPlacement::replaceSlotWithBrowser (int slot)
{
    editor.chainEditing.clickChainSlot (slot);
    editor.openPatternBrowser (slot, -1, "Select Pattern");
}

void PatternPlacement::chooseOnePatternWithBrowser()
{
    editor.stagedEditing.flushPendingEdits();
    editor.openPatternBrowser (PimbraAudioProcessorEditor::chooseOnePatternTarget,
                               currentLibraryIndex(),
                               "Choose One Pattern");
}
