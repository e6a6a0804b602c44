#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{

/** Replaces a file's content as one step, so that readers (other instances included) see either the old
    file or the complete new one, never a half-written file.

    The bytes go into a hidden temporary sibling of the target (".<name>.tmp-<random>", a name that never
    matches "*.json", so folder scans that list "*.json" never pick it up); every byte is written, flushed
    and synced to disk, and only then is the temporary renamed over the target. On any failure the
    temporary is removed and the old target is left exactly as it was.

    The target is refused when it is a symbolic link or a directory, and when its parent folder does not
    exist (the writer creates no folders). Safe to call from any thread; it takes no lock of its own, so
    writers of one file that must not interleave take their cross-instance lock around it.
*/
class AtomicFileWriter
{
public:
    /** How line feeds of a text are written. */
    enum class LineEnds
    {
        asGiven, ///< the text's characters unchanged
        crlf ///< every line feed not already preceded by a carriage return becomes CR LF
    };

    /** Who may read the new file (on systems with POSIX permissions; the umask still applies). */
    enum class Access
    {
        everyone, ///< 0644: files shared with other programs of the user and readable by others
        ownerOnly ///< 0600 from the moment the temporary is created, so no other user ever sees the bytes
    };

    /** Whether the bytes reach the disk before the swap. */
    enum class Durability
    {
        synced, ///< file and folder are synced: the new content survives a power loss once the call returns
        unsynced ///< readers still see the old or the whole new file, but a power loss may lose the new one;
        ///< for short-lived messages (bridge answers, presence) where a sync per file would
        ///< throttle the exchange
    };

    /** Where a failed write stopped, for callers that treat a place that takes no new file apart from a fault. */
    struct FailureCause
    {
        int systemError = 0; ///< the errno of the failed call; 0 when no system call failed
        bool atSwap = false; ///< the new file was complete and only the rename over the target failed
    };

    /** Writes the text as UTF-8 without a byte-order mark. Returns ok, or a failure naming the file; cause, when
        given, is set on failure. */
    static juce::Result writeText (const juce::File& target,
                                   const juce::String& text,
                                   LineEnds lineEnds = LineEnds::asGiven,
                                   Access access = Access::everyone,
                                   Durability durability = Durability::synced,
                                   FailureCause* cause = nullptr);

    /** Writes the bytes as they are. Returns ok, or a failure naming the file; cause, when given, is set on
        failure. */
    static juce::Result writeBytes (const juce::File& target,
                                    const void* data,
                                    size_t numBytes,
                                    Access access = Access::everyone,
                                    Durability durability = Durability::synced,
                                    FailureCause* cause = nullptr);

    /** Writes the block's bytes as they are. Returns ok, or a failure naming the file. */
    static juce::Result writeBytes (const juce::File& target,
                                    const juce::MemoryBlock& bytes,
                                    Access access = Access::everyone,
                                    Durability durability = Durability::synced);

    /** The text with every lone line feed turned into CR LF; existing CR LF pairs stay as they are. */
    static juce::String convertLineEndsToCrlf (const juce::String& text);

    /** A fresh temporary sibling of the target as the writer names it: hidden (a leading "."), in the
        target's folder, with a random suffix, and never ending in ".json".
    */
    static juce::File makeTemporarySibling (const juce::File& target);

    /** True when the path itself is a symbolic link (the link is not followed). */
    static bool isSymbolicLink (const juce::File& file);

#if ! JUCE_WINDOWS
    /** Writes every byte to an open file descriptor, retrying short writes and interrupted calls; false
        with errno set on failure. For writers that open and publish their own files. Any thread. */
    static bool writeFully (int fileDescriptor, const void* data, size_t numBytes);
#endif
};

} // namespace Pimbra
