/*
 * Edits output device profiles on a centred card over a dimmed backdrop. Each of six instrument
 * rows takes a note, a label and a MIDI channel, and a shared channel box either sets every row or
 * mirrors them. The selector's item ids are list positions plus one, and listedIds maps them back
 * to profile ids. Picking an entry loads it into the fields. Save, Save as new and Delete rebuild
 * or check a profile against the reloaded shared store and write through the processor's session.
 * Each then refills the list, reselects the saved profile and reports in the status label.
 */
#include "editor/components/DeviceProfileOverlay.h"

#include "editor/components/OverlayStyling.h"
#include "model/DeviceProfileStore.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
// Caption text for each of the six rows, indexed by row, so a row must be 0 to 5.
const char* const rowCodes[] = { "BD", "SN", "D1", "D2", "CH", "OH" };

const juce::Colour errorColour (0xffed8796);
const juce::Colour successColour (0xff8bd5ca);
const juce::Colour captionColour (0xffa5adcb);

// The card's fixed size; getCardOrigin centres it, and resized places every child as an offset
// from its top-left corner.
constexpr int cardWidth = 500;
constexpr int cardHeight = 420;

// Item ids equal channel numbers 1 to 16, so getSelectedId reads a channel directly and 0 means
// nothing is selected.
void fillChannelItems (juce::ComboBox& box)
{
    for (int channel = 1; channel <= 16; ++channel)
        box.addItem (juce::String (channel), channel);
}

// Every button shares the same dark base colour; only its on colour and text colour differ.
void styleButton (juce::TextButton& button, juce::uint32 onColour, juce::uint32 textColour)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (textColour));
}

void styleCaption (juce::Label& label, float fontHeight)
{
    label.setFont (juce::Font (fontHeight));
    label.setColour (juce::Label::textColourId, captionColour);
}

/** The decimal number at the start of the text (0 when there is none), limited to a MIDI note. */
int readNote (const juce::String& text)
{
    // Leading white space is skipped and at most three leading digits are read. "  200abc" gives
    // 200, which is limited to 127; "x5" has no leading digits and gives 0; "1234" reads as 123.
    const auto digits = Pimbra::trimWhiteSpaceStart (text).initialSectionContainingOnly ("0123456789").substring (0, 3);
    return juce::jlimit (0, 127, digits.getIntValue());
}
} // namespace

DeviceProfileOverlay::InstrumentRowEditor::InstrumentRowEditor (int row)
{
    codeLabel.setText (rowCodes[row], juce::dontSendNotification);
    codeLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    codeLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcad3f5));

    styleCaption (noteLabel, 11.0f);
    styleCaption (labelLabel, 11.0f);
    styleCaption (channelLabel, 11.0f);

    // The field takes only digits, up to three, so it can still hold 128 to 999; readNote limits
    // those to 127 when the profile is built.
    noteEditor.setInputRestrictions (3, "0123456789");
    noteEditor.setText ("60", false);
    styleOverlayTextEditor (noteEditor);
    styleOverlayTextEditor (labelEditor);

    fillChannelItems (channelBox);
    channelBox.setSelectedId (1, juce::dontSendNotification);
    styleOverlayComboBox (channelBox);
}

