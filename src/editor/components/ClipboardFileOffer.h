#pragma once

#include <juce_core/juce_core.h>

/** Puts a file on the system clipboard so that it can be pasted elsewhere. Message thread only. */
namespace ClipboardFileOffer
{
/** How the file reached the clipboard. */
enum class Form
{
    fileList, ///< as a file that a file manager pastes
    link ///< as the text of a file:// link
};

/** The file's absolute file:// URI with reserved characters percent-encoded ("file:///tmp/a%20b.mid"). */
juce::String makeFileUri (const juce::File& file);

/** Offers the file on the clipboard. JUCE offers only text on this platform's clipboard, so the file goes
    there as its file:// URI (a file manager's paste accepts that form as text). */
Form copyFile (const juce::File& file);
} // namespace ClipboardFileOffer
