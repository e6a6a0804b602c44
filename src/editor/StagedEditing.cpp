/*
 * Passes staged-edit and JSON-import requests from the window to the processor's session and
 * project files, then puts a status message on the editor. Write and revert always report,
 * whatever the session did. All three JSON imports end in showJsonApplied, which refreshes the
 * project files' dirty state so the library panel shows the import as saved.
 */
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

void StagedEditing::writeStagedEdits()
{
    processor.session.writeStagedEdits();
    editor.showStatusMessage ("Status: Project changes written", EditorPalette::accent);
}

void StagedEditing::revertStagedEdits()
{
    processor.session.revertStagedEdits();
    editor.showStatusMessage ("Status: Project changes reverted", EditorPalette::warning);
}

//==============================================================================
juce::Result StagedEditing::applyProjectJson (const SongMode::SectionedProject& project)
{
    // Only a project import can be refused: a failed result shows nothing here and goes back to
    // the caller, which says why.
    const auto result = processor.projectFiles.importProjectJson (project);

    if (result.wasOk())
        showJsonApplied();

    return result;
}

void StagedEditing::applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName)
{
    // Chain and pattern imports return no result, so they always report applied.
    processor.projectFiles.importChainJson (chain, sectionName);
    showJsonApplied();
}

void StagedEditing::applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    processor.projectFiles.importPatternJson (pattern, sectionName);
    showJsonApplied();
}

void StagedEditing::showJsonApplied()
{
    // The project files took the import as saved: the library panel shows it clean.
    if (editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState();

    editor.showStatusMessage ("Status: JSON applied", EditorPalette::accent);
}
