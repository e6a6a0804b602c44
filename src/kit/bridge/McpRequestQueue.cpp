#include "kit/bridge/McpRequestQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
#include <dirent.h>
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

        return McpRequestQueue::FolderStamp { (juce::uint64) info.st_dev,
                                              (juce::uint64) info.st_ino,
                                              (juce::int64) info.st_mtim.tv_sec,
                                              (juce::int64) info.st_mtim.tv_nsec };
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
        return McpRequestQueue::FolderStamp { 0, 0, modifiedMs / 1000, (modifiedMs % 1000) * 1000000 };
    }

    juce::int64 wallClockNanoseconds() { return juce::Time::currentTimeMillis() * 1000000; }
#endif
} // namespace

bool McpRequestQueue::FolderStamp::operator== (const FolderStamp& other) const noexcept
{
    return device == other.device && inode == other.inode && modifiedSeconds == other.modifiedSeconds
           && modifiedNanoseconds == other.modifiedNanoseconds;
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
    if (auto* folder = ::opendir (requestsFolder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (folder))
        {
            if (listed.size() >= (size_t) maxListedEntries)
                break;

            // Real folders are no requests and never become any: where the listing names an entry's kind they
            // cost nothing, else one stat when first seen. A link (to a folder too) is an entry to refuse.
            if (entry->d_type == DT_DIR || isDotName (entry->d_name) || ! hasRequestExtension (entry->d_name))
                continue;

            const auto name = juce::String::fromUTF8 (entry->d_name);

            if (entry->d_type == DT_UNKNOWN)
            {
                const auto known = knownFolders.find (name);

                if (known != knownFolders.end() && known->second == (juce::uint64) entry->d_ino)
                {
                    foldersSeen.insert (*known);
                    continue;
                }

                struct stat info;
                ++work.entryStats;
                const auto path = requestsFolder.getChildFile (name);

                if (::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
                {
                    foldersSeen.emplace (name, (juce::uint64) info.st_ino);
                    continue;
                }
            }

            listed.push_back (requestsFolder.getChildFile (name));
        }

        ::closedir (folder);
    }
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
