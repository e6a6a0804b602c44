/*
 * Keeps per section index the groove fields that the host set. takeHostMove claims each field that
 * differs from the last seen groove, takeUserMove drops the claim on each field the user moved,
 * and keepHostValues writes the remaining claims into a project. Both take methods then make `now`
 * the seen groove, so the next call of either compares against it.
 */
#include "processor/session/HostFollower.h"

void HostFollower::takeHostMove (int section, const GrooveValues& now)
{
    auto& values = hostValues[section];

    // Only moved fields are claimed: with seen speed 2 and `now` speed 3, and the amounts
    // unchanged, only speed becomes the host's.
    if (now.speed != seen.speed)
        values.speed = now.speed;

    if (now.humanize != seen.humanize)
        values.humanize = now.humanize;

    if (now.drift != seen.drift)
        values.drift = now.drift;

    if (now.chaos != seen.chaos)
        values.chaos = now.chaos;

    seen = now;
}

void HostFollower::takeUserMove (int section, const GrooveValues& now)
{
    if (const auto found = hostValues.find (section); found != hostValues.end())
    {
        auto& values = found->second;

        if (now.speed != seen.speed)
            values.speed.reset();

        if (now.humanize != seen.humanize)
            values.humanize.reset();

        if (now.drift != seen.drift)
            values.drift.reset();

        if (now.chaos != seen.chaos)
            values.chaos.reset();
    }

    seen = now;
}

void HostFollower::keepHostValues (SnapshotProject& project) const
{
    for (const auto& [section, values] : hostValues)
    {
        if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
            continue;

        auto& fields = project.sections[(size_t) section].fields;
        fields.speed = values.speed.value_or (fields.speed);
        fields.humanize = values.humanize.value_or (fields.humanize);
        fields.drift = values.drift.value_or (fields.drift);
        fields.chaos = values.chaos.value_or (fields.chaos);
    }
}
