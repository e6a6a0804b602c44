/*
 * Tests the device-profile editor overlay shown over a processor's design area. The overlay lists
 * profiles in a selector, edits a name plus a note, label and channel for each of six rows, and
 * saves, saves as new or deletes user profiles in a profiles folder that the whole test process
 * shares. Each fixture empties that folder first. Helper functions load their own store from disk
 * to write or delete profiles as another running instance would, which checks that the panel acts
 * on profile ids rather than list positions. Tests check the status label's text and error colour,
 * the count of onProfilesChanged calls, and the files on disk.
 */
#include "editor/components/DeviceProfileOverlay.h"
#include "gui/support/DesignAreaWindow.h"
#include "gui/support/GuiTestBench.h"
#include "model/DeviceProfileStore.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
/** Every test starts without user profiles: the test process shares one profiles folder. */
struct EmptyProfilesFolder
{
    // As the fixture's first member, this empties the folder before the processor is built.
    EmptyProfilesFolder() { DeviceProfileStore::getProfilesFolder().deleteRecursively(); }
};

// Row r gets note note + r, label "N" + r and channel 1 + r; a note of 40 gives notes 40 to 45 on
// channels 1 to 6, so no two rows share a channel.
DeviceProfile makeUserProfile (const juce::String& id, const juce::String& name, int note)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = name;
    profile.vendor = "User";
    // builtIn false marks the profile as a user profile, which the panel lets the user save over
    // and delete.
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
    {
        InstrumentMapping mapping;
        mapping.notes.push_back ({ note + row, "N" + std::to_string (row), true });
        mapping.channel = 1 + row;
        profile.instruments[row] = mapping;
    }

    return profile;
}

/** Writes into the shared folder as another instance would, behind this processor's back. */
void saveFromAnotherInstance (const DeviceProfile& profile)
{
    // A store loaded separately from disk, independent of the processor's loaded copy.
    auto other = DeviceProfileStore::loadAll();
    ASSERT_TRUE (other.saveUserProfile (profile));
}

void deleteFromAnotherInstance (const juce::String& id)
{
    auto other = DeviceProfileStore::loadAll();
    ASSERT_TRUE (other.deleteUserProfile (id));
}

// Each user profile lives in a file named after its id with a .json extension.
juce::File profileFile (const juce::String& id)
{
    return DeviceProfileStore::getProfilesFolder().getChildFile (id + ".json");
}

/** The first note of a row as the profile's file holds it. */
int storedNote (const juce::String& id, int row)
{
    // Reloads from disk on every call, so it reflects what was written; it returns -1 when no
    // profile has the id.
    for (const auto& profile : DeviceProfileStore::loadAll().profiles)
        if (profile.id == id)
            return profile.instruments.at (row).notes.front().note;

    return -1;
}

class DeviceProfileOverlayTest : public ::testing::Test
{
protected:
    EmptyProfilesFolder emptyFolder;
    PimbraAudioProcessor processor;
    // The panel is shown over the design area and wired to the processor.
    DesignAreaWindow<DeviceProfileOverlay> window { PanelStart::shownOverArea, processor };
    DeviceProfileOverlay& panel = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    // Counts onProfilesChanged calls; failed or refused actions must leave it unchanged.
    int changes = 0;

    void SetUp() override
    {
        panel.onProfilesChanged = [this] { ++changes; };
    }

    // Collects the selector's item texts in order, so whole lists can be compared.
    juce::StringArray listedTexts() const
    {
        juce::StringArray texts;
        for (int index = 0; index < panel.profileSelector.getNumItems(); ++index)
            texts.add (panel.profileSelector.getItemText (index));
        return texts;
    }

    // Fails the test when the id is not in the list.
    void select (const juce::String& id) { ASSERT_TRUE (panel.selectProfileById (id)) << id; }

    DeviceProfileOverlay::InstrumentRowEditor& row (int index) { return *panel.rowEditors[(size_t) index]; }

    juce::String status() const { return panel.statusLabel.getText(); }
    // Errors are recognised by the label's text colour alone, independent of the message text.
    bool statusIsError() const
    {
        return panel.statusLabel.findColour (juce::Label::textColourId) == juce::Colour (0xffed8796);
    }
};
} // namespace

