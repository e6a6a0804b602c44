/*
 * Checks that editor gestures and dialogs left open act only on what they were opened for. This
 * holds when, before they finish, the host restores another song, the assistant bridge sets one,
 * or Section automation switches sections. After a replaced song, the gesture must leave that song
 * as it came and show a message that its target is gone; after a section switch it still edits the
 * section it started in. GestureIdentityTest builds the processor and window at construction,
 * saves the other songs' host states in SetUp, and opens a two-section song with section B shown
 * before each run, with hostActs performing one of the three acts. Table cases pair an open step
 * with a finish step and run under each act. Further tests cover chain-strip drags, groove
 * automation during a drag, a restore that shows the same chain, and save-and-load of project
 * files.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "model/PortableProjectExport.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/HostNoticeCounter.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <functional>

namespace
{
/** Sections named by the letters, each with the given number of patterns named after it ("b1", "b2", ...). */
SongMode::SectionedProject songOf (const std::vector<std::pair<const char*, int>>& sections)
{
    // The row counter runs across all sections, so each pattern's hits land on the next instrument
    // row, cycling after six: a1 on row 0, a2 on row 1, b1 on row 2.
    std::vector<std::vector<Pimbra::PatternData>> chains;
    int row = 0;

    for (const auto& [letter, count] : sections)
    {
        std::vector<Pimbra::PatternData> chain;

        // Slots are numbered from 1, which gives the names a1, a2 and so on.
        for (int slot = 1; slot <= count; ++slot)
            chain.push_back (TestPatterns::make (std::string (letter) + std::to_string (slot),
                                                 { { (row++) % 6, "x...x...x...x..." } }));

        chains.push_back (std::move (chain));
    }

    auto project = TestPatterns::project (chains);

    // Section names are set after the project is built, upper-cased from the letters, by matching
    // position.
    for (size_t index = 0; index < sections.size(); ++index)
        project.sections[index].name = juce::String (sections[index].first).toUpperCase();

    return project;
}

/** What the host does while a gesture or dialog is open. */
enum class HostAct
{
    restore, // the host restores another song
    bridgeSet, // the assistant bridge sets another song
    sectionSwitch // the host's automation moves "Section" to the first section
};

const char* nameOf (HostAct act)
{
    // The returned text labels each SCOPED_TRACE, so a failure names the act.
    switch (act)
    {
        case HostAct::restore:
            return "host restore";
        case HostAct::bridgeSet:
            return "bridge set";
        case HostAct::sectionSwitch:
            return "Section automation";
    }

    // Reached only for a value outside the three listed acts.
    return "";
}

// Turns a song into one line per section, "NAME: p1 p2", so one comparison covers section order,
// section names and pattern order.
std::vector<std::string> namesOf (const SongMode::SectionedProject& project)
{
    std::vector<std::string> names;

    for (const auto& section : project.sections)
    {
        std::string chain = section.name.toStdString() + ":";

        for (const auto& pattern : section.sequence)
            chain += " " + pattern.name;

        names.push_back (chain);
    }

    return names;
}

class GestureIdentityTest : public ::testing::Test
{
public: // the table's steps reach the fixture through a reference
    // Declared first, so it is built before the processor and window and destroyed after them.
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor { dynamic_cast<PimbraAudioProcessorEditor*> (
        processor.createEditor()) };

    // Indexed by section count, so only positions 2 and 3 are filled.
    juce::MemoryBlock otherStates[4]; // the other songs' host states, by their number of sections

    void SetUp() override
    {
        // Hides the first-run welcome, which would otherwise stay over the window throughout.
        editor->welcomeDialog->setVisible (false);

        // The other songs' states, as the host saved them.
        for (const auto sections : { 2, 3 })
        {
            // Each other song is opened only to capture its state. openSong later replaces it
            // before any case runs.
            processor.session.openProject (otherSong (sections));
            processor.getStateInformation (otherStates[sections]);
        }
    }

    juce::String statusText() const { return editor->statusLabel.getText(); }

    // The pick in the tests chooses library entry 0, so expectations name its pattern through
    // this.
    std::string libraryName (int index) const { return (*processor.liveEngine.getLibrary())[(size_t) index].name; }

