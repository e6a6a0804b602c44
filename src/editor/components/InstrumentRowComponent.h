#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;

/** The header left of one grid row: a drop-down that shows the instrument's face name (Kick, Snare, ...)
    and chooses where the row sounds. In note mode the items are the row's note options in the active
    output profile (id = option index + 1); in channel mode (the profile maps the row to exactly one note
    with a channel) they are MIDI channels 1..16 (id = channel).

    A choice is written into the live model through the processor's edit operations and reported through `onMappingChanged`.
    The owner calls refreshChoices when the output profile changes and selectCurrentChoice after any other
    change of the live state. Message thread only.
*/
class InstrumentRowComponent : public juce::Component
{
public:
    /** The drop-down: a combo box that draws the face name over its own (transparent) text. */
    class InstrumentSelectorComboBox : public juce::ComboBox
    {
    public:
        InstrumentSelectorComboBox() = default;

        void paint (juce::Graphics& g) override;

        juce::String faceName;
        juce::Colour faceColour { 0xffcad3f5 };
    };

    InstrumentRowComponent (int row, PimbraAudioProcessor& processor);
    ~InstrumentRowComponent() override;

    /** Called after the user chose a note or a channel. */
    std::function<void()> onMappingChanged;

    /** Rebuilds the items from the active output profile and selects the current choice. */
    void refreshChoices();

    /** Selects the current note (the first enabled option) or channel without notification. */
    void selectCurrentChoice();

    /** Whether the active profile drives this row on a channel of its own (one note option, channel >= 1). */
    bool isChannelMode() const;

    /** The instrument row 0..5. */
    int getRow() const { return row; }

    /** The drop-down (for the owner's layout checks and the tests). */
    InstrumentSelectorComboBox& getSelector() { return selector; }

    void resized() override;

    /** The face name of a row: Kick, Snare, Low Perc, Rim, Hat, Open Hat; empty for other rows. */
    static juce::String faceNameForRow (int row);

private:
    void selectorChanged();

    int row;
    PimbraAudioProcessor& processor;
    InstrumentSelectorComboBox selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentRowComponent)
};
