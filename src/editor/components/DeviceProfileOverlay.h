#pragma once

#include "model/DeviceProfile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class PimbraAudioProcessor;

/** The full-window "Device Profile Editor": one MIDI note, label and channel per instrument row, loaded from
    any output profile and saved as a new user profile, over the selected user profile, or deleted with it.
    Factory profiles are read and copied, never changed.

    The panel acts on a profile by the id it listed, never by its place in the list: another instance or the
    assistant bridge may change the shared profiles while the panel is open, so Save and Delete first take in
    such changes and then look the listed id up again; an id that has gone changes nothing and says so. Saves
    and deletes go through the processor's edit operations, which do the file work outside the engines' spin
    locks under the store's cross-instance lock. Message thread only.
*/
class DeviceProfileOverlay : public juce::Component
{
public:
    explicit DeviceProfileOverlay (PimbraAudioProcessor& processor);
    ~DeviceProfileOverlay() override;

    /** After every successful save, save as new and delete. */
    std::function<void()> onProfilesChanged;

    /** The fields of one instrument row. */
    struct InstrumentRowEditor
    {
        explicit InstrumentRowEditor (int row);

        juce::Label codeLabel;
        juce::Label noteLabel { {}, "Note:" };
        juce::TextEditor noteEditor;
        juce::Label labelLabel { {}, "Label:" };
        juce::TextEditor labelEditor;
        juce::Label channelLabel { {}, "Ch:" };
        juce::ComboBox channelBox;
    };

    juce::Label titleLabel { {}, "Device Profile Editor" };
    juce::ComboBox profileSelector;
    juce::Label nameLabel { {}, "Name:" };
    juce::TextEditor nameEditor;
    juce::Label allChannelsLabel { {}, "All Ch:" };
    juce::ComboBox allChannelsBox;
    std::array<std::unique_ptr<InstrumentRowEditor>, 6> rowEditors;
    juce::TextButton saveAsNewButton { "Save As New" };
    juce::TextButton saveButton { "Save" };
    juce::TextButton deleteButton { "Delete" };
    juce::TextButton closeButton { "Close" };
    juce::Label statusLabel;

    /** Refills the selector from the live profile list, in store order; nothing selected afterwards. Item i + 1
        stands for the id of profile i at the time of this call. */
    void refreshProfileList();

    /** Selects the item of the profile with that id (loading it into the fields); false when it is not listed. */
    bool selectProfileById (const juce::String& profileId);

    /** The id the selected item was listed with; empty when nothing is selected. */
    juce::String getSelectedListedId() const;

    void loadSelectedProfile();
    void syncAllChannelsBox();
    void applyAllChannels();
    void saveAsNewProfile();
    void saveSelectedProfile();
    void deleteSelectedProfile();

    /** A user profile from the fields: notes limited to 0..127, an empty label named after its note, the
        channel of each row, vendor "User"; the id is the caller's. */
    DeviceProfile buildProfileFromFields() const;

    /** "user_" and the name's letters, digits and underscores (blanks become "_") in lower case; when nothing
        is kept, "user_custom_" and the time in milliseconds. */
    static juce::String makeIdForName (const juce::String& name, juce::int64 nowMs);

    /** The shown status texts. */
    static constexpr const char* emptyNameMessage = "Name cannot be empty.";
    static constexpr const char* factorySaveMessage = "Cannot overwrite factory profile. Use 'Save As New'.";
    static constexpr const char* factoryDeleteMessage = "Cannot delete factory profiles.";
    static constexpr const char* noSelectionMessage = "Select a user profile to save over, or use 'Save As New'.";
    static constexpr const char* goneMessage = "That profile no longer exists. Reopen the editor to refresh the list.";
    static constexpr const char* writeFailedMessage = "Could not write the profile.";

    /** writeFailedMessage with the store's reason when it gave one (another instance holds the lock). */
    static juce::String writeFailedText (const juce::String& reason);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Point<int> getCardOrigin() const;
    std::optional<DeviceProfile> findCurrentProfile (const juce::String& profileId);
    /** The listed user profile as the shared profiles hold it now; nothing, with the status shown, when it is
        gone or a factory profile (factoryMessage). */
    std::optional<DeviceProfile> findEditableProfile (const juce::String& listedId, const char* factoryMessage);
    void showStatus (const juce::String& text, bool isError);
    void afterSuccessfulChange (const juce::String& message, const juce::String& savedId = {});
    void showSavedNotes (const DeviceProfile& saved);

    PimbraAudioProcessor& processor;
    std::vector<juce::String> listedIds; // item id - 1 -> profile id when the list was filled

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProfileOverlay)
};