    /** The song the gestures open in, section B shown: A (a1, a2), B (b1, b2, b3). */
    void openSong()
    {
        processor.session.openProject (songOf ({ { "a", 2 }, { "b", 3 } }));
        // Shows section B, which every gesture targets.
        editor->selectSection (1);
        // Lets the open's announcements reach the window before a gesture reads its view.
        GuiTestBench::pumpMessages (50);
        ASSERT_EQ (processor.liveEngine.getActiveSectionIndex(), 1);
    }

    /** Another song: sections X and Y (and Z with three), two patterns each. */
    static SongMode::SectionedProject otherSong (int sections)
    {
        // Resizing keeps the first sections: 2 gives X and Y, and 3 adds Z.
        std::vector<std::pair<const char*, int>> layout { { "x", 2 }, { "y", 2 }, { "z", 2 } };
        layout.resize ((size_t) sections);
        return songOf (layout);
    }

    /** The host acts; pump false leaves the window's announcement pending, as between two events of one drag. */
    void hostActs (HostAct act, int otherSections, bool pump = true)
    {
        const auto other = otherSong (otherSections);

        if (act == HostAct::restore)
        {
            // Restores one of the states saved in SetUp, as a host loading its session would.
            const auto& chunk = otherStates[otherSections];
            processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        }
        else if (act == HostAct::bridgeSet)
        {
            ASSERT_TRUE (processor.applyPortableProject (PortableProjectExport::makePortableProject (other)).wasOk());
        }
        else
        {
            // 0.0 normalised moves the Section parameter to the first section.
            processor.sectionParameter->setValueNotifyingHost (0.0f);
            // Applies the switch now rather than at the processor's next tick, so it lands between
            // the gesture's two steps.
            processor.session.followHostParameters(); // as the processor's follower does at its next tick
        }

        // Without pumping, the window has not yet heard of the change when the next user event
        // arrives.
        if (pump)
            GuiTestBench::pumpMessages (100);
    }

    /** A replaced song stays as it came, and the window says the target is gone. */
    void expectReplacedSongUntouched (int otherSections, const char* goneMessage)
    {
        // The replaced song's names must match the other song exactly, so no gesture wrote into
        // it.
        EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()), namesOf (otherSong (otherSections)));
        EXPECT_EQ (statusText(), goneMessage);
    }
};
} // namespace

