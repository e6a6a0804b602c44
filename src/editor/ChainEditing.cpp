#include "editor/ChainEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/editing/StagedEditRules.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

namespace
{
float readRaw (const std::atomic<float>* parameter, float fallback)
{
    return parameter != nullptr ? parameter->load() : fallback;
}
} // namespace

ChainEditing::ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void ChainEditing::setParameterNotifying (const char* id, float normalisedValue)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (normalisedValue);
}

void ChainEditing::moveSectionParameterToActiveSection()
{
    auto* selector = processor.sectionParameter;

    if (selector == nullptr)
        return;

    const auto count = selector->getNumSteps();
    const auto active = juce::jmax (0, processor.liveEngine.getActiveSectionIndex());
    const auto value = count <= 1 ? 0.0f : (float) juce::jlimit (0, count - 1, active) / (float) (count - 1);

    selector->beginChangeGesture();
    selector->setValueNotifyingHost (value);
    selector->endChangeGesture();
}

void ChainEditing::loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo)
{
    const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
    auto& live = processor.liveEngine;
    auto& edits = processor.edits;

    if (moveHostParameter)
        moveSectionParameterToActiveSection();

    Pimbra::PatternData pattern;

    if (! live.getActiveChainPattern (slot, pattern))
        return;

    const auto masks = live.getNoteLayerMasks();
    const auto ownRouting = ! pattern.note_layers.empty() || ! pattern.note_mappings.empty();

    edits.setChaoticFill (false);
    setParameterNotifying ("fillMode", 0.0f);

    std::optional<Pimbra::PatternData> reference;

    if (keepStaged && slot >= 0)
    {
        const auto section = live.getActiveSectionIndex();

        if (const auto found = editor.stagedEditing.slotReferences.find ({ section, slot });
            found != editor.stagedEditing.slotReferences.end())
        {
            reference = found->second;
        }
        else if (editor.stagedEditing.stagedBaseline.has_value()
                 && juce::isPositiveAndBelow (section, (int) editor.stagedEditing.stagedBaseline->sections.size()))
        {
            const auto& chain = editor.stagedEditing.stagedBaseline->sections[(size_t) section].sequence;

            if (juce::isPositiveAndBelow (slot, (int) chain.size()))
                reference = chain[(size_t) slot];
        }
    }

    const auto libraryIndex = reference.has_value() ? findLibraryIndex (live, *reference) : -1;
    edits.loadChainPattern (pattern,
                            reference,
                            libraryIndex,
                            ownRouting ? std::optional<NoteLayerMasks>() : std::optional<NoteLayerMasks> (masks));

    edits.setSelectedPatternIndex (-1);
    edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    edits.setSelectedSlot (slot);

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setSelectedSlot (slot);

    pushSectionGrooveToParameters (live.getActiveSection());
    editor.refreshRowHeaders();
    editor.syncFillState();
    editor.drumGrid.repaint();

    if (keepStaged)
        refreshSectionControls();
    else
        editor.stagedEditing.endStagedEdit (resetUndo);

    if (resetUndo)
        editor.undoController.resetUndoHistory();
}

void ChainEditing::clickChainSlot (int slot)
{
    const auto staged = processor.patternBufferDirty;
    editor.stagedEditing.flushPendingEdits();
    loadChainSlot (slot, true, staged, true);
}

void ChainEditing::selectSection (int section, bool moveHostParameter)
{
    auto& live = processor.liveEngine;

    if (section == live.getActiveSectionIndex())
    {
        syncSectionName();
        return;
    }

    editor.stagedEditing.flushPendingEdits();

    if (! processor.edits.selectSection (section, moveHostParameter))
        return;

    processor.edits.setSelectedPatternIndex (-1);
    processor.edits.setSelectedSlot (0);
    processor.edits.setActiveSectionName (live.getSectionName (section));

    refreshSongRow();
    loadChainSlot (0, moveHostParameter, processor.patternBufferDirty, true);
    syncSectionName();
    refreshSectionControls();
}

void ChainEditing::syncSectionName()
{
    auto& live = processor.liveEngine;
    auto name = live.getSectionName (live.getActiveSectionIndex());

    if (name.isEmpty())
        name = "Section 1";

    processor.edits.setActiveSectionName (name);

    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->setProject (live.getSectionedProject());
}

int ChainEditing::speedIndexFromParameter() const
{
    if (processor.speedParam == nullptr)
        return 2;

    return juce::jlimit (0, 4, juce::roundToInt (processor.speedParam->load()));
}

void ChainEditing::pushSectionGrooveToParameters (const SongMode::Section& section)
{
    auto& parameters = processor.parameters;

    if (auto* speed = parameters.getParameter ("speed"))
        speed->setValueNotifyingHost (speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    setParameterNotifying ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    setParameterNotifying ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    setParameterNotifying ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));
}

void ChainEditing::storeGrooveInSection()
{
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (project.sections.empty())
        return;

    const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
    auto section = project.sections[(size_t) active];
    section.speed = speedIndexFromParameter();
    section.humanize = readRaw (processor.humanizeParam, 0.0f);
    section.drift = readRaw (processor.driftParam, 0.0f);
    section.chaos = readRaw (processor.chaosParam, 0.0f);

    if (section != project.sections[(size_t) active])
        processor.edits.setSection (active, section);
}

