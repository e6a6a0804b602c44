#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a project description's text field quick however long the description is. A description that fits is
    shown for editing; a longer one (a project file may hold megabytes) is shown as a read-only preview of
    maxEditableLength characters and an ellipsis, with a caption saying so, and descriptionToSave() hands on the
    whole description. The field's word wrap takes time that grows far faster than its text, the more so the
    narrower the field: one word of 1,024 characters lays out in about 20 ms in either form, but 0.25 s in a field
    not yet given its width, and one of 128,000 in 37 s in the library. Typing and pasting stop at
    maxEditableLength too, so no edit of the field keeps the message thread waiting.

    It works on an editor and a caption label its owner holds, lays out and styles; both must outlive it. The owner
    shows a description once the field has its width. Message thread only. */
class DescriptionField
{
public:
    static constexpr int maxEditableLength = 1024;

    DescriptionField (juce::TextEditor& editor, juce::Label& caption);

    /** Puts the description into the field: editable when it fits, else as the read-only preview. */
    void show (const juce::String& description);

    /** The trimmed description a save writes: the field's text, or the whole description a preview was cut from. */
    juce::String descriptionToSave() const;

    /** True while the field shows a cut preview of a longer description. */
    bool isShowingPreview() const noexcept { return showingPreview; }

private:
    juce::TextEditor& editor;
    juce::Label& caption;
    bool showingPreview = false;
    juce::String wholeDescription; // the whole description while the field shows a preview

    JUCE_DECLARE_NON_COPYABLE (DescriptionField)
};
