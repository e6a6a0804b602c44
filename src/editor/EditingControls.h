#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's editing controls: makes the section and chain strips with their captions and Write and Revert
    (the window owns them), wires their hooks, and keeps them current from the timer. The window owns one.
    Message thread only. */
class EditingControls
{
public:
    EditingControls (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire);

    /** Construction: the strips, their captions and the staging buttons, with their hooks; edits staged before
        the window opened stay staged. */
    void buildEditingControls();

    /** The timer: the strips' hover hints, cleared under an open panel. */
    void readStripHints (bool overlayVisible, juce::String& sectionHint, juce::String& chainHint);

    /** The timer: marks the slot the host plays in the active section's chain. */
    void refreshPlayingSlot (bool hostPlaying);

private:
    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (EditingControls)
};
