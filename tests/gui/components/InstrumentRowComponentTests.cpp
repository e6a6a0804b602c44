/*
 * Tests the row header whose selector picks which note option or MIDI channel an instrument row
 * plays. Each test uses a real processor, picks an output profile through its session, then builds
 * rows against the live engine. A row reads the engine when it is built and when refreshChoices is
 * called. A user's selection writes back to the engine and fires onMappingChanged. The tests cover
 * note-option rows, channel rows for one-note-per-channel profiles, syncing from the engine
 * without reporting, rebuilds only on refresh, face names, layout and the painted closed box.
 */
#include "editor/components/InstrumentRowComponent.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
// Separator placed between a row's short name and the option label in the expected item texts.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Joins each item's text with its ID, so one comparison checks both the labels and the IDs.
juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i) + " #" + juce::String (box.getItemId (i)));
    return texts;
}

class InstrumentRowTest : public ::testing::Test
{
protected:
    const PatternEngine& engine() const { return processor.liveEngine; }

    /** Makes the profile the active one, as the profile choice does. */
    void useProfile (const juce::String& profileId)
    {
        // Selects the profile only when it is not already active, then checks the active profile
        // in either case.
        if (engine().getActiveOutputProfileId() != profileId)
        {
            ASSERT_TRUE (processor.session.selectOutputProfile (profileId));
        }

        ASSERT_EQ (engine().getActiveOutputProfileId(), profileId);
    }

    void setNoteLayerMasks (const NoteLayerMasks& masks)
    {
        // Applies the masks through a routing change on the session and confirms the engine now
        // holds them.
        processor.session.changeRouting (RoutingChange::withNoteLayerMasks (masks));
        ASSERT_EQ (engine().getNoteLayerMasks(), masks);
    }

    PimbraAudioProcessor processor;
};
} // namespace

TEST_F (InstrumentRowTest, GeneralMidiRowsListTheirNoteOptions)
{
    useProfile ("gm_standard");
    InstrumentRowComponent snare (1, processor);

    EXPECT_FALSE (snare.isChannelMode());
    EXPECT_EQ (itemTexts (snare.getSelector()),
               juce::StringArray ("SN" + dash + "Acou Snare (38) #1",
                                  "SN" + dash + "Elec Snare (40) #2",
                                  "SN" + dash + "Clap (39) #3"));
    // Item IDs start at 1, so ID n is option n - 1; the default snare option is the first.
    EXPECT_EQ (snare.getSelector().getSelectedId(), 1) << "the profile's default option is on";

    int mappingChanges = 0;
    snare.onMappingChanged = [&] { ++mappingChanges; };
    // A synchronous notification runs the selector's handler before the checks below. ID 3 is
    // option index 2, the note 39 option, so layer 2 turns on, layer 0 turns off and the row's
    // only note is 39.
    snare.getSelector().setSelectedId (3, juce::sendNotificationSync);

    EXPECT_EQ (mappingChanges, 1);
    EXPECT_TRUE (engine().isNoteLayerEnabled (1, 2));
    EXPECT_FALSE (engine().isNoteLayerEnabled (1, 0));
    EXPECT_EQ (engine().getNoteLayerNotes (1), std::vector<int> { 39 });
}

TEST_F (InstrumentRowTest, OneNotePerChannelProfilesListSixteenChannels)
{
    useProfile ("multi_channel");
    InstrumentRowComponent kick (0, processor);
    InstrumentRowComponent hat (4, processor);

    EXPECT_TRUE (kick.isChannelMode());
    const auto items = itemTexts (kick.getSelector());
    // A channel-mode row lists one item per MIDI channel, with the item ID equal to the channel
    // number.
    ASSERT_EQ (items.size(), 16);
    // The option's label "Ch 1" only names the profile's channel, so each item names its own channel alone.
    EXPECT_EQ (items[0], "BD" + dash + "Ch 1 (60) #1");
    EXPECT_EQ (items[2], "BD" + dash + "Ch 3 (60) #3");
    EXPECT_EQ (items[15], "BD" + dash + "Ch 16 (60) #16");
    EXPECT_EQ (kick.getSelector().getSelectedId(), 1);
    // Each row starts on its own default channel: row 0 on channel 1, row 4 on channel 5.
    EXPECT_EQ (hat.getSelector().getSelectedId(), 5);

    int mappingChanges = 0;
    hat.onMappingChanged = [&] { ++mappingChanges; };
    // Choosing ID 10 sets row 4 to channel 10 and leaves row 0 on channel 1.
    hat.getSelector().setSelectedId (10, juce::sendNotificationSync);

    EXPECT_EQ (mappingChanges, 1);
    EXPECT_EQ (engine().getInstrumentChannel (4), 10);
    EXPECT_EQ (engine().getInstrumentChannel (0), 1);

    // A label that names the sound, not a channel, stays in front of the channel.
    useProfile ("elektron");
    InstrumentRowComponent trackKick (0, processor);
    EXPECT_EQ (itemTexts (trackKick.getSelector())[2], "BD" + dash + "Track 1 Ch 3 (60) #3");
}

