#include "editor/components/RowExportButton.h"

#include "editor/components/ClipboardFileOffer.h"
#include "model/AtomicFileWriter.h"
#include "model/UserDataFolder.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
/** A downward arrow (stem at x 12, tip at y 18, head from x 6 to x 18) over a bar from x 4 to x 20. */
const char* const exportIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="#B7BDF8">)"
    R"(<path d="M11 3a1 1 0 0 1 2 0v11.17l3.59-3.59 1.41 1.41L12 18l-6-6 1.41-1.41L11 14.17z"/>)"
    R"(<rect x="4" y="20" width="16" height="2" rx="1" ry="1"/></svg>)";

std::unique_ptr<juce::Drawable> makeExportIcon()
{
    if (auto svg = juce::parseXML (exportIconSvg))
        return juce::Drawable::createFromSVG (*svg);

    return {};
}
} // namespace

juce::String RowExportButton::getTooltipText()
{
    return "Drag to export | Right-click: copy or save | Alt/Option-drag: legato";
}

RowExportButton::RowExportButton (PimbraAudioProcessor& processorToExport,
                                  int rowToExport,
                                  std::function<void (const juce::String&)> hoverCallback)
    : juce::DrawableButton (rowToExport == -1 ? "ExportAll" : "ExportRow",
                            juce::DrawableButton::ImageOnButtonBackground)
    , processor (processorToExport)
    , row (rowToExport)
    , onHoverText (std::move (hoverCallback))
{
    if (auto icon = makeExportIcon())
        setImages (icon.get());

    setTooltip (getTooltipText());
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

RowExportButton::~RowExportButton()
{
    // Closing the dialog first: its callback then finds the button gone.
    fileChooser.reset();
}

void RowExportButton::report (const juce::String& statusText)
{
    if (onStatusMessage != nullptr)
        onStatusMessage (statusText);
}

juce::File RowExportButton::makeTemporaryMidiFile (bool heldNotes)
{
    if (! Pimbra::isTemporaryFolderText())
        return {};

    const auto temporaryFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (temporaryFolder.getFullPathName().isEmpty() || temporaryFolder.getFullPathName().length() > 2048)
        return {};

    // The processor writes into the current user's private folder inside it, never over an existing file.
    return processor.writeMidiFile (temporaryFolder, row, heldNotes);
}

//==============================================================================
void RowExportButton::mouseEnter (const juce::MouseEvent& event)
{
    juce::DrawableButton::mouseEnter (event);

    if (onHoverText != nullptr)
        onHoverText (getTooltip());
}

void RowExportButton::mouseExit (const juce::MouseEvent& event)
{
    juce::DrawableButton::mouseExit (event);

    if (onHoverText != nullptr)
        onHoverText ({});
}

void RowExportButton::mouseDown (const juce::MouseEvent& event)
{
    // An outside drag ends with the release of its button, so a new press starts afresh even when the drag
    // never reported its end.
    fileDraggedInThisPress = false;
    dragInProgress = false;

    if (! event.mods.isRightButtonDown())
    {
        juce::DrawableButton::mouseDown (event);
        return;
    }

    const auto heldNotes = event.mods.isAltDown();

    juce::PopupMenu menu;
    menu.addItem (copyItem, "Copy");
    menu.addItem (saveItem, "Save to Disk");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safeThis = juce::Component::SafePointer<RowExportButton> (this), heldNotes] (int result)
                        {
                            if (safeThis != nullptr && result != 0)
                                safeThis->handleMenuResult (result, heldNotes);
                        });
}

void RowExportButton::mouseDrag (const juce::MouseEvent& event)
{
    // The outside drag runs its own event loop (or, on Linux, goes on after the call returns): further drag
    // events of the same press start nothing.
    if (dragInProgress || fileDraggedInThisPress)
        return;

    dragInProgress = true;
    fileDraggedInThisPress = true;

    const auto file = makeTemporaryMidiFile (event.mods.isAltDown());

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        dragInProgress = false;
        return;
    }

    startExternalFileDrag (file,
                           [safeThis = juce::Component::SafePointer<RowExportButton> (this)]
                           {
                               if (safeThis != nullptr)
                                   safeThis->dragInProgress = false;
                           });
}

bool RowExportButton::startExternalFileDrag (const juce::File& file, std::function<void()> finished)
{
    // The callback may run during the call (a blocking drag) or later; it must run exactly once.
    auto finishedOnce = std::make_shared<std::function<void()>> (std::move (finished));
    const auto finish = [finishedOnce]
    {
        if (auto callback = std::exchange (*finishedOnce, nullptr))
            callback();
    };

    const auto started =
        juce::DragAndDropContainer::performExternalDragDropOfFiles (juce::StringArray (file.getFullPathName()),
                                                                    false,
                                                                    this,
                                                                    finish);

    if (! started)
        finish();

    return started;
}

//==============================================================================
void RowExportButton::handleMenuResult (int result, bool heldNotes)
{
    if (result != copyItem && result != saveItem)
        return;

    const auto file = makeTemporaryMidiFile (heldNotes);

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;

    if (result == copyItem)
        copyFileToClipboard (file);
    else
        saveFileWithDialog (file);
}

void RowExportButton::copyFileToClipboard (const juce::File& file)
{
    const auto form = ClipboardFileOffer::copyFile (file);
    report (form == ClipboardFileOffer::Form::fileList ? copiedStatus : linkCopiedStatus);
}

void RowExportButton::saveFileWithDialog (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // A clip without bytes cannot be a MIDI file: saving it would only empty the chosen file.
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.isEmpty())
    {
        report (preparationFailedStatus);
        return;
    }

    // The framework finds the documents folder from the home folder and user-dirs.dirs, both read unchecked.
    const auto documents = Pimbra::isHomeFolderText() && Pimbra::isUserDirsFileText()
                               ? juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                               : juce::File();
    const auto startFile =
        documents.getFullPathName().isEmpty() ? juce::File() : documents.getChildFile (file.getFileName());
    launchSaveDialog (startFile, bytes);
}

void RowExportButton::launchSaveDialog (const juce::File& startFile, const juce::MemoryBlock& bytes)
{
    fileChooser = std::make_unique<juce::FileChooser> ("Save MIDI clip", startFile, "*.mid", true, false, this);

    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (
        chooserFlags,
        [safeThis = juce::Component::SafePointer<RowExportButton> (this), bytes] (const juce::FileChooser& chooser)
        {
            const auto chosen = chooser.getResult();

            if (safeThis == nullptr || chosen.getFullPathName().isEmpty())
                return;

            safeThis->writeChosenFile (chosen, bytes);
        });
}

void RowExportButton::writeChosenFile (const juce::File& chosen, const juce::MemoryBlock& bytes)
{
    const auto target = chosen.withFileExtension (".mid");

    // Never delete or empty the target: no bytes is a failed save.
    const auto written = ! bytes.isEmpty() && Pimbra::AtomicFileWriter::writeBytes (target, bytes).wasOk();
    report (written ? savedStatus : saveFailedStatus);
}
