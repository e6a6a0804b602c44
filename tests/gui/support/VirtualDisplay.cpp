#include "VirtualDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

namespace
{
/** Large enough that the pointer, which starts at the centre, never lies over a test window at the
    top left, so that no stray enter or exit event reaches a test. */
constexpr const char* screenGeometry = "4000x3000x24";
constexpr int startTimeoutMs = 10000;

std::string findOnPath (const std::string& program)
{
    const char* path = std::getenv ("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;

    while (start <= folders.size())
    {
        const auto end = folders.find (':', start);
        const auto folder = folders.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + program;

        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;

        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    return {};
}

/** Reads the display number Xvfb writes to the pipe once it accepts connections. */
std::string readDisplayNumber (int fd)
{
    std::string text;
    const auto deadline = startTimeoutMs;
    int waited = 0;

    while (waited < deadline)
    {
        pollfd entry { fd, POLLIN, 0 };
        const auto ready = poll (&entry, 1, 100);
        waited += 100;

        if (ready < 0 && errno != EINTR)
            return {};
        if (ready <= 0)
            continue;

        char buffer[32];
        const auto count = read (fd, buffer, sizeof (buffer));
        if (count <= 0)
            return {};

        text.append (buffer, (size_t) count);
        if (text.find ('\n') != std::string::npos)
            return text.substr (0, text.find ('\n'));
    }

    return {};
}

/** Xvfb ends at the first wake-up after a SIGTERM. A signal that lands between the server's last look at its
    flag and its next wait is only seen when that wait ends, and with no client left the wait runs until the
    screen saver's timer, ten minutes later. So the signal is repeated until the server is gone, and a server
    that still lives after a few seconds is killed. */
void stopServer (pid_t server)
{
    using namespace std::chrono;
    constexpr auto pollInterval = milliseconds (10);
    constexpr auto repeatInterval = milliseconds (100);
    constexpr auto killAfter = seconds (5);

    const auto start = steady_clock::now();
    auto nextSignal = start;

    for (;;)
    {
        if (const auto reaped = waitpid (server, nullptr, WNOHANG); reaped == server || (reaped < 0 && errno != EINTR))
            return;

        const auto now = steady_clock::now();
        if (now - start >= killAfter)
        {
            kill (server, SIGKILL);
            while (waitpid (server, nullptr, 0) < 0 && errno == EINTR)
            {
            }
            return;
        }

        if (now >= nextSignal)
        {
            kill (server, SIGTERM);
            nextSignal = now + repeatInterval;
        }

        std::this_thread::sleep_for (pollInterval);
    }
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    if (startServer())
    {
        available = true;
        return;
    }

    if (const char* given = std::getenv ("DISPLAY"); given != nullptr && *given != 0)
    {
        available = true;
        error.clear();
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (serverProcess > 0)
        stopServer (serverProcess);
}

bool VirtualDisplay::startServer()
{
    const auto server = findOnPath ("Xvfb");
    if (server.empty())
    {
        error = "Xvfb is not installed (Debian package xvfb) and DISPLAY is not set";
        return false;
    }

    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
    {
        error = "could not make a pipe for Xvfb";
        return false;
    }

    const auto fdText = std::to_string (pipeEnds[1]);
    std::vector<std::string> arguments { server,         "-displayfd", fdText, "-screen", "0",
                                         screenGeometry, "-nolisten",  "tcp",  "-noreset" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    serverProcess = fork();
    if (serverProcess == 0)
    {
        // The server goes with the test process, also when a test crashes; its messages would only clutter
        // the test output.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (pipeEnds[0]);
        const auto quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        execv (server.c_str(), argv.data());
        _exit (127);
    }

    close (pipeEnds[1]);

    if (serverProcess < 0)
    {
        close (pipeEnds[0]);
        serverProcess = -1;
        error = "could not start Xvfb";
        return false;
    }

    const auto number = readDisplayNumber (pipeEnds[0]);
    close (pipeEnds[0]);

    if (number.empty())
    {
        stopServer (serverProcess);
        serverProcess = -1;
        error = "Xvfb did not report a display";
        return false;
    }

    setenv ("DISPLAY", (":" + number).c_str(), 1);
    internWindowManagerAtoms();
    return true;
}

void VirtualDisplay::internWindowManagerAtoms()
{
    // JUCE looks these up only if they exist, as a window manager creates them, and sets window properties
    // with them; a bare server has none, and a property change with atom 0 ends the process.
    static const char* names[] = { "WM_PROTOCOLS",
                                   "WM_TAKE_FOCUS",
                                   "WM_DELETE_WINDOW",
                                   "WM_CHANGE_STATE",
                                   "WM_STATE",
                                   "_NET_WM_PING",
                                   "_NET_WM_STATE",
                                   "_NET_WM_STATE_HIDDEN",
                                   "_NET_WM_STATE_FULLSCREEN",
                                   "_NET_WM_WINDOW_TYPE",
                                   "_NET_WM_WINDOW_TYPE_NORMAL",
                                   "_NET_WM_WINDOW_TYPE_COMBO",
                                   "_NET_WM_ALLOWED_ACTIONS",
                                   "_NET_FRAME_EXTENTS",
                                   "_NET_WORKAREA",
                                   "_MOTIF_WM_HINTS" };

    // The server runs with -noreset, so the atoms outlive this short connection.
    if (auto* display = XOpenDisplay (nullptr))
    {
        for (auto* name : names)
            XInternAtom (display, name, False);
        XSync (display, False);
        XCloseDisplay (display);
    }
}