// Runs every case under each of the three acts. A replaced song must come through untouched with
// the case's gone message. After a section switch, the gesture edits B even though the host made A
// active.
TEST_F (GestureIdentityTest, GesturesAndDialogsActOnWhatTheyOpenedForOrSayItIsGone)
{
    using Names = std::vector<std::string>;

    struct Case
    {
        const char* gesture;
        int otherSections; // of the song a restore or a bridge set brings
        std::function<void (GestureIdentityTest&)> open;
        std::function<void (GestureIdentityTest&)> finish;
        const char* goneMessage;
        std::function<Names (GestureIdentityTest&)> afterSectionSwitch; // what B's gesture made of A and B
    };

    // Chooses library entry 0 and hides the browser, as a pick from the browser would.
    const auto pick = [] (GestureIdentityTest& t)
    {
        ASSERT_TRUE (t.editor->patternBrowser->isVisible());
        t.editor->patternBrowser->onPatternChosen (0);
        t.editor->patternBrowser->setVisible (false); // as the browser hides itself at a pick
    };

    // Each case's open leaves a dialog, browser or menu waiting, and finish completes it after the
    // host has acted.
    const Case cases[] = {
        { "section rename",
          2,
          [] (GestureIdentityTest& t)
          {
              t.editor->sectionEditing.renameSectionWithDialog (1);
              ASSERT_TRUE (t.editor->nameDialog->isVisible());
              t.editor->nameDialog->nameEditor.setText ("Renamed");
          },
          [] (GestureIdentityTest& t) { t.editor->nameDialog->confirm(); },
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest&) {
              return Names { "A: a1 a2", "Renamed: b1 b2 b3" };
          } },
        { "section delete",
          2,
          [] (GestureIdentityTest& t)
          {
              // B is section 1. After a section switch only A remains, as the expected names show.
              t.editor->deleteSectionWithConfirmation (1);
              ASSERT_TRUE (t.editor->confirmDialog->isVisible());
          },
          [] (GestureIdentityTest& t) { t.editor->confirmDialog->confirm(); },
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest&) { return Names { "A: a1 a2" }; } },
        { "choose one pattern",
          2,
          [] (GestureIdentityTest& t) { t.editor->chooseOnePatternWithBrowser(); },
          pick,
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest& t) {
              return Names { "A: a1 a2", "B: " + t.libraryName (0) };
          } },
        { "slot menu replace",
          2,
          [] (GestureIdentityTest& t)
          {
              // Opening the menu on slot 1 records b2 as the target that the later result acts on.
              t.editor->chainStrip->onSlotMenuOpened (1); // as the strip's right-click on b2 does
              t.editor->chainStrip->handleSlotMenuResult (1, SongRowComponent::replaceItem);
          },
          pick,
          EditSession::slotGoneMessage,
          [] (GestureIdentityTest& t) {
              return Names { "A: a1 a2", "B: b1 " + t.libraryName (0) + " b3" };
          } },
        { "section +",
          3,
          [] (GestureIdentityTest& t) { t.editor->addSection(); },
          pick,
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest& t) {
              // Paired with a three-section song, so that song has a section where the new one
              // would land, and it must stay untouched.
              return Names { "A: a1 a2", "B: b1 b2 b3", "Section 3: " + t.libraryName (0) };
          } },
        { "slot menu delete all",
          2,
          [] (GestureIdentityTest& t) { t.editor->chainStrip->onSlotMenuOpened (1); },
          [pick] (GestureIdentityTest& t)
          {
              // Deleting every slot may open the browser for a replacement pattern, so the pick
              // runs only if it is shown.
              t.editor->chainStrip->handleSlotMenuResult (1, SongRowComponent::deleteAllItem);

              if (t.editor->patternBrowser->isVisible())
                  pick (t);
          },
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest& t) {
              return Names { "A: a1 a2", "B: " + t.libraryName (0) };
          } },
        { "empty area menu delete all",
          2,
          [] (GestureIdentityTest& t) { t.editor->chainStrip->onSlotMenuOpened (-1); },
          [pick] (GestureIdentityTest& t)
          {
              // The empty-area menu opened at slot -1, and its result 1 empties the chain like the
              // slot menu's delete all.
              t.editor->chainStrip->handleEmptyAreaMenuResult (1);

              if (t.editor->patternBrowser->isVisible())
                  pick (t);
          },
          EditSession::sectionGoneMessage,
          [] (GestureIdentityTest& t) {
              return Names { "A: a1 a2", "B: " + t.libraryName (0) };
          } },
        { "slot menu delete past the view's chain end",
          2,
          [] (GestureIdentityTest& t) { t.editor->chainStrip->onSlotMenuOpened (2); },
          [] (GestureIdentityTest& t) { t.editor->chainStrip->handleSlotMenuResult (2, SongRowComponent::deleteItem); },
          EditSession::slotGoneMessage,
          [] (GestureIdentityTest&) {
              return Names { "A: a1 a2", "B: b1 b2" };
          } },
        { "slot menu rename past the view's chain end",
          2,
          [] (GestureIdentityTest& t) { t.editor->chainStrip->onSlotMenuOpened (2); },
          [] (GestureIdentityTest& t)
          {
              // Slot 2 is b3 in B. After a section switch the strip shows A's two slots, so the
              // index lies past the view's chain and must still reach b3.
              t.editor->chainStrip->handleSlotMenuResult (2, SongRowComponent::renameItem);

              // The finish stops here when the slot is gone, since no dialog opened.
              if (! t.editor->nameDialog->isVisible())
                  return; // a gone slot opens no dialog

              t.editor->nameDialog->nameEditor.setText ("third");
              t.editor->nameDialog->confirm();
          },
          EditSession::slotGoneMessage,
          [] (GestureIdentityTest&) {
              return Names { "A: a1 a2", "B: b1 b2 third" };
          } },
    };

    // One shown window serves every case and act.
    GuiTestBench::ShownOnDesktop shown (*editor);

    for (const auto& c : cases)
    {
        for (const auto act : { HostAct::restore, HostAct::bridgeSet, HostAct::sectionSwitch })
        {
            SCOPED_TRACE (std::string (c.gesture) + ", " + nameOf (act));
            openSong();
            // A known status beforehand, so a gone message cannot come from an earlier run.
            editor->showStatusMessage ("Status: Ready", juce::Colours::white);
            c.open (*this);
            hostActs (act, c.otherSections);
            c.finish (*this);
            GuiTestBench::pumpMessages (50);

            if (act == HostAct::sectionSwitch)
                EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()), c.afterSectionSwitch (*this));
            else
                expectReplacedSongUntouched (c.otherSections, c.goneMessage);

            // Closes anything the case left open, so the next run starts with no dialog, browser
            // or menu shown.
            editor->nameDialog->setVisible (false);
            editor->confirmDialog->setVisible (false);
            editor->patternBrowser->setVisible (false);
        }
    }
}

