#pragma once

#include "model/SectionedProject.h"
#include "processor/session/PatternFunctions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's side of staged editing: the processor's editing session holds the baseline, the flag and the rules
    (Write accepts, Revert puts the baseline back); this unit asks for them and says what was done. Also hands the
    JSON panel's project, chain and pattern to the session's imports. The views follow the session's announcement.
    The window owns one. Message thread only. */
class StagedEditing
{
public:
    StagedEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit);

    /** Write: the live project becomes the new baseline. */
    void writeStagedEdits();

    /** Revert: the baseline becomes the live project again. */
    void revertStagedEdits();

    /** The JSON panel's project, chain or pattern, applied by the session as one undo step. A project the session
        refuses changes nothing; the result says why. */
    juce::Result applyProjectJson (const SongMode::SectionedProject& project);
    void applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName);
    void applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName);

    /** The section list before the first staged change; empty when nothing is staged (the session's). */
    std::optional<SongMode::SectionedProject> stagedBaseline() const;

private:
    void showJsonApplied();

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (StagedEditing)
};