TEST (DeviceProfileOverlayIds, IdsComeFromTheName)
{
    struct Case
    {
        const char* name; // UTF-8
        const char* id;
    };

    // Names are lower-cased, with spaces turned into underscores and other characters dropped:
    // "TR-808" becomes tr808 and "Café" becomes caf. "../../etc" keeps only etc, and a name with
    // nothing left becomes custom_ followed by the number passed in.
    const Case cases[] = {
        { "My Kit 2!", "user_my_kit_2" },   { "Kick Kit", "user_kick_kit" },           { "kick kit", "user_kick_kit" },
        { "TR-808 Map", "user_tr808_map" }, { "Caf\xc3\xa9 Drums", "user_caf_drums" }, { "!!!", "user_custom_1234567" },
        { "../../etc", "user_etc" },
    };

    // The second argument is the number used when nothing of the name survives.
    for (const auto& c : cases)
        EXPECT_EQ (DeviceProfileOverlay::makeIdForName (juce::String::fromUTF8 (c.name), 1234567), c.id) << c.name;
}

TEST_F (DeviceProfileOverlayTest, LayoutAndAFactoryProfileIsReadOnly)
{
    EXPECT_EQ (panel.profileSelector.getBounds(), juce::Rectangle<int> (255, 117, 450, 28));
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (635, 60, 70, 27));
    EXPECT_EQ (row (5).channelBox.getBounds(), juce::Rectangle<int> (595, 351, 60, 22));
    EXPECT_EQ (panel.statusLabel.getBounds(), juce::Rectangle<int> (255, 427, 450, 20));
    // A JUCE combo box reports id 0 when no item is selected.
    EXPECT_EQ (panel.profileSelector.getSelectedId(), 0) << "nothing selected after construction";

    select ("gm_standard");
    EXPECT_FALSE (panel.saveButton.isEnabled());
    EXPECT_FALSE (panel.deleteButton.isEnabled());
    const auto gm = *processor.liveEngine.findOutputProfile ("gm_standard");
    EXPECT_EQ (panel.nameEditor.getText(), gm.name);
    EXPECT_EQ (row (0).noteEditor.getText(), juce::String (gm.instruments.at (0).notes.front().note));

    // Factory entries never carry the " (User)" suffix.
    for (const auto& text : listedTexts())
        EXPECT_FALSE (text.endsWith (" (User)")) << text;

    // Reached anyway (the buttons are disabled), the guards hold and nothing is written.
    panel.saveSelectedProfile();
    // Calling save directly on a factory profile sets the factory message as an error instead of
    // writing.
    EXPECT_EQ (status(), DeviceProfileOverlay::factorySaveMessage);
    EXPECT_TRUE (statusIsError());
    panel.deleteSelectedProfile();
    EXPECT_EQ (status(), DeviceProfileOverlay::factoryDeleteMessage);
    EXPECT_TRUE (statusIsError());
    // Passes if the folder is absent or holds no files.
    EXPECT_FALSE (DeviceProfileStore::getProfilesFolder().isDirectory()
                  && DeviceProfileStore::getProfilesFolder().getNumberOfChildFiles (juce::File::findFiles) > 0);
    EXPECT_EQ (changes, 0);

    const auto snapshot = GuiTestBench::saveSnapshot (window, "ProfileEditorFactoryProfile");
    EXPECT_PIXEL_NEAR (snapshot, 240, 300, 0xff11111b) << "card";
    EXPECT_PIXEL_NEAR (snapshot, 240, 60, 0xff181926) << "header";
}

TEST_F (DeviceProfileOverlayTest, SaveAsNewLimitsNotesAndNamesEmptyLabels)
{
    select ("gm_standard");
    panel.nameEditor.setText ("Kick Kit", false);
    // A typed 200 is stored as 127, the highest MIDI note.
    row (0).noteEditor.setText ("200", false);
    row (0).labelEditor.setText ("Boom", false);
    // A blank note is stored as 0, and a blank label is filled with the note's name: 0 gives C-2,
    // and 61 with a whitespace-only label gives C#3.
    row (1).noteEditor.setText ({}, false);
    row (1).labelEditor.setText ({}, false);
    row (2).noteEditor.setText ("61", false);
    row (2).labelEditor.setText ("  ", false);

    user.clickCentre (panel.saveAsNewButton);
    EXPECT_EQ (status(), "Created: Kick Kit");
    EXPECT_FALSE (statusIsError());
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (profileFile ("user_kick_kit").existsAsFile());
    EXPECT_TRUE (listedTexts().contains ("Kick Kit (User)"));
    EXPECT_EQ (panel.getSelectedListedId(), "user_kick_kit") << "the refilled list selects the new profile";
    EXPECT_EQ (panel.profileSelector.getText(), "Kick Kit (User)");
    EXPECT_TRUE (panel.saveButton.isEnabled()) << "Save acts on the new profile at once";
    EXPECT_TRUE (panel.deleteButton.isEnabled());

    const auto saved = processor.liveEngine.findOutputProfile ("user_kick_kit");
    ASSERT_TRUE (saved.has_value());
    EXPECT_FALSE (saved->builtIn);
    EXPECT_EQ (saved->vendor, "User");
    EXPECT_EQ (saved->instruments.at (0).notes.front().note, 127) << "a typed 200 is kept a MIDI note";
    EXPECT_EQ (saved->instruments.at (0).notes.front().label, "Boom");
    EXPECT_EQ (saved->instruments.at (1).notes.front().note, 0);
    EXPECT_EQ (saved->instruments.at (1).notes.front().label, "C-2");
    EXPECT_EQ (saved->instruments.at (2).notes.front().label, "C#3");

    // The same name again writes over the same profile.
    panel.nameEditor.setText ("kick kit", false);
    row (0).noteEditor.setText ("36", false);
    panel.saveAsNewProfile();
    EXPECT_EQ (storedNote ("user_kick_kit", 0), 36);
    // The list holds as many entries as the store, so the overwrite added no duplicate.
    EXPECT_EQ (listedTexts().size(), processor.liveEngine.getOutputProfiles()->profiles.size());

    // Empty and whitespace-only names are both refused before anything is written.
    for (const auto* blank : { "", "   " })
    {
        panel.nameEditor.setText (blank, false);
        panel.saveAsNewProfile();
        EXPECT_EQ (status(), DeviceProfileOverlay::emptyNameMessage);
        EXPECT_TRUE (statusIsError());
    }
    // One change for the create and one for the overwrite; the refused blank names add none.
    EXPECT_EQ (changes, 2);
}