// Drags b1 past b3 while the host acts between two events of the drag, with its announcement not
// yet delivered. After a section switch the move still lands in B and the host's switch holds.
// After a replaced song, nothing moves and the gone message shows.
TEST_F (GestureIdentityTest, AChainStripMoveLandsInTheChainItWasMadeOnOrNowhere)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    GuiTestBench::UserInput user (*editor);

    for (const auto act : { HostAct::restore, HostAct::bridgeSet, HostAct::sectionSwitch })
    {
        SCOPED_TRACE (nameOf (act));
        openSong();
        editor->showStatusMessage ("Status: Ready", juce::Colours::white);
        auto& strip = *editor->chainStrip;
        ASSERT_EQ (strip.getPatterns().size(), 3u);

        // b1 dragged past b3; the host acts between two events of the drag, its announcement not yet delivered.
        const auto first = strip.getSlotBounds (0).getCentre().toInt();
        // The centres of the first and last slots, taken while B's three slots are shown.
        const auto last = strip.getSlotBounds (2).getCentre().toInt();
        user.press (strip, first);
        user.dragTo (strip, first.translated (20, 0));
        // Half the last slot's width minus 2 puts the pointer just inside that slot's right end,
        // past b3.
        user.dragTo (strip, last.translated (strip.getSlotBounds (2).toNearestInt().getWidth() / 2 - 2, 0));
        // No pump, so the strip still holds its old view when the release arrives.
        hostActs (act, 2, false);
        user.release (strip, last.translated (strip.getSlotBounds (2).toNearestInt().getWidth() / 2 - 2, 0));
        GuiTestBench::pumpMessages (50);

        if (act == HostAct::sectionSwitch)
        {
            EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()),
                       (std::vector<std::string> { "A: a1 a2", "B: b2 b3 b1" }));
            EXPECT_EQ (processor.liveEngine.getActiveSectionIndex(), 0) << "the host's switch holds";
        }
        else
        {
            expectReplacedSongUntouched (2, EditSession::sectionGoneMessage);
        }
    }
}

// Host automation of humanize, followed and shown during a chain-strip drag, does not end the
// drag, and the drop still moves b1 to the end.
TEST_F (GestureIdentityTest, AChainStripMoveGoesOnWhileTheHostAutomatesTheGroove)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    GuiTestBench::UserInput user (*editor);
    openSong();
    auto& strip = *editor->chainStrip;
    ASSERT_EQ (strip.getPatterns().size(), 3u);

    // b1 dragged past b3 while the host's Humanize automation moves, each move followed and shown.
    const auto first = strip.getSlotBounds (0).getCentre().toInt();
    const auto end = strip.getSlotBounds (2).getCentre().toInt().translated (
        strip.getSlotBounds (2).toNearestInt().getWidth() / 2 - 2,
        0);
    user.press (strip, first);
    user.dragTo (strip, first.translated (20, 0));

    for (const auto humanize : { 0.2f, 0.4f, 0.6f })
    {
        processor.parameters.getParameter ("humanize")->setValueNotifyingHost (humanize);
        // followHostParameters returns true here, so each automation step was taken up before the
        // drag moves on.
        ASSERT_TRUE (processor.session.followHostParameters());
        GuiTestBench::pumpMessages (50);
        user.dragTo (strip, end.translated (-10, 0));
    }

    user.release (strip, end);
    GuiTestBench::pumpMessages (50);

    EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()),
               (std::vector<std::string> { "A: a1 a2", "B: b2 b3 b1" }));
}

