#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The operating system's 32-bit millisecond counter as the editor reads it for its timed holds. Tests
    hand the editor a clock of their own; everything else uses systemMillisecondClock.

    The counter wraps about every 49.7 days: compare two readings by their unsigned difference, never with
    a plain less-than.
*/
using MillisecondClock = std::function<juce::uint32()>;

/** juce::Time::getMillisecondCounter. */
inline MillisecondClock systemMillisecondClock()
{
    return [] { return juce::Time::getMillisecondCounter(); };
}

/** True when the counter reading now lies before the deadline, across a wrap of the counter. Both must lie
    within about 24 days of each other. */
inline bool isBeforeMilliseconds (juce::uint32 now, juce::uint32 deadline) noexcept
{
    return (juce::int32) (deadline - now) > 0;
}