//==============================================================================
DeviceProfileOverlay::DeviceProfileOverlay (PimbraAudioProcessor& owner) : processor (owner)
{
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcad3f5));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    styleOverlayComboBox (profileSelector);
    addAndMakeVisible (profileSelector);

    nameLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (nameLabel);
    styleOverlayTextEditor (nameEditor);
    addAndMakeVisible (nameEditor);

    allChannelsLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (allChannelsLabel);
    fillChannelItems (allChannelsBox);
    // Shown when the rows use different channels, since syncAllChannelsBox then selects id 0.
    allChannelsBox.setTextWhenNothingSelected ("Mixed");
    styleOverlayComboBox (allChannelsBox);
    addAndMakeVisible (allChannelsBox);

    for (int row = 0; row < 6; ++row)
    {
        auto& editor = rowEditors[(size_t) row];
        // Each row's children are added straight to the overlay rather than to a row component, so
        // resized positions each one itself.
        editor = std::make_unique<InstrumentRowEditor> (row);

        for (juce::Component* child : std::initializer_list<juce::Component*> { &editor->codeLabel,
                                                                                &editor->noteLabel,
                                                                                &editor->noteEditor,
                                                                                &editor->labelLabel,
                                                                                &editor->labelEditor,
                                                                                &editor->channelLabel,
                                                                                &editor->channelBox })
            addAndMakeVisible (child);

        // A row's channel change updates the shared box to that channel, or to "Mixed" when the
        // rows now differ.
        editor->channelBox.onChange = [this] { syncAllChannelsBox(); };
    }

    styleButton (saveAsNewButton, 0xff343a50, 0xffcad3f5);
    styleButton (saveButton, 0xff30364a, 0xff8bd5ca);
    styleButton (deleteButton, 0xff30364a, 0xffed8796);
    styleButton (closeButton, 0xff343a50, 0xffcad3f5);
    for (auto* button : { &saveAsNewButton, &saveButton, &deleteButton, &closeButton })
        addAndMakeVisible (button);

    statusLabel.setFont (juce::Font (12.0f));
    statusLabel.setColour (juce::Label::textColourId, successColour);
    addAndMakeVisible (statusLabel);

    // The list is filled before the selector's onChange is set, so nothing loads into the fields
    // until the user picks a profile.
    refreshProfileList();

    profileSelector.onChange = [this] { loadSelectedProfile(); };
    allChannelsBox.onChange = [this] { applyAllChannels(); };
    // Closing only hides the card; the fields and selection stay as they were for the next
    // showing.
    closeButton.onClick = [this] { setVisible (false); };
    saveButton.onClick = [this] { saveSelectedProfile(); };
    saveAsNewButton.onClick = [this] { saveAsNewProfile(); };
    deleteButton.onClick = [this] { deleteSelectedProfile(); };
}

DeviceProfileOverlay::~DeviceProfileOverlay() = default;

//==============================================================================
void DeviceProfileOverlay::refreshProfileList()
{
    // listedIds is rebuilt together with the items, so item id index + 1 keeps naming
    // listedIds[index].
    profileSelector.clear (juce::dontSendNotification);
    listedIds.clear();

    const auto store = processor.liveEngine.getOutputProfiles();
    const auto& profiles = store->profiles;

    // Every profile gets a listedIds entry even when no item is added, which keeps ids aligned
    // with positions. With profiles A, an unnamed built-in and C, the items get ids 1 and 3.
    for (size_t index = 0; index < profiles.size(); ++index)
    {
        const auto& profile = profiles[index];
        listedIds.push_back (profile.id);

        // User profiles get the " (User)" suffix, so only a built-in profile with an empty name
        // can give empty text and no item.
        const auto text = profile.name + (profile.builtIn ? juce::String() : juce::String (" (User)"));
        if (text.isNotEmpty())
            profileSelector.addItem (text, (int) index + 1);
    }

    // Files the list left out, and why, so that the user can mend them.
    if (const auto notices = store->describeNotices(); ! notices.isEmpty())
        showStatus (notices.joinIntoString ("; "), true);
}

// Matches by profile id, not position, and skips entries that have no item. The synchronous
// notification runs loadSelectedProfile before this returns, so the fields already show the
// profile.
bool DeviceProfileOverlay::selectProfileById (const juce::String& profileId)
{
    for (size_t index = 0; index < listedIds.size(); ++index)
    {
        if (listedIds[index] == profileId && profileSelector.indexOfItemId ((int) index + 1) >= 0)
        {
            profileSelector.setSelectedId ((int) index + 1, juce::sendNotificationSync);
            return true;
        }
    }

    return false;
}

juce::String DeviceProfileOverlay::getSelectedListedId() const
{
    // With nothing selected the id is 0 and the result is empty, as it is for any id outside the
    // list.
    const auto itemId = profileSelector.getSelectedId();

    if (itemId < 1 || itemId > (int) listedIds.size())
        return {};

    return listedIds[(size_t) itemId - 1];
}

std::optional<DeviceProfile> DeviceProfileOverlay::findCurrentProfile (const juce::String& profileId)
{
    // An empty id, meaning nothing is selected, is never looked up.
    if (profileId.isEmpty())
        return std::nullopt;

    return processor.liveEngine.findOutputProfile (profileId);
}

