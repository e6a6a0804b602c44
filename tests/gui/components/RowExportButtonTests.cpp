/*
 * Tests the button that exports an instrument row, or the whole song, as a MIDI clip. A drag
 * writes a file to a private temporary folder and hands it to an outside file drag; the
 * right-click menu copies a file link or saves the clip through a dialog. A subclass replaces the
 * outside drag and the dialog with recorders. It keeps the drag's finish callback, so a test can
 * end the drag later, as on a platform where the call returns first. The fixture empties the
 * private folder, opens a two-pattern project, and records status messages and hover hints.
 */
#include "editor/components/ClipboardFileOffer.h"
#include "editor/components/RowExportButton.h"
#include "gui/support/GuiTestBench.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/export/ExportFileWriter.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

namespace
{
/** The button with the outside drag and the save dialog replaced by recorders: the drag behaves as on
    Linux, returning at once and finishing later. */
class RecordingExportButton : public RowExportButton
{
public:
    using RowExportButton::RowExportButton;

    // Every file handed to an outside drag, in order.
    std::vector<juce::File> draggedFiles;
    // The finish callback of the last drag, kept so the test decides when that drag ends.
    std::function<void()> finishDrag;
    juce::File dialogStartFile;
    juce::MemoryBlock dialogBytes;
    int dialogsOpened = 0;

protected:
    // Reports the drag as started and returns without calling finished; a test calls finishDrag
    // itself later.
    bool startExternalFileDrag (const juce::File& file, std::function<void()> finished) override
    {
        draggedFiles.push_back (file);
        finishDrag = std::move (finished);
        return true;
    }

    // Records what the dialog would open with, instead of showing it.
    void launchSaveDialog (const juce::File& startFile, const juce::MemoryBlock& bytes) override
    {
        ++dialogsOpened;
        dialogStartFile = startFile;
        dialogBytes = bytes;
    }
};

juce::File privateExportFolder()
{
    // The export folder inside the system temporary directory, as ExportFileWriter derives it.
    return ExportFileWriter::getPrivateFolder (juce::File::getSpecialLocation (juce::File::tempDirectory));
}

class RowExportButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Emptied first, so file numbering starts again at Kick.mid and counts of exported files
        // are exact.
        privateExportFolder().deleteRecursively();
        // Row 0 has 4 hits in pattern A and 8 in pattern B.
        auto project = TestPatterns::project ({ { TestPatterns::make ("A", { { 0, "x...x...x...x..." } }),
                                                  TestPatterns::make ("B", { { 0, "x.x.x.x.x.x.x.x." } }) } });
        processor.session.openProject (project);

        button.setSize (22, 26);
        button.onStatusMessage = [this] (const juce::String& text) { statuses.add (text); };
    }

    juce::Array<juce::File> exportedFiles()
    {
        return privateExportFolder().findChildFiles (juce::File::findFiles, false, "*.mid");
    }

    PimbraAudioProcessor processor;
    juce::StringArray hoverTexts;
    // Button for row 0; its third argument receives hover hints.
    RecordingExportButton button { processor, 0, [this] (const juce::String& text) { hoverTexts.add (text); } };
    juce::StringArray statuses;
};
} // namespace

TEST_F (RowExportButtonTest, NamesTooltipAndHoverHint)
{
    EXPECT_EQ (button.getName(), "ExportRow");
    // Row -1 names the button ExportAll; -2, another negative row, keeps the ExportRow name.
    EXPECT_EQ (RowExportButton (processor, -1, nullptr).getName(), "ExportAll");
    EXPECT_EQ (RowExportButton (processor, -2, nullptr).getName(), "ExportRow");
    EXPECT_EQ (button.getTooltip(), "Drag to export | Right-click: copy or save | Alt/Option-drag: legato");

    GuiTestBench::ShownOnDesktop window (button);
    GuiTestBench::UserInput user (button);
    user.moveTo (button, { 10, 10 });
    user.moveTo (button, { 40, 40 }); // off the button
    // Entering the button sends its tooltip as the hint, and leaving it sends an empty string.
    EXPECT_EQ (hoverTexts, juce::StringArray (button.getTooltip(), juce::String()));
}

