#pragma once

#include "model/PatternData.h"
#include "model/Section.h"
#include "model/SectionedProject.h"
#include "processor/session/EditSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's side of section and chain editing: the chain strip's and section strip's hooks ask the processor's
    editing session (which section is active, which slot the grid shows, how the chain was rearranged) and show what
    it answered; the views follow the session's announcement. A browser pick lands through PatternPlacement. The
    window owns one. Message thread only. */
class ChainEditing
{
public:
    ChainEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    void selectSection (int section);

    /** The Write and Revert buttons and the chain strip's edited marks from the session; changes nothing. */
    void refreshSectionControls();

    /** Both strips and the Write and Revert buttons from the model; changes nothing. */
    void refreshSongRow();
    void hidePatternDragFeedback();

    // The chain strip's hooks
    void handleSlotClicked (int slot);
    /** The strip moved, copied or deleted slots of the chain it showed: the session makes the move in that chain,
        and says so when that chain is gone. */
    void handleChainEdited();
    void renameSlotWithDialog (int slot);

    /** The slot menu opened for a slot of the active section (-1: the empty area's menu): what it chooses acts on
        that slot, in that section, whatever the host makes active before the choice. */
    void slotMenuOpened (int slot);
    /** Where the menu's "Delete All" pick goes: the chain of the section the menu opened for. */
    EditSession::PlacementTarget deleteAllTargetOfMenu() const;
    /** The target the slot menu opened for, when it names that slot (else the slot of the active section now). */
    EditSession::SlotTarget menuTargetFor (int slot) const;
    void renameSlotWithDialog (const EditSession::SlotTarget& target);
    void deleteSlot (const EditSession::SlotTarget& target);
    void copySlot (const EditSession::SlotTarget& target);

    /** The status of an action whose target is gone; true when it was done. */
    bool showOutcome (EditSession::SlotActionOutcome outcome);

private:
    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;
    std::optional<EditSession::SlotTarget> menuTarget;
    EditSession::ShownChain shownChain; // what the chain strip shows, with the identity its moves are made against

    JUCE_DECLARE_NON_COPYABLE (ChainEditing)
};
