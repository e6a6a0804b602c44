/*
 * Turns a text field's word wrapping off whenever some word would be wider than maxLinesPerWord
 * lines, and back on once no word is. filterNewText checks typed and pasted text before the field
 * lays it out, measuring only the word the insertion joins. setText checks the whole new text
 * before and after replacing it. After each change or resize, and asynchronously after an undo or
 * redo key, wrapAsTheTextAllows measures the whole text again. setWrapping is the one place that
 * changes the field's wrapping.
 */
#include "kit/dialogs/LongWordWrapGuard.h"

namespace ambrel
{

namespace
{
    // The field's own word breaks: a word is a run of characters that are not blanks or line breaks.
    bool isBlank (juce::juce_wchar character) { return juce::CharacterFunctions::isWhitespace (character); }

    // Walks back from the end of text to the last blank and returns the trailing run of
    // non-blanks. For "ab cd" it returns "cd"; the result is empty when text is empty or ends in a
    // blank.
    juce::String wordEndingAt (const juce::String& text)
    {
        const auto begin = text.getCharPointer();
        const auto end = begin.findTerminatingNull();
        auto start = end;

        while (start != begin)
        {
            auto previous = start;
            --previous;

            if (isBlank (*previous))
                break;

            start = previous;
        }

        return { start, end };
    }

    // Returns the leading run of non-blanks. For "ef gh" it returns "ef"; the result is empty when
    // text is empty or starts with a blank.
    juce::String wordStartingAt (const juce::String& text)
    {
        const auto start = text.getCharPointer();
        auto end = start;

        while (! end.isEmpty() && ! isBlank (*end))
            ++end;

        return { start, end };
    }
} // namespace

LongWordWrapGuard::LongWordWrapGuard (juce::TextEditor& editorToUse, int maxLength)
    : editor (editorToUse), lengthLimit (maxLength, {})
{
    // With false, the field does not take ownership of the guard; the destructor detaches it
    // again.
    editor.setInputFilter (this, false);
    editor.addListener (this);
    editor.addKeyListener (this);
    editor.addComponentListener (this);
    editor.setMultiLine (true, true);
    // The starting text may already hold a long word; it is measured against the field's width at
    // this moment.
    setWrapping (! hasWordTooLongToWrap (editor.getText()));
}

LongWordWrapGuard::~LongWordWrapGuard()
{
    editor.removeComponentListener (this);
    editor.removeKeyListener (this);
    editor.removeListener (this);
    editor.setInputFilter (nullptr, false);
}

void LongWordWrapGuard::setText (const juce::String& text)
{
    // Order matters: wrapping goes off before the new text is laid out and comes back on only
    // afterwards, so a long word is never laid out wrapped.
    stopWrappingIfNeededFor (text);
    editor.setText (text, false);
    wrapUnlessNeededOffFor (text);
}

bool LongWordWrapGuard::hasWordTooLongToWrap (const juce::String& text) const
{
    // jmax keeps a field that is unsized or too narrow from giving a zero or negative line.
    // Example: width 300, indent 4 and borders 2 give 294 pixels, so any word wider than 2352
    // pixels counts as too long.
    const auto lineWidth =
        juce::jmax (1, editor.getWidth() - editor.getLeftIndent() - editor.getBorder().getLeftAndRight());
    const auto widestWrapped = (float) lineWidth * maxLinesPerWord;
    const auto font = editor.getFont();

    for (auto rest = text.getCharPointer(); ! rest.isEmpty();)
    {
        if (isBlank (*rest))
        {
            ++rest;
            continue;
        }

        const auto start = rest;

        while (! rest.isEmpty() && ! isBlank (*rest))
            ++rest;

        if (font.getStringWidthFloat (juce::String (start, rest)) > widestWrapped)
            return true;
    }

    return false;
}

juce::String LongWordWrapGuard::filterNewText (juce::TextEditor& target, const juce::String& newInput)
{
    // The length limit runs first, so only the text that will really be inserted is measured.
    const auto accepted = lengthLimit.filterNewText (target, newInput);

    // While the field wraps, its words are short enough, so only the word the new text joins can grow too long.
    if (wrapping)
    {
        const auto text = editor.getText();
        const auto replaced = editor.getHighlightedRegion();
        // The insertion replaces the highlighted range, so its word is the tail before the range,
        // the accepted text and the head after the range. Example: typing "XY" at the caret in "ab
        // cd|ef gh" measures "cdXYef". Blanks inside the accepted text split that into several
        // words.
        stopWrappingIfNeededFor (wordEndingAt (text.substring (0, replaced.getStart())) + accepted
                                 + wordStartingAt (text.substring (replaced.getEnd())));
    }

    return accepted;
}

// Measures the whole text after every change, which turns wrapping back on once an edit removes
// the last long word.
void LongWordWrapGuard::textEditorTextChanged (juce::TextEditor&) { wrapAsTheTextAllows(); }

bool LongWordWrapGuard::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // The field's own undo and redo keys; it handles them after its key listeners.
    const auto command = juce::ModifierKeys::commandModifier;
    // Matches Cmd or Ctrl with Z, with Y, and with Shift and Z.
    const auto undoOrRedo = key == juce::KeyPress ('z', command, 0) || key == juce::KeyPress ('y', command, 0)
                            || key == juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0);

    if (undoOrRedo)
    {
        setWrapping (false);
        // Deferred so the measurement runs after the field has applied the undo or redo; if the
        // text did not change, wrapping is simply restored.
        triggerAsyncUpdate(); // after the key, changed or not
    }

    // Returning false lets the field still handle the key itself.
    return false;
}

void LongWordWrapGuard::handleAsyncUpdate() { wrapAsTheTextAllows(); }

void LongWordWrapGuard::wrapAsTheTextAllows() { setWrapping (! hasWordTooLongToWrap (editor.getText())); }

// A new width changes how many pixels maxLinesPerWord lines can hold, so the same text may switch
// wrapping either way.
void LongWordWrapGuard::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        wrapAsTheTextAllows();
}

void LongWordWrapGuard::stopWrappingIfNeededFor (const juce::String& text)
{
    if (wrapping && hasWordTooLongToWrap (text))
        setWrapping (false);
}

void LongWordWrapGuard::wrapUnlessNeededOffFor (const juce::String& text)
{
    if (! wrapping && ! hasWordTooLongToWrap (text))
        setWrapping (true);
}

void LongWordWrapGuard::setWrapping (bool shouldWrap)
{
    // The flag mirrors the field's wrapping, so returning early leaves the field untouched when
    // nothing changes.
    if (shouldWrap == wrapping)
        return;

    wrapping = shouldWrap;
    editor.setMultiLine (true, shouldWrap);
}

} // namespace ambrel
