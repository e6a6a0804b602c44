#include "kit/bridge/McpRequestQueue.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Queue = ambrel::McpRequestQueue;

timespec modificationTimeOf (const juce::File& folder)
{
    struct stat info
    {
    };
    ::stat (folder.getFullPathName().toRawUTF8(), &info);
    return info.st_mtim;
}

void setModificationTime (const juce::File& folder, timespec time)
{
    const timespec times[] = { time, time };
    ASSERT_EQ (::utimensat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), times, 0), 0);
}

/** The folder as if its last change were an hour (and a little, so that each call differs) in the past. */
void ageFolder (const juce::File& folder, int variant = 0)
{
    timespec past {};
    ::clock_gettime (CLOCK_REALTIME, &past);
    past.tv_sec -= 3600 + variant;
    setModificationTime (folder, past);
}

/** The system's listing with no entry kinds, as XFS without ftype and some FUSE and network file systems give it,
    and with the inode numbers the test gives by name (the file system's own for the others). */
Queue::FolderLister untypedListing (std::map<std::string, juce::uint64> inodes = {})
{
    return [inodes] (const juce::File& folder, const std::function<bool (const Queue::ListedEntry&)>& visit)
    {
        return Queue::listWithSystem (folder,
                                      [&] (const Queue::ListedEntry& entry)
                                      {
                                          auto untyped = entry;
                                          untyped.kind = Queue::EntryKind::unknown;

                                          if (const auto given = inodes.find (entry.name); given != inodes.end())
                                              untyped.inode = given->second;

                                          return visit (untyped);
                                      });
    };
}

juce::StringArray takeAll (Queue& queue)
{
    juce::StringArray names;

    while (! queue.isEmpty())
        names.add (queue.takeNext().getFileName());

    return names;
}

TEST (McpRequestQueue, ListsEveryEntryButRealFoldersInNameOrder)
{
    TemporaryFolder requests;
    const auto folder = requests.getFile();
    TemporaryFolder outside;
    const auto target = outside.getFile().getChildFile ("target");
    ASSERT_TRUE (target.createDirectory().wasOk());

    for (const auto* name : { "b.json", ".hidden.json", "UPPER.JSON", "notes.txt", "a.json.tmp" })
        ASSERT_TRUE (folder.getChildFile (name).create().wasOk()) << name;

    ASSERT_TRUE (folder.getChildFile ("folder.json").createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(),
                          folder.getChildFile ("to-folder.json").getFullPathName().toRawUTF8()),
               0);
    ASSERT_EQ (::symlink ("/nonexistent", folder.getChildFile ("dangling.json").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (folder.getChildFile ("fifo.json").getFullPathName().toRawUTF8(), 0600), 0);

    Queue queue;
    queue.listIfWorkedOff (folder);

    EXPECT_EQ (
        takeAll (queue),
        juce::StringArray ({ ".hidden.json", "UPPER.JSON", "b.json", "dangling.json", "fifo.json", "to-folder.json" }));
}

TEST (McpRequestQueue, FoldersAreWalkedOnlyAfterAChangeOrABackOffAndNeverStated)
{
    TemporaryFolder requests;
    const auto folder = requests.getFile();

    // The bridge's own test holds 30,000 of them; the counts do not depend on how many.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE (
            folder.getChildFile ("folder-" + juce::String (i).paddedLeft ('0', 4) + ".json").createDirectory().wasOk());

    ASSERT_TRUE (folder.getChildFile ("folder-0500-request.json").replaceWithText ("{}"));
    ageFolder (folder);

    Queue queue;
    queue.listIfWorkedOff (folder);
    EXPECT_EQ (takeAll (queue), juce::StringArray ("folder-0500-request.json"));
    const auto statsOfFirstListing = queue.getListingWork().entryStats;

    // Answered and removed; time passes.
    ASSERT_TRUE (folder.getChildFile ("folder-0500-request.json").deleteFile());
    ageFolder (folder, 1);

    constexpr int calls = 100;

    for (int call = 0; call < calls; ++call)
    {
        queue.listIfWorkedOff (folder);
        EXPECT_TRUE (queue.isEmpty()) << "call " << call;
    }

    // The listing after the answer, and one per back-off: not one per call.
    const auto work = queue.getListingWork();
    EXPECT_LE (work.listings, 2 + calls / Queue::relistAfterUnchangedCalls);
    EXPECT_EQ (work.entryStats, statsOfFirstListing) << "a folder already seen is never looked at again";

    // A request placed among them later is listed on the next call.
    ASSERT_TRUE (folder.getChildFile ("late.json").replaceWithText ("{}"));
    ageFolder (folder, 2);
    queue.listIfWorkedOff (folder);
    EXPECT_EQ (takeAll (queue), juce::StringArray ("late.json"));
}

