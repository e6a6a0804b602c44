#pragma once

#include "model/PatternData.h"
#include "processor/session/EditSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's side of placing library patterns: it names the browser's targets in the session's terms when the
    browser opens, hands the pick to the session's placement intent and shows what it did. The window owns one.
    Message thread only. */
class PatternPlacement
{
public:
    PatternPlacement (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** The session's target for a browser target (see PimbraAudioProcessorEditor::BrowserTarget) as things stand
        now: the browser records it when it opens. */
    EditSession::PlacementTarget targetFor (int browserTarget) const;

    /** The browser's pick for a target recorded when the browser opened (the session decides what it does). */
    void applyPatternChoice (int libraryPick, const EditSession::PlacementTarget& target);

    /** The pick for a browser target of the active section as it is now. */
    void applyPatternChoice (int libraryPick, int browserTarget);

    /** The library index of the selected slot's pattern (-1: none). */
    int currentLibraryIndex() const;
    int sectionLibraryIndex (int section) const;

    /** The chain strip's "+", a slot's "Replace" and "Delete All": the browser for that target. */
    void addToChainWithBrowser();
    void replaceSlotWithBrowser (int slot);
    /** The slot menu's Replace: the browser for the slot the menu opened for, in its own section. */
    void replaceSlotWithBrowser (const EditSession::SlotTarget& target);
    void chooseOnePatternWithBrowser();
    /** "Delete All" from a menu: the browser for the chain the menu opened for, in its own section. */
    void chooseOnePatternWithBrowser (const EditSession::PlacementTarget& target);

    /** The section whose chain the browser's sectionChainTarget pick replaces (-1: none). */
    int chooseSectionIndex = -1;

private:
    /** Reports a full chain or a target gone (for the kind of target it was); true when placed. */
    bool show (EditSession::PlacementOutcome outcome, EditSession::PlacementTarget::Kind kind);

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (PatternPlacement)
};