// Used before Save and Delete. It rereads the shared profiles, then refuses a profile that has
// vanished (goneMessage) or is built in (the given message). Only a user profile that still exists
// is returned.
std::optional<DeviceProfile> DeviceProfileOverlay::findEditableProfile (const juce::String& listedId,
                                                                        const char* factoryMessage)
{
    // Another instance or the assistant bridge may have changed the shared profiles since the list was filled.
    processor.reloadOutputProfilesIfChanged();
    auto current = findCurrentProfile (listedId);

    if (! current.has_value())
    {
        showStatus (goneMessage, true);
        return std::nullopt;
    }

    if (current->builtIn)
    {
        showStatus (factoryMessage, true);
        return std::nullopt;
    }

    return current;
}

void DeviceProfileOverlay::loadSelectedProfile()
{
    const auto listedId = getSelectedListedId();

    if (listedId.isEmpty())
        return;

    // The profile is looked up afresh in the engine rather than taken from the list. A profile
    // removed since the list was filled shows goneMessage and leaves the fields as they were.
    const auto profile = findCurrentProfile (listedId);

    if (! profile.has_value())
    {
        showStatus (goneMessage, true);
        return;
    }

    nameEditor.setText (profile->name, false);

    for (int row = 0; row < 6; ++row)
    {
        auto& editor = *rowEditors[(size_t) row];
        const auto mapping = profile->instruments.find (row);

        // Only a row's first note option is shown. A row with no mapping or no notes falls back to
        // note 60, an empty label and channel 1, as in a new row.
        if (mapping != profile->instruments.end() && ! mapping->second.notes.empty())
        {
            const auto& option = mapping->second.notes.front();
            editor.noteEditor.setText (juce::String (option.note), false);
            editor.labelEditor.setText (juce::String::fromUTF8 (option.label.c_str()), false);
            // Limited to 1..16 so the value always names an existing item.
            editor.channelBox.setSelectedId (juce::jlimit (1, 16, mapping->second.channel), juce::dontSendNotification);
        }
        else
        {
            editor.noteEditor.setText ("60", false);
            editor.labelEditor.setText ({}, false);
            editor.channelBox.setSelectedId (1, juce::dontSendNotification);
        }
    }

    // The rows were set without notification, so the shared box is brought in line once here.
    syncAllChannelsBox();

    // Built-in profiles can be viewed and copied with Save as new, but not saved over or deleted.
    // findEditableProfile checks this again when the button is clicked.
    saveButton.setEnabled (! profile->builtIn);
    deleteButton.setEnabled (! profile->builtIn);
    statusLabel.setText ({}, juce::dontSendNotification);
}

void DeviceProfileOverlay::syncAllChannelsBox()
{
    // The rows are compared with the first: one row that differs clears the shared box to "Mixed".
    // If every row has nothing selected, jlimit turns 0 into channel 1.
    const auto first = rowEditors[0]->channelBox.getSelectedId();

    for (const auto& editor : rowEditors)
    {
        if (editor->channelBox.getSelectedId() != first)
        {
            allChannelsBox.setSelectedId (0, juce::dontSendNotification);
            return;
        }
    }

    allChannelsBox.setSelectedId (juce::jlimit (1, 16, first), juce::dontSendNotification);
}

void DeviceProfileOverlay::applyAllChannels()
{
    const auto channel = allChannelsBox.getSelectedId();

    // Rejects id 0 and anything else outside 1..16. The rows are then set without notification, so
    // their onChange does not call back into syncAllChannelsBox.
    if (channel < 1 || channel > 16)
        return;

    for (auto& editor : rowEditors)
        editor->channelBox.setSelectedId (channel, juce::dontSendNotification);
}

// Every built profile is a user profile with vendor "User", one default note per row and a channel
// in 1..16. The id is left for the caller to set.
DeviceProfile DeviceProfileOverlay::buildProfileFromFields() const
{
    DeviceProfile profile;
    profile.name = Pimbra::trimWhiteSpace (nameEditor.getText());
    profile.vendor = "User";
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
    {
        const auto& editor = *rowEditors[(size_t) row];

        // A note beyond MIDI's range would play as another note and fail the bridge's validation.
        NoteOption option;
        option.note = readNote (editor.noteEditor.getText());
        auto label = Pimbra::trimWhiteSpace (editor.labelEditor.getText());
        // An empty label becomes the note's name with middle C as octave 3, so note 60 gives "C3".
        if (label.isEmpty())
            label = juce::MidiMessage::getMidiNoteName (option.note, true, true, 3);
        option.label = label.toStdString();
        option.isDefault = true;

        InstrumentMapping mapping;
        mapping.notes.push_back (option);
        mapping.defaultIndex = 0;
        const auto channel = editor.channelBox.getSelectedId();
        // A row with nothing selected (id 0) is saved on channel 1.
        mapping.channel = channel < 1 ? 1 : juce::jmin (16, channel);

        profile.instruments[row] = mapping;
    }

    return profile;
}

