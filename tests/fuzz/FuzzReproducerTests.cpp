/*
 * Replays stored inputs through the fuzz entry points as ordinary tests. Each target pairs a
 * folder name with its entry; replayFolder feeds every file of one folder to that entry and
 * expects true. One test walks the reproducers directory, the other the seeds directory.
 */
#include "FuzzEntryPoints.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
using Entry = bool (*) (const uint8_t*, size_t);

struct FuzzTarget
{
    const char* folder; // under tests/reproducers and fuzz/seeds
    Entry entry;
};

const std::vector<FuzzTarget>& fuzzTargets()
{
    // Built once on first call and shared by both tests.
    static const std::vector<FuzzTarget> targets {
        { "state-chunk", PimbraFuzz::restoreStateChunk },     { "json", PimbraFuzz::readJsonText },
        { "project-file", PimbraFuzz::readProjectFile },      { "output-profile", PimbraFuzz::readOutputProfileFile },
        { "user-patterns", PimbraFuzz::readUserPatternFile }, { "step-row", PimbraFuzz::readStepRowText },
    };

    return targets;
}

/** Runs every file of the folder through the entry; returns how many there were. */
int replayFolder (const juce::File& folder, Entry entry)
{
    int count = 0;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
    {
        // Files whose names start with a dot are skipped and not counted.
        if (file.getFileName().startsWithChar ('.'))
            continue;

        juce::MemoryBlock bytes;

        // An unreadable file fails the test but does not add to the count.
        if (! file.loadFileAsData (bytes))
        {
            ADD_FAILURE() << "unreadable: " << file.getFullPathName();
            continue;
        }

        EXPECT_TRUE (entry (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize())) << file.getFullPathName();
        ++count;
    }

    return count;
}

TEST (FuzzReproducers, EveryInputAFuzzTargetFailedOnNowPasses)
{
    int total = 0;

    for (const auto& target : fuzzTargets())
        total += replayFolder (juce::File (PIMBRA_REPRODUCERS_DIR).getChildFile (target.folder), target.entry);

    // Only the sum over all targets must be positive, so a target may have no reproducers.
    EXPECT_GT (total, 0);
}

TEST (FuzzReproducers, EverySeedPasses)
{
    // Unlike the reproducers, each target's seed folder must hold at least one file.
    for (const auto& target : fuzzTargets())
        EXPECT_GT (replayFolder (juce::File (PIMBRA_FUZZ_SEEDS_DIR).getChildFile (target.folder), target.entry), 0)
            << target.folder;
}
} // namespace
