/*
 * Replaces the C allocator and every global operator new and delete with wrappers that hand over
 * to glibc's own functions. On a thread where start() has switched counting on, they also count
 * allocation calls and track the thread's net bytes and their peak. The totals live in thread
 * locals, so one thread's counting never sees another thread's allocations. Bytes are taken from
 * malloc_usable_size, so they follow the block sizes the C library chose, not the sizes asked for.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <new>

// glibc's own allocator entry points, so the replacements below can count and then hand over.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

namespace
{
// Constant-initialised thread locals: reading them never allocates.
thread_local bool countingOnThisThread = false;
thread_local std::int64_t allocationsOnThisThread = 0;
thread_local std::int64_t bytesOnThisThread = 0;
thread_local std::int64_t peakBytesOnThisThread = 0;

// Counts calls, not successes: a failed allocation or a realloc counts once too.
void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

// Frees subtract, so the total can go below zero. For example, a 64-byte block from before start()
// is freed and then 32 bytes are allocated: the total goes to -64, then to -32, and the peak stays
// 0.
void noteBytes (void* memory, bool added) noexcept
{
    if (! countingOnThisThread || memory == nullptr)
        return;

    const auto bytes = (std::int64_t) malloc_usable_size (memory);
    bytesOnThisThread += added ? bytes : -bytes;
    peakBytesOnThisThread = std::max (peakBytesOnThisThread, bytesOnThisThread);
}

void* noted (void* memory) noexcept
{
    noteBytes (memory, true);
    return memory;
}

// The block is sized before it goes back, since it cannot be measured once freed.
void freeNoted (void* memory) noexcept
{
    noteBytes (memory, false);
    __libc_free (memory);
}

// A zero-byte request gets one byte, so each call returns its own non-null pointer; a failure
// throws std::bad_alloc.
void* allocate (std::size_t size)
{
    noteAllocation();

    if (auto* memory = __libc_malloc (size == 0 ? 1 : size))
        return noted (memory);

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // Alignment is raised to at least a pointer's size, so a request for 4 asks for 8 on a 64-bit
    // build.
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));

    if (auto* memory = __libc_memalign (align, size == 0 ? 1 : size))
        return noted (memory);

    throw std::bad_alloc();
}
} // namespace

namespace AllocationCounter
{
// All three totals are reset before counting resumes, so each start discards the previous run.
void start() noexcept
{
    allocationsOnThisThread = 0;
    bytesOnThisThread = 0;
    peakBytesOnThisThread = 0;
    countingOnThisThread = true;
}

// The totals are kept, so the peak stays readable until the next start().
std::int64_t stop() noexcept
{
    countingOnThisThread = false;
    return allocationsOnThisThread;
}

// Reads the thread's totals, not the Scope's own, so any start() or stop() on this thread in
// between changes them.
std::int64_t Scope::count() const noexcept { return allocationsOnThisThread; }

std::int64_t Scope::peakBytes() const noexcept { return peakBytesOnThisThread; }
} // namespace AllocationCounter

// JUCE's containers allocate with malloc and realloc rather than new, so the C allocator is counted too.
extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return noted (__libc_malloc (size));
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return noted (__libc_calloc (count, size));
}

// The old block leaves the total before the call, because after a move it can no longer be sized.
extern "C" void* realloc (void* memory, std::size_t size)
{
    noteAllocation();
    noteBytes (memory, false);
    return noted (__libc_realloc (memory, size));
}

extern "C" void free (void* memory) { freeNoted (memory); }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms return null on failure; noted then adds no bytes.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noted (__libc_malloc (size == 0 ? 1 : size));
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noted (__libc_malloc (size == 0 ? 1 : size));
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// Each delete form ignores size and alignment: every block here came from glibc, and freeNoted
// releases it with __libc_free.
void operator delete (void* memory) noexcept { freeNoted (memory); }
void operator delete[] (void* memory) noexcept { freeNoted (memory); }
void operator delete (void* memory, std::size_t) noexcept { freeNoted (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { freeNoted (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { freeNoted (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { freeNoted (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { freeNoted (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { freeNoted (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { freeNoted (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { freeNoted (memory); }
