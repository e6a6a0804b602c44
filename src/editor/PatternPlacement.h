#pragma once

#include "model/PatternData.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** How a pattern picked in the browser lands in the project: a chain slot replaced, appended, the chain
    cleared to one pattern, a section's chain replaced, or the init project. Every change is a staged edit
    through the processor's edit operations. The window owns one. Message thread only. */
class PatternPlacement
{
public:
    PatternPlacement (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** The browser's pick for a target (see PimbraAudioProcessorEditor::BrowserTarget). */
    void applyPatternChoice (int libraryPick, int target);
    bool replaceChainSlot (const Pimbra::PatternData& pattern, int libraryIndex, int slot);
    bool appendToChain (const Pimbra::PatternData& pattern, int libraryIndex);
    bool chooseOnePattern (const Pimbra::PatternData& pattern, int libraryIndex);
    bool replaceSectionChain (int section, const Pimbra::PatternData& pattern, int libraryIndex);
    void resetToInitProject();

    /** The library index of the selected slot's pattern (-1: none). */
    int currentLibraryIndex() const;
    int sectionLibraryIndex (int section) const;

    /** The chain strip's "+", a slot's "Replace" and "Delete All": the browser for that target. */
    void addToChainWithBrowser();
    void replaceSlotWithBrowser (int slot);
    void chooseOnePatternWithBrowser();

private:
    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (PatternPlacement)
};
