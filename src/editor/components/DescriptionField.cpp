/*
 * Switches a description field between editing and a read-only cut preview. show decides by length
 * and keeps the whole text only for a preview. descriptionToSave returns that whole text instead
 * of the field's cut one.
 */
#include "editor/components/DescriptionField.h"

#include "model/WhiteSpace.h"

namespace
{
constexpr const char* editableCaption = "Description";
constexpr const char* previewCaption = "Description (shown cut: too long to edit here; saved whole)";
} // namespace

DescriptionField::DescriptionField (juce::TextEditor& editorToUse, juce::Label& captionToUse)
    : editor (editorToUse), caption (captionToUse)
{
    // Typing and pasting stop at the same length that show still treats as editable, so an edited
    // field never turns into a preview.
    editor.setInputRestrictions (maxEditableLength);
    caption.setText (editableCaption, juce::dontSendNotification);
}

void DescriptionField::show (const juce::String& description)
{
    // Exactly 1024 characters stay editable; 1025 become a preview of the first 1024 and an
    // ellipsis. An editable description clears wholeDescription, so a save reads the editor.
    showingPreview = description.length() > maxEditableLength;
    wholeDescription = showingPreview ? description : juce::String();

    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    editor.setReadOnly (showingPreview);
    editor.setText (showingPreview ? description.substring (0, maxEditableLength) + ellipsis : description, false);
    caption.setText (showingPreview ? previewCaption : editableCaption, juce::dontSendNotification);
}

juce::String DescriptionField::descriptionToSave() const
{
    // A preview is never what is saved: the description it was cut from is.
    return Pimbra::trimWhiteSpace (showingPreview ? wholeDescription : editor.getText());
}
