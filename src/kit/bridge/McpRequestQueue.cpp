#include "kit/bridge/McpRequestQueue.h"

#include "model/FolderListing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#endif

namespace ambrel
{

namespace
{
#if ! JUCE_WINDOWS
    bool hasRequestExtension (const char* name)
    {
        const auto length = std::strlen (name);
        return length >= 5 && ::strcasecmp (name + length - 5, ".json") == 0;
    }

    bool isDotName (const char* name) { return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0; }

    juce::int64 nanosecondsOf (const timespec& time) { return (juce::int64) time.tv_sec * 1000000000 + time.tv_nsec; }

    std::optional<McpRequestQueue::FolderStamp> readFolderStamp (const juce::File& folder)
    {
        struct stat info;

        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return {};

        return McpRequestQueue::FolderStamp { (juce::uint64) info.st_dev,        (juce::uint64) info.st_ino,
                                              (juce::int64) info.st_mtim.tv_sec, (juce::int64) info.st_mtim.tv_nsec,
                                              (juce::int64) info.st_ctim.tv_sec, (juce::int64) info.st_ctim.tv_nsec };
    }

    juce::int64 wallClockNanoseconds()
    {
        timespec now {};
        ::clock_gettime (CLOCK_REALTIME, &now);
        return nanosecondsOf (now);
    }
#else
    std::optional<McpRequestQueue::FolderStamp> readFolderStamp (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return {};

        const auto modifiedMs = folder.getLastModificationTime().toMilliseconds();
        return McpRequestQueue::FolderStamp { 0, 0, modifiedMs / 1000, (modifiedMs % 1000) * 1000000, 0, 0 };
    }

