#include "gui/support/VirtualDisplay.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace
{
/** A stand-in for Xvfb, first on PATH while the object lives: it reports display 4242 on the pipe it is given,
    writes its process id to a file and then waits, reacting to SIGTERM as the given trap says. PATH and DISPLAY
    are given back afterwards; DISPLAY names a display that the stand-in's must replace. */
class StandInServer
{
public:
    explicit StandInServer (const juce::String& termTrap)
        : path ("PATH", folder.getFile().getFullPathName().toStdString() + ":" + std::getenv ("PATH"))
        , display ("DISPLAY", ":0")
    {
        const auto script = folder.getFile().getChildFile ("Xvfb");
        const juce::String text = "#!/bin/sh\n"
                                  "echo $$ > '"
                                  + pidFile().getFullPathName() + "'\n" + termTrap
                                  + "\n"
                                    "echo 4242 > /proc/self/fd/$2\n"
                                    "while :; do sleep 0.02; done\n";
        script.replaceWithText (text, false, false, "\n");
        script.setExecutePermission (true);
    }

    pid_t processId() const { return (pid_t) pidFile().loadFileAsString().trim().getIntValue(); }

private:
    juce::File pidFile() const { return folder.getFile().getChildFile ("pid"); }

    TemporaryFolder folder;
    ScopedEnvironmentVariable path;
    ScopedEnvironmentVariable display;
};
} // namespace

TEST (VirtualDisplay, StopsAServerThatMissesTheFirstSignalOrIgnoresEvery)
{
    struct Case
    {
        const char* server;
        const char* termTrap;
    };

    // A server that is between its check of the stop flag and its wait when the first SIGTERM lands sees it only
    // when the wait ends, which can be minutes later. The stand-ins play that server, and one that never stops.
    const Case cases[] = {
        { "misses the first SIGTERM", "trap 'if [ -n \"$seen\" ]; then exit 0; fi; seen=1' TERM" },
        { "ignores every SIGTERM", "trap '' TERM" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.server);
        StandInServer server (testCase.termTrap);

        auto display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE (display->isAvailable()) << display->getError();
        EXPECT_STREQ (std::getenv ("DISPLAY"), ":4242");
        const auto serverProcess = server.processId();
        ASSERT_GT (serverProcess, 0);

        std::atomic<bool> stopped { false };
        std::thread stopper (
            [&]
            {
                display.reset();
                stopped = true;
            });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! stopped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // A display that waits for ever is released here, so that the test fails instead of hanging.
        const bool stoppedInTime = stopped;
        if (! stoppedInTime)
            kill (serverProcess, SIGKILL);
        stopper.join();

        EXPECT_TRUE (stoppedInTime) << "the display still waited for its server after 30 s";
        EXPECT_NE (kill (serverProcess, 0), 0) << "the server is gone and reaped";
    }
}
