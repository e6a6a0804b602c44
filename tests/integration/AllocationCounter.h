#pragma once

#include <cstdint>

/** Counts heap allocations made by the calling thread between start() and stop(), and the most bytes that
    they held at once beyond what the thread freed meanwhile. Linking
    AllocationCounter.cpp into a binary replaces its global operator new and delete; only test and
    benchmark binaries that measure allocations do so.
*/
namespace AllocationCounter
{
/** Starts counting on this thread from zero. */
void start() noexcept;

/** Stops counting on this thread and returns the allocations made since start(). */
std::int64_t stop() noexcept;

/** RAII form: counts while it lives; count() reads the running total. */
class Scope
{
public:
    Scope() noexcept { start(); }
    ~Scope() noexcept { stop(); }

    std::int64_t count() const noexcept;

    /** The most bytes (as the C library sized their blocks) that the thread's allocations and frees since
        the start added to the heap at any moment. */
    std::int64_t peakBytes() const noexcept;
};
} // namespace AllocationCounter
