#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own step of its Linux event loop (the plug-in wrappers call it the same way).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Runs the message loop on the calling (message) thread until condition holds or timeoutMs passed; true when
    the condition held. Lets tests receive change messages, timer callbacks and calls posted with callAsync. */
inline bool dispatchMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
        {
            // On a loaded machine this thread may get no time at all before the deadline: what was already
            // posted is still delivered before the answer.
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }

            return condition();
        }

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Runs the message loop for about timeoutMs, delivering whatever arrives. */
inline void dispatchMessagesFor (int timeoutMs)
{
    dispatchMessagesUntil ([] { return false; }, timeoutMs);
}
