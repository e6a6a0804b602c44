#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace Pimbra
{
/** Takes the mutex before the deadline, polling in steps of 1 to 10 ms; false when the deadline passed first.
    The standard library's timed wait on the steady clock goes through pthread_mutex_clocklock, which
    ThreadSanitizer (clang 14) does not intercept: it would report every release as one of a mutex never taken
    and lose the order between the holders. The waits this serves are rare and bounded, so polling costs
    nothing that matters. */
inline bool lockBefore (std::mutex& mutex, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;

    while (! mutex.try_lock())
    {
        const auto now = steady_clock::now();

        if (now >= deadline)
            return false;

        const auto remaining = duration_cast<milliseconds> (deadline - now);
        std::this_thread::sleep_for (std::clamp (remaining, milliseconds (1), milliseconds (10)));
    }

    return true;
}
} // namespace Pimbra
