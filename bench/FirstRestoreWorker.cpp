#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <sys/resource.h>

// Run by BM_FirstRestoreInANewProcess, one process per measure: makes an instance and restores the chunk file into
// it, then saves, as a host does when it opens a session, with nothing of the framework or the plug-in used before
// in the process. Writes "<restore ms> <restore CPU ms> <save ms> <save CPU ms> <restore's page faults>" to the result file.

namespace
{
double threadCpuMilliseconds()
{
    timespec time {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &time);
    return (double) time.tv_sec * 1000.0 + (double) time.tv_nsec / 1.0e6;
}

long minorPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double wallMilliseconds()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: PimbraFirstRestoreWorker <state chunk file> <result file>" << std::endl;
        return 2;
    }

    // The instance's folders and its web service stay off the user's own, as in the benchmarks.
    TemporaryUserFolders userFolders;
    setenv ("AMBREL_SERVICE_BASE_URL", "", 1);
    setenv ("DISPLAY", ":pimbra-benchmarks-headless", 0);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::MemoryBlock chunk;

    if (! juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsData (chunk))
        return 1;

    PimbraAudioProcessor processor;

    const auto restoreStart = wallMilliseconds();
    const auto restoreCpuStart = threadCpuMilliseconds();
    const auto faultsBefore = minorPageFaults();
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto restoreCpu = threadCpuMilliseconds() - restoreCpuStart;
    const auto restoreFaults = minorPageFaults() - faultsBefore;
    const auto restore = wallMilliseconds() - restoreStart;

    juce::MemoryBlock saved;
    const auto saveStart = wallMilliseconds();
    const auto saveCpuStart = threadCpuMilliseconds();
    processor.getStateInformation (saved);
    const auto saveCpu = threadCpuMilliseconds() - saveCpuStart;
    const auto save = wallMilliseconds() - saveStart;

    const auto result = juce::String (restore) + " " + juce::String (restoreCpu) + " " + juce::String (save) + " "
                        + juce::String (saveCpu) + " " + juce::String (restoreFaults);
    return saved.getSize() > 0 && juce::File (juce::String::fromUTF8 (argv[2])).replaceWithText (result) ? 0 : 1;
}