// Lower-cases the name, turns spaces and tabs into underscores and drops every other character
// outside a-z, 0-9 and _, so "My Kit 2!" gives "user_my_kit_2". Names that differ only in case or
// dropped characters give the same id. A name that leaves nothing, such as one written wholly in
// another script, gets the current time in milliseconds instead.
juce::String DeviceProfileOverlay::makeIdForName (const juce::String& name, juce::int64 nowMs)
{
    const auto kept =
        name.toLowerCase().replaceCharacters (" \t", "__").retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789_");

    if (kept.isEmpty())
        return "user_custom_" + juce::String (nowMs);

    return "user_" + kept;
}

//==============================================================================
void DeviceProfileOverlay::saveAsNewProfile()
{
    auto profile = buildProfileFromFields();

    if (profile.name.isEmpty())
    {
        showStatus (emptyNameMessage, true);
        return;
    }

    // A non-empty answer blocks the save and is shown as the error itself.
    if (const auto clash = processor.liveEngine.getOutputProfiles()->findFactoryNameClash (profile); clash.isNotEmpty())
    {
        showStatus (clash, true);
        return;
    }

    // The id is made only after every check has passed.
    profile.id = makeIdForName (profile.name, juce::Time::currentTimeMillis());
    if (const auto saved = processor.session.saveOutputProfile (profile); saved.failed())
    {
        showStatus (writeFailedText (saved.getErrorMessage()), true);
        return;
    }

    // The limited notes go into the fields first. The reselect in afterSuccessfulChange then
    // reloads the fields from the stored profile whenever it finds it.
    showSavedNotes (profile);
    afterSuccessfulChange ("Created: " + profile.name, profile.id);
}

void DeviceProfileOverlay::saveSelectedProfile()
{
    auto profile = buildProfileFromFields();

    if (profile.name.isEmpty())
    {
        showStatus (emptyNameMessage, true);
        return;
    }

    // Unlike Save as new, this needs a selection, and the name and empty-name checks come before
    // the store is reread.
    const auto listedId = getSelectedListedId();

    if (listedId.isEmpty())
    {
        showStatus (noSelectionMessage, true);
        return;
    }

    if (! findEditableProfile (listedId, factorySaveMessage).has_value())
        return;

    if (const auto clash = processor.liveEngine.getOutputProfiles()->findFactoryNameClash (profile); clash.isNotEmpty())
    {
        showStatus (clash, true);
        return;
    }

    // The listed id is kept even when the name changed, so the save replaces the selected profile
    // instead of adding one.
    profile.id = listedId;
    if (const auto saved = processor.session.saveOutputProfile (profile); saved.failed())
    {
        showStatus (writeFailedText (saved.getErrorMessage()), true);
        return;
    }

    showSavedNotes (profile);
    afterSuccessfulChange ("Saved: " + profile.name, profile.id);
}

void DeviceProfileOverlay::deleteSelectedProfile()
{
    const auto listedId = getSelectedListedId();

    // With no selection this returns silently, whereas Save reports noSelectionMessage.
    if (listedId.isEmpty())
        return;

    if (! findEditableProfile (listedId, factoryDeleteMessage).has_value())
        return;

    if (const auto deleted = processor.session.deleteOutputProfile (listedId); deleted.failed())
    {
        showStatus (writeFailedText (deleted.getErrorMessage()), true);
        return;
    }

    // No id is passed, so nothing is reselected after the list is rebuilt, and the fields keep the
    // deleted profile's values.
    afterSuccessfulChange ("Deleted.");
}

juce::String DeviceProfileOverlay::writeFailedText (const juce::String& reason)
{
    // "Could not write the profile: <reason>." when the store said why.
    return reason.isEmpty() ? juce::String (writeFailedMessage)
                            : juce::String (writeFailedMessage).dropLastCharacters (1) + ": " + reason + ".";
}

