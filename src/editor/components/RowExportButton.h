#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PimbraAudioProcessor;

/** The download-arrow button that hands the active section's chain out as a Standard MIDI File: dragged out
    of the window, copied to the clipboard or saved through a save dialog. Row 0..5 exports that instrument
    row, -1 and -2 all rows (see PimbraAudioProcessor::writeMidiFile for the file names). Alt held at the
    drag or the right-click exports held notes.

    Every action asks the processor for a fresh file in the current user's private export folder under the
    system's temporary folder and works only with that file; the button never deletes one. Message thread
    only.
*/
class RowExportButton : public juce::DrawableButton
{
public:
    /** onHoverText receives the tooltip on mouse-enter and an empty text on mouse-exit. */
    RowExportButton (PimbraAudioProcessor& processor, int row, std::function<void (const juce::String&)> onHoverText);
    ~RowExportButton() override;

    /** Shows a status-line text; one of the texts below. */
    std::function<void (const juce::String&)> onStatusMessage;

    static constexpr const char* copiedStatus = "Status: Pattern copied to clipboard.";
    static constexpr const char* linkCopiedStatus = "Status: Pattern file link copied to clipboard.";
    static constexpr const char* preparationFailedStatus = "Status: Could not prepare MIDI clip for saving.";
    static constexpr const char* savedStatus = "Status: MIDI clip saved.";
    static constexpr const char* saveFailedStatus = "Status: Could not save MIDI clip.";

    /** Menu item ids of the right-click menu. */
    enum MenuItem
    {
        copyItem = 1,
        saveItem = 2
    };

    /** "Drag to export | Right-click: copy or save | Alt/Option-drag: legato". */
    static juce::String getTooltipText();

    /** What the button exports: 0..5 one row, -1 or -2 all rows. */
    int getRow() const { return row; }

    /** True while an outside drag started by this button runs. */
    bool isDragInProgress() const { return dragInProgress; }

    /** A new MIDI file of the chain in the private export folder; an empty File when it could not be made. */
    juce::File makeTemporaryMidiFile (bool heldNotes);

    /** The right-click menu's action: makes a file and copies (copyItem) or saves (saveItem) it; 0 does
        nothing. */
    void handleMenuResult (int result, bool heldNotes);

    /** Offers the file on the clipboard and reports which form it took. */
    void copyFileToClipboard (const juce::File& file);

    /** Reads the file and opens the save dialog; an unreadable or empty file reports
        preparationFailedStatus. */
    void saveFileWithDialog (const juce::File& file);

    /** Writes the clip to the chosen file with the extension ".mid" through a temporary sibling, never
        deleting the target; reports savedStatus or saveFailedStatus. */
    void writeChosenFile (const juce::File& chosen, const juce::MemoryBlock& bytes);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

protected:
    /** Starts the outside drag of one file; calls finished when it has ended (at once when it could not
        start). Returns whether it started. */
    virtual bool startExternalFileDrag (const juce::File& file, std::function<void()> finished);

    /** Opens the save dialog at startFile; the bytes are written to the chosen file. */
    virtual void launchSaveDialog (const juce::File& startFile, const juce::MemoryBlock& bytes);

private:
    void report (const juce::String& statusText);

    PimbraAudioProcessor& processor;
    int row;
    std::function<void (const juce::String&)> onHoverText;
    std::unique_ptr<juce::FileChooser> fileChooser;
    bool dragInProgress = false;

    // A drag may end before the button is released (on Linux the outside drag runs on after the call
    // returns), so one press makes at most one file.
    bool fileDraggedInThisPress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowExportButton)
};
