/*
 * Checks that each user action done through the open editor window has the same effect on the host
 * as the same action done by calling the edit session directly, with no window at all. For every
 * Action, two processors are prepared the same way: a song is loaded, a section is selected and a
 * grid edit is staged. One runs withoutWindow. The other gets a shown editor and runs
 * throughWindow. hear() wraps each run, counting host notices and capturing the saved state, and
 * the two results must match, with at most one song change. A second test drives the session from
 * outside an open window and checks that the chain strip, section strip, write button, dirty mark,
 * profile combo and row selectors refresh by themselves.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/HostNoticeCounter.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>
#include <memory>

namespace
{
/** Sections "A" (a1, a2) and "B" (b1, b2), or "A" alone. */
SongMode::SectionedProject song (bool oneSection)
{
    // The outer list holds one list of patterns per section, so this builds two sections of two
    // patterns each. The distinct names a1 to b2 let a chain's content be told apart in saved
    // state.
    auto project = TestPatterns::project ({ { TestPatterns::make ("a1", { { 0, "x...x...x...x..." } }),
                                              TestPatterns::make ("a2", { { 1, "....x.......x..." } }) },
                                            { TestPatterns::make ("b1", { { 2, "x.x.x.x.x.x.x.x." } }),
                                              TestPatterns::make ("b2", { { 3, "..x...x...x...x." } }) } });
    project.sections[0].name = "A";
    project.sections[1].name = "B";

    // Dropping B leaves A as the only section, which the delete-last-section case needs so that
    // the delete is refused on both sides.
    if (oneSection)
        project.sections.pop_back();

    return project;
}

/** What the host heard and what it would save. */
struct Heard
{
    // The three counts are copied out of the HostNoticeCounter while it still exists. state is
    // compared byte for byte between the two sides.
    int songChanges = 0;
    int parameterChanges = 0;
    int otherDisplayChanges = 0;
    juce::MemoryBlock state;
};

/** One user action, done through the open window with the display's own events, and done by asking the session's
    intents with no window at all. */
struct Action
{
    const char* what;
    bool oneSection;
    // Both lambdas receive the processor, because the slot-menu cases must move the host parameter
    // in the middle of a window gesture.
    std::function<void (PimbraAudioProcessor&, PimbraAudioProcessorEditor&, GuiTestBench::UserInput&)> throughWindow;
    std::function<void (PimbraAudioProcessor&)> withoutWindow;
};

/** The host moves "Section" to the first section, and the processor's follower takes it at its next tick. */
void hostSwitchesToFirstSection (PimbraAudioProcessor& processor)
{
    // Normalised 0.0 puts the parameter at its lowest choice. Calling followHostParameters
    // directly makes the switch happen at a known point, with no wait for the follower's tick.
    processor.sectionParameter->setValueNotifyingHost (0.0f);
    processor.session.followHostParameters();
    GuiTestBench::pumpMessages (50);
}

juce::Point<int> slotCentre (PimbraAudioProcessorEditor& editor, int slot)
{
    return editor.chainStrip->getSlotBounds (slot).getCentre().toInt();
}

/** The right-click on the slot opens its menu; the host switches before the item is chosen. */
void chooseFromSlotMenuAfterHostSwitch (PimbraAudioProcessor& processor,
                                        PimbraAudioProcessorEditor& editor,
                                        GuiTestBench::UserInput& user,
                                        int slot,
                                        const juce::String& item)
{
    // The menu opens on the press and must already be open before the host switches. That way the
    // window acts on the slot it showed, like withoutWindow, which reads targetOfSlot before
    // switching.
    user.press (*editor.chainStrip, slotCentre (editor, slot), {}, true);
    // ASSERT_NE only leaves this helper, so the caller's later checks still run if the item is
    // missing.
    ASSERT_NE (GuiTestBench::findOpenMenuItem (item), nullptr);
    hostSwitchesToFirstSection (processor);
    ASSERT_TRUE (GuiTestBench::chooseOpenMenuItem (item)) << item;
    GuiTestBench::pumpMessages (50);
}

