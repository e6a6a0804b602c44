/*
 * Shows one grid row's header as a drop-down and turns the user's choice into a routing change for
 * that row. The items come from the active output profile's note options for the row, or are
 * channels 1..16 when the profile maps the row to one note with a channel. The combo box's own
 * text is transparent, and the row's face name is painted over it. refreshChoices rebuilds the
 * items, and selectCurrentChoice only moves the selection. Both select with dontSendNotification,
 * so a refresh never comes back through selectorChanged as an edit. A user choice goes through
 * selectorChanged to the processor's session and then to onMappingChanged.
 */
#include "editor/components/InstrumentRowComponent.h"

#include "model/InstrumentTables.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
/** A space, an em dash and a space. */
const juce::String itemSeparator = juce::String::fromUTF8 (" \xe2\x80\x94 ");

/** A note label that only names a MIDI channel ("Ch 2"): shown beside another channel it would contradict it. */
bool labelNamesAChannel (const juce::String& label)
{
    // Trimming comes first, so "  Ch 10 " counts. "Ch 2" gives true. "Ch" and "Ch " give false
    // because nothing is left after the prefix. "Ch 2a" also gives false.
    const auto trimmed = Pimbra::trimWhiteSpace (label);
    return trimmed.startsWithIgnoreCase ("Ch ")
           && Pimbra::trimWhiteSpace (trimmed.substring (3)).containsOnly ("0123456789")
           && Pimbra::trimWhiteSpace (trimmed.substring (3)).isNotEmpty();
}
} // namespace

void InstrumentRowComponent::InstrumentSelectorComboBox::paint (juce::Graphics& g)
{
    juce::ComboBox::paint (g);

    if (faceName.isEmpty())
        return;

    g.setColour (faceColour);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    // The text box starts 14 px in and leaves 48 px on the right for the arrow (14 + 48 = 62). Its
    // width is clamped at 0 for narrow boxes. It draws one line and may squeeze the text to 75% of
    // its width before truncating.
    g.drawFittedText (faceName,
                      juce::Rectangle<int> (14, 0, std::max (getWidth() - 62, 0), getHeight()),
                      juce::Justification::centredLeft,
                      1,
                      0.75f);
}

juce::String InstrumentRowComponent::faceNameForRow (int row)
{
    static const char* const names[] = { "Kick", "Snare", "Low Perc", "Rim", "Hat", "Open Hat" };
    // Any row outside 0..5 gets an empty name, and paint then draws only the plain combo box.
    return row >= 0 && row < 6 ? juce::String (names[row]) : juce::String();
}

InstrumentRowComponent::InstrumentRowComponent (int rowToShow, PimbraAudioProcessor& processorToEdit)
    : row (rowToShow), processor (processorToEdit)
{
    addAndMakeVisible (selector);

    selector.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1c1e2d));
    selector.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xb8303449));
    // The chosen item's own text stays invisible: the face name is drawn in its place.
    selector.setColour (juce::ComboBox::textColourId, juce::Colour (0x00000000));
    selector.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff9aa3c8));
    selector.setJustificationType (juce::Justification::centredLeft);

    selector.faceName = faceNameForRow (row);
    selector.faceColour = juce::Colour (0xffcad3f5);
    // The destructor clears this handler before the box is destroyed, so a late change can't reach
    // a half-destroyed row.
    selector.onChange = [this] { selectorChanged(); };

    refreshChoices();
}

InstrumentRowComponent::~InstrumentRowComponent() { selector.onChange = nullptr; }

void InstrumentRowComponent::resized()
{
    // reduced() never gives a negative size.
    selector.setBounds (getLocalBounds().reduced (4, 6));
}

bool InstrumentRowComponent::isChannelMode() const
{
    const auto profiles = processor.liveEngine.getOutputProfiles();
    const auto& profile = profiles->getActiveProfile();
    const auto* mapping = profile.findMapping (row);
    // A missing mapping, more than one note or a channel below 1 all put the row in note mode.
    return mapping != nullptr && mapping->notes.size() == 1 && mapping->channel >= 1;
}