TEST (McpRequestQueue, AnEntryAddedUnderAnUnchangedFolderTimeIsStillFound)
{
    // A file system keeps times in coarse steps: an entry added soon after a listing may leave the folder's
    // time as it was. A recent time is not trusted; an old one is, until the back-off.
    struct Case
    {
        const char* name;
        bool folderTimeIsOld;
        int callsUntilFound; // at most
    };

    const Case cases[] = { { "recent folder time", false, 1 },
                           { "old folder time", true, Queue::relistAfterUnchangedCalls + 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder requests;
        const auto folder = requests.getFile();

        if (c.folderTimeIsOld)
            ageFolder (folder);

        Queue queue;
        queue.listIfWorkedOff (folder);
        ASSERT_TRUE (queue.isEmpty());

        const auto before = modificationTimeOf (folder);
        ASSERT_TRUE (folder.getChildFile ("slipped-in.json").replaceWithText ("{}"));
        setModificationTime (folder, before);

        int calls = 0;

        while (queue.isEmpty() && calls < 100)
        {
            queue.listIfWorkedOff (folder);
            ++calls;
        }

        EXPECT_LE (calls, c.callsUntilFound);
        EXPECT_EQ (takeAll (queue), juce::StringArray ("slipped-in.json"));
    }
}

TEST (McpRequestQueue, WithoutEntryKindsARequestThatTakesAFoldersNameAndInodeIsListed)
{
    // The folder "reused.json" is deleted and a request file of that name gets its inode number, as ext4 does
    // when it reuses one at once; the folder's times may look old or new.
    struct Case
    {
        const char* name;
        bool folderTimesOld;
    };

    const Case cases[] = { { "recent folder times", false }, { "old folder times", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder requests;
        const auto folder = requests.getFile();
        const auto entry = folder.getChildFile ("reused.json");
        ASSERT_TRUE (entry.createDirectory().wasOk());

        if (c.folderTimesOld)
            ageFolder (folder);

        Queue queue (untypedListing ({ { "reused.json", 4242 } }));
        queue.listIfWorkedOff (folder);
        ASSERT_TRUE (queue.isEmpty()) << "a folder is no request";

        ASSERT_TRUE (entry.deleteRecursively());
        ASSERT_TRUE (entry.replaceWithText ("{}"));

        if (c.folderTimesOld)
            ageFolder (folder, 1);

        for (int call = 0; call <= Queue::relistAfterUnchangedCalls && queue.isEmpty(); ++call)
            queue.listIfWorkedOff (folder);

        EXPECT_EQ (takeAll (queue), juce::StringArray ("reused.json"));
    }
}

TEST (McpRequestQueue, WithoutEntryKindsAFolderIsStatedOncePerChangeOfTheRequestsFolder)
{
    TemporaryFolder requests;
    const auto folder = requests.getFile();

    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (folder.getChildFile ("folder-" + juce::String (i) + ".json").createDirectory().wasOk());

    // Long enough after the last change that no later change can share the folder's times.
    std::this_thread::sleep_for (std::chrono::milliseconds (Queue::recentChangeMs + 200));

    Queue queue (untypedListing());
    queue.listIfWorkedOff (folder);
    ASSERT_TRUE (queue.isEmpty());
    EXPECT_EQ (queue.getListingWork().entryStats, 10);

    // Relisted after the back-off, in an unchanged folder: no stat.
    for (int call = 0; call <= Queue::relistAfterUnchangedCalls; ++call)
        queue.listIfWorkedOff (folder);

    EXPECT_EQ (queue.getListingWork().listings, 2);
    EXPECT_EQ (queue.getListingWork().entryStats, 10);

    // A change: each is looked at again.
    ASSERT_TRUE (folder.getChildFile ("request.json").replaceWithText ("{}"));
    queue.listIfWorkedOff (folder);
    EXPECT_EQ (takeAll (queue), juce::StringArray ("request.json"));
    EXPECT_EQ (queue.getListingWork().entryStats, 10 + 11);
}

TEST (McpRequestQueue, RequestsLeftInPlaceAreListedAgainOnTheNextCall)
{
    // An answer that failed to publish leaves its request to be retried, though the folder did not change.
    TemporaryFolder requests;
    const auto folder = requests.getFile();
    ASSERT_TRUE (folder.getChildFile ("retry.json").replaceWithText ("{}"));
    ageFolder (folder);

    Queue queue;

    for (int call = 0; call < Queue::maxPublishAttempts; ++call)
    {
        queue.listIfWorkedOff (folder);
        EXPECT_EQ (takeAll (queue), juce::StringArray ("retry.json")) << "call " << call;
    }
}
} // namespace