TEST_F (DeviceProfileOverlayTest, AFactoryProfilesNameIsRefusedWithTheReason)
{
    saveFromAnotherInstance (makeUserProfile ("user_mine", "Mine", 40));
    // The processor has to reload from disk before the refreshed list can show the profile written
    // outside.
    processor.reloadOutputProfilesIfChanged();
    panel.refreshProfileList();
    const auto listedBefore = listedTexts();

    struct Case
    {
        const char* action;
        const char* selected;
        juce::Button& button;
    };
    const Case cases[] = {
        { "Save As New", "gm_standard", panel.saveAsNewButton },
        { "Save over a user profile", "user_mine", panel.saveButton },
    };

    for (const auto& testCase : cases)
    {
        // The padded, lower-cased name is refused too, so the comparison ignores case and
        // surrounding spaces.
        for (const auto* name : { "General MIDI", " roland tr-8s " })
        {
            // Labels any failure with the action and the name tried.
            SCOPED_TRACE (std::string (testCase.action) + " as \"" + name + "\"");
            select (testCase.selected);
            panel.nameEditor.setText (name, false);
            user.clickCentre (testCase.button);
            EXPECT_TRUE (statusIsError());
            EXPECT_TRUE (status().contains ("name of a factory profile")) << status();
            EXPECT_EQ (listedTexts(), listedBefore) << "the list has no second entry of that name";
        }
    }

    EXPECT_EQ (changes, 0);
    // The refused save over user_mine did not rename it.
    EXPECT_EQ (processor.liveEngine.findOutputProfile ("user_mine")->name, "Mine");
    EXPECT_FALSE (profileFile ("user_general_midi").exists());
}

TEST_F (DeviceProfileOverlayTest, AllChannelsShowsMixedAndSetsEveryRow)
{
    for (int index = 0; index < 6; ++index)
        row (index).channelBox.setSelectedId (10, juce::sendNotificationSync);
    EXPECT_EQ (panel.allChannelsBox.getSelectedId(), 10);
    EXPECT_EQ (panel.allChannelsBox.getText(), "10");

    row (3).channelBox.setSelectedId (2, juce::sendNotificationSync);
    // Once one row differs, the box selects nothing and shows its "Mixed" placeholder text.
    EXPECT_EQ (panel.allChannelsBox.getSelectedId(), 0) << "nothing selected shows \"Mixed\"";
    EXPECT_EQ (panel.allChannelsBox.getTextWhenNothingSelected(), "Mixed");

    // Choosing a channel in the all-channels box writes that channel to all six rows.
    panel.allChannelsBox.setSelectedId (5, juce::sendNotificationSync);
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ (row (index).channelBox.getSelectedId(), 5) << index;

    // Loading a profile with different channels per row shows "Mixed".
    processor.session.saveOutputProfile (makeUserProfile ("user_spread", "Spread", 40)).wasOk();
    panel.refreshProfileList();
    select ("user_spread");
    EXPECT_EQ (row (5).channelBox.getSelectedId(), 6);
    EXPECT_EQ (panel.allChannelsBox.getSelectedId(), 0);
}

