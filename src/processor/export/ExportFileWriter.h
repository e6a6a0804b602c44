#pragma once

#include <juce_core/juce_core.h>

/** Writes exported files (MIDI files for drag and drop) where another user of the machine cannot interfere.

    The system's temporary folder is shared by every user, so a file with a predictable name there could be
    replaced by a planted link that redirects the write. Exports therefore go into a private folder of the
    current user inside the given base folder (created with mode 0700, refused when it is a link, belongs to
    someone else or is open to others), and each file is first written completely into a hidden temporary
    file that is created exclusively without following links, synced, and only then given its final name.
    The final name never replaces an existing file: when it is taken, "Name(2).ext", "Name(3).ext" and so on
    are tried. A failed write leaves no file behind.

    Message thread or any other thread; no locks; blocking file I/O.
*/
namespace ExportFileWriter
{
/** The current user's private export folder inside baseFolder, created when missing. Returns an empty
        File when it cannot be created or is not safe to use (a link, another owner, open to other users).
    */
juce::File getPrivateFolder (const juce::File& baseFolder);

/** Writes the bytes into a new file of privateFolder named baseName + extension, or the first free
        numbered name ("baseName(2)" + extension, ...). Returns the written file, or an empty File when
        anything failed (nothing is left behind then). baseName must be a plain file name without separators.
    */
juce::File writeNewFile (const juce::File& privateFolder,
                         const juce::String& baseName,
                         const juce::String& extension,
                         const juce::MemoryBlock& bytes);

/** The name of the private folder for the current user ("pimbra-export-" followed by the user id). */
juce::String getPrivateFolderName();
} // namespace ExportFileWriter