TEST_F (RowExportButtonTest, EachExportIsANewFileInThePrivateFolder)
{
    const auto first = button.makeTemporaryMidiFile (false);
    const auto second = button.makeTemporaryMidiFile (false);

    EXPECT_EQ (first.getFileName(), "Kick.mid");
    // A second export gets a numbered name instead of overwriting the first file.
    EXPECT_EQ (second.getFileName(), "Kick(2).mid");
    EXPECT_EQ (first.getParentDirectory(), privateExportFolder());
    EXPECT_GT (first.getSize(), 0);

    // Both bars of the chain: 4 + 8 kick hits, each a note-on and a note-off.
    juce::FileInputStream stream (first);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    ASSERT_EQ (midi.getNumTracks(), 1);
    // (4 + 8) hits times 2 events each is 24, plus one end-of-track event.
    EXPECT_EQ (midi.getTrack (0)->getNumEvents(), 24 + 1); // plus the end-of-track event

    // Row -2 exports under the song sequence name.
    EXPECT_EQ (RowExportButton (processor, -2, nullptr).makeTemporaryMidiFile (false).getFileName(),
               "SongSequence.mid");
}

TEST_F (RowExportButtonTest, ADragWritesOneFileHoweverLongItRuns)
{
    GuiTestBench::ShownOnDesktop window (button);
    GuiTestBench::UserInput user (button);

    user.press (button, { 10, 10 });
    user.dragTo (button, { 12, 14 });
    user.dragTo (button, { 30, 40 });
    user.dragTo (button, { 60, 80 });
    // Several drag moves still start only one outside drag and write only one file.
    ASSERT_EQ (button.draggedFiles.size(), 1u);
    EXPECT_TRUE (button.isDragInProgress());

    // The outside drag ends (on Linux after the call returned) while the button is still held.
    button.finishDrag();
    EXPECT_FALSE (button.isDragInProgress());
    user.dragTo (button, { 70, 90 });
    user.release (button, { 70, 90 });

    EXPECT_EQ (button.draggedFiles.size(), 1u);
    EXPECT_EQ (exportedFiles().size(), 1);
    EXPECT_EQ (button.draggedFiles.front().getFileName(), "Kick.mid");

    // A new press is a new drag with a file of its own.
    user.press (button, { 10, 10 });
    user.dragTo (button, { 20, 30 });
    user.release (button, { 20, 30 });
    ASSERT_EQ (button.draggedFiles.size(), 2u);
    // A new press starts a new drag and writes a second file, numbered after the first.
    EXPECT_EQ (button.draggedFiles.back().getFileName(), "Kick(2).mid");
    EXPECT_TRUE (statuses.isEmpty());
}

TEST_F (RowExportButtonTest, AltExportsHeldNotes)
{
    GuiTestBench::ShownOnDesktop window (button);
    GuiTestBench::UserInput user (button);

    user.press (button, { 10, 10 });
    user.dragTo (button, { 20, 30 });
    user.release (button, { 20, 30 });
    // The same gesture with Alt held exports held notes.
    user.press (button, { 10, 10 }, juce::ModifierKeys (juce::ModifierKeys::altModifier));
    user.dragTo (button, { 20, 30 });
    user.release (button, { 20, 30 });
    ASSERT_EQ (button.draggedFiles.size(), 2u);

    const auto firstNoteOffTick = [] (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        juce::MidiFile midi;
        midi.readFrom (stream);
        for (const auto* event : *midi.getTrack (0))
            if (event->message.isNoteOff())
                return event->message.getTimeStamp();
        return -1.0;
    };

    // Pattern A hits every fourth step, and the held note ends at the next hit, 4 * 240 ticks;
    // this means 240 ticks per step. The plain export's note ends before the first step is over.
    EXPECT_LT (firstNoteOffTick (button.draggedFiles[0]), 240.0);
    EXPECT_EQ (firstNoteOffTick (button.draggedFiles[1]), 4 * 240.0) << "held until the next hit";
}

TEST_F (RowExportButtonTest, CopyPutsTheFileLinkOnTheClipboard)
{
    // Acts as if Copy had been picked from the menu.
    button.handleMenuResult (RowExportButton::copyItem, false);

    const auto files = exportedFiles();
    ASSERT_EQ (files.size(), 1);
    const auto text = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_EQ (text, "file://" + files[0].getFullPathName());
    EXPECT_EQ (statuses, juce::StringArray ("Status: Pattern file link copied to clipboard."));

    // Characters that a URI reserves are escaped.
    const auto spaced = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("a b#c.mid");
    // A space becomes %20 and # becomes %23.
    EXPECT_TRUE (ClipboardFileOffer::makeFileUri (spaced).endsWith ("/a%20b%23c.mid"));
    EXPECT_TRUE (ClipboardFileOffer::makeFileUri (spaced).startsWith ("file:///"));
}