void ChainEditing::refreshSectionControls()
{
    const auto staged = processor.patternBufferDirty;

    for (auto* button : { editor.writeButton.get(), editor.revertButton.get() })
    {
        if (button != nullptr)
        {
            button->setEnabled (staged);
            button->setAlpha (staged ? 1.0f : 0.45f);
        }
    }

    if (editor.chainStrip == nullptr)
        return;

    editor.chainStrip->setEditedSlots (StagedEditRules::editedSlots (processor.liveEngine.getSectionedProject(),
                                                                     editor.stagedEditing.stagedBaseline,
                                                                     staged,
                                                                     processor.selectedSongSlotIndex,
                                                                     (int) editor.chainStrip->getPatterns().size(),
                                                                     *processor.liveEngine.getOutputProfiles()));
}

void ChainEditing::refreshSongRow()
{
    if (editor.chainStrip == nullptr)
        return;

    auto chain = processor.liveEngine.getActiveChain();

    if (chain.empty())
    {
        chain.push_back (makeInitPattern());
        processor.edits.loadPattern (chain.front());
        processor.edits.setActiveChain (chain);
        processor.edits.setSelectedSlot (0);
    }

    editor.chainStrip->setPatterns (chain);

    if (! juce::isPositiveAndBelow (processor.selectedSongSlotIndex, (int) chain.size()))
        loadChainSlot (0, true, false, true);
    else
        editor.chainStrip->setSelectedSlot (processor.selectedSongSlotIndex);

    syncSectionName();
    refreshSectionControls();
}

void ChainEditing::hidePatternDragFeedback()
{
    if (editor.chainStrip != nullptr && editor.chainStrip->isDragOverExternal())
        editor.chainStrip->setDragOverExternal (false);

    if (editor.dragGhost != nullptr && editor.dragGhost->isVisible())
        editor.dragGhost->setVisible (false);
}

void ChainEditing::handleSlotClicked (int slot)
{
    if (slot != processor.selectedSongSlotIndex)
    {
        if (processor.patternBufferDirty)
            clickChainSlot (slot);
        else
            loadChainSlot (slot, true, false, true);

        return;
    }

    clickChainSlot (slot);
    editor.openPatternBrowser (slot, -1, "Select Pattern");
}

void ChainEditing::handleChainEditStarting()
{
    editor.stagedEditing.flushPendingEdits();
    editor.stagedEditing.beginStagedEdit();
}

void ChainEditing::handleChainEdited()
{
    if (editor.chainStrip == nullptr)
        return;

    auto& live = processor.liveEngine;
    const auto chain = editor.chainStrip->getPatterns();

    if (! chain.empty())
    {
        processor.edits.setActiveChain (chain);
        processor.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
        syncSectionName();
        editor.stagedEditing.updateStagedEditState();
        loadChainSlot (juce::jmax (editor.chainStrip->getSelectedSlot(), 0), true, processor.patternBufferDirty, false);
        editor.undoController.recordUndoSnapshot();
        return;
    }

    editor.stagedEditing.beginStagedEdit();
    auto project = live.getSectionedProject();

    if (! project.sections.empty())
    {
        const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
        editor.stagedEditing.slotReferences.clear();

        if (project.sections.size() == 1)
        {
            project.sections.front().sequence = { makeInitPattern() };
        }
        else
        {
            project.sections.erase (project.sections.begin() + active);
            project.activeSectionIndex = juce::jmin (active, (int) project.sections.size() - 1);
        }
    }

    showReplacedProject (project, std::nullopt, false);
    editor.stagedEditing.updateStagedEditState();
    editor.undoController.recordUndoSnapshot();
}

void ChainEditing::showReplacedProject (const SongMode::SectionedProject& project,
                                        const std::optional<juce::String>& sectionName,
                                        bool resetUndo)
{
    auto& live = processor.liveEngine;
    processor.edits.replaceProject (project);
    processor.edits.setSelectedPatternIndex (-1);
    processor.edits.setSelectedSlot (0);
    processor.edits.setActiveSectionName (sectionName.value_or (live.getSectionName (live.getActiveSectionIndex())));

    refreshSongRow();
    loadChainSlot (0, true, true, resetUndo);
    syncSectionName();
}

void ChainEditing::renameSlotWithDialog (int slot)
{
    if (editor.chainStrip == nullptr || editor.nameDialog == nullptr
        || ! juce::isPositiveAndBelow (slot, (int) editor.chainStrip->getPatterns().size()))
        return;

    const auto& pattern = editor.chainStrip->getPatterns()[(size_t) slot];
    auto initialName = juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size());

    if (initialName.isEmpty())
        initialName = "Slot " + juce::String (slot + 1);

    editor.nameDialog->onNameConfirmed = [this, slot] (const juce::String& name) { renameSlot (slot, name); };
    editor.nameDialog->show ("Rename Pattern", "Rename", "PATTERN NAME", initialName);
    editor.layoutContent();
}

void ChainEditing::renameSlot (int slot, const juce::String& name)
{
    // The strip renames its own copy between onBeforeChainEdit and onChainEdited.
    if (editor.chainStrip != nullptr)
        editor.chainStrip->renameSlot (slot, name);
}