TEST_F (InstrumentRowTest, SelectionFollowsTheEngineWithoutReporting)
{
    useProfile ("gm_standard");
    InstrumentRowComponent tom (2, processor);
    int mappingChanges = 0;
    tom.onMappingChanged = [&] { ++mappingChanges; };

    // Two layers on: refreshChoices shows the last, selectCurrentChoice the first.
    auto masks = engine().getNoteLayerMasks();
    // Layers 1 and 3 on, which are IDs 2 and 4.
    masks[2] = { false, true, false, true, false, false };
    setNoteLayerMasks (masks);

    tom.refreshChoices();
    // refreshChoices selects the last enabled layer, ID 4; selectCurrentChoice then selects the
    // first, ID 2.
    EXPECT_EQ (tom.getSelector().getSelectedId(), 4);
    tom.selectCurrentChoice();
    EXPECT_EQ (tom.getSelector().getSelectedId(), 2);

    // No layer on: refreshChoices shows the first option and selectCurrentChoice leaves it.
    masks[2] = { false, false, false, false, false, false };
    setNoteLayerMasks (masks);
    tom.refreshChoices();
    EXPECT_EQ (tom.getSelector().getSelectedId(), 1);
    // Changed without notification, so nothing is reported, and selectCurrentChoice with no layer
    // enabled leaves this choice in place.
    tom.getSelector().setSelectedId (5, juce::dontSendNotification);
    tom.selectCurrentChoice();
    EXPECT_EQ (tom.getSelector().getSelectedId(), 5);

    // Pumps messages so any asynchronous report would have reached the counter before it is
    // checked.
    GuiTestBench::pumpMessages();
    EXPECT_EQ (mappingChanges, 0);
}

TEST_F (InstrumentRowTest, ProfileChangeRebuildsTheItems)
{
    useProfile ("gm_standard");
    InstrumentRowComponent kick (0, processor);
    // Under this profile the kick row has two note options.
    EXPECT_EQ (kick.getSelector().getNumItems(), 2);

    useProfile ("multi_channel");
    // Switching profile alone does not touch an existing row.
    EXPECT_EQ (kick.getSelector().getNumItems(), 2) << "items change only through refreshChoices";
    kick.refreshChoices();
    EXPECT_EQ (kick.getSelector().getNumItems(), 16);
}

TEST_F (InstrumentRowTest, FaceNamesAndLayout)
{
    const char* const expected[] = { "Kick", "Snare", "Low Perc", "Rim", "Hat", "Open Hat" };

    for (int row = 0; row < 6; ++row)
    {
        InstrumentRowComponent header (row, processor);
        EXPECT_EQ (header.getSelector().faceName, juce::String (expected[row]));
    }

    // Row 6 is past the six named rows and has an empty face name.
    EXPECT_TRUE (InstrumentRowComponent::faceNameForRow (6).isEmpty());

    InstrumentRowComponent header (0, processor);
    header.setSize (160, 45);
    // The selector is inset 4 pixels on each side and 6 pixels top and bottom: 160 - 8 = 152 and
    // 45 - 12 = 33.
    EXPECT_EQ (header.getSelector().getBounds(), juce::Rectangle<int> (4, 6, 152, 33));
    // Smaller than the insets, so the bounds shrink to zero width and height rather than going
    // negative.
    header.setSize (6, 10);
    EXPECT_EQ (header.getSelector().getBounds().getWidth(), 0);
    EXPECT_EQ (header.getSelector().getBounds().getHeight(), 0);
}

TEST_F (InstrumentRowTest, ClosedBoxShowsOnlyTheFaceName)
{
    useProfile ("gm_standard");
    InstrumentRowComponent header (1, processor);
    header.setSize (160, 45);

    const auto image = GuiTestBench::saveSnapshot (header, "InstrumentRowComponent");

    // Right of the face name, where the chosen item's text would start, the box stays its background.
    EXPECT_PIXEL_NEAR (image, 110, 22, 0xff1c1e2d);

    // The face name is drawn in its colour somewhere along the left of the box.
    bool faceTextFound = false;
    // Searches a region along the left of the box, since the exact glyph pixels depend on font
    // rendering.
    for (int x = 18; x < 70 && ! faceTextFound; ++x)
        for (int y = 14; y < 32 && ! faceTextFound; ++y)
            faceTextFound = GuiTestBench::colourNear (image.getPixelAt (x, y), juce::Colour (0xffcad3f5), 40);

    EXPECT_TRUE (faceTextFound);
}
