// The editing controls of the window: the section and chain strips with their captions, Write and Revert,
// their hooks, and what the timer keeps current on them. Members of PimbraAudioProcessorEditor.

#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

namespace
{
// Applies the caption look shared by both strip captions: 9-point text in translucent white,
// right-justified. The text is set with dontSendNotification, so no Label listener fires.
void styleCaption (juce::Label& caption, const juce::String& text)
{
    caption.setText (text, juce::dontSendNotification);
    caption.setFont (juce::Font (9.0f));
    caption.setColour (juce::Label::textColourId, juce::Colour (0x4cffffff));
    caption.setJustificationType (juce::Justification::centredRight);
}

// Builds a Write or Revert button. The same text colour is given to the on and off states, so the
// colour passed in shows in either state. The caller owns the returned button.
std::unique_ptr<juce::TextButton> makeStagingButton (const juce::String& text, juce::Colour textColour)
{
    auto button = std::make_unique<juce::TextButton> (text);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff30364a));
    button->setColour (juce::TextButton::textColourOffId, textColour);
    button->setColour (juce::TextButton::textColourOnId, textColour);
    button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    return button;
}
} // namespace

void PimbraAudioProcessorEditor::buildEditingControls()
{
    // Grid edits and instrument mapping changes both go through handlePatternEdited, so either one
    // counts as a pattern edit.
    drumGrid.onPatternEdited = [this] { handlePatternEdited(); };

    for (auto* header : instrumentRows)
        header->onMappingChanged = [this] { handlePatternEdited(); };

    styleCaption (sectionsCaption, "SECTIONS");
    addAndMakeVisible (sectionsCaption);

    sectionStrip = std::make_unique<SectionStripComponent>();
    addAndMakeVisible (*sectionStrip);
    // Clicks select with the flag true, while followSectionAutomation selects with false; each
    // other strip action maps to one editor method.
    sectionStrip->onSectionClicked = [this] (int section) { selectSection (section, true); };
    sectionStrip->onSectionMoved = [this] (int from, int to) { moveSection (from, to); };
    sectionStrip->onAddSection = [this] { addSection(); };
    sectionStrip->onRenameSection = [this] (int section) { renameSectionWithDialog (section); };
    sectionStrip->onDuplicateSection = [this] (int section) { duplicateSection (section); };
    sectionStrip->onClearSection = [this] (int section) { clearSectionWithBrowser (section); };
    sectionStrip->onDeleteSection = [this] (int section) { deleteSectionWithConfirmation (section); };

    writeButton = makeStagingButton ("Write", EditorPalette::accent);
    // Registering the editor as a mouse listener lets it receive the button's mouse events as well
    // as the click.
    writeButton->addMouseListener (this, false);
    writeButton->onClick = [this] { writeStagedEdits(); };
    addAndMakeVisible (*writeButton);

    revertButton = makeStagingButton ("Revert", EditorPalette::warning);
    revertButton->addMouseListener (this, false);
    revertButton->onClick = [this] { revertStagedEdits(); };
    addAndMakeVisible (*revertButton);

    styleCaption (chainCaption, "CHAIN");
    addAndMakeVisible (chainCaption);

    chainStrip = std::make_unique<SongRowComponent>();
    addAndMakeVisible (*chainStrip);
    chainStrip->onSlotClicked = [this] (int slot) { handleSlotClicked (slot); };
    chainStrip->onBeforeChainEdit = [this] { handleChainEditStarting(); };
    chainStrip->onChainEdited = [this] { handleChainEdited(); };
    chainStrip->onSlotDragMove = [this] (int slot, juce::Point<int> screen) { handleSlotDragMove (slot, screen); };
    // The chain strip gets back whether the section strip took the drop made outside it.
    chainStrip->onSlotDropOutside = [this] (int slot, juce::Point<int> screen)
    { return dropPatternOnSection (slot, screen); };
    chainStrip->onSlotDragEnd = [this] { handleSlotDragEnd(); };
    chainStrip->onRenameSlot = [this] (int slot) { renameSlotWithDialog (slot); };
    chainStrip->onReplaceSlot = [this] (int slot) { replaceSlotWithBrowser (slot); };
    chainStrip->onSavePatternSlot = [this] (int slot)
    {
        // Saving a slot needs userPatterns; when it is null the request is dropped.
        if (userPatterns != nullptr)
            userPatterns->showSavePatternDialog (slot);
    };
    chainStrip->onDeleteAll = [this] { chooseOnePatternWithBrowser(); };
    chainStrip->onAddClicked = [this] { addToChainWithBrowser(); };

    refreshSongRow();

    // Edits staged before the window opened (or before the host closed it) stay staged.
    stagedBaseline = processorRef.stagedProjectBaseline;

    // The staged-edit state is recomputed only when the processor has unwritten pattern edits and
    // a staged baseline; otherwise only the section controls are refreshed.
    if (processorRef.patternBufferDirty && stagedBaseline.has_value())
        updateStagedEditState();
    else
        refreshSectionControls();
}

// Keeps the selection on the section the host's automation points at. The parameter's normalised
// value becomes a step index, and that section is selected (with false, unlike a click) only when
// it differs from the active one and exists in the live engine, which also covers a parameter with
// more steps than sections. A missing parameter or zero steps returns before valueToIndex is
// reached.
void PimbraAudioProcessorEditor::followSectionAutomation()
{
    auto* selector = processorRef.sectionParameter;

    if (selector == nullptr)
        return;

    const auto count = selector->getNumSteps();

    if (count <= 0)
        return;

    const auto index = SectionParameter::valueToIndex (selector->getValue(), count);
    auto& live = processorRef.liveEngine;

    if (index != live.getActiveSectionIndex() && index < live.getSectionCount())
        selectSection (index, false);
}

// Fills the two hint strings from the strips' hover text. When an overlay is visible both strips
// drop their hover and the strings are left as passed in, as they are for any null strip.
void PimbraAudioProcessorEditor::readStripHints (bool overlayVisible,
                                                 juce::String& sectionHint,
                                                 juce::String& chainHint)
{
    if (overlayVisible)
    {
        if (sectionStrip != nullptr)
            sectionStrip->clearHover();

        if (chainStrip != nullptr)
            chainStrip->clearHover();

        return;
    }

    if (sectionStrip != nullptr)
        sectionHint = sectionStrip->getHoverText();

    if (chainStrip != nullptr)
        chainHint = chainStrip->getHoverText();
}

void PimbraAudioProcessorEditor::refreshPlayingSlot (bool hostPlaying)
{
    if (chainStrip == nullptr)
        return;

    // Slot and section are two separate atomic reads from the processor.
    const auto slot = processorRef.playingChainSlot.load();
    const auto section = processorRef.playingSectionIndex.load();

    // The strip shows the active section's chain; a slot of another section is not its to mark.
    if (hostPlaying && slot >= 0 && section == processorRef.liveEngine.getActiveSectionIndex())
    {
        chainStrip->setPlayingSlot (slot, processorRef.barProgress.load());
        return;
    }

    // Clears the mark only when the strip still shows a slot or progress beyond 0.0001, so an idle
    // strip is not reset on every call.
    if (chainStrip->getPlayingSlot() != -1 || std::abs (chainStrip->getPlayingProgress()) > 0.0001f)
        chainStrip->setPlayingSlot (-1, 0.0f);
}