class EditorIntentParityTest : public ::testing::Test
{
protected:
    /** A fresh processor with the song, section B on screen and a grid edit staged in it. */
    static std::unique_ptr<PimbraAudioProcessor> prepared (bool oneSection)
    {
        auto processor = std::make_unique<PimbraAudioProcessor>();
        // Done on every prepared processor alike, so both sides of a comparison start from
        // identical state.
        processor->telemetryClient.markWelcomeSeen();
        EXPECT_TRUE (processor->session.applyProjectJson (song (oneSection)).wasOk());
        // In the two-section song, index 1 is B. With A alone, only index 0 exists.
        processor->session.selectSection (oneSection ? 0 : 1);
        processor->session.setStep (0, 5, 110);
        processor->session.finishPatternEdit();
        GuiTestBench::pumpMessages (50);
        EXPECT_TRUE (processor->session.isStaged());
        return processor;
    }

    static Heard hear (PimbraAudioProcessor& processor, const std::function<void()>& action)
    {
        Heard heard;

        {
            // The counter lives only in this block. Its counts cover the action and the message
            // pumping after it, but not the getStateInformation call below.
            HostNoticeCounter host (processor);
            action();
            // Notices posted asynchronously are delivered here, before the counts are read.
            GuiTestBench::pumpMessages (100);
            heard.songChanges = host.songChanges;
            heard.parameterChanges = host.parameterChanges;
            heard.otherDisplayChanges = host.otherDisplayChanges;
        }

        processor.getStateInformation (heard.state);
        return heard;
    }

    // A fixture member is constructed before and destroyed after every processor the test body
    // makes.
    TemporaryUserFolders userFolders;
};
} // namespace

