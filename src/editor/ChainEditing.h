#pragma once

#include "model/PatternData.h"
#include "model/Section.h"
#include "model/SectionedProject.h"
#include "processor/session/EditSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's side of section and chain editing: the chain strip's and section strip's hooks call the
    processor's editing session (which section is active, which slot the grid shows, how the chain was rearranged)
    and then refresh the views. A browser pick lands through PatternPlacement. The window owns one. Message thread
    only. */
class ChainEditing
{
public:
    ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** Shows a slot of the active chain in the grid, the row headers and the groove knobs. */
    void loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo);
    void clickChainSlot (int slot);
    void selectSection (int section, bool moveHostParameter);

    void refreshSectionControls();

    /** Both strips and the Write and Revert buttons from the model; changes nothing. */
    void refreshSongRow();
    void hidePatternDragFeedback();

    // The chain strip's hooks
    void handleSlotClicked (int slot);
    void handleChainEditStarting();
    void handleChainEdited();
    void renameSlotWithDialog (int slot);
    void renameSlot (int slot, const juce::String& name);

    /** The slot menu opened for a slot of the active section: what it chooses acts on that slot, in that section,
        whatever the host makes active before the choice. */
    void slotMenuOpened (int slot);
    /** The target the slot menu opened for, when it names that slot (else the slot of the active section now). */
    EditSession::SlotTarget menuTargetFor (int slot) const;
    void renameSlotWithDialog (const EditSession::SlotTarget& target);
    void deleteSlot (const EditSession::SlotTarget& target);

private:
    /** The status of an action whose target is gone; false then. */
    bool showOutcome (EditSession::SlotActionOutcome outcome);

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;
    std::optional<EditSession::SlotTarget> menuTarget;

    JUCE_DECLARE_NON_COPYABLE (ChainEditing)
};
