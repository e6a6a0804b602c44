#include "editor/StagedEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

StagedEditing::StagedEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

std::optional<SongMode::SectionedProject> StagedEditing::stagedBaseline() const
{
    return processor.session.getStagedBaseline();
}

void StagedEditing::refreshStrips()
{
    if (editor.chainStrip != nullptr)
    {
        editor.chainStrip->setPatterns (processor.liveEngine.getActiveChain());
        editor.chainStrip->setSelectedSlot (processor.session.getSelectedSlot());
    }

    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->setProject (processor.liveEngine.getSectionedProject());

    editor.chainEditing.refreshSectionControls();
}

void StagedEditing::flushPendingEdits()
{
    processor.session.flushPendingEdits();
    refreshStrips();
}

void StagedEditing::endStagedEdit (bool resetUndo)
{
    processor.session.endStagedEdit (resetUndo);
    editor.chainEditing.refreshSectionControls();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

void StagedEditing::writeStagedEdits()
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.writeStagedEdits();
    }

    editor.refreshEditingViews();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    editor.showStatusMessage ("Status: Project changes written", EditorPalette::accent);
}

void StagedEditing::revertStagedEdits()
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.revertStagedEdits();
    }

    editor.refreshEditingViews();

    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);

    editor.showStatusMessage ("Status: Project changes reverted", EditorPalette::warning);
}

void StagedEditing::handlePatternEdited()
{
    if (editor.applyingState || editor.writeButton == nullptr)
        return;

    processor.session.finishPatternEdit();
    refreshStrips();
}

//==============================================================================
juce::Result StagedEditing::applyProjectJson (const SongMode::SectionedProject& project)
{
    juce::Result result = juce::Result::ok();

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        result = processor.session.applyProjectJson (project);
    }

    if (result.wasOk())
        showJsonApplied();

    return result;
}

void StagedEditing::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.applyChainJson (chain, sectionName);
    }

    showJsonApplied();
}

void StagedEditing::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.applyPatternJson (pattern, sectionName);
    }

    showJsonApplied();
}

void StagedEditing::showJsonApplied()
{
    editor.refreshEditingViews();

    // The imported state is what the dirty check compares against from now on.
    if (editor.projectFiles != nullptr)
        editor.projectFiles->markProjectSaved();

    editor.showStatusMessage ("Status: JSON applied", EditorPalette::accent);
}
