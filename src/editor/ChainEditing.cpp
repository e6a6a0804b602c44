#include "editor/ChainEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/StagedEditRules.h"

ChainEditing::ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

void ChainEditing::setParameterNotifying (const char* id, float normalisedValue)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (normalisedValue);
}

void ChainEditing::loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);

        if (! processor.session.loadChainSlot (slot, moveHostParameter, keepStaged, resetUndo))
            return;
    }

    editor.refreshEditingViews();

    if (! keepStaged && editor.projectFiles != nullptr)
        editor.projectFiles->refreshDirtyState (true);
}

void ChainEditing::clickChainSlot (int slot)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.clickChainSlot (slot);
    }

    editor.refreshEditingViews();
}

void ChainEditing::selectSection (int section, bool moveHostParameter)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.selectSection (section, moveHostParameter);
    }

    editor.refreshEditingViews();
}

void ChainEditing::syncSectionName()
{
    auto& live = processor.liveEngine;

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

void ChainEditing::refreshSectionControls()
{
    const auto session = processor.session.getFields();
    const auto staged = session.patternBufferDirty;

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

    editor.chainStrip->setEditedSlots (
        processor.session.getEditedSlots ((int) editor.chainStrip->getPatterns().size()));
}

void ChainEditing::refreshSongRow()
{
    if (editor.chainStrip == nullptr)
        return;

    auto chain = processor.liveEngine.getActiveChain();

    if (chain.empty())
    {
        const EditTransaction action (processor);
        chain.push_back (makeInitPattern());
        processor.edits.loadPattern (chain.front());
        processor.edits.setActiveChain (chain);
        processor.session.setSelectedSlot (0);
    }

    editor.chainStrip->setPatterns (chain);

    if (! juce::isPositiveAndBelow (processor.session.getSelectedSlot(), (int) chain.size()))
        loadChainSlot (0, true, false, true);
    else
        editor.chainStrip->setSelectedSlot (processor.session.getSelectedSlot());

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
    if (slot != processor.session.getSelectedSlot())
    {
        if (processor.session.isStaged())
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
    // The grid's pattern goes into its slot first, and the strip makes its edit on the chain that holds it.
    processor.session.flushPendingEdits();

    if (editor.chainStrip != nullptr)
        editor.chainStrip->setPatterns (processor.liveEngine.getActiveChain());
}

void ChainEditing::handleChainEdited()
{
    if (editor.chainStrip == nullptr)
        return;

    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.applyChainEdit (editor.chainStrip->getLastEditOrigins(),
                                          editor.chainStrip->getSelectedSlot());
    }

    editor.refreshEditingViews();
}

void ChainEditing::showReplacedProject (const SongMode::SectionedProject& project,
                                        const std::optional<juce::String>&,
                                        bool resetUndo)
{
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);
        processor.session.applySectionEdit (project, {}, true, resetUndo);
    }

    editor.refreshEditingViews();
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
    {
        const PimbraAudioProcessorEditor::ScopedApplyingState applying (editor);

        if (! processor.session.renameSlot (slot, name))
            return;
    }

    editor.refreshEditingViews();
}
