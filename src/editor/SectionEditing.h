#pragma once

#include "processor/session/EditSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The section strip's operations (add, move, rename, duplicate, clear, delete) and chain slots dragged onto
    it: each calls the editing session's intent and shows what it did.
    The window owns one. Message thread only. */
class SectionEditing
{
public:
    SectionEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** A new section after the active one, then the browser for its first pattern. */
    void addSection();
    void moveSection (int from, int to);
    void renameSectionWithDialog (int section);
    void renameSection (int section, const juce::String& name);
    void duplicateSection (int section);

    /** The browser chooses the one pattern the section's chain is cleared to. */
    void clearSectionWithBrowser (int section);
    void deleteSectionWithConfirmation (int section);
    void deleteSection (int section);
    /** The confirmed delete of the section the question was about; said when it is no longer in the song. */
    void deleteSection (const EditSession::SectionTarget& target);

    static constexpr const char* lastSectionStatus = "Status: Cannot delete the last section";

    /** A chain slot dragged over the section strip: the drop target and the ghost follow the pointer. */
    void handleSlotDragMove (int slot, juce::Point<int> screenPosition);

    /** A chain slot dropped outside the chain strip: appended to the section under the pointer; true when
        dropped there. */
    bool dropPatternOnSection (int slot, juce::Point<int> screenPosition);
    void handleSlotDragEnd();

private:
    /** Refreshes the views after a section intent and reports a full project; true when it was done. */
    bool show (EditSession::SectionEditOutcome outcome);

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (SectionEditing)
};
