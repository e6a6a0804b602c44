#pragma once

#include "model/SectionedProject.h"

/** The groove parameters as one value: the speed index (0-4) and the three amounts (0-1). */
struct GrooveValues
{
    int speed = 2;
    float humanize = 0.0f, drift = 0.0f, chaos = 0.0f;

    bool operator== (const GrooveValues& other) const
    {
        return speed == other.speed && humanize == other.humanize && drift == other.drift && chaos == other.chaos;
    }

    bool operator!= (const GrooveValues& other) const { return ! operator== (other); }

    /** The section's groove becomes these values; its name and chain stay. */
    void applyTo (SongMode::Section& section) const
    {
        section.speed = speed;
        section.humanize = humanize;
        section.drift = drift;
        section.chaos = chaos;
    }
};
