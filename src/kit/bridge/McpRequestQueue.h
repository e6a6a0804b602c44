#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace ambrel
{

/** The request files waiting in requests/: listed once, in name order, and worked off over as many ticks as
    they take, so that a flood of files costs one walk of the folder rather than one per tick. Also counts, per
    request file, the answers that could not be published, so that a request whose answer can never be
    written is given up instead of being retried for ever. Used by the bridge's ticks only (message thread).

    An idle folder is not walked again on every tick: it is listed again when its modification time (or the
    folder itself) changed, when the last listing found requests (answered ones leave, failed ones are retried),
    when the last listing came so soon after a change that a later one could carry the same time, and otherwise
    after relistAfterUnchangedCalls calls, for file systems whose folder times cannot be trusted. Entries that
    are real folders cost no stat where the file system names their kind in the listing. Where it does not
    (DT_UNKNOWN: XFS without ftype, some FUSE and network file systems), a folder costs one stat per listing
    while the requests folder changes, and none while it stays as it was: an entry is only taken for the folder
    it was, by name and inode number, when the requests folder has not changed since (its times, the change
    time included, read before a listing that came long enough after them), because a request file may take
    the name and the inode number of a folder deleted in between.
*/
class McpRequestQueue
{
public:
    /** What a listing says of an entry's kind. */
    enum class EntryKind
    {
        folder,
        notFolder, // a file, a link, a pipe...
        unknown // the file system does not say (DT_UNKNOWN)
    };

    /** One entry of a folder listing; name is valid during the visit only. */
    struct ListedEntry
    {
        const char* name = "";
        EntryKind kind = EntryKind::unknown;
        juce::uint64 inode = 0;
    };

    /** Walks the entries of a folder ("." and ".." may be among them), calling visit for each until it returns
        false; false when the folder could not be opened. */
    using FolderLister =
        std::function<bool (const juce::File& folder, const std::function<bool (const ListedEntry&)>& visit)>;

    /** The system's listing (FolderListing; on Windows the framework's iterator is used instead). */
    static bool listWithSystem (const juce::File& folder, const std::function<bool (const ListedEntry&)>& visit);

    McpRequestQueue() = default;

    /** A queue that lists folders through lister (tests give listings without entry kinds). Not on Windows. */
    explicit McpRequestQueue (FolderLister lister);
    /** One listing takes at most this many entries of the folder; the rest wait for the next listing. */
    static constexpr int maxListedEntries = 10000;

    /** A request whose answer failed to publish this many times is dropped. */
    static constexpr int maxPublishAttempts = 3;

    /** Calls of listIfWorkedOff with the folder unchanged after which it is listed again all the same. */
    static constexpr int relistAfterUnchangedCalls = 30;

    /** A folder changed less than this long before a listing may change again within the same clock step of
        the file system, unseen: it is listed again on the next call. */
    static constexpr int recentChangeMs = 2000;

    /** The work done so far: walks of the folder, and stats of single entries during them. */
    struct ListingWork
    {
        juce::int64 listings = 0;
        juce::int64 entryStats = 0;
    };

    /** When nothing of the last listing is left and the folder may hold something new: lists the "*.json"
        entries (the extension in any case) directly inside the folder (hidden ones included) that are not real
        folders (files, links of any kind, a link to a folder included, so that it is answered and removed as
        other non-regular entries are) and sorts them by name, case-sensitively. A name that is not valid UTF-8
        is skipped (FolderListing::acceptName): its file is never answered, under any id, nor removed. Counts of
        files that are no longer listed are forgotten. */
    void listIfWorkedOff (const juce::File& requestsFolder);

    bool isEmpty() const noexcept { return waiting.empty(); }

    size_t size() const noexcept { return waiting.size(); }

    /** The first waiting file in name order, taken off the queue. Not to be called when empty. */
    juce::File takeNext();

    /** Counts a failed publish of the file's answer; true once it has failed maxPublishAttempts times (its
        count is then forgotten and the caller drops the request). */
    bool countFailedPublish (const juce::File& requestFile);

    /** Forgets the file's failed publishes (its answer was published or it is gone). */
    void forget (const juce::File& requestFile);

    ListingWork getListingWork() const noexcept { return work; }

    /** What identifies the folder's content between two listings: the folder itself, its modification time and
        its change time (which no program can set back). */
    struct FolderStamp
    {
        juce::uint64 device = 0;
        juce::uint64 inode = 0;
        juce::int64 modifiedSeconds = 0;
        juce::int64 modifiedNanoseconds = 0;
        juce::int64 changedSeconds = 0;
        juce::int64 changedNanoseconds = 0;

        bool operator== (const FolderStamp& other) const noexcept;
        bool operator!= (const FolderStamp& other) const noexcept { return ! (*this == other); }
    };

private:
    bool mayHoldSomethingNew (const std::optional<FolderStamp>& stamp) const;

    FolderLister lister = &listWithSystem;
    std::deque<juce::File> waiting;
    std::map<juce::String, int> failedPublishes; // by file name
    std::map<juce::String, juce::uint64> knownFolders; // by name: the listed inode of a real folder found by a stat
    std::optional<FolderStamp> knownFoldersStamp; // the folder they were found in; empty: not to be relied on
    std::optional<FolderStamp> trustedStamp; // the folder before the last listing, when no change can hide behind it
    bool lastListingFoundRequests = false;
    int unchangedCalls = 0;
    ListingWork work;
};

} // namespace ambrel
