#include "processor/session/OpenGesture.h"

#include <juce_core/juce_core.h>

#include <utility>

void OpenGesture::begin() noexcept
{
    if (depth++ == 0)
        lostItsModel = false;
}

std::optional<OpenGesture::Ended> OpenGesture::end() noexcept
{
    jassert (depth > 0);

    if (depth == 0 || --depth > 0)
        return std::nullopt;

    return Ended { std::exchange (lostItsModel, false), std::exchange (cutOff, false) };
}

std::optional<EditSnapshot> OpenGesture::takeKnobStart() { return std::exchange (knobStart, std::nullopt); }
