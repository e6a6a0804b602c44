#include "kit/bridge/McpRequestQueue.h"

#include <algorithm>
#include <vector>

namespace ambrel
{

void McpRequestQueue::listIfWorkedOff (const juce::File& requestsFolder)
{
    if (! waiting.empty())
        return;

    std::vector<juce::File> listed;

    for (const auto& entry :
         juce::RangedDirectoryIterator (requestsFolder, false, "*.json", juce::File::findFilesAndDirectories))
    {
        if (listed.size() >= (size_t) maxListedEntries)
            break;

        // The iterator follows links: a link to a folder is an entry to refuse, a real folder none at all.
        if (entry.isDirectory() && ! entry.getFile().isSymbolicLink())
            continue;

        listed.push_back (entry.getFile());
    }

    const auto byName = [] (const juce::File& a, const juce::File& b)
    { return a.getFileName().compare (b.getFileName()) < 0; };
    std::sort (listed.begin(), listed.end(), byName);

    for (auto counted = failedPublishes.begin(); counted != failedPublishes.end();)
    {
        const auto stillListed =
            std::binary_search (listed.begin(), listed.end(), requestsFolder.getChildFile (counted->first), byName);
        counted = stillListed ? std::next (counted) : failedPublishes.erase (counted);
    }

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
