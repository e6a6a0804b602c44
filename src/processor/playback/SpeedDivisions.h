#pragma once

#include <array>

namespace Pimbra
{
/** One rate of the "speed" parameter: how many pattern beats play per host quarter note, and the
    label the speed knob shows. */
struct SpeedDivision
{
    float multiplier;
    const char* label;
};

/** The five rates, indexed by the "speed" parameter's value 0..4; 2 is the plain sixteenth. */
inline constexpr std::array<SpeedDivision, 5> speedDivisions {
    { { 0.5f, "1/8" }, { 0.75f, "1/8T" }, { 1.0f, "1/16" }, { 1.5f, "1/16T" }, { 2.0f, "1/32" } }
};

/** The row of speedDivisions for a "speed" value: the nearest integer (halves away from zero),
    limited to 0..4; a value that is not a number gives the plain sixteenth. Any thread. */
int speedDivisionIndexForValue (float speedValue) noexcept;
} // namespace Pimbra
