#pragma once

#include "processor/PimbraAudioProcessor.h"

/** The chaotic fill switched as the host does it: the "fillMode" parameter moves and the session follows it (as
    its follower's next tick would). True when the live engine's fill is then as asked. Message thread. */
inline bool switchFillFromHost (PimbraAudioProcessor& processor, bool on)
{
    if (auto* fill = processor.parameters.getParameter ("fillMode"))
        fill->setValueNotifyingHost (on ? 1.0f : 0.0f);

    processor.session.followHostParameters();
    return processor.liveEngine.isFillActive() == on;
}