TEST_F (DeviceProfileOverlayTest, SaveAndDeleteActOnTheListedIdWhenTheListChangesOutside)
{
    ASSERT_TRUE (processor.session.saveOutputProfile (makeUserProfile ("user_alpha", "Alpha", 30)).wasOk());
    ASSERT_TRUE (processor.session.saveOutputProfile (makeUserProfile ("user_charlie", "Charlie", 50)).wasOk());
    panel.refreshProfileList();
    select ("user_charlie");
    // The item id is the profile's position in the store plus one, which is why the next check
    // indexes with charlieItem - 1.
    const auto charlieItem = panel.profileSelector.getSelectedId();
    EXPECT_TRUE (panel.saveButton.isEnabled());

    // Another instance adds a profile that sorts before Charlie: Charlie's place in the list moves.
    saveFromAnotherInstance (makeUserProfile ("user_bravo", "Bravo", 40));
    processor.reloadOutputProfilesIfChanged();
    // Bravo now occupies Charlie's old position, so saving by item position would overwrite Bravo.
    ASSERT_EQ (processor.liveEngine.getOutputProfiles()->profiles[(size_t) charlieItem - 1].id, "user_bravo")
        << "the panel's item now stands at Bravo's place in the store";

    row (0).noteEditor.setText ("77", false);
    user.clickCentre (panel.saveButton);
    EXPECT_EQ (status(), "Saved: Charlie");
    EXPECT_EQ (storedNote ("user_charlie", 0), 77);
    // Bravo keeps the note 40 that makeUserProfile gave its first row.
    EXPECT_EQ (storedNote ("user_bravo", 0), 40) << "the profile now at the old place is untouched";

    // The list was refilled; Charlie is chosen again, then deleted outside before Delete is pressed.
    select ("user_charlie");
    deleteFromAnotherInstance ("user_charlie");
    // The selected id no longer exists on disk, so Delete reports it gone and removes nothing
    // else.
    user.clickCentre (panel.deleteButton);
    EXPECT_EQ (status(), DeviceProfileOverlay::goneMessage);
    EXPECT_TRUE (statusIsError());
    EXPECT_TRUE (profileFile ("user_bravo").existsAsFile());
    EXPECT_TRUE (profileFile ("user_alpha").existsAsFile());

    panel.nameEditor.setText ("Charlie", false);
    panel.saveSelectedProfile();
    // Saving a profile that was deleted outside the panel reports it gone rather than writing its
    // file again.
    EXPECT_EQ (status(), DeviceProfileOverlay::goneMessage) << "Save does not bring a deleted profile back";
    EXPECT_FALSE (profileFile ("user_charlie").existsAsFile());

    // Alpha is deleted by its id even though an outside delete moved everything after it.
    panel.refreshProfileList();
    select ("user_bravo");
    deleteFromAnotherInstance ("user_alpha");
    // The panel deletes Bravo by its id, even though removing Alpha shifted every later position.
    panel.deleteSelectedProfile();
    EXPECT_EQ (status(), "Deleted.");
    EXPECT_FALSE (profileFile ("user_bravo").existsAsFile());
    // One change for the save of Charlie and one for the deletion of Bravo; the failed actions add
    // none.
    EXPECT_EQ (changes, 2);
}

TEST_F (DeviceProfileOverlayTest, SaveWithoutASelectionWritesNothing)
{
    // After a refresh nothing is selected, so Save has no target.
    panel.refreshProfileList();
    panel.nameEditor.setText ("Loose", false);
    panel.saveSelectedProfile();
    EXPECT_EQ (status(), DeviceProfileOverlay::noSelectionMessage);
    EXPECT_TRUE (statusIsError());
    EXPECT_EQ (changes, 0);
}

TEST_F (DeviceProfileOverlayTest, DeletingTheActiveProfileFallsBackToGeneralMidi)
{
    ASSERT_TRUE (processor.session.saveOutputProfile (makeUserProfile ("user_live", "Live Kit", 60)).wasOk());
    ASSERT_TRUE (processor.session.selectOutputProfile ("user_live"));
    panel.refreshProfileList();
    select ("user_live");
    // Recorded so the test can show that deleting the active profile requests a playing reload.
    const auto reloadsBefore = processor.getPlayingReloadRequestCount();

    user.clickCentre (panel.deleteButton);
    EXPECT_EQ (status(), "Deleted.");
    EXPECT_EQ (changes, 1);
    EXPECT_FALSE (profileFile ("user_live").existsAsFile());
    EXPECT_FALSE (listedTexts().contains ("Live Kit (User)"));
    // Once the active profile is deleted, the engine falls back to the gm_standard profile.
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_FALSE (processor.liveEngine.findOutputProfile ("user_live").has_value());
    EXPECT_GT (processor.getPlayingReloadRequestCount(), reloadsBefore);
}