TEST_F (RowExportButtonTest, SaveOpensTheDialogAtTheDocumentsFolderAndForcesMid)
{
    button.handleMenuResult (RowExportButton::saveItem, true);

    ASSERT_EQ (button.dialogsOpened, 1);
    EXPECT_EQ (button.dialogStartFile.getFileName(), "Kick.mid");
    // The dialog starts in the user's documents folder, with the row's file name.
    EXPECT_EQ (button.dialogStartFile.getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    ASSERT_GT (button.dialogBytes.getSize(), 0u);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("saved");
    ASSERT_TRUE (folder.createDirectory());
    // A name chosen with another extension is written with .mid instead.
    button.writeChosenFile (folder.getChildFile ("groove.txt"), button.dialogBytes);

    const auto saved = folder.getChildFile ("groove.mid");
    juce::MemoryBlock savedBytes;
    ASSERT_TRUE (saved.loadFileAsData (savedBytes));
    EXPECT_EQ (savedBytes, button.dialogBytes);
    EXPECT_FALSE (folder.getChildFile ("groove.txt").exists());
    EXPECT_EQ (statuses, juce::StringArray ("Status: MIDI clip saved."));
    // Only the .mid file is in the folder; no temporary file is left behind.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary left";
}

TEST_F (RowExportButtonTest, ClipsWithoutBytesAndFailedWritesAreReportedAndDeleteNothing)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("failures");
    ASSERT_TRUE (folder.createDirectory());

    // An empty temporary file cannot become a clip: no dialog.
    const auto emptyClip = folder.getChildFile ("Empty.mid");
    ASSERT_TRUE (emptyClip.create());
    // An empty file and a missing file each give a "could not prepare" status, and neither opens a
    // dialog.
    button.saveFileWithDialog (emptyClip);
    button.saveFileWithDialog (folder.getChildFile ("Missing.mid"));
    EXPECT_EQ (button.dialogsOpened, 0);

    // Writing no bytes over an existing file keeps the file.
    const auto existing = folder.getChildFile ("Keep.mid");
    ASSERT_TRUE (existing.replaceWithText ("previous"));
    // Empty bytes give a "could not save" status and leave the existing file as it was.
    button.writeChosenFile (existing, {});
    EXPECT_EQ (existing.loadFileAsString(), "previous");

    // A folder that does not exist.
    const juce::MemoryBlock bytes ("MThd", 4);
    // A path whose folders do not exist also gives a "could not save" status.
    button.writeChosenFile (folder.getChildFile ("no/such/folder/clip.mid"), bytes);

    // One status for each of the four failures, in the order they happened.
    EXPECT_EQ (statuses,
               juce::StringArray ("Status: Could not prepare MIDI clip for saving.",
                                  "Status: Could not prepare MIDI clip for saving.",
                                  "Status: Could not save MIDI clip.",
                                  "Status: Could not save MIDI clip."));
}

TEST_F (RowExportButtonTest, DismissedMenuAndUnknownResultsDoNothing)
{
    // 0 is the result of a dismissed menu; 3 matches no item; neither writes a file or sets a
    // status.
    button.handleMenuResult (0, false);
    button.handleMenuResult (3, false);
    EXPECT_EQ (exportedFiles().size(), 0);
    EXPECT_TRUE (statuses.isEmpty());
}

TEST_F (RowExportButtonTest, IconIsDrawnOnTheButton)
{
    button.setSize (44, 52);
    const auto image = GuiTestBench::saveSnapshot (button, "RowExportButton");

    // The bar under the arrow, in the icon's colour.
    bool iconFound = false;
    // Scans down the middle column of the 44 pixel wide button, below the arrow, for the icon's
    // colour.
    for (int y = 30; y < 52 && ! iconFound; ++y)
        iconFound = GuiTestBench::colourNear (image.getPixelAt (22, y), juce::Colour (0xffb7bdf8), 30);

    EXPECT_TRUE (iconFound);
}