TEST_F (EditorIntentParityTest, TheOpenWindowAddsNothingToWhatTheSessionsIntentsDo)
{
    // Each entry pairs the window gesture with the session calls it should amount to. The bool
    // picks the one-section song.
    const Action actions[] = {
        { "a click on the slot shown, the browser closed with Escape",
          false,
          [] (auto&, auto& editor, auto& user)
          {
              // Opening the browser and closing it with Escape picks nothing, so the only effect
              // left is the slot click itself.
              user.click (*editor.chainStrip, slotCentre (editor, 0));
              ASSERT_TRUE (editor.patternBrowser->isVisible());
              user.pressKey (editor.patternBrowser->searchBox, juce::KeyPress (juce::KeyPress::escapeKey));
          },
          [] (auto& processor) { processor.session.clickSlot (0); } },
        { "a click on a step of the grid",
          false,
          [] (auto&, auto& editor, auto& user)
          {
              auto& grid = editor.drumGrid;
              // The click lands in the centre of column 9 and row 2 of six rows, the same cell as
              // setStep (2, 9, ...). For example, 16 columns at 640 pixels wide gives x = 9.5 / 16
              // * 640 = 380.
              const auto columns = (float) grid.getColumnCount();
              user.click (grid,
                          { (int) ((9.5f / columns) * (float) grid.getWidth()),
                            (int) ((2.5f / 6.0f) * (float) grid.getHeight()) });
          },
          [] (auto& processor)
          {
              // A stroke from press to release, as the grid makes it.
              EditGesture gesture (processor);
              // The Gesture lives from emplace to reset, so the step change and finishPatternEdit
              // fall inside one stroke, as they do between a press and a release.
              std::optional<EditSession::Gesture> stroke;
              stroke.emplace (processor.session);
              processor.session.setStep (2, 9, 110);
              processor.session.finishPatternEdit();
              stroke.reset();
          } },
        { "the delete of the last section",
          true,
          [] (auto&, auto& editor, auto&)
          {
              // As the section chip's menu reports it (the menu itself offers it disabled).
              editor.sectionStrip->onDeleteSection (0);
              // The window must refuse the delete visibly, while the session call on the other
              // side returns refused. Both sides must leave the song unchanged.
              EXPECT_EQ (editor.statusLabel.getText(), "Status: Cannot delete the last section");
          },
          [] (auto& processor)
          {
              EXPECT_EQ (processor.session.deleteSection (processor.session.targetOfSection (0)),
                         EditSession::SectionEditOutcome::refused);
          } },
        { "a project file save with a staged edit",
          false,
          [] (auto&, auto& editor, auto&) { editor.projectFiles->saveProjectAsWithConfirmation ("Parity", ""); },
          [] (auto& processor) { processor.session.projectSaved (processor.session.projectForSave()); } },
        { "Replace from the slot menu, the host switching Section before the choice",
          false,
          [] (auto& processor, auto& editor, auto& user)
          {
              chooseFromSlotMenuAfterHostSwitch (processor, editor, user, 1, "Replace");
              ASSERT_TRUE (editor.patternBrowser->isVisible());
              // Library pattern 0 is picked by calling the browser's callback directly.
              editor.patternBrowser->onPatternChosen (0);
              editor.patternBrowser->setVisible (false); // as the browser hides itself at a pick
          },
          [] (auto& processor)
          {
              // The target is taken before the switch, so replacementTargetFor must still place
              // into section B's slot 1 after the host has moved to the first section.
              const auto target = processor.session.targetOfSlot (1);
              hostSwitchesToFirstSection (processor);
              const auto placement = processor.session.replacementTargetFor (target);
              ASSERT_TRUE (placement.has_value());
              processor.session.placeLibraryPattern (*placement, 0);
          } },
        { "Copy from the slot menu, the host switching Section before the choice",
          false,
          [] (auto& processor, auto& editor, auto& user)
          { chooseFromSlotMenuAfterHostSwitch (processor, editor, user, 1, "Copy"); },
          [] (auto& processor)
          {
              const auto target = processor.session.targetOfSlot (1);
              hostSwitchesToFirstSection (processor);
              processor.session.copySlot (target);
          } },
    };

    for (const auto& action : actions)
    {
        // Every failure below is labelled with the action's description.
        SCOPED_TRACE (action.what);

        // Each side gets its own freshly prepared processor, so neither run can affect the other's
        // counts or state.
        const auto closed = prepared (action.oneSection);
        const auto withoutWindow = hear (*closed, [&] { action.withoutWindow (*closed); });

        const auto open = prepared (action.oneSection);
        std::unique_ptr<PimbraAudioProcessorEditor> editor (
            dynamic_cast<PimbraAudioProcessorEditor*> (open->createEditor()));
        ASSERT_NE (editor, nullptr);
        GuiTestBench::ShownOnDesktop shown (*editor);
        GuiTestBench::UserInput user (*editor);
        GuiTestBench::pumpMessages (50);

        const auto throughWindow = hear (*open, [&] { action.throughWindow (*open, *editor, user); });
        // Closes any menu the window case left open, so it cannot swallow input in the next case.
        juce::PopupMenu::dismissAllActiveMenus();

        EXPECT_EQ (throughWindow.songChanges, withoutWindow.songChanges);
        EXPECT_EQ (throughWindow.parameterChanges, withoutWindow.parameterChanges);
        EXPECT_EQ (throughWindow.otherDisplayChanges, withoutWindow.otherDisplayChanges);
        EXPECT_TRUE (throughWindow.state == withoutWindow.state) << "the host saves the same song";
        // Equal counts alone would still allow both sides to notify twice, so the window side is
        // also capped at one song change.
        EXPECT_LE (throughWindow.songChanges, 1) << "once per user action at most";
    }
}

namespace
{
// Copies the box's item texts in index order, so two selectors can be compared as lists.
juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;

    for (int index = 0; index < box.getNumItems(); ++index)
        texts.add (box.getItemText (index));

    return texts;
}

