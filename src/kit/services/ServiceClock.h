#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ambrel
{

/** The wall clock the web-service clients read; empty means the system clock. Tests set their own to check
    the day and freshness rules. */
using ServiceClock = std::function<juce::Time()>;

inline juce::Time readServiceClock (const ServiceClock& clock)
{
    return clock ? clock() : juce::Time::getCurrentTime();
}

} // namespace ambrel
