#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ambrel
{

/** Keeps a word-wrapping text field quick whatever is typed or pasted into it, without changing its text.

    The field breaks a word too long for a line by laying out the rest of the word again for each line it fills,
    so a long word costs time that grows with the square of its length: in the support form's description one word
    of 4,000 W's took 0.1 s to lay out, and about as long again at every keystroke; in the JSON panel a project
    written on one line, 150,000 characters, took 18 s, and 13 s at every keystroke. While no word would fill more
    than maxLinesPerWord lines the field wraps; while one would, its lines are not wrapped but scroll sideways.
    Wrapping is switched off before such a text is laid out, and back on once it is gone.

    It sets the field multi-line, takes its input filter and keeps the field's length limit in it. Other edits are
    checked after the field has laid them out: a deletion joins at most two words short enough to wrap; an undo or
    redo key stops wrapping first, as what it brings back is not known, but Undo in the field's menu may lay out a
    long word wrapped once. Message thread only; the field must outlive it. */
class LongWordWrapGuard final : private juce::TextEditor::InputFilter,
                                private juce::TextEditor::Listener,
                                private juce::KeyListener,
                                private juce::ComponentListener,
                                private juce::AsyncUpdater
{
public:
    static constexpr float maxLinesPerWord = 8.0f;

    /** maxLength: the field's length limit in characters, 0 for none (as juce::TextEditor::setInputRestrictions). */
    LongWordWrapGuard (juce::TextEditor& editor, int maxLength);
    ~LongWordWrapGuard() override;

    /** Replaces the field's text (no change message), choosing how it wraps before it is laid out. */
    void setText (const juce::String& text);

private:
    /** Whether some word of text, in the field's font, is wider than maxLinesPerWord lines of the field. */
    bool hasWordTooLongToWrap (const juce::String& text) const;

    juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    void handleAsyncUpdate() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** Wrapping goes off before the field lays out a text that needs it off, and on only after. */
    void stopWrappingIfNeededFor (const juce::String& text);
    void wrapUnlessNeededOffFor (const juce::String& text);
    void wrapAsTheTextAllows();
    void setWrapping (bool shouldWrap);

    juce::TextEditor& editor;
    juce::TextEditor::LengthAndCharacterRestriction lengthLimit;
    bool wrapping = true;

    JUCE_DECLARE_NON_COPYABLE (LongWordWrapGuard)
};

} // namespace ambrel