// Lists row 0's note choices as note number plus label. It is empty when the profile has no
// mapping for row 0.
juce::StringArray kickChoices (const DeviceProfile& profile)
{
    juce::StringArray choices;

    if (const auto* kick = profile.findMapping (0))
        for (const auto& option : kick->notes)
            choices.add (juce::String (option.note) + " " + juce::String::fromUTF8 (option.label.c_str()));

    return choices;
}

/** A profile other than the active one whose kick row offers other note choices, and its name. */
std::pair<juce::String, juce::String> profileWithOtherKickChoices (PimbraAudioProcessor& processor)
{
    // The store is held for the whole loop, so the active-profile reference stays valid while
    // profiles are compared.
    const auto store = processor.liveEngine.getOutputProfiles();
    const auto& active = store->getActiveProfile();

    for (const auto& profile : store->profiles)
        if (profile.id != active.id && kickChoices (profile) != kickChoices (active))
            return { profile.id, profile.name };

    return {};
}
} // namespace

TEST_F (EditorIntentParityTest, TheViewsFollowAnIntentMadeFromOutsideTheWindow)
{
    const auto processor = prepared (false);
    processor->session.writeStagedEdits();
    processor->projectFiles.markSaved(); // the song as a project file holds it: clean until something changes it
    std::unique_ptr<PimbraAudioProcessorEditor> editor (
        dynamic_cast<PimbraAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    GuiTestBench::ManualClock clock;
    // The editor takes its time from clock.function(), not from the system.
    editor->setClock (clock.function());
    GuiTestBench::ShownOnDesktop shown (*editor);
    GuiTestBench::pumpMessages (50);
    auto& e = *editor;
    ASSERT_FALSE (e.writeButton->isEnabled());
    ASSERT_FALSE (e.projectFiles->projectDirty);

    // As the assistant bridge or another writer asks the session: the window is told, and refreshes by itself.
    const auto library = processor->liveEngine.getLibrary();
    // This replaces slot 1 of the active section B with library pattern 0. The chain keeps two
    // patterns, and slot 1 becomes the selection.
    processor->session.placeLibraryPattern (
        processor->session.targetInActiveSection (EditSession::PlacementTarget::replaceSlot, 1),
        0);
    GuiTestBench::pumpMessages (100);
    ASSERT_EQ (e.chainStrip->getPatterns().size(), 2u);
    EXPECT_EQ (e.chainStrip->getPatterns()[1].name, (*library)[0].name);
    EXPECT_EQ (e.chainStrip->getSelectedSlot(), 1);
    EXPECT_TRUE (e.writeButton->isEnabled());
    EXPECT_TRUE (e.projectFiles->projectDirty) << "the dirty mark follows at once";

    // The new section is appended as the third and becomes active, so the active index is 2.
    processor->session.addSection();
    GuiTestBench::pumpMessages (100);
    EXPECT_EQ (e.sectionStrip->getProject().sections.size(), 3u);
    EXPECT_EQ (e.sectionStrip->getProject().activeSectionIndex, 2);

    // Undo must bring the window's section strip back to two sections without any window input.
    processor->session.undo();
    GuiTestBench::pumpMessages (100);
    EXPECT_EQ (e.sectionStrip->getProject().sections.size(), 2u);

    // Another profile: the combo and every row header's note choices show it.
    const auto [profileId, profileName] = profileWithOtherKickChoices (*processor);
    ASSERT_TRUE (profileId.isNotEmpty());
    ASSERT_TRUE (processor->session.selectOutputProfile (profileId));
    GuiTestBench::pumpMessages (100);
    EXPECT_EQ (e.profileCombo.getText(), profileName);

    for (int row = 0; row < e.instrumentRows.size(); ++row)
    {
        // A row built now from the processor shows the current profile. The open row's items and
        // selection must equal the fresh row's.
        InstrumentRowComponent fresh (row, *processor);
        EXPECT_EQ (itemTexts (e.instrumentRows[row]->getSelector()), itemTexts (fresh.getSelector())) << row;
        EXPECT_EQ (e.instrumentRows[row]->getSelector().getSelectedId(), fresh.getSelector().getSelectedId()) << row;
    }
}