void InstrumentRowComponent::refreshChoices()
{
    auto& engine = processor.liveEngine;
    selector.clear (juce::dontSendNotification);

    const auto profiles = engine.getOutputProfiles();
    const auto& options = profiles->getNoteOptions (row);
    const auto code = juce::String (Pimbra::instrumentCode (row));

    if (isChannelMode())
    {
        const auto label = juce::String::fromUTF8 (options.front().label.c_str());
        const auto note = options.front().note;

        // A label that is itself a channel name would contradict the item's channel, so it is
        // dropped. With label "Kick" and note 36, item 3 reads code, dash, "Kick Ch 3 (36)". With
        // label "Ch 10" it reads code, dash, "Ch 3 (36)".
        const auto prefix = code + itemSeparator + (labelNamesAChannel (label) ? juce::String() : label + " ");

        for (int channel = 1; channel <= 16; ++channel)
            selector.addItem (prefix + "Ch " + juce::String (channel) + " (" + juce::String (note) + ")", channel);

        // The item id equals the channel, so a stored channel outside 1..16 matches no item and
        // leaves nothing selected.
        selector.setSelectedId (engine.getInstrumentChannel (row), juce::dontSendNotification);
        return;
    }

    // A snapshot: a change of the engine's profiles replaces it and leaves this one as it is.
    const auto& optionList = options;

    for (size_t i = 0; i < optionList.size(); ++i)
        selector.addItem (code + itemSeparator + juce::String::fromUTF8 (optionList[i].label.c_str()) + " ("
                              + juce::String (optionList[i].note) + ")",
                          (int) i + 1);

    // The loop keeps overwriting, so it ends on the highest-index enabled option. It stays 0 when
    // no option is enabled.
    int selectedIndex = 0;

    for (size_t i = 0; i < optionList.size(); ++i)
        if (engine.isNoteLayerEnabled (row, (int) i))
            selectedIndex = (int) i;

    // With no options there are no items, so nothing is selected.
    if (! optionList.empty())
        selector.setSelectedId (selectedIndex + 1, juce::dontSendNotification);
}

void InstrumentRowComponent::selectCurrentChoice()
{
    auto& engine = processor.liveEngine;

    if (isChannelMode())
    {
        selector.setSelectedId (engine.getInstrumentChannel (row), juce::dontSendNotification);
        return;
    }

    // This takes the first enabled option. When none is enabled, the current selection is left as
    // it is.
    const auto optionCount = (int) engine.getOutputProfiles()->getNoteOptions (row).size();

    for (int i = 0; i < optionCount; ++i)
    {
        if (engine.isNoteLayerEnabled (row, i))
        {
            selector.setSelectedId (i + 1, juce::dontSendNotification);
            return;
        }
    }
}

void InstrumentRowComponent::selectorChanged()
{
    const auto id = selector.getSelectedId();

    if (isChannelMode())
    {
        // An id of 0 means nothing is selected; only ids 1..16 are sent as channels.
        if (id < 1 || id > 16)
            return;

        processor.session.changeRouting (RoutingChange::withChannels ({ { row, id } }));
    }
    else
    {
        // Read again: the profile may have changed while the menu was open.
        const auto options = processor.liveEngine.getOutputProfiles()->getNoteOptions (row);

        if (id < 1 || id > (int) options.size())
            return;

        // Item ids are option index + 1, so id 1 sounds options[0]. The range check above keeps
        // the index inside the freshly read list.
        processor.session.changeRouting (RoutingChange::withNoteLayerNote (row, options[(size_t) id - 1].note));
    }

    // This is reached only after a routing change has been sent; the early returns skip it.
    if (onMappingChanged != nullptr)
        onMappingChanged();
}
