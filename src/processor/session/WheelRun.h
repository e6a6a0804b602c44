#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>

/** A run of wheel notches on one control (a groove knob, a grid cell): a notch that comes on the same control no
    later than `longestPause` after the one before, with no move of the host's on it between, adds to the run's one
    undo step instead of making its own. Time runs on a monotonic clock. A plain value: the session holds it under
    the processor's `modelLock` and ends it at any other step, an undo or redo, and a history started afresh. */
class WheelRun
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto longestPause = std::chrono::milliseconds (500);

    /** Whether a notch of the control at `now` adds to the run's step. */
    bool continuesWith (const juce::String& control, Clock::time_point now) const
    {
        return last.has_value() && last->control == control && now - last->time <= longestPause;
    }

    /** A notch of the control made or added to the run's step at `now`. */
    void notched (const juce::String& control, Clock::time_point now) { last = Notch { control, now }; }

    void end() noexcept { last.reset(); }

    /** The host moved the control: the run on it ends there, as after a pause. */
    void endOn (const juce::String& control)
    {
        if (last.has_value() && last->control == control)
            end();
    }

private:
    struct Notch
    {
        juce::String control;
        Clock::time_point time;
    };

    std::optional<Notch> last;
};
