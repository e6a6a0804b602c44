/*
 * Counts nested gestures by depth: only the outermost begin clears the flags and records the
 * control, and only the matching end returns and resets them.
 */
#include "processor/session/OpenGesture.h"

#include "processor/session/HostOwnedValues.h"

#include <juce_core/juce_core.h>

#include <utility>

void OpenGesture::begin (const juce::String& control)
{
    // Post-increment, so a nested begin keeps the outer gesture's control and flags.
    if (depth++ == 0)
    {
        lostItsModel = false;
        madeStroke = false;
        wheelControl = control;
    }
}

std::optional<OpenGesture::Ended> OpenGesture::end()
{
    jassert (depth > 0);

    // An unmatched end returns nothing and leaves depth at zero.
    if (depth == 0 || --depth > 0)
        return std::nullopt;

    return Ended { std::exchange (lostItsModel, false),
                   std::exchange (cutOff, false),
                   std::exchange (madeStroke, false),
                   std::exchange (wheelControl, {}) };
}

// A second call returns nullopt until the knob start is set again.
std::optional<EditSnapshot> OpenGesture::takeKnobStart() { return std::exchange (knobStart, std::nullopt); }

void OpenGesture::takeHostGroove (std::uint64_t section, const GrooveValues& groove)
{
    // With no knob start held, the host's groove is dropped.
    if (knobStart.has_value())
        HostOwnedValues::takeHostGroove (*knobStart, section, groove);
}
