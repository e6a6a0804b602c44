#include "processor/engine/EngineSpinLock.h"

namespace
{
// Constant-initialised, so reading it never allocates, also where the audio thread reads its own figure.
thread_local std::int64_t waitTicksOnThisThread = 0;
} // namespace

std::int64_t EngineSpinLock::getWaitTicksOnThisThread() noexcept { return waitTicksOnThisThread; }

bool EngineSpinLock::tryEnter() const noexcept
{
    int expected = 0;

    if (! lockWord.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;

    owner.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

void EngineSpinLock::enter() const noexcept
{
    // Re-entering would spin for ever: every engine operation that takes the lock must be called
    // with the lock free, and the caller-holds helpers used inside a held section instead.
    jassert (! isHeldByCurrentThread());

    if (tryEnter())
        return;

    const auto waitStart = juce::Time::getHighResolutionTicks();
    bool entered = false;

    for (int i = 20; --i >= 0 && ! entered;)
        entered = tryEnter();

    while (! entered)
    {
        juce::Thread::yield();
        entered = tryEnter();
    }

    waitTicksOnThisThread += juce::Time::getHighResolutionTicks() - waitStart;
}

void EngineSpinLock::exit() const noexcept
{
    jassert (lockWord.load (std::memory_order_relaxed) == 1); // releasing a lock that is not held
    jassert (isHeldByCurrentThread());

    owner.store (nullptr, std::memory_order_relaxed);
    lockWord.store (0, std::memory_order_release);
}

bool EngineSpinLock::isHeldByCurrentThread() const noexcept
{
    return lockWord.load (std::memory_order_acquire) == 1
           && owner.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
}