// A restore during a drag that brings back the same chain B ends the drag without a move. The
// restored song stays as it came, is not staged and sends the host no notice, whether or not
// section A also changed.
TEST_F (GestureIdentityTest, AChainStripDragEndsAtARestoreThatShowsTheSameChain)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    GuiTestBench::UserInput user (*editor);

    // The songs the host restores mid-drag, B shown in each: the same song, and one whose other section differs.
    const auto stateOf = [this] (const SongMode::SectionedProject& song)
    {
        // Opens the song, shows B and captures the host state while the cases are built, before
        // the loop opens its own song.
        processor.session.openProject (song);
        editor->selectSection (1);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    };

    struct Case
    {
        const char* restored;
        juce::MemoryBlock state;
        std::vector<std::string> names;
    };

    const Case cases[] = {
        { "the same song", stateOf (songOf ({ { "a", 2 }, { "b", 3 } })), { "A: a1 a2", "B: b1 b2 b3" } },
        { "B the same, A another", stateOf (songOf ({ { "x", 2 }, { "b", 3 } })), { "X: x1 x2", "B: b1 b2 b3" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.restored);
        openSong();
        auto& strip = *editor->chainStrip;
        ASSERT_EQ (strip.getPatterns().size(), 3u);

        // b1 pressed and moved; the host restores, the window shows the restored song; the drag goes on past b3.
        const auto first = strip.getSlotBounds (0).getCentre().toInt();
        // The end point lies just inside the right end of slot 2, as in the earlier drag.
        const auto end = strip.getSlotBounds (2).getCentre().toInt().translated (
            strip.getSlotBounds (2).toNearestInt().getWidth() / 2 - 2,
            0);
        user.press (strip, first);
        user.dragTo (strip, first.translated (20, 0));

        // Counts notices from just before the restore to the end of the drag, and that count must
        // stay 0.
        const HostNoticeCounter host (processor);
        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());
        GuiTestBench::pumpMessages (100);
        // The restored song also shows three slots in B, so the drag carries on over a chain of
        // the same size.
        ASSERT_EQ (strip.getPatterns().size(), 3u);

        user.dragTo (strip, end.translated (-10, 0));
        user.release (strip, end);
        GuiTestBench::pumpMessages (50);

        EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()), c.names) << "the restored song as it came";
        EXPECT_FALSE (processor.session.isStaged());
        EXPECT_EQ (host.songChanges, 0);
    }
}

// The unsaved-changes dialog asks about the song open when it appeared. If the host or the bridge
// replaces that song first, Save & Load writes nothing, loads nothing and shows an error, and
// Discard & Load asks afresh.
TEST_F (GestureIdentityTest, SaveAndLoadNeverWritesASongThatReplacedTheOneItAskedAbout)
{
    GuiTestBench::ShownOnDesktop shown (*editor);
    auto& files = *editor->projectFiles;
    const auto folder = ProjectFileList::getProjectsFolder();

    for (const auto act : { HostAct::restore, HostAct::bridgeSet })
    {
        SCOPED_TRACE (nameOf (act));
        openSong();
        // P2 is saved first so there is a file to load. P1 is saved last, and its empty result
        // means the save worked, which makes P1 the project the dialog names.
        files.saveProject ("P2", "", folder.getChildFile ("P2.json"), true);
        ASSERT_EQ (files.saveProject ("P1", "", folder.getChildFile ("P1.json"), true), "");
        const auto p1 = folder.getChildFile ("P1.json");
        const auto p1Before = p1.loadFileAsString();

        // An edit that makes the project dirty, so loading P2 must ask first.
        processor.session.setStep (0, 3, 100);
        processor.session.finishPatternEdit();
        ASSERT_TRUE (files.isProjectDirty());

        files.loadProjectWithDirtyCheck (folder.getChildFile ("P2.json"));
        auto& dialog = *editor->unsavedProjectDialog;
        ASSERT_TRUE (dialog.isVisible());
        // The dialog names the project whose changes would be lost.
        EXPECT_TRUE (dialog.messageLabel.getText().contains ("\"P1\""));

        hostActs (act, 2);
        dialog.saveAndLoad();

        // The file is compared as text, so any write of the replacing song would show up.
        EXPECT_EQ (p1.loadFileAsString(), p1Before) << "P1 keeps its own song";
        EXPECT_EQ (dialog.errorLabel.getText(), ProjectFileSession::songReplacedMessage);
        EXPECT_EQ (namesOf (processor.liveEngine.getSectionedProject()), namesOf (otherSong (2))) << "nothing loaded";

        // Discard & Load asks afresh about the song that is there now, which nothing saved.
        dialog.discardAndLoad();
        // Lets the dialog ask again about the song now open.
        GuiTestBench::pumpMessages (50);

        // The dialog may stay hidden if nothing is left to ask about, so it is checked only when
        // shown.
        if (dialog.isVisible())
        {
            EXPECT_FALSE (dialog.messageLabel.getText().contains ("\"P1\"")) << "not about P1's song any more";
            dialog.dismiss();
        }
    }
}