    juce::int64 wallClockNanoseconds() { return juce::Time::currentTimeMillis() * 1000000; }
#endif
} // namespace

bool McpRequestQueue::FolderStamp::operator== (const FolderStamp& other) const noexcept
{
    return device == other.device && inode == other.inode && modifiedSeconds == other.modifiedSeconds
           && modifiedNanoseconds == other.modifiedNanoseconds && changedSeconds == other.changedSeconds
           && changedNanoseconds == other.changedNanoseconds;
}

McpRequestQueue::McpRequestQueue (FolderLister folderLister) : lister (std::move (folderLister)) {}

bool McpRequestQueue::listWithSystem (const juce::File& folder, const std::function<bool (const ListedEntry&)>& visit)
{
    using Pimbra::FolderListing::Entry;

    return Pimbra::FolderListing::visitEntries (
        folder,
        [&visit] (const Entry& entry)
        {
            const auto kind = entry.kind == Pimbra::FolderListing::EntryKind::folder    ? EntryKind::folder
                              : entry.kind == Pimbra::FolderListing::EntryKind::unknown ? EntryKind::unknown
                                                                                        : EntryKind::notFolder;
            return visit ({ entry.name, kind, entry.inode });
        });
}

bool McpRequestQueue::mayHoldSomethingNew (const std::optional<FolderStamp>& stamp) const
{
    return lastListingFoundRequests || ! stamp.has_value() || ! trustedStamp.has_value() || *stamp != *trustedStamp
           || unchangedCalls >= relistAfterUnchangedCalls;
}

void McpRequestQueue::listIfWorkedOff (const juce::File& requestsFolder)
{
    if (! waiting.empty())
        return;

    // The time is read before the folder: a change after this moment carries a time no earlier than it.
    const auto listingTime = wallClockNanoseconds();
    const auto stamp = readFolderStamp (requestsFolder);

    if (! mayHoldSomethingNew (stamp))
    {
        ++unchangedCalls;
        return;
    }

    unchangedCalls = 0;
    ++work.listings;
    std::vector<juce::File> listed;
    std::map<juce::String, juce::uint64> foldersSeen;

#if ! JUCE_WINDOWS
    // Folders found by a stat are only still folders while the requests folder is as it was when they were found:
    // a request file may since have taken a deleted folder's name and inode number.
    const auto foldersStillKnown = knownFoldersStamp.has_value() && stamp.has_value() && *stamp == *knownFoldersStamp;

    lister (requestsFolder,
            [&] (const ListedEntry& entry)
            {
                if (listed.size() >= (size_t) maxListedEntries)
                    return false;

                // Real folders are no requests and never become any: where the listing names an entry's kind they
                // cost nothing, else a stat. A link (to a folder too) is an entry to refuse.
                if (entry.kind == EntryKind::folder || isDotName (entry.name) || ! hasRequestExtension (entry.name))
                    return true;

                // A file so named is left as it is: it is never read, answered or removed.
                if (! Pimbra::FolderListing::acceptName (requestsFolder, entry.name))
                    return true;

                const auto name = juce::String::fromUTF8 (entry.name);

                if (entry.kind == EntryKind::unknown)
                {
                    const auto known = knownFolders.find (name);

                    if (foldersStillKnown && known != knownFolders.end() && known->second == entry.inode)
                    {
                        foldersSeen.insert (*known);
                        return true;
                    }

                    struct stat info;
                    ++work.entryStats;
                    const auto path = requestsFolder.getChildFile (name);

                    if (::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
                    {
                        foldersSeen.emplace (name, entry.inode);
                        return true;
                    }
                }

                listed.push_back (requestsFolder.getChildFile (name));
                return true;
            });
#else
    for (const auto& entry :
         juce::RangedDirectoryIterator (requestsFolder, false, "*.json", juce::File::findFilesAndDirectories))
    {
        if (listed.size() >= (size_t) maxListedEntries)
            break;

        ++work.entryStats;

        if (entry.isDirectory() && ! entry.getFile().isSymbolicLink())
            continue;

        listed.push_back (entry.getFile());
    }
#endif

    knownFolders = std::move (foldersSeen);

    const auto byName = [] (const juce::File& a, const juce::File& b)
    { return a.getFileName().compare (b.getFileName()) < 0; };
    std::sort (listed.begin(), listed.end(), byName);

    for (auto counted = failedPublishes.begin(); counted != failedPublishes.end();)
    {
        const auto stillListed =
            std::binary_search (listed.begin(), listed.end(), requestsFolder.getChildFile (counted->first), byName);
        counted = stillListed ? std::next (counted) : failedPublishes.erase (counted);
    }

    // A change within recentChangeMs of the listing could share the time the folder showed before it (file
    // systems keep times in coarse steps): such a folder is listed again on the next call.
    const auto changedRecently =
        stamp.has_value()
        && std::abs (listingTime - (stamp->modifiedSeconds * 1000000000 + stamp->modifiedNanoseconds))
               < (juce::int64) recentChangeMs * 1000000;
    trustedStamp = changedRecently ? std::nullopt : stamp;

    // The folders found are relied on only while the folder keeps the times read before this listing, and only
    // when those lie so far back that a change during or after the listing cannot share them.
    const auto changeTimeRecent =
        stamp.has_value()
        && std::abs (listingTime - (stamp->changedSeconds * 1000000000 + stamp->changedNanoseconds))
               < (juce::int64) recentChangeMs * 1000000;
    knownFoldersStamp = changedRecently || changeTimeRecent ? std::nullopt : stamp;
    lastListingFoundRequests = ! listed.empty();
    waiting.assign (listed.begin(), listed.end());
}

juce::File McpRequestQueue::takeNext()
{
    jassert (! waiting.empty());
    auto next = waiting.front();
    waiting.pop_front();
    return next;
}

bool McpRequestQueue::countFailedPublish (const juce::File& requestFile)
{
    const auto name = requestFile.getFileName();

    if (++failedPublishes[name] < maxPublishAttempts)
        return false;

    failedPublishes.erase (name);
    return true;
}

void McpRequestQueue::forget (const juce::File& requestFile) { failedPublishes.erase (requestFile.getFileName()); }

} // namespace ambrel