void DeviceProfileOverlay::showSavedNotes (const DeviceProfile& saved)
{
    // A note typed beyond MIDI's range was saved limited; the field shows what was saved.
    for (const auto& [row, mapping] : saved.instruments)
        if (row >= 0 && row < 6 && ! mapping.notes.empty())
            rowEditors[(size_t) row]->noteEditor.setText (juce::String (mapping.notes.front().note), false);
}

void DeviceProfileOverlay::afterSuccessfulChange (const juce::String& message, const juce::String& savedId)
{
    // The list is refilled first so that a new or renamed profile has an item to select. Any
    // notices from the refill are then replaced by the success message.
    refreshProfileList();

    // The profile just saved stays the one shown and selected, so that Save acts on it at once.
    if (savedId.isNotEmpty())
        selectProfileById (savedId);

    showStatus (message, false);

    // Called last, once the overlay already shows the new state.
    if (onProfilesChanged)
        onProfilesChanged();
}

void DeviceProfileOverlay::showStatus (const juce::String& text, bool isError)
{
    statusLabel.setColour (juce::Label::textColourId, isError ? errorColour : successColour);
    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
juce::Point<int> DeviceProfileOverlay::getCardOrigin() const
{
    // A card larger than the overlay gets a negative origin: a width of 400 gives (400 - 500) / 2
    // = -50, cutting 50 pixels off each side.
    return { (getWidth() - cardWidth) / 2, (getHeight() - cardHeight) / 2 };
}

void DeviceProfileOverlay::paint (juce::Graphics& g)
{
    const auto origin = getCardOrigin().toFloat();

    // Draws a translucent backdrop over the whole overlay, then the card, a 55-pixel header band
    // and a 2-pixel border inset by one pixel.
    g.fillAll (juce::Colour (0xd8070911));

    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (origin.x, origin.y, (float) cardWidth, (float) cardHeight, 6.0f);

    g.setColour (juce::Colour (0xff181926));
    g.fillRoundedRectangle (origin.x, origin.y, (float) cardWidth, 55.0f, 6.0f);
    // The rounded header fill leaves its lower corners round; this rectangle squares them off
    // below the top 6 pixels.
    g.fillRect (origin.x, origin.y + 6.0f, (float) cardWidth, 49.0f);

    g.setColour (juce::Colour (0xff5b6078));
    g.drawRoundedRectangle (origin.x + 1.0f, origin.y + 1.0f, cardWidth - 2.0f, cardHeight - 2.0f, 6.0f, 2.0f);
}

void DeviceProfileOverlay::resized()
{
    const auto origin = getCardOrigin();
    const auto place = [origin] (juce::Component& component, int x, int y, int width, int height)
    { component.setBounds (origin.x + x, origin.y + y, width, height); };

    // The title and close button sit inside the 55-pixel header that paint draws, and the selector
    // starts just below it at 71.
    place (closeButton, 405, 14, 70, 27);
    place (titleLabel, 25, 14, 380, 27);
    place (profileSelector, 25, 71, 450, 28);
    place (nameLabel, 25, 111, 45, 26);
    place (nameEditor, 70, 113, 200, 22);
    place (allChannelsLabel, 290, 111, 70, 26);
    place (allChannelsBox, 360, 113, 90, 22); // wide enough for "Mixed" beside the arrow

    for (int row = 0; row < 6; ++row)
    {
        auto& editor = *rowEditors[(size_t) row];
        // Rows are 30 pixels apart from 153, so the last starts at 303 and ends at 329, clear of
        // the buttons at 347.
        const auto top = 153 + 30 * row;
        place (editor.codeLabel, 25, top, 30, 26);
        place (editor.noteLabel, 63, top, 35, 26);
        place (editor.noteEditor, 98, top + 2, 45, 22);
        place (editor.labelLabel, 153, top, 40, 26);
        place (editor.labelEditor, 193, top + 2, 140, 22);
        place (editor.channelLabel, 343, top, 22, 26);
        place (editor.channelBox, 365, top + 2, 60, 22);
    }

    place (saveAsNewButton, 25, 347, 120, 28);
    place (saveButton, 153, 347, 80, 28);
    place (deleteButton, 241, 347, 80, 28);
    place (statusLabel, 25, 381, 450, 20);
}
