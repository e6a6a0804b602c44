#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace Pimbra
{

/** The one way the plug-in lists a folder. The framework's directory iterators turn every name into a string
    without checking its bytes, and a name that is not UTF-8 (a Latin-1 name from an archive, a sync client or
    a disk mounted with another code page) overflows that string's buffer. Here names stay the system's bytes
    until they were checked; a name that is not valid UTF-8 is skipped and reported at most once per process with
    its bytes escaped, and nothing is done to the file (it is neither read, moved nor removed).

    Any thread; never the audio thread.
*/
namespace FolderListing
{
    /** What a listing says of an entry's kind, without a stat. */
    enum class EntryKind
    {
        folder,
        link, // to anything, or to nothing
        file, // a regular file, a pipe, a socket, a device
        unknown // the file system does not say (DT_UNKNOWN)
    };

    /** One entry as the system lists it; name is the raw bytes, valid during the visit only. */
    struct Entry
    {
        const char* name = "";
        EntryKind kind = EntryKind::unknown;
        juce::uint64 inode = 0;
    };

    /** Walks the entries of a folder ("." and ".." among them) until visit returns false. No name is checked:
        the visitor sees bytes. False when the folder could not be opened (always on Windows, where the
        system's names are UTF-16 and the framework's iterators are safe to use). */
    bool visitEntries (const juce::File& folder, const std::function<bool (const Entry&)>& visit);

    /** Most odd names a process logs by name; each is remembered for the life of the process. */
    constexpr size_t maxReportedNames = 4096;

    /** True when the name's bytes are valid UTF-8 and may become a string. Otherwise false, after one log line
        (the first time this process meets that name in that folder) naming the folder and the name's bytes,
        escaped. Once maxReportedNames names were logged, one more line says so and no odd name is logged again. */
    bool acceptName (const juce::File& folder, const char* name);

    /** The name's bytes as printable ASCII: bytes outside 0x20-0x7E, and the backslash, as \xHH. */
    juce::String escapeName (const char* name);

    /** The entries directly inside the folder (hidden ones included) whose names end in extension (as given,
        case-sensitively) and that are not folders (a link counts as what it leads to; a dangling link is not a
        folder), in listing order. Names that are not UTF-8 are skipped as acceptName says. Empty when the
        folder cannot be listed. */
    std::vector<juce::File> listFilesEndingWith (const juce::File& folder, const char* extension);
} // namespace FolderListing

} // namespace Pimbra
